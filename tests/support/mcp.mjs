// Pieces of the MCP endpoint suites: a native agent with AI apps allowed over a stand-in Premiere
// Pro window, a `ws` client as its UXP plug-in, and plain HTTP requests to the endpoint.
import net from 'node:net';
import { startStandIn } from './stand_in.mjs';
import { within } from './wait.mjs';

export { hello, nextOfType } from './stand_in.mjs';

// Starts the agent with `general` as its general settings, and with AI apps allowed waits until
// the endpoint listens; with `items`, a plug-in connects and answers the index request with them.
export async function startMcpAgent({ general = { aiApps: true }, items } = {}) {
    const started = await startStandIn({
        files: {
            'products.json': '["zilk.launcher"]',
            'settings.json': JSON.stringify({ general }),
        },
        bridge: true,
    });
    try {
        if (general.aiApps) {
            const port = started.home.ports.mcp;
            await started.agent.waitLog(`mcp: listening on 127.0.0.1 port ${port}`);
        }
        const uxp = items ? await started.launcherPlugin({ items }) : null;
        return { ...started, uxp, port: started.home.ports.mcp };
    } catch (error) {
        await started.stop();
        throw error;
    }
}

// Sends the bytes on a connection of its own and answers all that came back before the
// endpoint closed it, split into status, head and body.
// The wait ends with an error after `ms`: only a broken test waits that long.
export function rawRequest(port, bytes, { end = true, ms = 120000 } = {}) {
    let socket;
    const answer = new Promise((resolve, reject) => {
        socket = net.connect(port, '127.0.0.1', () => {
            socket.write(bytes);
            if (end) socket.end();
        });
        const chunks = [];
        socket.on('data', (d) => chunks.push(d));
        socket.on('error', reject);
        socket.on('close', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            const split = text.indexOf('\r\n\r\n');
            const head = split < 0 ? text : text.slice(0, split);
            resolve({
                text,
                head,
                status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0),
                body: split < 0 ? '' : text.slice(split + 4),
            });
        });
    });
    return within(answer, "the MCP endpoint's answer and close", ms).catch((error) => {
        socket.destroy();
        throw error;
    });
}

// The largest batch of pings the endpoint takes (4 MiB): all but the first hundred are refused,
// each in an answer larger than its request, about 10 MB in all. Answers its requests (as text),
// how many there are, and the batch's body.
export function largestBatch() {
    const requests = [];
    let size = 2;
    for (let id = 0; ; id++) {
        const one = JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });
        if (size + one.length + 1 > 4194304) break;
        requests.push(one);
        size += one.length + 1;
    }
    return { requests, count: requests.length, body: `[${requests.join(',')}]` };
}

// A request with `body` and the usual head (`headers` on top; a null value leaves one out). The
// client keeps its side open, as HTTP clients do, unless `end` says to end it once the request
// is sent, which HTTP allows as well; `ms` is rawRequest's.
export function httpRequest(
    port,
    body,
    { method = 'POST', target = '/mcp', headers = {}, end = false, ms } = {}
) {
    const bytes = Buffer.from(body ?? '');
    const all = {
        Host: `127.0.0.1:${port}`,
        'Content-Type': 'application/json',
        'Content-Length': String(bytes.length),
        ...headers,
    };
    const head =
        `${method} ${target} HTTP/1.1\r\n` +
        Object.entries(all)
            .filter(([, v]) => v !== null)
            .map(([k, v]) => `${k}: ${v}\r\n`)
            .join('') +
        '\r\n';
    return rawRequest(port, Buffer.concat([Buffer.from(head), bytes]), { end, ms });
}

let nextId = 1;
// One JSON-RPC call; answers the parsed answer.
export async function rpc(port, method, params) {
    const answer = await httpRequest(
        port,
        JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params })
    );
    if (answer.status !== 200) throw new Error(`status ${answer.status}: ${answer.text}`);
    return JSON.parse(answer.body);
}

// A tool call: its text and whether it is an error.
export async function callTool(port, name, args) {
    const { result } = await rpc(port, 'tools/call', { name, arguments: args });
    return { text: result.content[0].text, isError: result.isError };
}
