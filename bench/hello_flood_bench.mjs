// The agent's threads and memory while a hostile local peer floods the bridge with Launcher
// hellos, each naming its template folders anew (their order turned round each time) and a new
// host version, so that each asks for a template scan and a preset index run. Ten connections
// share the hellos. Against the same agent before the
// flood:
//   - the most threads seen (sampled every millisecond) and the peak resident memory (VmHWM);
//   - how long from the first hello until the last one's scan is in: the last hello, sent once
//     the agent has taken every other (each is answered with a request for the index), names a
//     folder of its own with one template.
// Cases: 200 hellos naming 20 folders each, and 2,000 naming 50; the folders exist, with a
// thousand files each, so that each scan takes a while.
//
//   node bench/hello_flood_bench.mjs [program]
//
// `program`: another build of the agent, to compare; else build/bench/bin/zilk when the bench
// preset is built, else build/native/bin/zilk (sanitizers: far more memory). Ends every
// connection and agent it started, and removes its folders.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { root } from '../tests/support/bridge.mjs';
import { startLauncherAgent } from './peers.mjs';
import { benchProgram } from './programs.mjs';

const program = process.argv[2] ? path.resolve(process.argv[2]) : benchProgram('zilk');
const cases = [
    { hellos: 200, folders: 20 },
    { hellos: 2000, folders: 50 },
];
const connections = 10;

const status = (pid) => fs.readFileSync(`/proc/${pid}/status`, 'utf8');
const field = (text, name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(text)[1]);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-hello-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const documents = path.join(work, 'Documents');
fs.mkdirSync(path.join(documents, 'Adobe'), { recursive: true });
const folders = Array.from({ length: 50 }, (_, i) => path.join(work, 'Templates', `f${i}`));
for (const folder of folders) {
    fs.mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 1000; i++) fs.writeFileSync(path.join(folder, `n${i}.txt`), '');
}
const last = path.join(work, 'Last');
fs.mkdirSync(last);
fs.writeFileSync(path.join(last, 'Final.mogrt'), 'x');

// A plug-in connection that counts the agent's requests for the index.
async function peer(port) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/zilk`);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    const p = { ws, asked: 0, waiters: [] };
    ws.on('message', (data) => {
        if (JSON.parse(data.toString()).type === 'getIndex') p.asked++;
        p.waiters = p.waiters.filter((w) => !w());
    });
    p.askedFor = (count) =>
        new Promise((resolve, reject) => {
            const check = () => p.asked >= count && (resolve(), true);
            if (!check()) p.waiters.push(check);
            ws.once('close', () => reject(new Error(`closed after ${p.asked} of ${count} hellos`)));
        });
    return p;
}

// The bridge keeps four connections per plug-in identity (host application and plug-in kind):
// each connection's hellos take one of six, at most two connections to each.
const identity = (c) => ({
    app: ['ppro', 'aeft'][c % 2],
    host: ['uxp', 'cep', `peer${c}`][Math.floor(c / 2) % 3],
});
const hello = ({ app, host }, version, mogrtPaths) =>
    JSON.stringify({
        type: 'hello',
        product: 'zilk.launcher',
        protocol: 2,
        app,
        host,
        hostVersion: version,
        pluginVersion: '1.0.0',
        mogrtPaths,
    });

async function measure({ hellos, folders: count }) {
    const { home, agent } = await startLauncherAgent(program, {
        ZILK_STAND_IN_DOCUMENTS: documents,
    });
    await agent.waitLog('mogrt: 0 templates in 1 folders');
    const pid = agent.child.pid;
    const quiet = status(pid);
    const peers = [];
    for (let c = 0; c < connections; c++) peers.push(await peer(home.ports.bridge));
    let most = field(quiet, 'Threads');
    const sampler = setInterval(() => {
        most = Math.max(most, field(status(pid), 'Threads'));
    }, 1);
    const named = folders.slice(0, count);
    const reversed = [...named].reverse();
    const start = performance.now();
    const each = hellos / connections;
    for (let n = 0; n < each; n++) {
        for (const [c, p] of peers.entries()) {
            p.ws.send(hello(identity(c), `${n}.0`, n % 2 ? reversed : named));
        }
    }
    await Promise.all(peers.map((p) => p.askedFor(each)));
    const lastPeer = await peer(home.ports.bridge);
    lastPeer.ws.send(hello({ app: 'ppro', host: 'uxp' }, '25.6.0', [last]));
    await agent.waitLog('mogrt: 1 templates in 2 folders', { timeout: 600000 });
    const took = performance.now() - start;
    clearInterval(sampler);
    const after = status(pid);
    for (const p of [...peers, lastPeer]) p.ws.terminate();
    await agent.stop();
    home.remove();
    return {
        threads: `${most} most (${field(quiet, 'Threads')} before the flood)`,
        memory:
            `peak resident ${mib(field(after, 'VmHWM'))} (${mib(field(quiet, 'VmHWM'))} before ` +
            `the flood; ${mib(field(after, 'VmRSS'))} resident after it)`,
        took: `${took.toFixed(0)} ms until the last hello's scan was in`,
    };
}

console.log(`program: ${path.relative(root, program)}`);
for (const c of cases) {
    const r = await measure(c);
    console.log(`${c.hellos} hellos x ${c.folders} folders (${connections} connections):`);
    console.log(`  threads: ${r.threads}`);
    console.log(`  memory:  ${r.memory}`);
    console.log(`  ${r.took}`);
}
