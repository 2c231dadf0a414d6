// The MCP endpoint of a running native agent against clients that a well-behaved one is not:
// connections held open after their answers, clients that end their sending side as soon as the
// request is out, and several clients sending the largest batch at once while a plug-in pings
// the bridge on the same I/O thread.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from '../support/test.mjs';
import { httpRequest, startMcpAgent } from '../support/mcp.mjs';

// Sends a ping and takes its answer up to the endpoint's end of it, then keeps its own side
// open. Answers the answer's text and the socket.
function pingAndKeepOpen(port, id) {
    const body = JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });
    return new Promise((resolve, reject) => {
        const socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true }, () =>
            socket.write(
                `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
                    `Content-Length: ${body.length}\r\n\r\n${body}`
            )
        );
        let text = '';
        socket.on('data', (d) => {
            text += d;
        });
        socket.on('error', () => {});
        socket.once('end', () => resolve({ text, socket }));
        socket.once('close', () => reject(new Error(`closed before its answer: ${text}`)));
    });
}

describe('hostile clients', () => {
    let r;
    before(async () => {
        r = await startMcpAgent();
        await r.agent.waitLog(`mcp: listening on 127.0.0.1 port ${r.port}`);
    });
    after(async () => {
        await r.stop();
    });

    test('connections that stay open after their answers give their places to newcomers', async () => {
        const held = [];
        try {
            // Far more than every place, each held open once answered; another client's ping
            // after each one is served all the same.
            for (let i = 0; i < 100; i++) {
                const { text, socket } = await pingAndKeepOpen(r.port, i);
                held.push(socket);
                assert.match(text, /^HTTP\/1\.1 200 OK\r\n/, `connection ${i}`);
                const ping = await httpRequest(
                    r.port,
                    `{"jsonrpc":"2.0","id":${i},"method":"ping"}`
                );
                assert.equal(ping.status, 200, `the ping after connection ${i}`);
                assert.equal(ping.body, `{"id":${i},"jsonrpc":"2.0","result":{}}`);
            }
        } finally {
            for (const socket of held) socket.destroy();
        }
    });

    test('a client that ends its side after its request gets its answer, whatever the method', async () => {
        const cases = [
            ['{"jsonrpc":"2.0","id":1,"method":"ping"}', '{"id":1,"jsonrpc":"2.0","result":{}}'],
            [
                '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status"}}',
                JSON.stringify({
                    id: 2,
                    jsonrpc: '2.0',
                    result: {
                        content: [
                            { text: '{\n  "apps": [],\n  "defaultApp": null\n}', type: 'text' },
                        ],
                        isError: false,
                    },
                }),
            ],
        ];
        for (const [body, expected] of cases) {
            const answer = await httpRequest(r.port, body, { end: true });
            assert.equal(answer.status, 200, body);
            assert.equal(answer.body, expected);
        }
    });

    test('clients sending 4 MiB batches at once are all answered, and a plug-in is served meanwhile', async () => {
        const uxp = await r.launcherPlugin({ items: [] });
        const requests = [];
        let size = 2;
        for (let id = 0; ; id++) {
            const one = JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });
            if (size + one.length + 1 > 4194304) break;
            requests.push(one);
            size += one.length + 1;
        }
        const batch = `[${requests.join(',')}]`;
        let sending = true;
        const answers = Promise.all(
            Array.from({ length: 6 }, () => httpRequest(r.port, batch))
        ).finally(() => {
            sending = false;
        });
        // The plug-in's pings while the batches are under way: each has its pong, in order.
        let pings = 0;
        while (sending) {
            uxp.send({ type: 'ping' });
            assert.equal(await uxp.next(), '{"type":"pong"}', `ping ${pings}`);
            pings++;
        }

        // Each answered whole: none of them was held up past its time while another's body was
        // parsed.
        for (const answer of await answers) {
            assert.equal(answer.status, 200, answer.text.slice(0, 200));
            const all = JSON.parse(answer.body);
            assert.deepEqual(
                all.map((one) => one.id),
                requests.map((_, id) => id)
            );
            assert.deepEqual(
                all.slice(0, 100).map((one) => one.result),
                Array(100).fill({})
            );
            const refused = new Set(all.slice(100).map((one) => one.error.message));
            assert.deepEqual([...refused], ['not run: a batch may hold at most 100 requests']);
        }
    });
});
