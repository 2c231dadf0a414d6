// How long a quit takes while the bridge parses a peer's large message: a connection that says
// no hello sends an array of zeros just under the largest message (63 MiB), and a quit link
// comes once the agent has read it whole, while it reads it as JSON. Against an idle quit of the
// same build. Each run starts an agent of its own.
//
//   node bench/quit_during_parse_bench.mjs [runs] [program]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: far slower), unless a program is named.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { allRead, root, sleep } from '../tests/support/bridge.mjs';
import { startLauncherAgent } from './peers.mjs';
import { benchProgram } from './programs.mjs';

const runs = Number(process.argv[2] ?? 6);
process.setMaxListeners(4 * runs + 10); // each agent ends with this process, however it ends
const program = process.argv[3] ? path.resolve(process.argv[3]) : benchProgram('zilk');

// Hands the agent its quit link, as a second start does; answers the time until the agent ended.
async function quit(home, agent) {
    const start = performance.now();
    const link = spawn(program, ['zilk://quit'], { env: home.env, stdio: 'ignore' });
    await once(link, 'exit');
    const ended = await agent.exited;
    return { ms: performance.now() - start, ...ended };
}

async function openRaw(port) {
    const socket = await new Promise((resolve, reject) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.on('error', reject);
    });
    socket.on('error', () => {});
    socket.write(
        'GET /zilk HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
            'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n'
    );
    await new Promise((resolve) => socket.once('data', resolve));
    return socket;
}

const count = (63 << 20) / 2;
const zeros = Buffer.alloc(2 * count + 1, ',0');
zeros[0] = 0x5b;
zeros[zeros.length - 1] = 0x5d;
const head = Buffer.alloc(14);
head[0] = 0x81;
head[1] = 0x80 | 127;
head.writeBigUInt64BE(BigInt(zeros.length), 2);
const frame = Buffer.concat([head, zeros]);

const fmt = (r) => `${(r.ms / 1000).toFixed(2)} s (exit ${r.code ?? r.signal})`;
// The goal: a quit amid the parse ends within this.
const goalMs = 2000;
const busyTimes = [];
console.log(`program: ${path.relative(root, program)}`);
for (let run = 0; run < runs; run++) {
    const idle = await startLauncherAgent(program);
    const idleQuit = await quit(idle.home, idle.agent);
    idle.home.remove();

    const { home, agent } = await startLauncherAgent(program);
    const socket = await openRaw(home.ports.bridge);
    socket.write(frame);
    await allRead(socket, 'the message read whole');
    // Into the reading at different points: its first pass, the document half built, near
    // its end (an optimised build takes seconds over it, a sanitizer build far longer).
    const delay = [300, 1500, 3000][run % 3];
    await sleep(delay);
    const busyQuit = await quit(home, agent);
    socket.destroy();
    const abandoned = agent.logTexts().some((t) => /not handled: the agent is ending$/.test(t));
    console.log(
        `run ${run + 1}: idle quit ${fmt(idleQuit)}; quit ${delay} ms into a 63 MiB message's ` +
            `reading ${fmt(busyQuit)}` +
            (abandoned ? ', the parse given up' : '')
    );
    home.remove();
    busyTimes.push(busyQuit.ms);
}
const slowest = Math.max(...busyTimes);
console.log(
    `slowest quit amid the parse ${(slowest / 1000).toFixed(2)} s: goal (within ` +
        `${goalMs / 1000} s) ${slowest <= goalMs ? 'met' : 'NOT met'}`
);
