// Suites run alone before a build end by themselves at once: a suite whose programs are not built
// fails with Node's `spawn ... ENOENT` of the first one it starts, and a Wine suite skips, saying
// what is missing; none waits for the end of a program that never started. They start the
// programs they wait on through tests/support (`run` of bridge.mjs), which tells such a start.
import { after, awaiting, describe, test } from './test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from './bridge.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

test('no suite starts a program but through tests/support', () => {
    const suites = execFileSync('git', ['ls-files', '--cached', '--others', '--exclude-standard'], {
        cwd: root,
        encoding: 'utf8',
    })
        .split('\n')
        .filter((f) => /^tests\/.*\.test\.m?js$/.test(f) && !f.startsWith('tests/support/'));
    const own = suites.filter((f) => {
        let text;
        try {
            text = readFileSync(path.join(root, f), 'utf8');
        } catch {
            return false; // listed but deleted in the work tree
        }
        // The synchronous calls fail at once when the program is not there.
        const imports = [
            ...text.matchAll(/^import\s+([^;]*?)\s+from\s+['"]node:child_process['"]/gm),
        ];
        return (
            imports.some(
                ([, names]) => !/^\{[^}]*\}$/.test(names) || /\b(spawn|fork|exec)\b/.test(names)
            ) || /\bstartProcess\b/.test(text)
        );
    });
    assert.deepEqual(
        own,
        [],
        'these start programs themselves; use `run` of tests/support/bridge.mjs, whose waits ' +
            'end when a program cannot start'
    );
});

describe('a suite run alone before a build', { concurrency: true }, () => {
    // A build folder with nothing built in it.
    const build = mkdtempSync(path.join(tmpdir(), 'zilk-unbuilt-'));
    const nativeBin = path.join(build, 'native/bin');
    const env = {
        ...process.env,
        ZILK_NATIVE_BIN: nativeBin,
        ZILK_WINDOWS_BIN: path.join(build, 'windows/bin'),
    };
    // Run alone, not under scripts/test, and as a run of its own, not a child of this runner.
    delete env.ZILK_TEST_EVERYTHING;
    delete env.NODE_TEST_CONTEXT;

    // The suite, and the program whose start fails it (none: it skips).
    for (const [suite, program] of [
        ['tests/e2e/shell_channel.test.mjs', 'zilk'],
        ['tests/e2e/setup.test.mjs', 'zilk_setup'],
        ['tests/e2e/bridge_links.test.mjs', 'zilk'],
        ['tests/pages/setup.test.mjs', 'zilk_setup'],
        ['tests/wine/web_view.test.mjs', null],
    ]) {
        test(`${suite} ends by itself, ${program ? `failing at the start of ${program}` : 'skipped'}`, async () => {
            // Without --test-force-exit: the run ends only once nothing of the suite is left.
            const { code, signal, stdout } = await awaiting(
                run(process.execPath, ['--test', '--test-reporter=tap', suite], env, {
                    cwd: root,
                }).result(),
                `the end of ${suite}, run alone without a build`
            );
            const results = stdout.match(/^(not )?ok \d+ - .*$/gm) ?? [];
            assert.ok(results.length > 0, stdout);
            assert.doesNotMatch(stdout, /timed out after/);
            if (program) {
                assert.deepEqual({ code, signal }, { code: 1, signal: null }, stdout);
                assert.ok(stdout.includes(`spawn ${path.join(nativeBin, program)} ENOENT`), stdout);
            } else {
                assert.deepEqual({ code, signal }, { code: 0, signal: null }, stdout);
                assert.deepEqual(
                    results.filter((r) => !/^ok \d+ - .* # SKIP no Windows build$/.test(r)),
                    []
                );
            }
        });
    }

    after(() => rmSync(build, { recursive: true, force: true }));
});
