// Chord texts as the pages read them: the same answers as the agent's hotkeys.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from '../../../tests/support/test.mjs';
import * as settingsLogic from '../settings/logic.mjs';
import { chordText, parseChord, sameChord } from './chords.mjs';

const table = JSON.parse(fs.readFileSync(new URL('./chord_texts.json', import.meta.url), 'utf8'));

// The bar inlines this module; the settings page takes its chords through its logic module.
test('chord texts read as the agent reads them: modifiers, then a key name', () => {
    for (const parse of [parseChord, settingsLogic.parseChord]) {
        for (const [text, printed] of table.cases) {
            const chord = parse(text);
            assert.equal(chord && chordText(chord), printed, JSON.stringify(text));
        }
    }
});

test('the host menus\' "Del" is Delete; what is no text is no chord', () => {
    assert.deepEqual(parseChord('Shift+Del'), {
        ctrl: false,
        alt: false,
        shift: true,
        key: 'Delete',
    });
    for (const value of [null, undefined, 7, { key: 'K' }]) assert.equal(parseChord(value), null);
    assert.equal(chordText(null), '');
    assert.ok(sameChord(parseChord('alt+shift+K'), parseChord('Shift+Alt+K')));
    assert.ok(!sameChord(parseChord('Alt+K'), parseChord('Ctrl+K')));
    assert.ok(!sameChord(null, null));
});
