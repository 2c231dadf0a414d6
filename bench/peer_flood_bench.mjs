// The bridge and the MCP endpoint while a hostile local process floods them, loopback only and
// bounded, each against the same measure without the flood in the same run:
//   - bridge: a plug-in that said hello pings, one message in flight (p50, p99, worst), while
//     another process keeps `count` connections coming: each finishes its websocket handshake
//     and then says nothing (one in three never even sends its request), and each one the
//     bridge closes is opened again at once. Meanwhile a new plug-in connects, says hello and
//     pings: is it served, and how soon?
//   - MCP: the same process keeps `count` connections that send their request a byte every
//     200 ms and never finish it, while a client sends `ping` requests one after another: how
//     many are answered, and how fast.
// The flood runs in a process of its own, so that it does not slow the measuring client.
//
//   node bench/peer_flood_bench.mjs [count] [seconds]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower). Ends the flood, every connection and the agent.
import path from 'node:path';
import WebSocket from 'ws';
import { root, sleep } from '../tests/support/bridge.mjs';
import { mcpPing, percentile, startFloodProcess, startLauncherAgent, worst } from './peers.mjs';
import { benchProgram } from './programs.mjs';

const count = Number(process.argv[2] ?? 1000);
const seconds = Number(process.argv[3] ?? 5);
const program = benchProgram('zilk');

const summary = (xs) =>
    `p50 ${percentile(xs, 0.5).toFixed(2)} ms, p99 ${percentile(xs, 0.99).toFixed(2)} ms, ` +
    `worst ${worst(xs).toFixed(2)} ms (${xs.length} round trips)`;

// The flooding process: keeps `count` connections of `kind` to `port`, opening a new one for
// each that closes. Prints "ready" once the first `count` are open, and on "stop" (standard
// input) how many it opened in all, then ends them.
const floodCode = `
const net = require('node:net');
const [kind, port, count] = process.argv.slice(1);
const handshake = 'GET /zilk HTTP/1.1\\r\\nHost: x\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n' +
    'Sec-WebSocket-Version: 13\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n\\r\\n';
const body = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
const request = 'POST /mcp HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: ' + body.length + '\\r\\n\\r\\n' + body;
const open = new Set();
let opened = 0;
let stopping = false;
let readyTold = false;
function one() {
    if (stopping) return;
    const n = opened++;
    const socket = net.connect(Number(port), '127.0.0.1');
    open.add(socket);
    let timer = null;
    socket.on('connect', () => {
        if (kind === 'bridge' && n % 3 !== 0) socket.write(handshake);
        if (kind === 'mcp') {
            let sent = 0;
            timer = setInterval(() => socket.write(request[sent++ % 40]), 200);
        }
        if (!readyTold && opened >= Number(count)) { readyTold = true; console.log('ready'); }
    });
    socket.on('error', () => {});
    socket.on('close', () => { clearInterval(timer); open.delete(socket); setImmediate(one); });
}
for (let i = 0; i < Number(count); i++) one();
process.stdin.on('data', () => {
    stopping = true;
    console.log('opened ' + opened);
    for (const s of open) s.destroy();
    process.exit(0);
});
`;
function startFlood(kind, port) {
    return startFloodProcess(['-e', floodCode, kind, String(port), String(count)]);
}

const { home, agent } = await startLauncherAgent(program);

// --- bridge ---------------------------------------------------------------------------------
async function plugin(host) {
    const ws = new WebSocket(`ws://127.0.0.1:${home.ports.bridge}/zilk`);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    ws.send(JSON.stringify({ type: 'hello', app: 'ppro', host, hostVersion: '25.6.0' }));
    return ws;
}
function ping(ws) {
    return new Promise((resolve) => {
        const start = performance.now();
        ws.once('message', () => resolve(performance.now() - start));
        ws.send('{"type":"ping"}');
    });
}
async function pingsFor(ws, ms) {
    const times = [];
    const end = performance.now() + ms;
    while (performance.now() < end) times.push(await ping(ws));
    return times;
}

const steady = await plugin('uxp');
await agent.waitLog(/^bridge: uxp plugin for zilk\.launcher connected/);
await pingsFor(steady, 500); // warm up
const quiet = await pingsFor(steady, seconds * 1000);

const bridgeFlood = await startFlood('bridge', home.ports.bridge);
const during = pingsFor(steady, seconds * 1000);
await sleep(seconds * 500);
const connectStart = performance.now();
let fresh = null;
let freshTime = null;
try {
    fresh = await plugin('cep');
    if ((await Promise.race([ping(fresh), sleep(10000).then(() => null)])) !== null) {
        freshTime = performance.now() - connectStart;
    }
} catch {
    // refused: not served
}
const loaded = await during;
const bridgeChurn = await bridgeFlood.stop();

console.log(`program: ${path.relative(root, program)}`);
console.log('bridge:');
console.log(`  plug-in ping, quiet:          ${summary(quiet)}`);
console.log(`  plug-in ping, during a flood: ${summary(loaded)}`);
console.log(
    `  the flood: ${count} connections held open at once, ${bridgeChurn.opened} opened in all ` +
        `(${bridgeChurn.perSecond.toFixed(0)} a second, each new one pushing out the oldest silent one)`
);
console.log(
    `  a plug-in connecting during the flood: ${
        freshTime === null
            ? 'NOT served'
            : `served: hello and its first pong ${freshTime.toFixed(1)} ms after it began to connect`
    }`
);
steady.close();
fresh?.close();

// --- MCP ------------------------------------------------------------------------------------
async function mcpPingsFor(ms) {
    const results = [];
    const end = performance.now() + ms;
    while (performance.now() < end) results.push(await mcpPing(home.ports.mcp));
    return results;
}

await mcpPingsFor(500); // warm up
const mcpQuiet = await mcpPingsFor(seconds * 1000);
const mcpFlood = await startFlood('mcp', home.ports.mcp);
const mcpLoaded = await mcpPingsFor(seconds * 1000);
const mcpChurn = await mcpFlood.stop();
const answered = mcpLoaded.filter((r) => r.ok);
const statuses = {};
for (const r of mcpLoaded.filter((x) => !x.ok)) statuses[r.status] = (statuses[r.status] ?? 0) + 1;
console.log('MCP:');
console.log(`  ping, quiet:          ${summary(mcpQuiet.map((r) => r.ms))}`);
console.log(
    `  ping, during a flood: ${answered.length} of ${mcpLoaded.length} answered` +
        (answered.length ? `; ${summary(answered.map((r) => r.ms))}` : '') +
        (Object.keys(statuses).length ? `; not answered: ${JSON.stringify(statuses)}` : '')
);
console.log(
    `  the flood: ${count} slow connections held open at once, ${mcpChurn.opened} opened in all ` +
        `(${mcpChurn.perSecond.toFixed(0)} a second)`
);

await agent.stop();
home.remove();
