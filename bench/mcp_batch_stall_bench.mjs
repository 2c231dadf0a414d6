// A plug-in's bridge ping while MCP clients send the largest batches the endpoint takes: the
// runtime's I/O thread serves both, so whatever the endpoint does with a body there holds every
// plug-in up. A plug-in that said hello pings, one message in flight, first with nothing else
// going on, then while two clients each send 4 MiB batches of `ping` requests back to back (a
// new one as soon as the last is answered). Shown for both: the median, the 99th percentile and
// the worst round trip, and how many there were; and how the batches were answered. Goal: the
// worst round trip under the batches within 5 ms of the worst one without them.
// The batches are sent from a process of their own, so that taking their answers (some 10 MB
// each) does not slow the measuring client.
//
//   node bench/mcp_batch_stall_bench.mjs [seconds] [clients]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower). Ends the senders, the plug-in and the agent.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { makeHome, plugin, root, run } from '../tests/support/bridge.mjs';
import { hello, nextOfType } from '../tests/support/stand_in.mjs';
import { benchProgram } from './programs.mjs';

const seconds = Number(process.argv[2] ?? 10);
const clients = Number(process.argv[3] ?? 2);
const program = benchProgram('zilk');
const goalMs = 5;

const percentile = (xs, p) => {
    const sorted = [...xs].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
};
const worst = (xs) => xs.reduce((a, b) => Math.max(a, b), 0);
const summary = (xs) =>
    `median ${percentile(xs, 0.5).toFixed(2)} ms, p99 ${percentile(xs, 0.99).toFixed(2)} ms, ` +
    `worst ${worst(xs).toFixed(2)} ms (${xs.length} round trips)`;

// The senders: `clients` connections at a time, each sending the same 4 MiB batch again as soon
// as its answer has come whole. Prints "ready" once the batch is built; on "stop" (standard
// input) the statuses of the answers that came, as JSON, and ends.
const senderCode = `
const net = require('node:net');
const [port, clients] = process.argv.slice(1).map(Number);
const parts = [];
let size = 2;
for (let id = 0; ; id++) {
    const one = JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });
    if (size + one.length + 1 > 4194304) break;
    parts.push(one);
    size += one.length + 1;
}
const body = Buffer.from('[' + parts.join(',') + ']');
const request = Buffer.concat([Buffer.from('POST /mcp HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n' +
    'Content-Type: application/json\\r\\nContent-Length: ' + body.length + '\\r\\n\\r\\n'), body]);
const statuses = {};
let stopping = false;
function send() {
    if (stopping) return;
    const socket = net.connect(port, '127.0.0.1', () => socket.write(request));
    let head = '';
    socket.on('data', (d) => { if (head.length < 12) head += d.toString('latin1', 0, 12); });
    socket.on('error', () => {});
    socket.on('close', () => {
        const status = /^HTTP\\/1\\.1 (\\d+)/.exec(head)?.[1] ?? 'closed';
        statuses[status] = (statuses[status] ?? 0) + 1;
        send();
    });
}
console.log('ready ' + parts.length);
process.stdin.once('data', () => { stopping = true; console.log(JSON.stringify(statuses)); process.exit(0); });
for (let i = 0; i < clients; i++) send();
`;

const home = await makeHome();
mkdirSync(home.dataFolder, { recursive: true });
writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
writeFileSync(path.join(home.dataFolder, 'settings.json'), '{"general":{"aiApps":true}}');
const agent = run(program, ['--stay'], home.env);
let sender = null;
process.on('exit', () => {
    for (const end of [
        () => sender?.kill('SIGKILL'),
        () => process.kill(-agent.child.pid, 'SIGKILL'),
    ]) {
        try {
            end();
        } catch {
            // gone already
        }
    }
});
await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, { timeout: 15000 });
await agent.waitLog(`mcp: listening on 127.0.0.1 port ${home.ports.mcp}`, { timeout: 15000 });

const uxp = await plugin(home.ports.bridge);
uxp.send(hello);
const ask = await nextOfType(uxp, 'getIndex');
uxp.send({ type: 'index', id: ask.id, items: [] });
await agent.waitLog(/^bridge: index from conn \d+/);
async function pingsFor(ms) {
    const times = [];
    const end = performance.now() + ms;
    while (performance.now() < end) {
        const start = performance.now();
        uxp.send('{"type":"ping"}');
        const answer = await uxp.next(60000);
        if (answer !== '{"type":"pong"}') throw new Error(`not a pong: ${answer}`);
        times.push(performance.now() - start);
    }
    return times;
}

await pingsFor(500); // warm up
const quiet = await pingsFor(seconds * 1000);

sender = spawn(process.execPath, ['-e', senderCode, String(home.ports.mcp), String(clients)], {
    stdio: ['pipe', 'pipe', 'inherit'],
});
const lines = readline.createInterface({ input: sender.stdout });
const nextLine = () => new Promise((resolve) => lines.once('line', resolve));
const requests = Number((await nextLine()).split(' ')[1]);
const loaded = await pingsFor(seconds * 1000);
const told = nextLine();
sender.stdin.write('stop\n');
const statuses = JSON.parse(await told);

const worstQuiet = worst(quiet);
const worstLoaded = worst(loaded);
const met = worstLoaded <= worstQuiet + goalMs;
console.log(`program: ${path.relative(root, program)}`);
console.log(`plug-in ping, quiet:                 ${summary(quiet)}`);
console.log(`plug-in ping, during the MCP batches: ${summary(loaded)}`);
console.log(
    `MCP batches: ${clients} clients back to back, each batch 4 MiB of ${requests} pings; ` +
        `answers by status: ${JSON.stringify(statuses)}`
);
console.log(
    `worst round trip under the batches: ${(worstLoaded - worstQuiet).toFixed(2)} ms over the quiet ` +
        `worst (goal: at most ${goalMs} ms) ${met ? 'met' : 'NOT met'}`
);
uxp.ws.close();
await agent.stop();
home.remove();
process.exitCode = met ? 0 : 1;
