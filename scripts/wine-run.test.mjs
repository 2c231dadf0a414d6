// scripts/wine-run with a stand-in `wine` on the path: with --retry-if-silent, only a run that
// failed without printing anything is tried again, once; output and input pass through
// unchanged, and its output ends with the program even when something the program left behind
// still runs.
import { test } from '../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const wineRun = path.join(path.dirname(fileURLToPath(import.meta.url)), 'wine-run');

// Runs wine-run with a `wine` that acts out `plan`, one step per run: [status, stdout, stderr]
// (stdout "-" copies standard input). Answers wine-run's status and output and how many runs
// there were, once wine-run's output has ended. With `leave`, the stand-in leaves a process
// behind that holds its standard output and error, as Wine's server and services do; it is
// ended afterwards, or when `signal` aborts.
async function wineRunWith(
    plan,
    { input = '', options = ['--retry-if-silent'], leave, signal } = {}
) {
    const dir = mkdtempSync(path.join(tmpdir(), 'zilk-wine-run-test-'));
    const endLeft = () => {
        try {
            process.kill(Number(readFileSync(path.join(dir, 'left'), 'utf8')));
        } catch {
            // nothing was left behind
        }
    };
    signal?.addEventListener('abort', endLeft);
    try {
        plan.forEach(([status, out, err], i) => {
            writeFileSync(path.join(dir, `step${i + 1}`), `${status}\n`);
            writeFileSync(path.join(dir, `out${i + 1}`), out);
            writeFileSync(path.join(dir, `err${i + 1}`), err);
        });
        writeFileSync(
            path.join(dir, 'wine'),
            `#!/bin/sh
echo "$*" >>"${dir}/runs"
n=$(wc -l <"${dir}/runs")
if [ "$(cat "${dir}/out$n")" = - ]; then cat; else cat "${dir}/out$n"; fi
cat "${dir}/err$n" >&2
${leave ? `sleep 600 & echo $! >"${dir}/left"` : ''}
exit $(cat "${dir}/step$n")
`
        );
        chmodSync(path.join(dir, 'wine'), 0o755);
        const child = spawn(wineRun, [...options, 'prog.exe', 'an argument'], {
            env: { ...process.env, PATH: `${dir}:${process.env.PATH}`, TMPDIR: dir },
        });
        const stdout = [];
        const stderr = [];
        child.stdout.on('data', (chunk) => stdout.push(chunk));
        child.stderr.on('data', (chunk) => stderr.push(chunk));
        child.stdin.end(input);
        // 'close': the process has ended and so has all of its output.
        const [status] = await once(child, 'close');
        const runs = readFileSync(path.join(dir, 'runs'), 'utf8').split('\n').slice(0, -1);
        return {
            status,
            stdout: Buffer.concat(stdout),
            stderr: Buffer.concat(stderr).toString(),
            runs,
        };
    } finally {
        endLeft();
        rmSync(dir, { recursive: true, force: true });
    }
}

test('a run is retried only when it failed without a byte of output', async () => {
    const retried =
        'wine-run: retrying prog.exe (Wine ended it with 5 before it printed anything)\n';
    const cases = [
        // [what, plan, status, stdout, stderr, runs]
        [
            'a silent failure, then a run',
            [
                [5, '', ''],
                [0, 'ok\n', ''],
            ],
            0,
            'ok\n',
            retried,
            2,
        ],
        [
            'a silent failure twice',
            [
                [5, '', ''],
                [7, '', ''],
            ],
            7,
            '',
            retried,
            2,
        ],
        [
            'a failure with output',
            [
                [1, '[  FAILED  ] x\n', ''],
                [0, 'ok\n', ''],
            ],
            1,
            '[  FAILED  ] x\n',
            '',
            1,
        ],
        [
            'a failure with only an error line',
            [
                [3, '', 'wine: boom\n'],
                [0, 'ok\n', ''],
            ],
            3,
            '',
            'wine: boom\n',
            1,
        ],
        [
            'a silent success',
            [
                [0, '', ''],
                [0, 'ok\n', ''],
            ],
            0,
            '',
            '',
            1,
        ],
    ];
    for (const [what, plan, status, stdout, stderr, runs] of cases) {
        const r = await wineRunWith(plan);
        assert.equal(r.status, status, what);
        assert.equal(r.stdout.toString(), stdout, what);
        assert.equal(r.stderr, stderr, what);
        assert.deepEqual(r.runs, Array(runs).fill('prog.exe an argument'), what);
    }
});

test('without --retry-if-silent a silent failure stands', async () => {
    const r = await wineRunWith(
        [
            [2, '', ''],
            [0, 'ok\n', ''],
        ],
        { options: [] }
    );
    assert.equal(r.status, 2);
    assert.equal(r.stderr, '');
    assert.deepEqual(r.runs, ['prog.exe an argument']);
});

test('input and binary output pass through unchanged', async () => {
    const bytes = Buffer.from([0, 0xff, 0x0a, 0x00, 0x41, 0x0d, 0x0a, 0x80]);
    const r = await wineRunWith([[0, '-', '']], { input: bytes });
    assert.equal(r.status, 0);
    assert.deepEqual(r.stdout, bytes);
});

// The limit only ends the test when the output waits for what the program left behind.
test(
    'the output ends with the program, whatever it left running',
    { timeout: 30_000 },
    async () => {
        const r = await wineRunWith([[1, '[  FAILED  ] x\n', 'a line\n']], { leave: true });
        assert.equal(r.status, 1);
        assert.equal(r.stdout.toString(), '[  FAILED  ] x\n');
        assert.equal(r.stderr, 'a line\n');
        assert.deepEqual(r.runs, ['prog.exe an argument']);
    }
);
