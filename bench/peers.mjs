// What the benchmarks of the agent's peers share: an agent with the Launcher installed and AI
// apps allowed, one MCP ping on a connection of its own, and a flood in a process of its own.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { makeHome, run } from '../tests/support/bridge.mjs';

// Starts `program` with --stay in a home of its own (with `env` on top), with the Launcher
// installed and AI apps allowed, and answers once its bridge and MCP endpoint listen. The agent
// (a process group of its own) ends with the benchmark's process, however that ends.
export async function startLauncherAgent(program, env = {}) {
    const home = await makeHome();
    mkdirSync(home.dataFolder, { recursive: true });
    writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
    writeFileSync(path.join(home.dataFolder, 'settings.json'), '{"general":{"aiApps":true}}');
    const agent = run(program, ['--stay'], { ...home.env, ...env });
    process.on('exit', () => {
        try {
            process.kill(-agent.child.pid, 'SIGKILL');
        } catch {
            // gone already
        }
    });
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, {
        timeout: 15000,
    });
    await agent.waitLog(`mcp: listening on 127.0.0.1 port ${home.ports.mcp}`, { timeout: 15000 });
    return { home, agent };
}

const pingBody = '{"jsonrpc":"2.0","id":1,"method":"ping"}';

// One MCP request of `body` to the endpoint on `port`, on a connection of its own: whether it
// was answered with a result, the answer's status ('closed' for none) and the time from the
// connect to the close.
export function mcpRequest(port, body) {
    const request =
        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    return new Promise((resolve) => {
        const start = performance.now();
        const socket = net.connect(port, '127.0.0.1', () => socket.write(request));
        let text = '';
        socket.setEncoding('utf8');
        socket.on('data', (d) => {
            text += d;
        });
        socket.on('error', () => {});
        socket.on('close', () =>
            resolve({
                ok: text.startsWith('HTTP/1.1 200') && text.includes('"result":'),
                status: text.slice(9, 12) || 'closed',
                ms: performance.now() - start,
            })
        );
    });
}

// One MCP ping (see `mcpRequest`).
export const mcpPing = (port) => mcpRequest(port, pingBody);

// One MCP `tools/call` of the tool `name` without arguments (see `mcpRequest`): it runs on the
// agent's pool.
export const mcpToolCall = (port, name) =>
    mcpRequest(
        port,
        JSON.stringify({
            jsonrpc: '2.0',
            id: 1,
            method: 'tools/call',
            params: { name, arguments: {} },
        })
    );

// The sample at `p` (0 to 1) of the sorted samples, and the largest of them; a loop, since a
// spread call runs out of stack past some 100,000 samples.
export function percentile(xs, p) {
    const sorted = [...xs].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
export const worst = (xs) => xs.reduce((a, b) => Math.max(a, b), -Infinity);

// Starts a flooding process, Node run with `args`, which prints a line once its flood is up and,
// on any line of input, "opened N" (the connections it opened in all) before it ends. Answers
// once the flood is up; its `stop` ends it and answers how many it opened, and how many a second.
export async function startFloodProcess(args) {
    const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    const next = () => new Promise((resolve) => lines.once('line', resolve));
    await next(); // ready
    const started = performance.now();
    return {
        async stop() {
            const told = next();
            child.stdin.write('stop\n');
            const opened = Number((await told).split(' ')[1]);
            await new Promise((resolve) => child.once('exit', resolve));
            return { opened, perSecond: opened / ((performance.now() - started) / 1000) };
        },
    };
}
