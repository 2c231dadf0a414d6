// Every suite runs under the time limit of tests/support/test.mjs: a test that hangs fails under
// its own name, the run goes on to its end, and it counts every result.
import { test } from './test.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
    closeSync,
    existsSync,
    mkdtempSync,
    openSync,
    readFileSync,
    rmSync,
    writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

// A run of `node --test` of its own, its report written to a file in `dir` as scripts/test
// writes it. `--test-force-exit` ends the runner as soon as its last result is in, and what it
// still had on its way into a pipe was lost on a busy machine (the last results and the summary,
// with status 0); writes to a file are all out before it ends.
function runTests(dir, args, env, timeout) {
    const report = path.join(dir, 'report.tap');
    const out = openSync(report, 'w');
    let run;
    try {
        run = spawnSync(process.execPath, ['--test', ...args], {
            env,
            stdio: ['ignore', out, 'pipe'],
            encoding: 'utf8',
            timeout,
        });
    } finally {
        closeSync(out);
    }
    return { error: run.error, status: run.status, stdout: readFileSync(report, 'utf8') };
}

test('no suite takes its test functions from node:test itself', () => {
    const files = execFileSync('git', ['ls-files', '--cached', '--others', '--exclude-standard'], {
        cwd: root,
        encoding: 'utf8',
    })
        .split('\n')
        .filter((f) => /\.(m|c)?js$/.test(f) && !/^(build|node_modules)\//.test(f))
        .filter((f) => f !== 'tests/support/test.mjs');
    const direct = files.filter((f) => {
        let text;
        try {
            text = readFileSync(path.join(root, f), 'utf8');
        } catch {
            return false; // listed but deleted in the work tree
        }
        return /^\s*import\b[^;]*\bfrom\s+['"]node:test['"]|require\(\s*['"]node:test['"]\s*\)/m.test(
            text
        );
    });
    assert.deepEqual(direct, [], 'these import node:test directly; use tests/support/test.mjs');
});

test('a test or hook that hangs fails under its own name, a wait for what others hold is not counted, and the file ends', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'zilk-limit-'));
    try {
        const suite = path.join(dir, 'hangs.test.mjs');
        const cleaned = path.join(dir, 'cleaned');
        writeFileSync(
            suite,
            `import { awaiting, before, describe, notCounted, test } from ${JSON.stringify(path.join(here, 'test.mjs'))};
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
const forever = () => { setInterval(() => {}, 1000); return new Promise(() => {}); };
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
test('waits for an answer that never comes', forever);
test('waits for a named answer that never comes, and cleans up', async () => {
    const heard = ['an answer to call 1'];
    try {
        await awaiting(forever(), () => \`the answer to call 7 (heard: \${heard.join(', ')})\`);
    } finally {
        writeFileSync(${JSON.stringify(cleaned)}, '');
    }
});
test('waits for what comes in time', async () => {
    assert.equal(await awaiting(wait(50).then(() => 'came'), 'what comes'), 'came');
});
describe('a suite whose set-up hangs', () => {
    before(forever);
    test('never runs', () => {});
});
test('waits for what another suite holds, then works briefly', async () => {
    await notCounted(wait(900));
    await wait(100);
});
test('runs after them', () => {});
`
        );
        const env = { ...process.env, ZILK_TEST_LIMIT_MS: '300' };
        delete env.NODE_TEST_CONTEXT; // a run of its own, not a child of this runner
        const run = runTests(dir, ['--test-force-exit', suite], env, 120_000);
        assert.equal(run.error, undefined, `the run did not end: ${run.error}`);
        const out = run.stdout;
        assert.match(
            out,
            /not ok \d+ - waits for an answer that never comes\n[^]*?timed out after 300 ms/
        );
        assert.match(
            out,
            /not ok \d+ - waits for a named answer that never comes, and cleans up\n[^]*?timed out after 300 ms waiting for the answer to call 7 \(heard: an answer to call 1\)/
        );
        assert.ok(existsSync(cleaned), 'the test whose wait timed out did not clean up');
        assert.match(out, /\nok \d+ - waits for what comes in time/);
        assert.match(out, /not ok \d+ - a suite whose set-up hangs/);
        assert.match(out, /\nok \d+ - waits for what another suite holds, then works briefly/);
        assert.match(out, /\nok \d+ - runs after them/);
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});

test("every result of a file's process reaches the run, however soon the process is ended", () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'zilk-results-'));
    try {
        // Many short files side by side, as scripts/test runs them: without blocking writes some
        // 200 to 300 of these 2,000 results were lost in every run.
        const files = 40;
        const tests = 50;
        const suites = [];
        for (let f = 0; f < files; f++) {
            const lines = [`import { test } from ${JSON.stringify(path.join(here, 'test.mjs'))};`];
            for (let t = 0; t < tests; t++)
                lines.push(
                    `test('file ${f}, test ${t}, with a name as long as a real one', () => {});`
                );
            suites.push(path.join(dir, `f${f}.test.mjs`));
            writeFileSync(suites.at(-1), lines.join('\n'));
        }
        const env = { ...process.env };
        delete env.NODE_TEST_CONTEXT;
        const run = runTests(
            dir,
            ['--test-concurrency=8', '--test-force-exit', ...suites],
            env,
            300_000
        );
        assert.equal(run.error, undefined, `the run did not end: ${run.error}`);
        assert.equal(run.status, 0, run.stdout.slice(-2000));
        assert.match(
            run.stdout,
            new RegExp(`\\n# tests ${files * tests}\\n`),
            run.stdout.slice(-500)
        );
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});
