// The suites' runs of programs: a program that is not there (not built yet) fails its run at
// once, with Node's `spawn ... ENOENT`, and its stop answers at once; a program that ends fails
// the waits for what it never wrote; a program that runs is stopped with all it started.
import { test } from './test.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ended, startProcess, stopProcess } from './agents.mjs';
import { run } from './bridge.mjs';
import { within } from './wait.mjs';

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
    await assert.rejects(within(agent.result(), 'the result of a program that never started'), {
        message: `spawn ${program} ENOENT`,
    });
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

test("a program's end fails the waits for lines it never wrote; its result is all it wrote", async () => {
    const program = run('sh', ['-c', 'echo one >&2; printf "out\\nlast"; exit 3'], process.env);
    // Far longer than the test waits: the wait ends with the program, not with its time.
    const never = program.waitLog('two', { timeout: 600_000 });
    await assert.rejects(within(never, 'the failure of a wait for a line that never came'), {
        message: /^sh ended with 3 before a line matched [^]*; got:\none$/,
    });
    // What it wrote is still found, its last line without an end of line too.
    assert.equal(await program.waitLog('one'), 'one');
    assert.equal(await program.out.wait((l) => l === 'last'), 'last');
    assert.deepEqual(await program.result(), {
        code: 3,
        signal: null,
        stdout: 'out\nlast',
        stderr: 'one\n',
    });
});

test('a running program is stopped with what it started, and its end is told', async () => {
    const agent = run('sh', ['-c', 'sleep 600 & echo $!; wait'], process.env);
    const started = await agent.out.wait(() => true);
    await agent.stop();
    assert.deepEqual(await agent.exited, { code: null, signal: 'SIGKILL' });
    // The program it started went with it: it held the output open, which only its end closes.
    // Its end, not its absence from the process table: where Node is process 1 (a container),
    // nobody reaps it, and it stays there as a zombie.
    assert.deepEqual(await agent.result(), {
        code: null,
        signal: 'SIGKILL',
        stdout: `${started}\n`,
        stderr: '',
    });
});
