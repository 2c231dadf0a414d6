// The agent's memory while plug-ins hold on to it without reading: `count` connections that say
// hello as a plug-in does, then send pings as fast as the agent reads them and never read a byte
// of what comes back. Each one the agent closes is opened again at once, as a hostile peer
// would. Samples the agent's resident memory (VmRSS) every second for `seconds`, against what it
// had before the first connection in the same run.
//
//   node bench/unread_frames_bench.mjs [seconds] [count] [program]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (sanitizers: far more memory); `program` names another build of the agent (one without a
// change, to compare). Ends every connection and the agent.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { hello, makeHome, root, run, sleep } from '../tests/support/bridge.mjs';
import { benchProgram } from './programs.mjs';

const seconds = Number(process.argv[2] ?? 35);
const count = Number(process.argv[3] ?? 4);
const program = process.argv[4] ? path.resolve(process.argv[4]) : benchProgram('zilk');

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
function memoryKib(pid, field) {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]);
}

// One client text frame of less than 64 KiB, masked with a zero key so that the payload goes
// as it is.
function frame(value) {
    const payload = Buffer.from(JSON.stringify(value));
    const head =
        payload.length < 126
            ? Buffer.from([0x81, 0x80 | payload.length])
            : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
    return Buffer.concat([head, Buffer.alloc(4), payload]);
}
const helloFrame = frame(hello);
const pings = Buffer.concat(new Array(1000).fill(frame({ type: 'ping' })));
const handshake =
    'GET /zilk HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';

const home = await makeHome();
mkdirSync(home.dataFolder, { recursive: true });
writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
const agent = run(program, ['--stay'], home.env);
await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, { timeout: 15000 });
await sleep(1000);
const pid = agent.child.pid;
const before = memoryKib(pid, 'VmRSS');

let running = true;
let opened = 0;
let pingsSent = 0;
const sockets = new Set();
// A plug-in that never reads: once its handshake is answered it stops reading, says hello and
// pings for as long as the agent keeps reading; when the agent closes it, it comes back.
function deafPlugin() {
    if (!running) return;
    opened++;
    const socket = net.connect(home.ports.bridge, '127.0.0.1', () => socket.write(handshake));
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
        sockets.delete(socket);
        setImmediate(deafPlugin);
    });
    socket.once('data', () => {
        socket.pause();
        socket.write(helloFrame);
        const pump = () => {
            while (running && !socket.destroyed) {
                pingsSent += 1000;
                if (!socket.write(pings)) return socket.once('drain', pump);
            }
        };
        pump();
    });
}
for (let i = 0; i < count; i++) deafPlugin();

// An agent that grows past this is stopped early, so that the machine keeps its memory.
const ceilingKib = 4 * 1024 * 1024;
const samples = [];
for (let s = 1; s <= seconds; s++) {
    await sleep(1000);
    samples.push({ s, rss: memoryKib(pid, 'VmRSS') });
    if (samples.at(-1).rss > ceilingKib) break;
}
const peak = memoryKib(pid, 'VmHWM');
running = false;
for (const socket of sockets) socket.destroy();
const closes = agent.logTexts().filter((t) => /^bridge: conn \d+ closed: /.test(t));
await agent.stop();
home.remove();

console.log(`program: ${path.relative(root, program) || program}`);
console.log(
    `${count} plug-ins that say hello, ping and never read, for ${seconds} s ` +
        `(${(pingsSent / 1e6).toFixed(1)} M pings written, ${opened} connections opened)`
);
console.log(`  resident memory before: ${mib(before)}`);
for (const { s, rss } of samples) {
    if (s % 5 === 0 || s === samples.length) {
        console.log(`  after ${String(s).padStart(3)} s: ${mib(rss)} (+${mib(rss - before)})`);
    }
}
if (samples.length < seconds) console.log(`  stopped early: past ${mib(ceilingKib)}`);
console.log(`  peak: ${mib(peak)} (+${mib(peak - before)})`);
console.log(`  connections closed by the agent: ${closes.length}`);
if (closes.length) console.log(`    first: ${closes[0]}`);
