// The counting steps of scripts/test, fed fake cmake, ctest and node output: a failed build or
// a missing summary must count as a failure however little its output says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const steps = path.join(path.dirname(fileURLToPath(import.meta.url)), 'test-steps.sh');

// Runs `script` in bash under `set -uo pipefail` with the steps sourced, a fake `cmake` on the
// path that prints `buildOutput` and exits with `buildStatus`; answers the script's status,
// what it printed and the counts it recorded.
function runSteps(script, { buildOutput = '', buildStatus = 0, configureStatus = 0, logs = {}, cwd } = {}) {
    const dir = mkdtempSync(path.join(tmpdir(), 'zilk-test-steps-'));
    try {
        const bin = path.join(dir, 'bin');
        mkdirSync(bin);
        writeFileSync(path.join(dir, 'build-output'), buildOutput);
        writeFileSync(path.join(bin, 'cmake'), `#!/bin/sh
if [ "$1" = --build ]; then cat "${dir}/build-output"; exit ${buildStatus}; fi
exit ${configureStatus}
`);
        chmodSync(path.join(bin, 'cmake'), 0o755);
        const logDir = path.join(dir, 'logs');
        mkdirSync(logDir);
        for (const [name, text] of Object.entries(logs)) writeFileSync(path.join(logDir, name), text);
        const r = spawnSync('bash', ['-c', `set -uo pipefail; log_dir=${logDir}; . ${steps}; ${script}`], {
            env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
            encoding: 'utf8',
            cwd,
        });
        let counts = '';
        try {
            counts = readFileSync(path.join(logDir, 'counts'), 'utf8');
        } catch {
            // nothing recorded
        }
        return { status: r.status, stdout: r.stdout, counts, logDir };
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}

test('build: the outcome follows cmake and the warnings, not what grep finds', () => {
    const cases = [
        // [what, options, status, counts]
        ['a failed build whose output grep does not match', { buildOutput: 'ninja: stopped\n', buildStatus: 1 }, 1, '0 1 build native\n'],
        ['a failed build that printed errors', { buildOutput: 'a.cpp:1: error: x\nFAILED: a.o\n', buildStatus: 1 }, 1, '0 1 build native\n'],
        ['a failed configuration', { configureStatus: 1 }, 1, '0 1 build native\n'],
        ['a build with a warning', { buildOutput: 'a.cpp:1:2: warning: unused\n' }, 1, '0 1 build native\n'],
        ['a clean build with quiet output', { buildOutput: '[1/1] Linking zilk\n' }, 0, ''],
    ];
    for (const [what, options, status, counts] of cases) {
        const r = runSteps('build native 2; echo "status $?"', options);
        assert.match(r.stdout, new RegExp(`status ${status}\\n$`), what);
        assert.equal(r.counts, counts, what);
    }
});

test('the ctest and node summaries are counted, and a missing one is a failure', () => {
    const cases = [
        ['ctest', 'note_ctest', '90% tests passed, 2 tests failed out of 20\n', 1, '18 2 s\n'],
        ['ctest', 'note_ctest', '100% tests passed, 0 tests failed out of 7\n', 0, '7 0 s\n'],
        ['ctest', 'note_ctest', 'Segmentation fault\n', 1, '0 1 s\n'],
        ['node', 'note_node', '# tests 5\n# pass 4\n# fail 1\n', 1, '4 1 s\n'],
        ['node', 'note_node', '# pass 12\n# fail 0\n', 0, '12 0 s\n'],
        ['node', 'note_node', 'SyntaxError\n', 1, '0 1 s\n'],
    ];
    for (const [kind, fn, log, status, counts] of cases) {
        const r = runSteps(`${fn} "$log_dir/x.log" s; echo "status $?"`, { logs: { 'x.log': log } });
        assert.match(r.stdout, new RegExp(`status ${status}\\n$`), `${kind}: ${log}`);
        assert.equal(r.counts, counts, `${kind}: ${log}`);
    }
});

test('totals adds up the steps that ran side by side', () => {
    const r = runSteps('count 3 0 a; (count 4 1 b) & (count 0 1 c) & wait; totals');
    assert.equal(r.stdout, '7 2\n');
    assert.equal(runSteps('totals').stdout, '0 0\n');
});

test('the formatting check names the sources clang-format would change, and counts once', () => {
    const repo = mkdtempSync(path.join(tmpdir(), 'zilk-format-'));
    try {
        execFileSync('git', ['init', '-q'], { cwd: repo });
        mkdirSync(path.join(repo, 'src'));
        writeFileSync(path.join(repo, 'src/good.cpp'), 'int x;\n');
        writeFileSync(path.join(repo, 'src/good.hpp'), 'int y;\n');
        const clean = runSteps('check_format; echo "status $?"', { cwd: repo });
        assert.match(clean.stdout, /^== formatting \(2 files\)\nstatus 0\n$/);
        assert.equal(clean.counts, '1 0 formatting\n');

        writeFileSync(path.join(repo, 'src/bad.cpp'), 'int  x ;\n');
        writeFileSync(path.join(repo, 'src/bad.hpp'), 'int y;   \n');
        const dirty = runSteps('check_format; echo "status $?"', { cwd: repo });
        assert.match(dirty.stdout, /not as clang-format leaves them: src\/bad\.cpp src\/bad\.hpp\nstatus 1\n$/);
        assert.equal(dirty.counts, '0 1 formatting\n');
    } finally {
        rmSync(repo, { recursive: true, force: true });
    }
});

test('the JavaScript formatting check names the files Prettier would change or cannot read', () => {
    const repo = mkdtempSync(path.join(tmpdir(), 'zilk-js-format-'));
    try {
        execFileSync('git', ['init', '-q'], { cwd: repo });
        mkdirSync(path.join(repo, 'src'));
        writeFileSync(path.join(repo, 'src/good.mjs'), "export const a = { b: 'c' };\n");
        writeFileSync(path.join(repo, 'src/host.jsx'), "var o = {\n    'a': 1,\n    b: 2\n};\n");
        const clean = runSteps('check_js_format; echo "status $?"', { cwd: repo });
        assert.match(clean.stdout, /^== JavaScript formatting \(2 files\)\nstatus 0\n$/);
        assert.equal(clean.counts, '1 0 js formatting\n');

        const cases = [
            // [what, file, text, what the output names]
            ['double quotes', 'src/bad.js', 'const a = "b";\n', /not as Prettier leaves them: src\/bad\.js\n/],
            ['a trailing comma in a host script', 'src/bad.jsx', 'var o = {\n    a: 1,\n};\n', /src\/bad\.jsx/],
            ['a syntax error', 'src/broken.mjs', 'export const = ;\n', /src\/broken\.mjs/],
        ];
        for (const [what, file, text, named] of cases) {
            writeFileSync(path.join(repo, file), text);
            const dirty = runSteps('check_js_format; echo "status $?"', { cwd: repo });
            assert.match(dirty.stdout, named, what);
            assert.match(dirty.stdout, /status 1\n$/, what);
            assert.equal(dirty.counts, '0 1 js formatting\n', what);
            rmSync(path.join(repo, file));
        }
    } finally {
        rmSync(repo, { recursive: true, force: true });
    }
});
