// The counting steps of scripts/test, fed fake cmake, ctest and node output: a failed build or
// a missing summary must count as a failure however little its output says.
import { test } from '../tests/support/test.mjs';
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
function runSteps(
    script,
    { buildOutput = '', buildStatus = 0, configureStatus = 0, logs = {}, cwd } = {}
) {
    const dir = mkdtempSync(path.join(tmpdir(), 'zilk-test-steps-'));
    try {
        const bin = path.join(dir, 'bin');
        mkdirSync(bin);
        writeFileSync(path.join(dir, 'build-output'), buildOutput);
        writeFileSync(
            path.join(bin, 'cmake'),
            `#!/bin/sh
if [ "$1" = --build ]; then cat "${dir}/build-output"; exit ${buildStatus}; fi
exit ${configureStatus}
`
        );
        chmodSync(path.join(bin, 'cmake'), 0o755);
        const logDir = path.join(dir, 'logs');
        mkdirSync(logDir);
        for (const [name, text] of Object.entries(logs))
            writeFileSync(path.join(logDir, name), text);
        const r = spawnSync(
            'bash',
            ['-c', `set -uo pipefail; log_dir=${logDir}; . ${steps}; ${script}`],
            {
                env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
                encoding: 'utf8',
                cwd,
            }
        );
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
        [
            'a failed build whose output grep does not match',
            { buildOutput: 'ninja: stopped\n', buildStatus: 1 },
            1,
            '0 1 0 build native\n',
        ],
        [
            'a failed build that printed errors',
            { buildOutput: 'a.cpp:1: error: x\nFAILED: a.o\n', buildStatus: 1 },
            1,
            '0 1 0 build native\n',
        ],
        ['a failed configuration', { configureStatus: 1 }, 1, '0 1 0 build native\n'],
        [
            'a build with a warning',
            { buildOutput: 'a.cpp:1:2: warning: unused\n' },
            1,
            '0 1 0 build native\n',
        ],
        ['a clean build with quiet output', { buildOutput: '[1/1] Linking zilk\n' }, 0, ''],
    ];
    for (const [what, options, status, counts] of cases) {
        const r = runSteps('build native 2; echo "status $?"', options);
        assert.match(r.stdout, new RegExp(`status ${status}\\n$`), what);
        assert.equal(r.counts, counts, what);
    }
});

test('the ctest and node summaries are counted, and a missing one is a failure', () => {
    // ctest counts a skipped test among the passed and leaves a disabled one out of the total;
    // node counts a cancelled test (a failed `before`, a time-out) apart from the failed ones.
    const skippedCtest =
        '80% tests passed, 1 tests failed out of 5\n\nThe following tests did not run:\n' +
        '\t  2 - Wine.Window (Skipped)\n\t  3 - Wine.Menu (Skipped)\n\t  6 - Off (Disabled)\n\n' +
        'The following tests FAILED:\n\t  4 - Bad (Failed)\n';
    // A suite skipped whole is left out of node's summary, though not out of its results.
    const nodeSkips =
        'ok 1 - a # SKIP no build\n    ok 1 - b # SKIP no display\n    ok 2 - c # SKIP\n' +
        'not ok 2 - d # TODO later\nok 3 - e\n';
    const cases = [
        ['ctest', 'note_ctest', '90% tests passed, 2 tests failed out of 20\n', 1, '18 2 0 s\n'],
        ['ctest', 'note_ctest', '100% tests passed, 0 tests failed out of 7\n', 0, '7 0 0 s\n'],
        ['ctest', 'note_ctest', skippedCtest, 1, '2 1 3 s\n'],
        ['ctest', 'note_ctest', 'Segmentation fault\n', 1, '0 1 0 s\n'],
        ['node', 'note_node', '# tests 5\n# pass 4\n# fail 1\n', 1, '4 1 0 s\n'],
        ['node', 'note_node', '# pass 12\n# fail 0\n', 0, '12 0 0 s\n'],
        [
            'node',
            'note_node',
            nodeSkips + '# tests 9\n# pass 3\n# fail 0\n# cancelled 2\n# skipped 2\n# todo 1\n',
            1,
            '3 2 4 s\n',
        ],
        [
            'node',
            'note_node',
            '# Subtest: a\nok 1 - a\n# pass 1\n# fail 0\n# cancelled 0\n# skipped 0\n# todo 0\n',
            0,
            '1 0 0 s\n',
        ],
        ['node', 'note_node', 'SyntaxError\n', 1, '0 1 0 s\n'],
    ];
    for (const [kind, fn, log, status, counts] of cases) {
        const r = runSteps(`${fn} "$log_dir/x.log" s; echo "status $?"`, {
            logs: { 'x.log': log },
        });
        assert.match(r.stdout, new RegExp(`status ${status}\\n$`), `${kind}: ${log}`);
        assert.equal(r.counts, counts, `${kind}: ${log}`);
    }
});

test("a run's output names each failed test, nested or not, with its error and no passed one", () => {
    const log = [
        'ok 1 - fine',
        'not ok 2 - the agent runs on',
        '  ---',
        '  duration_ms: 7284.6',
        "  type: 'test'",
        "  location: '/w/web_view.test.mjs:183:1'",
        '  error: |-',
        '    no log line with settings: cannot open window',
        `    ${'x'.repeat(500)}`,
        '  stack: |-',
        '    at logLine (file:///w/web_view.test.mjs:90:11)',
        '  ...',
        '    not ok 1 - inner',
        '      ---',
        "      error: 'inner boom'",
        '      ...',
        'not ok 3 - skipped # SKIP no build',
        '# pass 1',
        '# fail 2',
        '',
    ].join('\n');
    const r = runSteps('node_failures "$log_dir/x.log"', { logs: { 'x.log': log } });
    assert.equal(
        r.stdout,
        [
            'not ok 2 - the agent runs on',
            "      location: '/w/web_view.test.mjs:183:1'",
            '      error: |-',
            '        no log line with settings: cannot open window',
            `        ${'x'.repeat(396)}`,
            'not ok 1 - inner',
            "          error: 'inner boom'",
            '',
        ].join('\n')
    );
});

test("the run's last lines name each failed test with its error's first line, suites left out", () => {
    const log = [
        'ok 1 - fine',
        'not ok 2 - the agent runs on',
        '  ---',
        "  location: '/w/web_view.test.mjs:183:1'",
        '  error: |-',
        '    no log line with settings: cannot open window',
        '    the rest of it',
        '  ...',
        '    not ok 1 - inner',
        '      ---',
        "      error: 'inner boom'",
        '      ...',
        'not ok 3 - skipped # SKIP no build',
        'not ok 4 - a suite',
        '  ---',
        "  error: '1 subtest failed'",
        '  ...',
        'not ok 5 - cancelled',
        '  ---',
        `  error: '${'y'.repeat(400)}'`,
        '  ...',
        '',
    ].join('\n');
    const r = runSteps('node_recap "$log_dir/x.log"', { logs: { 'x.log': log } });
    assert.equal(
        r.stdout,
        [
            'failed: the agent runs on: no log line with settings: cannot open window',
            "failed: inner: 'inner boom'",
            `failed: cancelled: '${'y'.repeat(300 - "failed: cancelled: '".length)}`,
            '',
        ].join('\n')
    );
});

test('totals adds up the steps that ran side by side', () => {
    const r = runSteps('count 3 0 1 a; (count 4 1 0 b) & (count 0 1 2 c) & wait; totals');
    assert.equal(r.stdout, '7 2 3\n');
    assert.equal(runSteps('totals').stdout, '0 0 0\n');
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
        assert.equal(clean.counts, '1 0 0 formatting\n');

        writeFileSync(path.join(repo, 'src/bad.cpp'), 'int  x ;\n');
        writeFileSync(path.join(repo, 'src/bad.hpp'), 'int y;   \n');
        const dirty = runSteps('check_format; echo "status $?"', { cwd: repo });
        assert.match(
            dirty.stdout,
            /not as clang-format leaves them: src\/bad\.cpp src\/bad\.hpp\nstatus 1\n$/
        );
        assert.equal(dirty.counts, '0 1 0 formatting\n');
    } finally {
        rmSync(repo, { recursive: true, force: true });
    }
});

test('a suite without what it needs is skipped alone, and fails under scripts/test', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'zilk-prerequisite-'));
    try {
        const prerequisites = path.join(
            path.dirname(steps),
            '..',
            'tests',
            'support',
            'prerequisites.mjs'
        );
        const suite = path.join(dir, 'needs.test.mjs');
        writeFileSync(
            suite,
            `import { describe, test } from 'node:test';
import { missing } from ${JSON.stringify(prerequisites)};
describe('needs a build', { skip: missing('zilk is not built') }, () => { test('runs', () => {}); });
test('needs nothing', { skip: missing(false) }, () => {});
`
        );
        const counted = (everything) => {
            // A run of its own: not a child of the runner that runs this file.
            const env = { ...process.env };
            delete env.NODE_TEST_CONTEXT;
            delete env.ZILK_TEST_EVERYTHING;
            if (everything) env.ZILK_TEST_EVERYTHING = '1';
            const log = spawnSync(process.execPath, ['--test', suite], {
                env,
                encoding: 'utf8',
            }).stdout;
            return runSteps('note_node "$log_dir/x.log" node; echo "status $?"', {
                logs: { 'x.log': log },
            });
        };
        const alone = counted(false);
        assert.match(alone.stdout, /status 0\n$/);
        assert.equal(alone.counts, '1 0 1 node\n');
        const underTest = counted(true);
        assert.match(underTest.stdout, /status 1\n$/);
        assert.equal(underTest.counts, '1 1 1 node\n');
    } finally {
        rmSync(dir, { recursive: true, force: true });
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
        assert.equal(clean.counts, '1 0 0 js formatting\n');

        const cases = [
            // [what, file, text, what the output names]
            [
                'double quotes',
                'src/bad.js',
                'const a = "b";\n',
                /not as Prettier leaves them: src\/bad\.js\n/,
            ],
            [
                'a trailing comma in a host script',
                'src/bad.jsx',
                'var o = {\n    a: 1,\n};\n',
                /src\/bad\.jsx/,
            ],
            ['a syntax error', 'src/broken.mjs', 'export const = ;\n', /src\/broken\.mjs/],
        ];
        for (const [what, file, text, named] of cases) {
            writeFileSync(path.join(repo, file), text);
            const dirty = runSteps('check_js_format; echo "status $?"', { cwd: repo });
            assert.match(dirty.stdout, named, what);
            assert.match(dirty.stdout, /status 1\n$/, what);
            assert.equal(dirty.counts, '0 1 0 js formatting\n', what);
            rmSync(path.join(repo, file));
        }
    } finally {
        rmSync(repo, { recursive: true, force: true });
    }
});
