// `zilk --mcp`: lines of standard input relayed to the MCP port on 127.0.0.1, and the relay's own
// answers when nothing listens there.
import { after, before, describe, test } from '../support/test.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { releaseTargets, targets, run } from '../support/targets.mjs';
import { productVersion } from '../support/version.mjs';

const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
const offText =
    'AI apps are turned off in ZILK. Turn on "Let AI apps use ZILK" in ZILK\'s Settings (General › AI apps), then try again.';
const notRunningText =
    "ZILK isn't running. It starts with Premiere Pro or After Effects (with the ZILK plugin installed); open one of them and try again.";

const lines = (stdout) =>
    stdout
        .split('\n')
        .slice(0, -1)
        .map((l) => JSON.parse(l));

function writeSettings(target, general) {
    fs.mkdirSync(target.dataFolder(), { recursive: true });
    fs.writeFileSync(path.join(target.dataFolder(), 'settings.json'), JSON.stringify({ general }));
}

// A fake endpoint on the MCP port; `answer(socket, request)` acts once the whole request is in.
async function fakeEndpoint(port, answer) {
    const requests = [];
    const server = net.createServer((socket) => {
        let data = Buffer.alloc(0);
        socket.on('data', (chunk) => {
            data = Buffer.concat([data, chunk]);
            const text = data.toString('utf8');
            const split = text.indexOf('\r\n\r\n');
            if (split < 0) return;
            const length = Number(/Content-Length: (\d+)/.exec(text)?.[1] ?? 0);
            if (Buffer.byteLength(text.slice(split + 4)) < length) return;
            requests.push(text);
            answer(socket, text);
        });
        socket.on('error', () => {});
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
    });
    return { requests, close: () => new Promise((r) => server.close(r)) };
}

after(releaseTargets);

for (const target of targets) {
    describe(target.name, { skip: target.skip }, () => {
        // Other suites may hold the Wine slot for long: it is waited for here, not in a test.
        before(() => target.hold());

        const opts = { skip: target.skip, timeout: 10 * target.timeout };

        test(`no agent: the relay answers itself (${target.name})`, opts, async () => {
            await target.reset();
            const input = [
                ping,
                '{"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}',
                '   \t',
                '{"jsonrpc":"2.0","method":"notifications/initialized"}',
                '{"jsonrpc":"2.0","id":3,"method":"tools/list"}',
                '',
                'not json',
                '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_status","arguments":{}}}',
                '{"jsonrpc":"2.0","id":"x","method":"resources/list"}',
            ].join('\r\n');
            const r = await run(target, ['--mcp'], { input });
            assert.equal(r.code, 0);
            assert.equal(fs.existsSync(target.dataFolder()), false, 'the relay writes no files');
            const out = lines(r.stdout);
            assert.equal(out.length, 5, r.stdout);
            assert.deepEqual(out[0], { id: 1, jsonrpc: '2.0', result: {} });
            assert.equal(r.stdout.split('\n')[0], '{"id":1,"jsonrpc":"2.0","result":{}}');
            assert.equal(out[1].id, 2);
            assert.equal(out[1].result.protocolVersion, '2024-11-05');
            assert.deepEqual(out[1].result.serverInfo, {
                name: 'zilk',
                title: 'ZILK',
                version: productVersion,
            });
            assert.deepEqual(
                out[2].result.tools.map((t) => t.name),
                ['get_status', 'search_actions', 'run_action', 'save_custom_command']
            );
            assert.deepEqual(out[3], {
                id: 4,
                jsonrpc: '2.0',
                result: { content: [{ type: 'text', text: offText }], isError: true },
            });
            assert.deepEqual(out[4], {
                error: { code: -32601, message: 'unknown method resources/list' },
                id: 'x',
                jsonrpc: '2.0',
            });
            if (target.name === 'native')
                assert.match(r.stderr, /^\d+ mcp: get_status \{\} → AI apps are turned off/m);
        });

        test(
            `no agent: a tool call with AI apps on says the agent isn't running (${target.name})`,
            opts,
            async () => {
                await target.reset();
                writeSettings(target, { aiApps: true });
                const call =
                    '{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"run_action"}}';
                const r = await run(target, ['--mcp'], { input: call }); // a last line without a line feed
                assert.equal(r.code, 0);
                assert.deepEqual(lines(r.stdout), [
                    {
                        id: 9,
                        jsonrpc: '2.0',
                        result: {
                            content: [{ type: 'text', text: notRunningText }],
                            isError: true,
                        },
                    },
                ]);
            }
        );

        test(`a line that is not UTF-8 ends the relay (${target.name})`, opts, async () => {
            await target.reset();
            const input = Buffer.concat([
                Buffer.from(`${ping}\n{"id":2,"method":"x\xff`, 'latin1'),
                Buffer.from(`"}\n${ping}\n`),
            ]);
            const r = await run(target, ['zilk://start', '--mcp'], { input });
            assert.equal(r.code, 0);
            assert.equal(r.stdout, '{"id":1,"jsonrpc":"2.0","result":{}}\n');
        });

        test(
            `deep nesting and text after a NUL are answered as lines that are not JSON (${target.name})`,
            opts,
            async () => {
                await target.reset();
                const deep = `{"jsonrpc":"2.0","id":${'['.repeat(30000)}${']'.repeat(30000)},"method":"ping"}`;
                const afterNul = `${ping}\0 garbage ]]`;
                const input = [deep, afterNul, '{"jsonrpc":"2.0","id":5,"method":"ping"}', ''].join(
                    '\n'
                );
                const r = await run(target, ['--mcp'], { input });
                assert.equal(r.code, 0);
                assert.equal(r.stdout, '{"id":5,"jsonrpc":"2.0","result":{}}\n');
            }
        );

        test(
            `a fake endpoint sees the exact request and its answers are relayed (${target.name})`,
            opts,
            async () => {
                await target.reset();
                const endpoint = await fakeEndpoint(target.ports.mcp, (socket, request) => {
                    const body = request.slice(request.indexOf('\r\n\r\n') + 4);
                    const id = JSON.parse(body).id;
                    if (id === 1)
                        socket.end(
                            `HTTP/1.1 200 OK\r\nContent-Length: 40\r\nConnection: close\r\n\r\n  {"jsonrpc":"2.0","id":1,"result":{}}\r\n\r\n\r\n`
                        );
                    else if (id === 2)
                        socket.end('HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n');
                    else if (id === 3) socket.end();
                    // Reset once the relay waits for the answer: Wine reads a reset that came before
                    // the read as a plain end of the connection, where Windows reports the reset.
                    else if (id === 4) setTimeout(() => socket.resetAndDestroy(), 300);
                    else socket.end(`HTTP/1.1 400 Bad Request\r\n\r\n{"error":"not JSON"}`);
                });
                try {
                    const input =
                        [
                            ping,
                            '{"id":2,"method":"ping"}',
                            '{"id":3,"method":"ping"}',
                            '{"id":4,"method":"ping"}',
                            '{"id":5,"method":"ping"}',
                            '',
                            ' \t ',
                        ].join('\r\n') + '\r\n';
                    const r = await run(target, ['--mcp'], { input });
                    assert.equal(r.code, 0);
                    assert.equal(endpoint.requests.length, 5, 'blank lines are never sent');
                    assert.equal(
                        endpoint.requests[0],
                        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${target.ports.mcp}\r\nContent-Type: application/json\r\n` +
                            'Accept: application/json, text/event-stream\r\nContent-Length: 40\r\nConnection: close\r\n\r\n' +
                            ping
                    );
                    const printed = r.stdout.split('\n');
                    assert.equal(printed.length, 4, r.stdout);
                    assert.equal(printed[0], '{"jsonrpc":"2.0","id":1,"result":{}}');
                    const reset = JSON.parse(printed[1]);
                    assert.equal(reset.id, 4);
                    assert.equal(reset.error.code, -32603);
                    assert.match(reset.error.message, /^cannot reach ZILK: .+ \(os error \d+\)$/);
                    assert.equal(printed[2], '{"error":"not JSON"}');
                    assert.equal(printed[3], '');
                } finally {
                    await endpoint.close();
                }
            }
        );
    });
}
