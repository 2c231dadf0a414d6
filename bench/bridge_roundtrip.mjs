// Round trips per second of ping and pong through the agent's bridge from one `ws` client,
// against a minimal `ws` echo server that answers the same ping with the same pong, with the
// same client in the same run. The echo server runs in a process of its own, as the agent
// does: in the client's own process it would answer without the two process wake-ups that
// every round trip to another process costs. Rounds alternate between the two servers; the
// median of each counts.
//
//   node bench/bridge_roundtrip.mjs [seconds-per-round] [rounds]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: much slower). The bridge's port must be free; run it inside
// `unshare -n` when other agents may be running on this machine.
import { existsSync } from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { makeHome, root, run } from '../tests/support/bridge.mjs';

const seconds = Number(process.argv[2] ?? 2);
const rounds = Number(process.argv[3] ?? 5);
const benchBin = path.join(root, 'build/bench/bin/zilk');
const program = existsSync(benchBin) ? benchBin : path.join(root, 'build/native/bin/zilk');

function open(url) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.once('open', () => resolve(ws));
        ws.once('error', reject);
    });
}

// One client, one message in flight: the round trip rate of the server and the transport.
function roundTrips(ws, ms) {
    return new Promise((resolve) => {
        let count = 0;
        const end = performance.now() + ms;
        const ping = '{"type":"ping"}';
        ws.on('message', function onMessage() {
            count++;
            if (performance.now() < end) {
                ws.send(ping);
            } else {
                ws.off('message', onMessage);
                resolve(count / (ms / 1000));
            }
        });
        ws.send(ping);
    });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = await makeHome();
const agent = run(program, [], home.env);
await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, { timeout: 15000 });

const echo = run(process.execPath, ['-e', `
    const { WebSocketServer } = require(${JSON.stringify(path.join(root, 'node_modules/ws'))});
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    server.on('listening', () => console.log(server.address().port));
    server.on('connection', (ws) => ws.on('message', () => ws.send('{"type":"pong"}')));
`], process.env);
const echoPort = Number(await echo.out.wait(() => true));

const bridgeClient = await open(`ws://127.0.0.1:${home.ports.bridge}/zilk`);
const echoClient = await open(`ws://127.0.0.1:${echoPort}/`);
await roundTrips(bridgeClient, 300); // warm up both
await roundTrips(echoClient, 300);

const bridgeRates = [];
const echoRates = [];
for (let i = 0; i < rounds; i++) {
    bridgeRates.push(await roundTrips(bridgeClient, seconds * 1000));
    echoRates.push(await roundTrips(echoClient, seconds * 1000));
}
const bridge = median(bridgeRates);
const base = median(echoRates);
console.log(`program: ${path.relative(root, program)}`);
console.log(`bridge:      ${bridge.toFixed(0)} round trips/s (rounds: ${bridgeRates.map((r) => r.toFixed(0)).join(', ')})`);
console.log(`echo server: ${base.toFixed(0)} round trips/s (rounds: ${echoRates.map((r) => r.toFixed(0)).join(', ')})`);
console.log(`ratio bridge/echo: ${(bridge / base).toFixed(2)}`);

bridgeClient.close();
echoClient.close();
await echo.stop();
await agent.stop();
home.remove();
