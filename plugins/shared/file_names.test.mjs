// The cleaning rule that both Premiere plug-ins apply to project names put into file names and
// export folders.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from '../../tests/support/test.mjs';

const { cleanName, cleanFolderValue } = createRequire(import.meta.url)('./file_names.js');

test('names lose what Windows refuses; folder values are never a dot part', () => {
    const cases = [
        // text, as a file name, as a folder value
        ['Shot 1.2', 'Shot 1.2', 'Shot 1.2'],
        ['a\\b/c:d*e?f"g<h>i|j', 'a-b-c-d-e-f-g-h-i-j', 'a-b-c-d-e-f-g-h-i-j'],
        ['..\\..\\Windows', '..-..-Windows', '..-..-Windows'],
        ['C:/Windows', 'C--Windows', 'C--Windows'],
        ['.', '.', '-'],
        ['..', '..', '--'],
        ['...', '...', '---'],
        ['.. ', '.. ', '-- '],
        [' . .', ' . .', ' - -'],
        ['   ', '   ', '   '],
        ['', '', ''],
        ['.hidden', '.hidden', '.hidden'],
    ];
    for (const [text, name, folder] of cases) {
        assert.equal(cleanName(text), name, text);
        assert.equal(cleanFolderValue(text), folder, text);
    }
});
