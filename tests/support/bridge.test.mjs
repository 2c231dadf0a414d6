// The suites' runs of programs: a program that is not there (not built yet) fails its run at
// once, with Node's `spawn ... ENOENT`, and its stop answers at once; a program that runs is
// stopped with all it started.
import { test } from './test.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ended, startProcess, stopProcess } from './agents.mjs';
import { run } from './bridge.mjs';
import { until, within } from './wait.mjs';

const missing = () => path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-none-')), 'zilk');

test("a missing program's run ends at once: its waits fail with spawn ENOENT and its stop answers", async () => {
    const program = missing();
    const agent = run(program, ['--stay'], process.env);
    // Far longer than the test waits: the wait ends with the failed start, not with its time.
    const line = agent.waitLog(/test-control: port \d+/, { timeout: 600_000 });
    await assert.rejects(within(line, 'the failure of a wait for a line'), {
        message: `spawn ${program} ENOENT`,
    });
    const { code, signal, error } = await within(agent.exited, 'the end of the run');
    assert.deepEqual(
        { code, signal, error: error.code },
        { code: null, signal: null, error: 'ENOENT' }
    );
    await within(agent.stop(), 'the stop of a program that never started');
    // A wait begun after the failure fails too.
    await assert.rejects(
        within(
            agent.out.wait(() => true),
            'a later wait'
        ),
        { code: 'ENOENT' }
    );
    fs.rmSync(path.dirname(program), { recursive: true, force: true });
});

test('a missing program stopped before Node has told its failure stops at once', async () => {
    const program = missing();
    const child = startProcess(program, [], process.env, { stdio: 'ignore' });
    await within(stopProcess(child), 'the stop of a program that never started');
    assert.equal((await within(ended(child), 'its end')).error.code, 'ENOENT');
    fs.rmSync(path.dirname(program), { recursive: true, force: true });
});

test('a running program is stopped with what it started, and its end is told', async () => {
    const agent = run('sh', ['-c', 'sleep 600 & echo $!; wait'], process.env);
    const started = Number(await agent.out.wait(() => true));
    await agent.stop();
    assert.deepEqual(await agent.exited, { code: null, signal: 'SIGKILL' });
    // The program it started went with it.
    await until(() => {
        try {
            process.kill(started, 0);
            return false;
        } catch {
            return true;
        }
    }, `the end of ${started}, which the program started`);
});
