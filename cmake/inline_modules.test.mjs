import { test } from '../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { inlinePage } from './inline_modules.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const DATA = join(HERE, 'testdata');
const INLINER = join(HERE, 'inline_modules.mjs');

// Runs a page script as a classic script, the way the web view loads it.
function runPage(text, extra = {}) {
    const context = vm.createContext({ document: {}, ...extra });
    vm.runInContext(text, context, { filename: 'page.js' });
    return context;
}

test('a marker becomes the module, with its exports and JSON inlined', () => {
    const out = inlinePage(readFileSync(join(DATA, 'page.js'), 'utf8'), {
        greeting: join(DATA, 'greeting.mjs'),
    });
    assert.doesNotMatch(out, /^\s*(import|export)\b/m);
    const page = runPage(out);
    assert.equal(page.document.title, 'Hi Ann!?');
    assert.equal(vm.runInContext('greeting.LOUD', page), 'HI');
});

test('a page without a marker is left as it is', () => {
    assert.equal(inlinePage('let a = 1;\n// @inline\n', {}), 'let a = 1;\n// @inline\n');
});

test('refuses what it cannot inline', () => {
    const dir = mkdtempSync(join(tmpdir(), 'inline-'));
    const write = (name, text) => {
        writeFileSync(join(dir, name), text);
        return join(dir, name);
    };
    const modules = {
        greeting: join(DATA, 'greeting.mjs'),
        other: write('other.mjs', "import { x } from './x.mjs';\nexport const y = x;\n"),
        reexport: write('reexport.mjs', 'const a = 1;\nexport { a };\n'),
        broken: write(
            'broken.mjs',
            "import T from './t.json' with { type: 'json' };\nexport const t = T;\n"
        ),
    };
    write('t.json', '{ "a": ');
    const cases = [
        ['// @inline nowhere', /unknown module 'nowhere'/],
        ['// @inline greeting\n// @inline greeting', /inlined twice/],
        ['// @inline other', /cannot inline: import/],
        ['// @inline broken', /JSON/],
    ];
    for (const [page, error] of cases) assert.throws(() => inlinePage(page, modules), error, page);
    // An export list is a module's export like any other.
    assert.equal(
        vm.runInContext('reexport.a', runPage(inlinePage('// @inline reexport', modules))),
        1
    );
});

test('the command line builds the search module into a page script', () => {
    const dir = mkdtempSync(join(tmpdir(), 'inline-'));
    const input = join(dir, 'bar.js');
    const output = join(dir, 'out', 'bar.js');
    writeFileSync(
        input,
        [
            '// @inline search',
            "const entries = search.prepareCatalog([{ id: 'videoTransition:AE.AE_Impact_Dissolve',",
            "    kind: 'videoTransition', name: 'AE.AE_Impact_Dissolve',",
            "    matchName: 'AE.AE_Impact_Dissolve' }], 'ppro');",
            "result = search.searchItems(entries, 'xfade', {}, 5, 0, 'ppro')[0];",
        ].join('\n')
    );
    execFileSync(process.execPath, [INLINER, input, output]);
    const page = runPage(readFileSync(output, 'utf8'), { result: null });
    assert.equal(page.result.entry.name, 'Cross Dissolve');
    assert.equal(page.result.via, 'xfade');

    const bad = spawnSync(process.execPath, [INLINER, join(dir, 'missing.js'), output], {
        encoding: 'utf8',
    });
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /missing\.js/);
    assert.equal(spawnSync(process.execPath, [INLINER, input]).status, 2);
});
