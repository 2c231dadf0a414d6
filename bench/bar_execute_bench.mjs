// From the bar's `bar_execute` to the `exec` frame on the plug-in's socket, against a bridge
// ping and its pong from the same plug-in in the same run. Goal: at most 1.5.
//
// How both are measured, the same way: one agent, one plug-in socket (`ws`) and one
// test-control socket, in this process; each sample is one request and the frame it leads to,
// timed with performance.now() from just before the request is serialised and written to just
// after that frame is parsed, and awaited before the next sample (after the time is taken, a
// command's own answer is awaited too and the plug-in's result sent). The command goes in
// through the test-control channel, which the stand-in shell serves on the main thread as a
// page's messages are on Windows; the ping over the plug-in's own socket. The two take turns
// sample by sample (which goes first alternates), so both see the machine's load of the moment
// and the work that the run before leaves in the agent (its usage file, its hide, the plug-in's
// result); the median of all samples of each is shown, their ratio, and for information the
// median of the rounds' ratios.
//
// What lies between the two: the ping is answered on the bridge's I/O thread that read it;
// the command is read and run on the main thread, which writes the frame straight on the
// plug-in's socket: no thread is handed anything on the way of either. The item is sent as the
// bar sends it, with its id, so the use is counted (its file written after the frame).
//
//   node bench/bar_execute_bench.mjs [samples-per-round] [rounds]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower, and the ratio less telling).
import path from 'node:path';
import { root } from '../tests/support/agents.mjs';
import { nextOfType, startStandIn } from '../tests/support/stand_in.mjs';
import { benchProgram } from './programs.mjs';

const samples = Number(process.argv[2] ?? 20);
const rounds = Number(process.argv[3] ?? 50);
const program = benchProgram('zilk');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const standIn = await startStandIn({
    program,
    files: {
        'products.json': '["zilk.launcher"]',
        // No toast shown while measuring.
        'settings.json': '{"launcher":{"toast":{"enabled":false}}}',
    },
    bridge: true,
});
try {
    const { channel } = standIn;
    const uxp = await standIn.launcherPlugin();
    const next = (type) => nextOfType(uxp, type);

    // As the bar sends it: with its id, under which the use is counted.
    const item = {
        id: 'videoEffect:blur',
        kind: 'videoEffect',
        name: 'Gaussian Blur',
        matchName: 'blur',
    };
    async function execOnce() {
        const start = performance.now();
        const answered = channel.invoke('bar', 'bar_execute', { item, mods: {}, keepOpen: false });
        const exec = await next('exec');
        const elapsed = performance.now() - start;
        await answered;
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 1 });
        return elapsed;
    }
    async function pingOnce() {
        const start = performance.now();
        uxp.send({ type: 'ping' });
        await next('pong');
        return performance.now() - start;
    }

    // For information: a command that answers on the main thread at once, through the same channel
    // (the way in that a page inside the agent's own window does not take).
    async function controlOnce() {
        const start = performance.now();
        await channel.invoke('bar', 'get_usage');
        return performance.now() - start;
    }

    const execs = [];
    const pings = [];
    const controls = [];
    const roundRatios = [];
    for (let i = 0; i < 20; i++) {
        await execOnce();
        await pingOnce();
        await controlOnce();
    } // warm-up
    for (let r = 0; r < rounds; r++) {
        const from = execs.length;
        for (let i = 0; i < samples; i++) {
            if (i % 2 === 0) {
                execs.push(await execOnce());
                pings.push(await pingOnce());
            } else {
                pings.push(await pingOnce());
                execs.push(await execOnce());
            }
        }
        for (let i = 0; i < samples; i++) controls.push(await controlOnce());
        roundRatios.push(median(execs.slice(from)) / median(pings.slice(from)));
    }
    const e = median(execs);
    const p = median(pings);
    console.log(`program: ${path.relative(root, program)}`);
    console.log(`bar_execute to exec frame: median ${(e * 1000).toFixed(0)} µs`);
    console.log(`bridge ping to pong:       median ${(p * 1000).toFixed(0)} µs`);
    console.log(
        `ratio ${(e / p).toFixed(2)} (goal: at most 1.5) ${e / p <= 1.5 ? 'met' : 'NOT met'}`
    );
    console.log(
        `for information, get_usage through the channel: median ${(median(controls) * 1000).toFixed(0)} µs`
    );
    console.log(
        `for information, the rounds' ratios: median ${median(roundRatios).toFixed(2)}, ` +
            `from ${Math.min(...roundRatios).toFixed(2)} to ${Math.max(...roundRatios).toFixed(2)}`
    );
} finally {
    await standIn.stop();
}
