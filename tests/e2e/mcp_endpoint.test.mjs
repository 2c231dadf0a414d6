// The MCP endpoint of a running native agent, over loopback with plain HTTP: the protocol, the
// refusals, the four tools against a fake UXP plug-in, the switch, and hostile clients (silent
// ones, ones that hold their connections after their answers or end their side after their
// requests, several sending the largest batch while a plug-in pings the bridge); and the
// Windows build's endpoint under Wine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test, testLimitMs } from '../support/test.mjs';
import { holdWine, winePrefix, wineRun, windowsBin, windowsPorts } from '../support/agents.mjs';
import { nativeBin, plugin, run, waitExit } from '../support/bridge.mjs';
import {
    callTool,
    hello,
    httpRequest,
    largestBatch,
    nextOfType,
    rawRequest,
    rpc,
    startMcpAgent,
} from '../support/mcp.mjs';
import { missing } from '../support/prerequisites.mjs';
import { productVersion } from '../support/version.mjs';
import { until, within } from '../support/wait.mjs';

const items = [
    { id: 'clip:clip-1', kind: 'clip', name: 'Gaussian Blur', matchName: 'clip-1' },
    {
        id: 'videoEffect:AE.ADBE Gaussian Blur 2',
        kind: 'videoEffect',
        name: 'Gaussian Blur',
        matchName: 'AE.ADBE Gaussian Blur 2',
    },
    {
        id: 'videoEffect:AE.ADBE Lens Flare',
        kind: 'videoEffect',
        name: 'Lens Flare',
        matchName: 'AE.ADBE Lens Flare',
    },
];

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

describe('the endpoint over HTTP', () => {
    let r;
    before(async () => {
        r = await startMcpAgent();
    });
    after(async () => {
        await r.stop();
    });

    test('listens on both loopback addresses', async () => {
        await r.agent.waitLog(`mcp: listening on 127.0.0.1 port ${r.port}`);
        const texts = r.agent
            .logTexts()
            .filter((t) => t.startsWith('mcp: listening') || t.startsWith('mcp: cannot bind'));
        assert.equal(texts[0], `mcp: listening on 127.0.0.1 port ${r.port}`);
        assert.match(texts[1], new RegExp(`^mcp: (listening on|cannot bind) ::1 port ${r.port}`));
    });

    test('JSON-RPC answers', async () => {
        const init = await rpc(r.port, 'initialize', { protocolVersion: '2024-11-05' });
        assert.deepEqual(init.result.serverInfo, {
            name: 'zilk',
            title: 'ZILK',
            version: productVersion,
        });
        assert.equal(init.result.protocolVersion, '2024-11-05');
        assert.equal((await rpc(r.port, 'initialize')).result.protocolVersion, '2025-06-18');

        const ping = await httpRequest(r.port, '{"jsonrpc":"2.0","id":7,"method":"ping"}');
        assert.equal(ping.status, 200);
        assert.equal(ping.body, '{"id":7,"jsonrpc":"2.0","result":{}}');
        assert.match(ping.head, /\r\nContent-Type: application\/json/);

        const note = await httpRequest(
            r.port,
            '{"jsonrpc":"2.0","method":"notifications/initialized"}'
        );
        assert.equal(note.status, 202);
        assert.equal(
            note.text,
            'HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
        );

        const batch = await httpRequest(
            r.port,
            JSON.stringify([
                { jsonrpc: '2.0', id: 1, method: 'ping' },
                { jsonrpc: '2.0', method: 'notifications/initialized' },
                { jsonrpc: '2.0', id: 2, method: 'tools/list' },
            ])
        );
        assert.deepEqual(
            JSON.parse(batch.body).map((a) => a.id),
            [1, 2]
        );
        assert.equal((await httpRequest(r.port, '[]')).status, 202);
        assert.equal((await httpRequest(r.port, '{"jsonrpc":"2.0","id":4}')).status, 202);

        const unknown = await rpc(r.port, 'resources/list');
        assert.deepEqual(unknown.error, { code: -32601, message: 'unknown method resources/list' });
        const noParams = await rpc(r.port, 'tools/call');
        assert.deepEqual(noParams.result, {
            content: [{ type: 'text', text: 'no tool ' }],
            isError: true,
        });
        await r.agent.waitLog('mcp:  null → no tool ');
    });

    test('refusals', async () => {
        const cases = [
            [{ method: 'GET' }, 405],
            [{ method: 'OPTIONS' }, 405],
            [{ target: '/mcp/' }, 404],
            [{ target: '/' }, 404],
            [{ headers: { Host: '127.0.0.2' } }, 403],
            [{ headers: { Origin: 'https://evil.example' } }, 403],
            [{ headers: { Origin: 'null' } }, 403],
            [{ headers: { 'Content-Type': 'text/plain' } }, 415],
            [{ headers: { 'Content-Type': null } }, 415],
        ];
        for (const [options, status] of cases) {
            const answer = await httpRequest(
                r.port,
                '{"jsonrpc":"2.0","id":1,"method":"ping"}',
                options
            );
            assert.equal(answer.status, status, JSON.stringify(options));
            assert.equal(answer.body, '', JSON.stringify(options));
        }
        const get = await httpRequest(r.port, '', { method: 'GET' });
        assert.match(get.head, /\r\nAllow: POST$/);
        await r.agent.waitLog('mcp: refused a request from Some("127.0.0.2")');
        await r.agent.waitLog('mcp: refused a request from Some("https://evil.example")');
        await r.agent.waitLog('mcp: refused a request from Some("null")');

        const passes = [
            { target: '/mcp?x=1' },
            { headers: { Host: 'LOCALHOST:47152', Origin: 'http://localhost:5173' } },
            { headers: { Host: null } },
        ];
        for (const options of passes) {
            assert.equal(
                (await httpRequest(r.port, '{"jsonrpc":"2.0","id":1,"method":"ping"}', options))
                    .status,
                200,
                JSON.stringify(options)
            );
        }
    });

    test('zilk --mcp relays its lines to the endpoint', async () => {
        const relay = run(path.join(nativeBin, 'zilk'), ['--mcp'], r.home.env);
        relay.child.stdin.end(
            '{"jsonrpc":"2.0","id":1,"method":"ping"}\n' +
                '{"jsonrpc":"2.0","method":"notifications/initialized"}\n' +
                '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status"}}\n'
        );
        assert.equal((await waitExit(relay)).code, 0);
        assert.equal(relay.out.lines[0], '{"id":1,"jsonrpc":"2.0","result":{}}');
        // The agent answers the tool itself: the relay alone would say that it isn't running.
        const status = JSON.parse(relay.out.lines[1]).result;
        assert.equal(status.isError, false);
        assert.deepEqual(JSON.parse(status.content[0].text), { apps: [], defaultApp: null });
        assert.equal(relay.out.lines.length, 2);
    });

    test('bodies', async () => {
        const big = await httpRequest(r.port, '', { headers: { 'Content-Length': '4194305' } });
        assert.equal(big.status, 400);
        assert.equal(big.body, '{"error":"body too large"}');
        const plus = await httpRequest(r.port, '{"jsonrpc":"2.0","id":1,"method":"ping"}xyz', {
            headers: { 'Content-Length': '+40' },
        });
        assert.equal(plus.body, '{"id":1,"jsonrpc":"2.0","result":{}}');
        for (const length of ['abc', null]) {
            const empty = await httpRequest(r.port, '{}', {
                headers: { 'Content-Length': length },
            });
            assert.equal(empty.status, 400);
            assert.equal(
                empty.body,
                '{"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"}'
            );
        }
        const cut = await rawRequest(r.port, `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n`);
        assert.equal(cut.body, '{"error":"bad headers"}');
    });
});

describe('hostile clients', () => {
    let r;
    before(async () => {
        r = await startMcpAgent();
    });
    after(async () => {
        await r.stop();
    });

    const stillAnswers = async () => {
        const ping = await httpRequest(r.port, '{"jsonrpc":"2.0","id":9,"method":"ping"}');
        assert.equal(ping.body, '{"id":9,"jsonrpc":"2.0","result":{}}');
    };

    test('malformed heads, oversized heads and broken text get their errors', async () => {
        const cases = [
            [Buffer.from('\r\n\r\n'), '{"error":"empty request"}'],
            [Buffer.from('POST\r\n\r\n'), '{"error":"no path"}'],
            [
                Buffer.from(`POST /mcp HTTP/1.1\r\nX: ${'a'.repeat(70000)}\r\n\r\n`),
                '{"error":"bad headers"}',
            ],
            [
                Buffer.concat([
                    Buffer.from('POST /mcp HTTP/1.1\r\nX: '),
                    Buffer.from([0xc3, 0x28]),
                    Buffer.from('\r\n\r\n'),
                ]),
                '{"error":"stream did not contain valid UTF-8"}',
            ],
        ];
        for (const [bytes, body] of cases) {
            const answer = await rawRequest(r.port, bytes);
            assert.equal(answer.status, 400);
            assert.equal(answer.body, body);
        }
        // Not UTF-8 in the body, and nesting far deeper than any request.
        for (const body of [
            Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d]),
            Buffer.from('['.repeat(100000)),
        ]) {
            const answer = await httpRequest(r.port, body);
            assert.equal(answer.status, 400);
            assert.match(answer.body, /"code":-32700/);
        }
        await stillAnswers();
    });

    test('a tool named with a line break writes no log line of its own', async () => {
        const forged = '\n1700000000000 bridge: forged\r1700000000001 bridge: forged';
        const call = await callTool(r.port, `get_status${forged}`, { id: `wait:${forged}` });
        assert.equal(call.isError, true);
        // The name as the log's quoting writes it; the arguments are JSON, escaped already. The
        // error names the tool by its first 40 characters.
        const quoted = String.raw`\n1700000000000 bridge: forged\r1700000000001 bridge: forged`;
        const head = String.raw`get_status\n1700000000000 bridge: forged…`;
        await r.agent.waitLog(`mcp: get_status${quoted} {"id":"wait:${quoted}"} → no tool ${head}`);
        const texts = r.agent.logTexts();
        assert.deepEqual(
            texts.filter((t) => t.startsWith('bridge: forged') || t.includes('\r')),
            []
        );
    });

    test('a request that never finishes is closed; others are served meanwhile', async () => {
        const socket = net.connect(r.port, '127.0.0.1');
        socket.write(
            'POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{'
        );
        const closed = new Promise((resolve) => socket.on('close', resolve));
        let received = '';
        socket.on('data', (d) => {
            received += d;
        });
        await stillAnswers();
        await within(closed, 'the endpoint to close a request that never finishes');
        assert.equal(received, '');
    });

    test('silent connections in every place and more: each newcomer pushes out the oldest', async () => {
        const sockets = [];
        const answers = [];
        for (let i = 0; i < 200; i++) {
            const socket = net.connect(r.port, '127.0.0.1');
            let text = '';
            socket.on('data', (d) => {
                text += d;
            });
            socket.on('error', () => {});
            answers.push(new Promise((resolve) => socket.on('close', () => resolve(text))));
            await new Promise((resolve) => socket.once('connect', resolve));
            sockets.push(socket);
        }
        // All 64 places are held by silent connections now, and a ping still comes through.
        await stillAnswers();
        const texts = await within(
            Promise.all(answers),
            'the endpoint to close every silent connection'
        );
        assert.deepEqual(
            texts.filter((t) => t !== ''),
            [],
            'none is answered, 503 included'
        );
        await stillAnswers();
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
        const { requests, body: batch } = largestBatch();
        let sending = true;
        // Each body is parsed in turn, one at a time: on a busy machine the last answer comes
        // long after the first, so each has the test's own time limit rather than a request's.
        const answers = Promise.all(
            Array.from({ length: 6 }, () => httpRequest(r.port, batch, { ms: testLimitMs }))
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
        // parsed, nor cut while its client, busy with the others, took it slowly.
        for (const answer of await answers) {
            assert.equal(answer.status, 200, answer.text.slice(0, 200));
            const length = Number(/\r\nContent-Length: (\d+)/i.exec(answer.head)?.[1]);
            assert.equal(Buffer.byteLength(answer.body), length, 'the answer was cut');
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

describe('the tools with a plug-in connected', () => {
    let r;
    before(async () => {
        r = await startMcpAgent({ items });
    });
    after(async () => {
        await r.stop();
    });

    test('tools/list names the four tools in order', async () => {
        const { result } = await rpc(r.port, 'tools/list');
        assert.deepEqual(
            result.tools.map((t) => t.name),
            ['get_status', 'search_actions', 'run_action', 'save_custom_command']
        );
        assert.equal('annotations' in result.tools[3], false);
        assert.equal('description' in result.tools[3].inputSchema.properties.steps, false);
    });

    test('get_status', async () => {
        const { text, isError } = await callTool(r.port, 'get_status', {});
        assert.equal(isError, false);
        assert.deepEqual(JSON.parse(text), {
            apps: [{ app: 'premiere', name: 'Premiere', versions: ['25.6.1'], plugin: 'uxp' }],
            defaultApp: 'premiere',
        });
        await nextOfType(r.uxp, 'getProjectIndex');
    });

    test('search_actions ranks by score and honours its limit and kinds', async () => {
        const search = async (args) => {
            const { text, isError } = await callTool(r.port, 'search_actions', args);
            assert.equal(isError, false, text);
            return JSON.parse(text);
        };
        const blur = await search({ query: 'gaussian blur' });
        assert.equal(blur.app, 'premiere');
        assert.deepEqual(
            blur.results.map((e) => e.id),
            ['videoEffect:AE.ADBE Gaussian Blur 2', 'clip:clip-1']
        );
        assert.ok(blur.results.every((e) => !('matchName' in e)));
        const one = await search({ query: 'gaussian', limit: 0 });
        assert.equal(one.results.length, 1);
        assert.equal(one.total, 2);
        const params = await search({ kinds: ['param'], limit: 10.5 });
        assert.deepEqual(
            params.results.map((e) => e.name),
            ['Set Scale', 'Set Opacity', 'Set Rotation', 'Set Volume']
        );
        // Each result is written in an item's key order.
        assert.deepEqual(Object.keys(params.results[0]), ['id', 'kind', 'name', 'detail']);
    });

    test('run_action sends one exec and reports what changed, without a use or a toast', async () => {
        const events = r.channel.events.length;
        const running = callTool(r.port, 'run_action', {
            id: 'videoEffect:AE.ADBE Gaussian Blur 2',
            target: 'adjustment',
        });
        const exec = await nextOfType(r.uxp, 'exec');
        assert.deepEqual(exec.action.mods, { shift: true, alt: false, ctrl: false });
        assert.equal(exec.action.item.name, 'Gaussian Blur');
        assert.equal('detail' in exec.action.item, false);
        r.uxp.send({ type: 'result', id: exec.id, ok: true, applied: 3 });
        assert.deepEqual(await running, {
            text: 'Gaussian Blur: done in Premiere (3 changed).',
            isError: false,
        });
        await r.agent.waitLog('mcp: run Gaussian Blur in Premiere');
        const usage = await r.channel.invoke('bar', 'bar_execute', {
            item: 'x',
            mods: {},
            keepOpen: true,
        });
        assert.equal(usage.ok, false); // a round trip on the channel: every event before it is in
        assert.equal(
            r.channel.events.slice(events).filter((e) => e.event === 'toast:show').length,
            0
        );
        const counts = await r.channel.value('bar', 'get_usage');
        assert.equal(counts['videoEffect:AE.ADBE Gaussian Blur 2'], undefined);
        assert.equal(r.uxp.pending(), 0);
    });

    test('run_action reports what the plug-in answered', async () => {
        const cases = [
            [
                { ok: false, applied: 0, error: 'no clips selected' },
                { text: 'no clips selected', isError: true },
            ],
            [{ ok: false }, { text: 'it failed', isError: true }],
            [
                { applied: 0 },
                {
                    text: 'Lens Flare: nothing to act on in Premiere. Select clips (or layers), or put the playhead over one, and try again.',
                    isError: false,
                },
            ],
            [
                { ok: true, applied: -2 },
                {
                    text: 'Lens Flare: nothing to act on in Premiere. Select clips (or layers), or put the playhead over one, and try again.',
                    isError: false,
                },
            ],
        ];
        for (const [result, expected] of cases) {
            const running = callTool(r.port, 'run_action', {
                id: 'videoEffect:AE.ADBE Lens Flare',
                app: 'Premiere Pro',
                target: 'playhead',
                overwrite: true,
            });
            const exec = await nextOfType(r.uxp, 'exec');
            assert.deepEqual(exec.action.mods, { shift: true, alt: true, ctrl: false });
            r.uxp.send({ type: 'result', id: exec.id, ...result });
            assert.deepEqual(await running, expected, JSON.stringify(result));
        }
    });

    test('save_custom_command saves a command that is found and runs', async () => {
        const saved = await callTool(r.port, 'save_custom_command', {
            name: 'Soft Glow Look',
            steps: [
                { id: 'param:opacity', value: '50' },
                { id: 'wait:10', continueOnFail: true },
            ],
        });
        assert.equal(saved.isError, false, saved.text);
        const { id, message } = JSON.parse(saved.text);
        assert.match(id, /^userCommand:c[0-9a-z]+$/);
        assert.equal(
            message,
            "Saved “Soft Glow Look” (2 steps). It's in the ZILK bar now; Settings › Launcher can give it a hotkey."
        );
        const found = JSON.parse(
            (
                await callTool(r.port, 'search_actions', {
                    query: 'soft glow',
                    kinds: ['userCommand'],
                })
            ).text
        );
        assert.deepEqual(
            found.results.map((e) => e.id),
            [id]
        );
        const running = callTool(r.port, 'run_action', { id });
        const exec = await nextOfType(r.uxp, 'exec');
        assert.equal(exec.action.item.name, 'Set Opacity to 50%');
        r.uxp.send({ type: 'result', id: exec.id, ok: true, applied: 1 });
        const done = await running;
        assert.equal(done.isError, false, done.text);
        assert.match(done.text, /^Soft Glow Look: done in Premiere/);
    });

    test('a run error and a save error reach the client unchanged', async () => {
        // The plug-in asks for a folder that is not absolute: the agent refuses to make it, and
        // that refusal is the run's error.
        const running = callTool(r.port, 'run_action', { id: 'videoEffect:AE.ADBE Lens Flare' });
        const exec = await nextOfType(r.uxp, 'exec');
        r.uxp.send({ type: 'result', id: exec.id, ok: true, needsFolder: 'Exports/Frames' });
        assert.deepEqual(await running, {
            text: 'cannot make Exports/Frames: not an absolute folder',
            isError: true,
        });

        // A folder where the settings' temporary file goes makes the save fail.
        const blocker = path.join(r.home.dataFolder, 'settings.json.tmp');
        fs.mkdirSync(blocker);
        try {
            const saved = await callTool(r.port, 'save_custom_command', {
                name: 'Not Kept',
                steps: [{ id: 'wait:10' }],
            });
            assert.equal(saved.isError, true);
            assert.notEqual(saved.text, '');
            await r.agent.waitLog(`settings: save failed: ${saved.text}`);
        } finally {
            fs.rmSync(blocker, { recursive: true, force: true });
        }
    });

    test('with no host window the action does not run', async () => {
        const windows = (await r.channel.send({ op: 'desktop-windows' })).value;
        for (const w of windows) await r.channel.send({ op: 'desktop-close', handle: w.handle });
        assert.deepEqual(await callTool(r.port, 'run_action', { id: 'wait:1' }), {
            text: 'Premiere has no window open',
            isError: true,
        });
    });
});

describe('turning AI apps off and on', () => {
    test('stops and starts the endpoint without a restart', async () => {
        const r = await startMcpAgent({ general: { aiApps: false } });
        try {
            const refused = await rawRequest(r.port, 'x').catch((e) => e.code);
            assert.equal(refused, 'ECONNREFUSED');
            const on = await r.channel.invoke('settings', 'mcp_set_enabled', { on: true });
            assert.equal(on.ok, true, on.error);
            await r.agent.waitLog(`mcp: listening on 127.0.0.1 port ${r.port}`);
            assert.equal((await rpc(r.port, 'ping')).jsonrpc, '2.0');
            const off = await r.channel.invoke('settings', 'mcp_set_enabled', { on: false });
            assert.equal(off.ok, true, off.error);
            await r.agent.waitLog('mcp: turned off');
            assert.equal(await rawRequest(r.port, 'x').catch((e) => e.code), 'ECONNREFUSED');
            // A tool call answered by the relay's texts when no agent listens is the relay's
            // business; here the setting itself reads back.
            const general = await r.channel.invoke('settings', 'settings_get', {
                section: 'general',
            });
            assert.deepEqual(general.value, { aiApps: false });
        } finally {
            await r.stop();
        }
    });
});

// The Windows build's endpoint under Wine: the Launcher, its bridge and its endpoint built for
// Windows (a test program of the agent's own code, without the windows that carry pages, since
// no web view runtime runs under Wine), on the shipped ports, with a fake After Effects window
// and a `ws` client as the extension.
const wineTests = path.join(windowsBin, '..', 'tests');
const skipWine = missing(
    (!fs.existsSync(path.join(wineTests, 'mcp_harness.exe')) && 'no Windows build') ||
        (!process.env.DISPLAY && 'no display')
);

describe('the endpoint of the Windows build (under Wine)', { skip: skipWine }, () => {
    test('initialize, tools/list and run_action reach a plug-in', async (t) => {
        t.after(await holdWine());
        const env = { ...process.env, ZILK_WINEPREFIX: winePrefix, WINEDEBUG: '-all' };
        const users = path.join(winePrefix, 'drive_c/users');
        const user = fs.readdirSync(users).find((u) => u !== 'Public');
        fs.rmSync(path.join(users, user, 'AppData/Roaming/Zilk'), { recursive: true, force: true });
        const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-mcp-wine-'));
        t.after(() => fs.rmSync(work, { recursive: true, force: true }));

        // The host's window, which run_action looks for; it writes "ready" once it is made.
        const keys = path.join(work, 'host.keys');
        const host = run(
            wineRun,
            [path.join(wineTests, 'AfterFX.exe'), `Z:${keys.replaceAll('/', '\\')}`, 'Main'],
            env
        );
        t.after(() => host.stop());
        await until(
            () => fs.existsSync(keys) && fs.readFileSync(keys, 'utf8') !== '',
            () => 'the fake After Effects never started',
            60000
        );
        assert.equal(fs.readFileSync(keys, 'utf8'), 'ready\n');

        const harness = run(wineRun, [path.join(wineTests, 'mcp_harness.exe')], env);
        t.after(() => harness.stop());
        const port = windowsPorts.mcp;
        await harness.waitLog(new RegExp(`^mcp: listening on 127\\.0\\.0\\.1 port ${port}\\r?$`), {
            timeout: 120000,
        });
        await harness.waitLog(
            new RegExp(`^bridge: listening on 127\\.0\\.0\\.1 port ${windowsPorts.bridge}\\r?$`),
            { timeout: 120000 }
        );
        const ae = await plugin(windowsPorts.bridge);
        t.after(() => ae.close());
        ae.send({ ...hello, app: 'aeft', host: 'cep', hostVersion: '26.0.1' });
        const ask = await nextOfType(ae, 'getIndex');
        ae.send({
            type: 'index',
            id: ask.id,
            items: [{ kind: 'effect', name: 'Gaussian Blur', matchName: 'ADBE Gaussian Blur 2' }],
        });
        await harness.waitLog(/^bridge: index from conn \d+ \(After Effects cep\)/);

        const init = await rpc(port, 'initialize', { protocolVersion: '2025-06-18' });
        assert.deepEqual(init.result.serverInfo, {
            name: 'zilk',
            title: 'ZILK',
            version: productVersion,
        });
        const { result } = await rpc(port, 'tools/list');
        assert.deepEqual(
            result.tools.map((tool) => tool.name),
            ['get_status', 'search_actions', 'run_action', 'save_custom_command']
        );
        const found = JSON.parse(
            (await callTool(port, 'search_actions', { query: 'gaussian blur' })).text
        );
        assert.equal(found.app, 'aftereffects');
        const running = callTool(port, 'run_action', { id: found.results[0].id });
        const exec = await nextOfType(ae, 'exec');
        assert.equal(exec.action.item.matchName, 'ADBE Gaussian Blur 2');
        ae.send({ type: 'result', id: exec.id, ok: true, applied: 2 });
        assert.deepEqual(await running, {
            text: 'Gaussian Blur: done in After Effects (2 changed).',
            isError: false,
        });
    });
});
