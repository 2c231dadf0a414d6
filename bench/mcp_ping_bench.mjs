// MCP `ping` requests per second, one connection each (the endpoint takes one request per
// connection), against a minimal Node `http` server in a process of its own that answers the
// same bytes, in the same run. The same client drives both, with the same number of requests
// in flight; rounds alternate between the two and the median of each is shown, with their
// ratio (endpoint / Node). Goal: at least 1.0.
//
//   node bench/mcp_ping_bench.mjs [requests-per-round] [rounds] [in-flight]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower, and the ratio less telling).
import { spawn } from 'node:child_process';
import net from 'node:net';
import { freePort } from '../tests/support/agents.mjs';
import { startLauncherAgent } from './peers.mjs';
import { benchProgram } from './programs.mjs';

const perRound = Number(process.argv[2] ?? 4000);
const rounds = Number(process.argv[3] ?? 5);
const inFlight = Number(process.argv[4] ?? 16);
const program = benchProgram('zilk');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const body = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
const answer = '{"id":1,"jsonrpc":"2.0","result":{}}';

const { home, agent } = await startLauncherAgent(program);
// Should the run fail on its way, the server ends with it (and the agent, through its helper); a
// run that gets through ends them at its end.
process.on('exit', () => {
    try {
        server.kill('SIGKILL');
    } catch {
        // gone already, or not started
    }
});

// The baseline: Node's own HTTP server, answering with the same head fields and body.
const nodePort = await freePort();
const server = spawn(
    process.execPath,
    [
        '-e',
        `
    const http = require('node:http');
    const answer = ${JSON.stringify(answer)};
    http.createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
            JSON.parse(Buffer.concat(chunks).toString('utf8'));
            res.writeHead(200, { 'Content-Length': Buffer.byteLength(answer), Connection: 'close',
                                 'Content-Type': 'application/json' });
            res.end(answer);
        });
    }).listen(${nodePort}, '127.0.0.1', () => console.log('ready'));
`,
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] }
);
await new Promise((resolve) => server.stdout.once('data', resolve));

function request(port) {
    const bytes =
        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`;
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
        let text = '';
        socket.setEncoding('utf8');
        socket.on('data', (d) => {
            text += d;
        });
        socket.on('error', reject);
        socket.on('close', () =>
            text.endsWith(answer) ? resolve() : reject(new Error(`answer: ${text}`))
        );
    });
}

// Requests per second for `count` requests with `inFlight` at a time.
async function measure(port, count) {
    let next = 0;
    const start = performance.now();
    const worker = async () => {
        while (next < count) {
            next++;
            await request(port);
        }
    };
    await Promise.all(Array.from({ length: inFlight }, worker));
    return count / ((performance.now() - start) / 1000);
}

await measure(home.ports.mcp, 500);
await measure(nodePort, 500);
const ours = [];
const theirs = [];
for (let r = 0; r < rounds; r++) {
    ours.push(await measure(home.ports.mcp, perRound));
    theirs.push(await measure(nodePort, perRound));
}
const ratio = median(ours) / median(theirs);
console.log(`program: ${program}`);
console.log(
    `endpoint: ${median(ours).toFixed(0)} requests/s; Node http: ${median(theirs).toFixed(0)} requests/s ` +
        `(median of ${rounds} rounds of ${perRound}, ${inFlight} in flight)`
);
console.log(
    `ratio (endpoint / Node): ${ratio.toFixed(2)} (goal: at least 1.0) ${ratio >= 1 ? 'met' : 'NOT met'}`
);
server.kill();
await agent.stop();
home.remove();
process.exitCode = ratio >= 1 ? 0 : 1;
