// The agent's bridge against a minimal `ws` echo server that answers every message with the
// same pong, from the same `ws` client in the same run, in two measures:
//   - round trips per second of a small ping and its pong, one in flight;
//   - MiB per second of 1 MiB messages (a ping carrying a 1 MiB text), each answered with a
//     pong before the next goes.
// Goal: a ratio bridge/echo of at least 1.0 in both. The echo server runs in a process of its
// own, as the agent does: in the client's own process it would answer without the two process
// wake-ups that every round trip to another process costs. Rounds alternate between the two
// servers; the median of each counts, and so does the median of the ratios of paired rounds,
// which a machine whose load changes from round to round disturbs less. Each server's CPU time
// per message (from /proc) is shown as well: it does not depend on the load at all.
//
//   node bench/bridge_roundtrip.mjs [seconds-per-round] [rounds]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: much slower), on a bridge port of its own, with the Launcher
// installed: the bridge client says hello as the plug-in does (the bridge closes a connection
// that says none within 30 s). The agent, the echo server and the clients are ended however the
// run ends; a client that the other side closes ends the run with an error.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { makeHome, root, run } from '../tests/support/bridge.mjs';
import { hello } from '../tests/support/stand_in.mjs';

const seconds = Number(process.argv[2] ?? 2);
const rounds = Number(process.argv[3] ?? 5);
const benchBin = path.join(root, 'build/bench/bin/zilk');
const program = existsSync(benchBin) ? benchBin : path.join(root, 'build/native/bin/zilk');

function open(url, name) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.name = name;
        ws.once('open', () => resolve(ws));
        ws.once('error', reject);
    });
}

// One client, one message in flight: pongs answered per second (the agent's own requests to
// the plug-in, such as the index request after the hello, are not counted). Fails when the
// connection closes first.
function roundTrips(ws, ms, ping = '{"type":"ping"}') {
    return new Promise((resolve, reject) => {
        let count = 0;
        const end = performance.now() + ms;
        const onClose = (code) => {
            ws.off('message', onMessage);
            reject(new Error(`the ${ws.name} closed the connection (code ${code}) during a round`));
        };
        function onMessage(data) {
            if (String(data) !== '{"type":"pong"}') return;
            count++;
            if (performance.now() < end) {
                ws.send(ping);
            } else {
                ws.off('message', onMessage);
                ws.off('close', onClose);
                resolve(count / (ms / 1000));
            }
        }
        ws.on('message', onMessage);
        ws.once('close', onClose);
        ws.send(ping);
    });
}

// CPU seconds (user and system) that a process has used so far.
function cpuSeconds(pid) {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in ticks of 10 ms
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = await makeHome();
mkdirSync(home.dataFolder, { recursive: true });
writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
// --stay: without a host the agent would end itself 12 s after its start, within the rounds.
const agent = run(program, ['--stay'], home.env);
let echo;
const clients = [];
try {
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, {
        timeout: 15000,
    });

    echo = run(
        process.execPath,
        [
            '-e',
            `
        const { WebSocketServer } = require(${JSON.stringify(path.join(root, 'node_modules/ws'))});
        const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
        server.on('listening', () => console.log(server.address().port));
        server.on('connection', (ws) => ws.on('message', () => ws.send('{"type":"pong"}')));
    `,
        ],
        process.env
    );
    const echoPort = Number(await echo.out.wait(() => true));

    const bridgeClient = await open(`ws://127.0.0.1:${home.ports.bridge}/zilk`, 'bridge');
    clients.push(bridgeClient);
    const from = agent.logCount();
    bridgeClient.send(JSON.stringify(hello));
    await agent.waitLog(/^bridge: uxp plugin for zilk\.launcher connected/, { from });
    const echoClient = await open(`ws://127.0.0.1:${echoPort}/`, 'echo server');
    clients.push(echoClient);
    await roundTrips(bridgeClient, 300); // warm up both
    await roundTrips(echoClient, 300);

    const mib = 1024 * 1024;
    const bigPing = (() => {
        const head = '{"type":"ping","pad":"';
        return head + 'x'.repeat(mib - head.length - 2) + '"}';
    })();
    const measures = [
        { name: 'ping/pong', unit: 'round trips/s', message: '{"type":"ping"}', scale: 1 },
        { name: '1 MiB messages', unit: 'MiB/s', message: bigPing, scale: bigPing.length / mib },
    ];
    await roundTrips(bridgeClient, 300, bigPing);
    await roundTrips(echoClient, 300, bigPing);
    console.log(`program: ${path.relative(root, program)}`);
    for (const m of measures) {
        const bridgeRates = [];
        const echoRates = [];
        const cpu = { bridge: 0, echo: 0 };
        const count = { bridge: 0, echo: 0 };
        const measure = async (client, pid, rates, key) => {
            const before = cpuSeconds(pid);
            const rate = await roundTrips(client, seconds * 1000, m.message);
            cpu[key] += cpuSeconds(pid) - before;
            count[key] += rate * seconds;
            rates.push(m.scale * rate);
        };
        for (let i = 0; i < rounds; i++) {
            await measure(bridgeClient, agent.child.pid, bridgeRates, 'bridge');
            await measure(echoClient, echo.child.pid, echoRates, 'echo');
        }
        const bridge = median(bridgeRates);
        const base = median(echoRates);
        const paired = median(bridgeRates.map((r, i) => r / echoRates[i]));
        const list = (rates) => rates.map((r) => r.toFixed(0)).join(', ');
        const perMessage = (key) => ((1e6 * cpu[key]) / count[key]).toFixed(1);
        console.log(`${m.name}:`);
        console.log(
            `  bridge:      ${bridge.toFixed(0)} ${m.unit} (rounds: ${list(bridgeRates)}), CPU ${perMessage('bridge')} µs a message`
        );
        console.log(
            `  echo server: ${base.toFixed(0)} ${m.unit} (rounds: ${list(echoRates)}), CPU ${perMessage('echo')} µs a message`
        );
        console.log(
            `  ratio bridge/echo: ${(bridge / base).toFixed(2)} of the medians, ${paired.toFixed(2)} median of paired rounds (goal: at least 1.00)`
        );
    }
} finally {
    for (const client of clients) client.close();
    await echo?.stop();
    await agent.stop();
    home.remove();
}
