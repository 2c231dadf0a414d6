// The bridge's places and its large messages, loopback only, against the same measures without
// the load in the same run:
//   - a plug-in that said hello pings, one message in flight (p50, p99, worst), while another
//     process keeps `count` connections coming that each finish their websocket handshake and
//     say a hello: half of them one that is refused (a product that is not turned on), half the
//     Launcher's own hello, which names one plug-in over and over. Each connection the bridge
//     closes is opened again at once;
//   - under the same flood, `tries` plug-ins one after another that connect and wait a second
//     before their hello (as the UXP plug-in does while its host is slow to answer): how many
//     are served (hello accepted, ping answered);
//   - MCP `ping` requests, one connection each, one after another, while a plug-in sends a
//     message of `mib` MiB (an index of that size, which the Launcher parses and stores), until
//     the bridge has handled it; and plug-in pings on another connection meanwhile;
//   - MCP `tools/call get_status` (which runs on the agent's pool), one connection each, one
//     after another, and a plug-in's own index of `index-mib` MiB from sent to handled, while
//     another process keeps `peers` connections that never say hello, each sending messages of
//     `peer-mib` MiB (an array of zeros, whose parsed form is many times its size) back to back.
//     Goal: the calls' p90 within 100 ms under that flood. The agent's resident memory (VmRSS)
//     is shown at most during it.
// The floods run in a process of their own, so that they do not slow the measuring client.
//
//   node bench/bridge_places_bench.mjs [count] [seconds] [tries] [mib] [peers] [peer-mib]
//                                      [index-mib]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower). Ends the floods, every connection and the agent.
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { root, sleep } from '../tests/support/bridge.mjs';
import {
    mcpPing,
    mcpToolCall,
    percentile,
    startFloodProcess,
    startLauncherAgent,
    worst,
} from './peers.mjs';
import { benchProgram } from './programs.mjs';

const handshake =
    'GET /zilk HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';

// A text frame as a client sends it, masked with a zero key so that the payload goes as it is.
function frame(payload) {
    let head;
    if (payload.length < 126) {
        head = Buffer.from([0x81, 0x80 | payload.length]);
    } else if (payload.length < 65536) {
        head = Buffer.alloc(4);
        head[0] = 0x81;
        head[1] = 0x80 | 126;
        head.writeUInt16BE(payload.length, 2);
    } else {
        head = Buffer.alloc(10);
        head[0] = 0x81;
        head[1] = 0x80 | 127;
        head.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    return Buffer.concat([head, Buffer.alloc(4), payload]);
}

// --- the flooding processes -----------------------------------------------------------------
// Keeps `count` connections to `port` that finish their handshake, opening a new one for each
// that closes; `begin(socket, n)` runs once the bridge has answered the `n`th one's handshake.
// Prints "ready" once the first `count` have begun, and on any input line how many it opened in
// all, then ends them.
function keepConnections(port, count, begin) {
    const open = new Set();
    let opened = 0;
    let begun = 0;
    let stopping = false;
    const one = () => {
        if (stopping) return;
        const n = opened++;
        const socket = net.connect(port, '127.0.0.1', () => socket.write(handshake));
        open.add(socket);
        socket.once('data', () => {
            begin(socket, n);
            if (++begun === count) console.log('ready');
        });
        socket.on('error', () => {});
        socket.on('close', () => {
            open.delete(socket);
            setImmediate(one);
        });
    };
    for (let i = 0; i < count; i++) one();
    process.stdin.once('data', () => {
        stopping = true;
        console.log(`opened ${opened}`);
        for (const s of open) s.destroy();
        process.exit(0);
    });
}

// `--large`: `count` connections that never say hello and send messages of `mib` MiB back to
// back, each as soon as the socket takes more.
function floodLarge(port, count, mib) {
    // `{"type":"flood","zeros":[0,0,...]}` of `mib` MiB.
    const start = '{"type":"flood","zeros":[0';
    const zeros = Math.floor(((mib << 20) - start.length - 2) / 2);
    const message = frame(Buffer.from(start + ',0'.repeat(zeros) + ']}'));
    keepConnections(port, count, (socket) => {
        const more = () => {
            while (!socket.destroyed && socket.write(message));
        };
        socket.on('data', () => {}); // what the bridge says (an unknown type) goes unread
        socket.on('drain', more);
        more();
    });
}

// `--flood`: `count` connections, each saying its hello once its handshake is answered.
function floodHellos(port, count) {
    const hellos = [
        frame(Buffer.from('{"type":"hello","product":"zilk.other"}')),
        frame(Buffer.from('{"type":"hello"}')),
    ];
    keepConnections(port, count, (socket, n) => socket.write(hellos[n % 2]));
}

const [mode, ...modeArgs] = process.argv.slice(2);
if (mode === '--large') floodLarge(...modeArgs.map(Number));
else if (mode === '--flood') floodHellos(...modeArgs.map(Number));
else await main();

function startFlood(kind, ...args) {
    return startFloodProcess([fileURLToPath(import.meta.url), kind, ...args.map(String)]);
}
function summary(xs) {
    if (xs.length === 0) return 'none';
    return (
        `p50 ${percentile(xs, 0.5).toFixed(2)} ms, p99 ${percentile(xs, 0.99).toFixed(2)} ms, ` +
        `worst ${worst(xs).toFixed(2)} ms (${xs.length} round trips)`
    );
}

async function main() {
    const count = Number(process.argv[2] ?? 1000);
    const seconds = Number(process.argv[3] ?? 5);
    const tries = Number(process.argv[4] ?? 10);
    const mib = Number(process.argv[5] ?? 60);
    const peers = Number(process.argv[6] ?? 4);
    const peerMib = Number(process.argv[7] ?? 16);
    const indexMib = Number(process.argv[8] ?? 2.3);
    const program = benchProgram('zilk');

    const { home, agent } = await startLauncherAgent(program);

    // A plug-in connection; `delay` ms pass between its open and its hello.
    // A plug-in connection; `delay` ms pass between its open and its hello. `ws.stage` says
    // how far it got: 'handshake', 'waiting' (open, no hello yet), 'hello' (hello sent).
    async function plugin(host, app = 'ppro', delay = 0) {
        const ws = new WebSocket(`ws://127.0.0.1:${home.ports.bridge}/zilk`, {
            maxPayload: 1 << 20,
        });
        ws.stage = 'handshake';
        ws.on('error', () => {});
        await new Promise((resolve, reject) => {
            ws.once('open', resolve);
            ws.once('close', () => reject(new Error('closed')));
        });
        ws.stage = 'waiting';
        if (delay) await sleep(delay);
        if (ws.readyState === WebSocket.OPEN) ws.stage = 'hello';
        ws.send(JSON.stringify({ type: 'hello', app, host, hostVersion: '25.6.0' }));
        return ws;
    }
    // One ping's round trip in ms, or null when the connection closes first or no answer
    // comes within `limit` ms.
    function ping(ws, limit = 10000) {
        return new Promise((resolve) => {
            const start = performance.now();
            const done = (value) => {
                clearTimeout(timer);
                ws.off('message', answered);
                ws.off('close', gone);
                resolve(value);
            };
            // Only the pong: the Launcher asks a new plug-in for its index, say.
            const answered = (data) => {
                if (String(data) === '{"type":"pong"}') done(performance.now() - start);
            };
            const gone = () => done(null);
            const timer = setTimeout(() => done(null), limit);
            ws.on('message', answered);
            ws.once('close', gone);
            if (ws.readyState === WebSocket.OPEN) ws.send('{"type":"ping"}');
            else done(null);
        });
    }
    async function pingsFor(ws, ms) {
        const times = [];
        for (const end = performance.now() + ms; performance.now() < end;) {
            const time = await ping(ws);
            if (time === null) break;
            times.push(time);
        }
        return times;
    }

    // --- a flood of hellos ----------------------------------------------------------------
    const steady = await plugin('uxp');
    await agent.waitLog(/^bridge: uxp plugin for zilk\.launcher connected/);
    await pingsFor(steady, 500); // warm up
    const quiet = await pingsFor(steady, seconds * 1000);

    const flood = await startFlood('--flood', home.ports.bridge, count);
    const loaded = await pingsFor(steady, seconds * 1000);
    let served = 0;
    const missed = {};
    for (let i = 0; i < tries; i++) {
        let why = 'closed in its handshake';
        try {
            const late = await plugin('cep', 'aeft', 1000);
            if ((await ping(late)) !== null) {
                served++;
                why = null;
            } else {
                why = {
                    waiting: 'closed before its hello',
                    hello:
                        late.readyState === WebSocket.OPEN ? 'no answer' : 'closed after its hello',
                }[late.stage];
            }
            late.close();
        } catch {
            // closed in its handshake
        }
        if (why) missed[why] = (missed[why] ?? 0) + 1;
    }
    const churn = await flood.stop();
    const steadyAfter = await ping(steady);

    console.log(`program: ${path.relative(root, program)}`);
    console.log('bridge, a flood of hellos:');
    console.log(`  plug-in ping, quiet:          ${summary(quiet)}`);
    console.log(`  plug-in ping, during a flood: ${summary(loaded)}`);
    console.log(
        `  the flood: ${count} connections at once, each with a hello (half refused, half the ` +
            `Launcher's own); ${churn.opened} opened in all (${churn.perSecond.toFixed(0)} a second)`
    );
    console.log(
        `  plug-ins that wait 1 s before their hello, during the flood: served ${served} of ` +
            `${tries}` +
            (served < tries ? ` (not served: ${JSON.stringify(missed)})` : '')
    );
    console.log(
        `  the first plug-in after the flood: ${steadyAfter === null ? 'closed' : 'still served'}`
    );

    // --- a large message --------------------------------------------------------------------
    async function mcpPingsUntil(done) {
        const results = [];
        while (!done()) results.push(await mcpPing(home.ports.mcp));
        return results;
    }

    const item = (i) => ({
        id: `effect:${i}`,
        kind: 'effect',
        name: `Effect number ${i} with a longer name`,
        matchName: `ADBE Effect ${i}`,
        detail: 'Video Effects › Some Category › Another level',
    });
    const one = JSON.stringify(item(1000000)).length + 1;
    const items = Array.from({ length: Math.floor((mib << 20) / one) }, (_, i) => item(i));
    const big = JSON.stringify({ type: 'index', id: 1, items });
    const index = await plugin('uxp', 'ppro');
    const indexed = new RegExp(
        `^bridge: index from conn \\d+ \\(Premiere uxp\\): ${items.length} items$`
    );
    // Its hello is handled before its index, which comes after it on the same connection.

    let mcpQuietDone = false;
    const quietTimer = sleep(seconds * 1000).then(() => {
        mcpQuietDone = true;
    });
    const mcpQuiet = await mcpPingsUntil(() => mcpQuietDone);
    await quietTimer;

    const from = agent.logCount();
    let handled = false;
    const sentAt = performance.now();
    index.send(big);
    const handledAt = agent.waitLog(indexed, { from, timeout: 600000 }).then(() => {
        handled = true;
        return performance.now();
    });
    const [mcpLoaded, pluginLoaded] = await Promise.all([
        mcpPingsUntil(() => handled),
        (async () => {
            const times = [];
            while (!handled) {
                const time = await ping(steady);
                if (time === null) break;
                times.push(time);
            }
            return times;
        })(),
    ]);
    const took = (await handledAt) - sentAt;
    const answered = mcpLoaded.filter((r) => r.ok);
    console.log(
        `MCP and plug-in pings while a ${(big.length / (1 << 20)).toFixed(1)} MiB index arrives:`
    );
    console.log(`  MCP ping, quiet:              ${summary(mcpQuiet.map((r) => r.ms))}`);
    console.log(
        `  MCP ping, during the message: ${answered.length} of ${mcpLoaded.length} answered; ` +
            summary(answered.map((r) => r.ms))
    );
    console.log(`  plug-in ping, during it:      ${summary(pluginLoaded)}`);
    console.log(`  the message, sent to handled: ${took.toFixed(0)} ms`);

    // --- large messages from connections that never say hello -------------------------------
    const goalMs = 100;
    const rssMib = () =>
        Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${agent.child.pid}/status`, 'utf8'))[1]) /
        1024;
    async function callsFor(ms) {
        const results = [];
        for (const end = performance.now() + ms; performance.now() < end;) {
            results.push(await mcpToolCall(home.ports.mcp, 'get_status'));
        }
        return results;
    }
    const calls = (results) => {
        const answered = results.filter((r) => r.ok).map((r) => r.ms);
        return (
            `${answered.length} of ${results.length} answered` +
            (answered.length
                ? `; p50 ${percentile(answered, 0.5).toFixed(1)} ms, ` +
                  `p90 ${percentile(answered, 0.9).toFixed(1)} ms, worst ${worst(answered).toFixed(1)} ms`
                : '')
        );
    };
    const p90 = (results) => {
        const answered = results.filter((r) => r.ok).map((r) => r.ms);
        return answered.length === results.length ? percentile(answered, 0.9) : Infinity;
    };
    // The plug-in's own index of `indexMib` MiB, from sent to handled, in ms.
    const own = Array.from({ length: Math.floor((indexMib * (1 << 20)) / one) }, (_, i) => item(i));
    const ownIndex = JSON.stringify({ type: 'index', id: 2, items: own });
    const ownIndexed = new RegExp(
        `^bridge: index from conn \\d+ \\(Premiere uxp\\): ${own.length} items$`
    );
    async function ownIndexTime() {
        const from = agent.logCount();
        const sent = performance.now();
        index.send(ownIndex);
        await agent.waitLog(ownIndexed, { from, timeout: 600000 });
        return performance.now() - sent;
    }

    await callsFor(500); // warm up
    const callsQuiet = await callsFor(seconds * 1000);
    const ownQuiet = await ownIndexTime();
    const rssBefore = rssMib();
    let rssPeak = rssBefore;
    const sampler = setInterval(() => {
        rssPeak = Math.max(rssPeak, rssMib());
    }, 50);
    const large = await startFlood('--large', home.ports.bridge, peers, peerMib);
    const callsLoaded = await callsFor(seconds * 1000);
    const ownLoaded = await ownIndexTime();
    const largeChurn = await large.stop();
    clearInterval(sampler);
    const met = p90(callsLoaded) <= goalMs;
    console.log(
        `MCP tools/call get_status and a plug-in's own ${(ownIndex.length / (1 << 20)).toFixed(1)} ` +
            `MiB index while ${peers} connections that never say hello send ${peerMib} MiB ` +
            `messages back to back:`
    );
    console.log(`  tools/call, quiet:           ${calls(callsQuiet)}`);
    console.log(`  tools/call, during the flood: ${calls(callsLoaded)}`);
    console.log(
        `  the index, sent to handled:   quiet ${ownQuiet.toFixed(0)} ms, during the flood ` +
            `${ownLoaded.toFixed(0)} ms`
    );
    console.log(
        `  agent's memory (VmRSS): ${rssBefore.toFixed(0)} MiB before the flood, at most ` +
            `${rssPeak.toFixed(0)} MiB during it; ${largeChurn.opened} flooding connections opened`
    );
    console.log(
        `  goal (tools/call p90 within ${goalMs} ms during the flood): ${met ? 'met' : 'NOT met'}`
    );
    process.exitCode = met ? 0 : 1;

    steady.close();
    index.close();
    await agent.stop();
    home.remove();
}
