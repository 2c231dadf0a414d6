// The agent while a local MCP client floods it with runs that wait on a host that does not
// answer: the stand-in Premiere Pro window holds every send (as a modal dialog would), and the
// client calls `run_action` on a custom command whose one step is a menu command, `count`
// times, each call on a connection of its own that it gives up after `patience` ms (as a
// client that times out does), `inFlight` at a time. Each count runs in an agent of its own.
// Shown for each: the agent's threads and resident memory (VmRSS) before and at most during
// the flood, how the calls were answered, and the time of an MCP `ping` and of a bar command
// (`bar_execute` of a pause of 0 ms, through the test-control channel) one after the other
// while it runs, against the same before the flood. Also shown: what the user's own run gets
// once the client's runs hold all the room they can in the window's line (a chord run from the
// bar, through the test-control channel, which waits its turn behind them): whether it was
// answered before the window was let go after the flood, and its answer. Goals: the threads that
// wait on the host stay bounded (at most 8 more than before the flood: 4 lines and 4 ended ones
// not yet joined), the ping and the bar answer within 100 ms throughout, and the user's run is
// not refused.
//
//   node bench/blocked_host_flood_bench.mjs [counts, comma-separated] [in-flight] [patience-ms]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower and larger).
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { root } from '../tests/support/agents.mjs';
import { rpc } from '../tests/support/mcp.mjs';
import { startStandIn } from '../tests/support/stand_in.mjs';
import { until, within } from '../tests/support/wait.mjs';
import { percentile, worst } from './peers.mjs';
import { benchProgram } from './programs.mjs';

const counts = (process.argv[2] ?? '2000,5000').split(',').map(Number);
const inFlight = Number(process.argv[3] ?? 32);
const patience = Number(process.argv[4] ?? 200);
const program = benchProgram('zilk');
const threadGoal = 8;
const answerGoal = 100;

const summary = (xs) =>
    `p50 ${percentile(xs, 0.5).toFixed(1)} ms, worst ${worst(xs).toFixed(1)} ms ` +
    `(${xs.length})`;

function status(pid) {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(text)[1]);
    return { threads: field('Threads'), rssKib: field('VmRSS') };
}

// One `run_action` call on a connection of its own: "answered" with the tool's text, or
// "gave up" after `patience` ms (the connection is then dropped).
function runAction(port) {
    const body = JSON.stringify({
        jsonrpc: '2.0',
        id: 1,
        method: 'tools/call',
        params: { name: 'run_action', arguments: { id: 'userCommand:c1' } },
    });
    const bytes =
        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    return new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
        let text = '';
        const timer = setTimeout(() => {
            socket.destroy();
            resolve({ how: 'gave up' });
        }, patience);
        socket.setEncoding('utf8');
        socket.on('data', (d) => {
            text += d;
        });
        socket.on('error', () => {});
        socket.on('close', () => {
            clearTimeout(timer);
            const split = text.indexOf('\r\n\r\n');
            const answer = split < 0 ? null : JSON.parse(text.slice(split + 4));
            resolve({ how: 'answered', text: answer?.result?.content?.[0]?.text ?? text });
        });
    });
}

// Pings and bar commands one after the other while `more(rounds so far)` holds (once at least).
async function answerTimes(standIn, more) {
    const ping = [];
    const bar = [];
    const item = { id: 'wait:0', kind: 'wait', name: 'Pause', matchName: '0' };
    do {
        let start = performance.now();
        await rpc(standIn.home.ports.mcp, 'ping');
        ping.push(performance.now() - start);
        start = performance.now();
        await standIn.channel.value('bar', 'bar_execute', { item, mods: {}, keepOpen: true });
        bar.push(performance.now() - start);
    } while (more(ping.length));
    return { ping, bar };
}

// The user's own run, started from the bar once the client's runs are refused for room (they
// then hold all they can of the window's line): a chord, which waits in that line. Its answer
// (the `ExecResult` or the run error) and how long after it was started it came.
function userRun(channel, outcomes) {
    const user = {};
    const item = { id: 'keys:1', kind: 'keys', name: 'Ripple', matchName: 'Ctrl+K' };
    user.answered = until(
        () => [...outcomes.keys()].some((text) => text.includes('already wait')),
        'the first run refused for room',
        120000
    )
        .then(async () => {
            user.start = performance.now();
            const answer = await channel.invoke('bar', 'bar_execute', {
                item,
                mods: {},
                keepOpen: true,
            });
            user.end = performance.now();
            user.answer = answer.ok ? JSON.stringify(answer.value) : `refused: ${answer.error}`;
        })
        .catch((error) => {
            user.answer = `not made: ${error.message}`;
        });
    return user;
}

async function flood(count) {
    const standIn = await startStandIn({
        program,
        files: {
            'products.json': '["zilk.launcher"]',
            'settings.json': JSON.stringify({
                general: { aiApps: true },
                launcher: { toast: { enabled: false } },
            }),
        },
        bridge: true,
    });
    try {
        const { channel, agent } = standIn;
        await standIn.launcherPlugin({ items: [] });
        const openProject = { id: 'menu:101', kind: 'menu', name: 'Open', matchName: '101' };
        await channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: {
                toast: { enabled: false },
                commands: [{ id: 'c1', name: 'Open', steps: [{ item: openProject }] }],
            },
        });
        const windows = (await channel.send({ op: 'desktop-windows' })).value;
        const premiere = windows.find((w) => w.image.endsWith('Adobe Premiere Pro.exe')).handle;
        await channel.send({ op: 'desktop-hold-sends', handle: premiere });

        const pid = agent.child.pid;
        const before = status(pid);
        const quiet = await answerTimes(standIn, (rounds) => rounds < 20);

        let next = 0;
        let flooding = true;
        const peak = { ...before };
        const sampler = setInterval(() => {
            const now = status(pid);
            peak.threads = Math.max(peak.threads, now.threads);
            peak.rssKib = Math.max(peak.rssKib, now.rssKib);
        }, 50);
        const outcomes = new Map();
        const worker = async () => {
            while (next < count) {
                next++;
                const { how, text } = await runAction(standIn.home.ports.mcp);
                const key = how === 'answered' ? text : how;
                outcomes.set(key, (outcomes.get(key) ?? 0) + 1);
            }
        };
        const started = performance.now();
        const measuring = answerTimes(standIn, () => flooding);
        const user = userRun(channel, outcomes);
        await Promise.all(Array.from({ length: inFlight }, worker));
        const seconds = (performance.now() - started) / 1000;
        flooding = false;
        const during = await measuring;
        clearInterval(sampler);
        const after = status(pid);
        peak.threads = Math.max(peak.threads, after.threads);
        peak.rssKib = Math.max(peak.rssKib, after.rssKib);
        // The dialog closes: the runs in line go through, the user's among them.
        const early = user.answer !== undefined;
        const letGo = performance.now();
        await channel.send({ op: 'desktop-hold-sends', handle: premiere, held: false });
        await within(user.answered, "the user's run", 60000);
        return { before, peak, after, quiet, during, outcomes, seconds, user, early, letGo };
    } finally {
        await standIn.stop();
    }
}

console.log(`program: ${path.relative(root, program)}`);
console.log(`${inFlight} calls in flight, each given up after ${patience} ms`);
let met = true;
for (const count of counts) {
    const r = await flood(count);
    const added = r.peak.threads - r.before.threads;
    const slowest = Math.max(worst(r.during.ping), worst(r.during.bar));
    const waited = !r.early && r.user.answer.startsWith('{');
    const ok = added <= threadGoal && slowest <= answerGoal && waited;
    met &&= ok;
    console.log(`\n${count} run_action calls in ${r.seconds.toFixed(1)} s`);
    for (const [how, n] of r.outcomes) console.log(`  ${n} × ${how}`);
    console.log(
        `  threads: ${r.before.threads} before, at most ${r.peak.threads} during ` +
            `(${added} more; goal: at most ${threadGoal} more), ${r.after.threads} after`
    );
    console.log(
        `  RSS: ${(r.before.rssKib / 1024).toFixed(0)} MiB before, at most ` +
            `${(r.peak.rssKib / 1024).toFixed(0)} MiB during`
    );
    console.log(`  MCP ping: quiet ${summary(r.quiet.ping)}; flooded ${summary(r.during.ping)}`);
    console.log(`  bar command: quiet ${summary(r.quiet.bar)}; flooded ${summary(r.during.bar)}`);
    const { user } = r;
    console.log(
        user.end === undefined
            ? `  the user's chord from the bar: ${user.answer}`
            : r.early
              ? `  the user's chord from the bar: answered ${(user.end - user.start).toFixed(1)} ms ` +
                `after it was made, while the client's runs held the line: ${user.answer}`
              : `  the user's chord from the bar: waited in the line for ` +
                `${((r.letGo - user.start) / 1000).toFixed(1)} s until the window was let go, ` +
                `then answered ${(user.end - r.letGo).toFixed(1)} ms later: ${user.answer}`
    );
    console.log(
        `  goal (answers within ${answerGoal} ms, threads bounded, the user's run not ` +
            `refused): ${ok ? 'met' : 'NOT met'}`
    );
}
process.exitCode = met ? 0 : 1;
