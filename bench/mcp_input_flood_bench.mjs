// The user's answers while a hostile local AI app floods the MCP endpoint with inputs past their
// bounds, against the same answers before the flood, in the same agent: the bar's index
// (`get_index`, on the main thread), a run from the bar (`bar_execute` of a pause of 0 ms), the
// settings page's catalogue (`launcher_catalog`, on the main thread), each through the
// test-control channel, and `get_status` through the endpoint, one after the other. The flood
// runs in a process of its own: without end and all at once, saves of names of 3.5 MB and of
// 50,000 steps, queries of 3.5 MB, searches of 200,000 kinds, runs of an id of 1 MiB, saves
// within the bounds (refused once custom commands have no more room), and 16 batches of 100
// searches that each compare 16 words with all of a 12,000-item catalogue. Goal: each answer's
// p50 during the flood within 2 times its p50 before (20 ms more at the least), and none later
// than 1 s.
//
//   node bench/mcp_input_flood_bench.mjs [seconds] [programs]
//
// `programs`: the builds of the agent to measure, comma-separated, each in an agent of its own
// (an earlier build takes the names, steps, queries, kinds and ids that this one refuses); the
// goal is the first one's. Without them, build/bench/bin/zilk when it exists (cmake --preset
// bench), else build/native/bin/zilk (a debug build with sanitizers: slower).
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { root } from '../tests/support/agents.mjs';
import { rpc } from '../tests/support/mcp.mjs';
import { startStandIn } from '../tests/support/stand_in.mjs';
import { catalogOfSize } from './catalogue.mjs';
import { percentile, worst } from './peers.mjs';
import { benchProgram } from './programs.mjs';

const call = (id, name, args) => ({
    jsonrpc: '2.0',
    id,
    method: 'tools/call',
    params: { name, arguments: args },
});

// The flooding process: each client sends its body again and again, each time on a connection
// of its own. Prints "ready" once every client has sent its first, and on any line of input
// what the answers came to ("answers {json}"), then ends.
async function flood(port) {
    let n = 0;
    let sent = 0;
    let stopping = false;
    const tally = {};
    const sockets = new Set();
    const body = (name, args) => JSON.stringify(call(n++, name, args));
    const clients = [
        [
            3,
            () =>
                body('save_custom_command', { name: 'x'.repeat(3.5e6), steps: [{ id: 'wait:1' }] }),
        ],
        [
            2,
            () =>
                body('save_custom_command', {
                    name: 'S',
                    steps: Array(50000).fill({ id: 'wait:1' }),
                }),
        ],
        [3, () => body('search_actions', { query: 'gaussian blur '.repeat(250000) })],
        [
            2,
            () =>
                body('search_actions', {
                    query: 'blur',
                    kinds: Array.from({ length: 200000 }, (_, i) => `kind${i}`),
                }),
        ],
        [2, () => body('run_action', { id: 'videoEffect:' + 'x'.repeat(1 << 20) })],
        [6, () => body('save_custom_command', { name: `Flood ${n}`, steps: [{ id: 'wait:1' }] })],
        [
            16,
            () =>
                JSON.stringify(
                    Array.from({ length: 100 }, () =>
                        call(n++, 'search_actions', { query: 'e '.repeat(16).trim() })
                    )
                ),
        ],
    ];
    const count = (outcome) => {
        const key = outcome.slice(0, 60);
        tally[key] = (tally[key] ?? 0) + 1;
    };
    const one = (make) =>
        new Promise((resolve) => {
            const payload = Buffer.from(make());
            const socket = net.connect(port, '127.0.0.1', () => {
                socket.write(
                    `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
                        `Content-Length: ${payload.length}\r\n\r\n`
                );
                socket.write(payload);
                sent++;
            });
            sockets.add(socket);
            const chunks = [];
            socket.on('data', (d) => chunks.push(d));
            socket.on('error', () => {});
            socket.on('close', () => {
                sockets.delete(socket);
                const text = Buffer.concat(chunks).toString('utf8');
                const status = /^HTTP\/1\.1 (\d+)/.exec(text)?.[1];
                if (status === '200') {
                    const answer = JSON.parse(text.slice(text.indexOf('\r\n\r\n') + 4));
                    for (const a of Array.isArray(answer) ? answer : [answer])
                        count(
                            a.error
                                ? a.error.message
                                : a.result.isError
                                  ? a.result.content[0].text
                                  : 'ok'
                        );
                } else if (!stopping) count(status ? `status ${status}` : 'closed unanswered');
                resolve();
            });
        });
    const loops = clients.flatMap(([k, make]) =>
        Array.from({ length: k }, async () => {
            while (!stopping) await one(make);
        })
    );
    const total = clients.reduce((a, [k]) => a + k, 0);
    while (sent < total) await new Promise((r) => setTimeout(r, 10));
    console.log('ready');
    process.stdin.once('data', async () => {
        stopping = true;
        for (const socket of sockets) socket.resetAndDestroy();
        await Promise.all(loops);
        console.log(`answers ${JSON.stringify(tally)}`);
        process.exit(0);
    });
}

// The user's answers, one after the other, while `more()` holds (once at least).
async function userAnswers(standIn, more) {
    const times = { get_index: [], bar_execute: [], launcher_catalog: [], get_status: [] };
    const timed = async (name, work) => {
        const start = performance.now();
        await work();
        times[name].push(performance.now() - start);
    };
    const pause = { id: 'wait:0', kind: 'wait', name: 'Pause', matchName: '0' };
    do {
        await timed('get_index', () => standIn.channel.value('bar', 'get_index'));
        await timed('bar_execute', () =>
            standIn.channel.value('bar', 'bar_execute', { item: pause, mods: {}, keepOpen: true })
        );
        await timed('launcher_catalog', () =>
            standIn.channel.value('settings', 'launcher_catalog')
        );
        await timed('get_status', async () => {
            const answer = await rpc(standIn.home.ports.mcp, 'tools/call', {
                name: 'get_status',
                arguments: {},
            });
            if (answer.result.isError) throw new Error(answer.result.content[0].text);
        });
    } while (more());
    return times;
}

async function measure(program, seconds) {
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
        await standIn.agent.waitLog(`mcp: listening on 127.0.0.1 port ${standIn.home.ports.mcp}`);
        await standIn.launcherPlugin({ items: catalogOfSize(12000) });
        let rounds = 0;
        const quiet = await userAnswers(standIn, () => ++rounds < 20);

        const child = spawn(
            process.execPath,
            [fileURLToPath(import.meta.url), '--flood', String(standIn.home.ports.mcp)],
            { stdio: ['pipe', 'pipe', 'inherit'] }
        );
        // Listened for at once: the process may end before its last line is read here.
        const exited = new Promise((resolve) => child.once('exit', resolve));
        const lines = readline.createInterface({ input: child.stdout });
        const next = () => new Promise((resolve) => lines.once('line', resolve));
        await next(); // ready
        const end = performance.now() + seconds * 1000;
        const flooded = await userAnswers(standIn, () => performance.now() < end);
        const told = next();
        child.stdin.write('stop\n');
        const answers = JSON.parse((await told).slice('answers '.length));
        await exited;
        const launcher = await standIn.channel.value('settings', 'settings_get', {
            section: 'launcher',
        });
        const longest = Math.max(0, ...(launcher.commands ?? []).map((c) => c.name.length));
        return { quiet, flooded, answers, commands: launcher.commands?.length ?? 0, longest };
    } finally {
        await standIn.stop();
    }
}

const summary = (xs) =>
    `p50 ${percentile(xs, 0.5).toFixed(1)} ms, worst ${worst(xs).toFixed(1)} ms (${xs.length})`;

if (process.argv[2] === '--flood') {
    await flood(Number(process.argv[3]));
} else {
    const seconds = Number(process.argv[2] ?? 30);
    const programs = process.argv[3]
        ? process.argv[3].split(',').map((p) => path.resolve(p))
        : [benchProgram('zilk')];
    let met = true;
    for (const program of programs) {
        console.log(`\nprogram: ${path.relative(root, program)}; flood of ${seconds} s`);
        const r = await measure(program, seconds);
        for (const name of Object.keys(r.quiet)) {
            const before = percentile(r.quiet[name], 0.5);
            const during = percentile(r.flooded[name], 0.5);
            const ok =
                during <= Math.max(2 * before, before + 20) && worst(r.flooded[name]) <= 1000;
            if (program === programs[0]) met &&= ok;
            console.log(
                `  ${name.padEnd(16)} quiet ${summary(r.quiet[name])}; ` +
                    `flooded ${summary(r.flooded[name])}${ok ? '' : '  (goal NOT met)'}`
            );
        }
        console.log(
            `  custom commands after the flood: ${r.commands}, the longest name ` +
                `${r.longest} characters`
        );
        console.log('  what the flood was answered:');
        for (const [outcome, k] of Object.entries(r.answers).sort((a, b) => b[1] - a[1]))
            console.log(`    ${String(k).padStart(6)} × ${outcome}`);
    }
    console.log(
        `\ngoal (p50 within 2 times, 20 ms more at the least; none past 1 s): ${met ? 'met' : 'NOT met'}`
    );
    process.exitCode = met ? 0 : 1;
}
