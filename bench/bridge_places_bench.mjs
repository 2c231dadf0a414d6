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
//     the bridge has handled it; and plug-in pings on another connection meanwhile.
// The flood runs in a process of its own, so that it does not slow the measuring client.
//
//   node bench/bridge_places_bench.mjs [count] [seconds] [tries] [mib]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower). Ends the flood, every connection and the agent.
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { root, sleep } from '../tests/support/bridge.mjs';
import { mcpPing, startFloodProcess, startLauncherAgent } from './peers.mjs';
import { benchProgram } from './programs.mjs';

// --- the flooding process -------------------------------------------------------------------
// Keeps `count` connections to `port`, each one handshaking and saying its hello, and opens a
// new one for each that closes. Prints "ready" once the first `count` have said hello, and on
// any input line how many it opened in all, then ends them.
if (process.argv[2] === '--flood') {
    const [port, count] = process.argv.slice(3).map(Number);
    const handshake =
        'GET /zilk HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';
    const frame = (text) => {
        const payload = Buffer.from(text);
        return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length, 0, 0, 0, 0]), payload]);
    };
    const hellos = [frame('{"type":"hello","product":"zilk.other"}'), frame('{"type":"hello"}')];
    const open = new Set();
    let opened = 0;
    let greeted = 0;
    let stopping = false;
    const one = () => {
        if (stopping) return;
        const n = opened++;
        const socket = net.connect(port, '127.0.0.1', () => socket.write(handshake));
        open.add(socket);
        socket.once('data', () => {
            socket.write(hellos[n % 2]);
            if (++greeted === count) console.log('ready');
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
} else {
    await main();
}

function startFlood(port, count) {
    return startFloodProcess([
        fileURLToPath(import.meta.url),
        '--flood',
        String(port),
        String(count),
    ]);
}

function percentile(xs, p) {
    const sorted = [...xs].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
function summary(xs) {
    if (xs.length === 0) return 'none';
    return (
        `p50 ${percentile(xs, 0.5).toFixed(2)} ms, p99 ${percentile(xs, 0.99).toFixed(2)} ms, ` +
        `worst ${Math.max(...xs).toFixed(2)} ms (${xs.length} round trips)`
    );
}

async function main() {
    const count = Number(process.argv[2] ?? 1000);
    const seconds = Number(process.argv[3] ?? 5);
    const tries = Number(process.argv[4] ?? 10);
    const mib = Number(process.argv[5] ?? 60);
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

    const flood = await startFlood(home.ports.bridge, count);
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

    steady.close();
    index.close();
    await agent.stop();
    home.remove();
}
