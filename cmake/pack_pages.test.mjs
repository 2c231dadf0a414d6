import { test } from '../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';

import { inlinePage } from './inline_modules.mjs';
import { pack } from './pack_pages.mjs';

test('scripts are carried and hashed as inlined; absent files are left out', async () => {
    const root = mkdtempSync(join(tmpdir(), 'pack-'));
    mkdirSync(join(root, 'launcher'));
    const script = 'const x = 1;\n// @inline search\nconsole.log(search, x);\n';
    writeFileSync(join(root, 'launcher', 'bar.js'), script);
    writeFileSync(join(root, 'launcher', 'index.html'), '<!DOCTYPE html>\n');

    const { entries, hashes, source } = await pack({
        root,
        paths: ['launcher/index.html', 'launcher/bar.js', 'launcher/absent.css'],
        fn: 'zilk::test::pages',
    });
    assert.deepEqual(
        entries.map((e) => e.key),
        ['/launcher/bar.js', '/launcher/index.html']
    );
    const carried = brotliDecompressSync(entries[0].data);
    const inlined = inlinePage(script);
    assert.notEqual(inlined, script);
    assert.equal(carried.toString('utf8'), inlined);
    assert.deepEqual(hashes, [`'sha256-${createHash('sha256').update(carried).digest('base64')}'`]);
    assert.equal(hashes[0].length, 53);
    assert.equal(brotliDecompressSync(entries[1].data).toString(), '<!DOCTYPE html>\n');
    assert.match(source, /zilk::shell::CarriedPages pages\(\)/);
    assert.match(source, /std::span\(files\)\.first\(2\), std::span\(hashes\)\.first\(1\)/);
});
