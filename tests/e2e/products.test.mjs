// The products registry switches, as the installers run them.
import { after, before, describe, test } from '../support/test.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { releaseTargets, targets, run } from '../support/targets.mjs';

const launcherOnly = '[\n  {\n    "id": "zilk.launcher",\n    "ver": "1.4.6"\n  }\n]';
const both = '[\n  {\n    "id": "zilk.launcher",\n    "ver": "1.4.6"\n  },\n  "zilk.watcher"\n]';

after(releaseTargets);

for (const target of targets) {
    describe(target.name, { skip: target.skip }, () => {
        // Other suites may hold the Wine slot for long: it is waited for here, not in a test.
        before(() => target.hold());

        test(
            `products registry switches (${target.name})`,
            { skip: target.skip, timeout: 10 * target.timeout },
            async () => {
                await target.reset();
                const file = path.join(target.dataFolder(), 'products.json');
                const steps = [
                    [['--add-product', 'zilk.launcher', '1.4.6'], 0, launcherOnly],
                    [['--add-product', 'zilk.watcher'], 0, both],
                    [['--add-product'], 2, both],
                    [['--remove-product', 'zilk.launcher'], 0, '[\n  "zilk.watcher"\n]'],
                    [['--remove-product', 'zilk.watcher'], 3, '[]'],
                    [['--remove-product'], 2, '[]'],
                ];
                for (const [args, status, bytes] of steps) {
                    const r = await run(target, args);
                    assert.equal(r.code, status, args.join(' '));
                    assert.equal(fs.readFileSync(file, 'utf8'), bytes, args.join(' '));
                    assert.equal(r.stdout, '', args.join(' '));
                    assert.equal(r.stderr, '', args.join(' '));
                }
                assert.deepEqual(
                    fs.readdirSync(target.dataFolder()),
                    ['products.json'],
                    'no log, no temporary file'
                );
            }
        );

        test(
            `a bare switch on a fresh machine writes nothing (${target.name})`,
            { skip: target.skip, timeout: target.timeout },
            async () => {
                await target.reset();
                const r = await run(target, ['--add-product']);
                assert.equal(r.code, 2);
                assert.equal(fs.existsSync(target.dataFolder()), false);
            }
        );

        test(
            `a registry with text after its array or nested too deeply counts as empty (${target.name})`,
            { skip: target.skip, timeout: 4 * target.timeout },
            async () => {
                const invalid = [
                    '["zilk.launcher"]\0garbage',
                    `${'['.repeat(100000)}${']'.repeat(100000)}`,
                ];
                for (const text of invalid) {
                    await target.reset();
                    const file = path.join(target.dataFolder(), 'products.json');
                    fs.mkdirSync(target.dataFolder(), { recursive: true });
                    fs.writeFileSync(file, text);
                    const r = await run(target, ['--add-product', 'zilk.watcher']);
                    assert.equal(r.code, 0, text.slice(0, 20));
                    assert.equal(
                        fs.readFileSync(file, 'utf8'),
                        '[\n  "zilk.watcher"\n]',
                        text.slice(0, 20)
                    );
                }
            }
        );

        test(
            `a registry that cannot be read is left as it is (${target.name})`,
            { skip: target.skip, timeout: 2 * target.timeout },
            async () => {
                await target.reset();
                const file = path.join(target.dataFolder(), 'products.json');
                fs.mkdirSync(path.join(file, 'inside'), { recursive: true }); // a folder cannot be read as a file
                for (const args of [
                    ['--add-product', 'zilk.launcher', '1.4.6'],
                    ['--remove-product', 'zilk.launcher'],
                ]) {
                    const r = await run(target, args);
                    assert.equal(r.code, 1, args.join(' '));
                }
                assert.deepEqual(fs.readdirSync(file), ['inside']);
                assert.deepEqual(
                    fs.readdirSync(target.dataFolder()),
                    ['products.json'],
                    'no temporary file is left'
                );
            }
        );
    });
}
