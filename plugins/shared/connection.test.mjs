// The plug-ins' connection against a `ws` server on loopback, with Node's mock timers standing
// in for the runtime's timers and clock: socket events are real, the 2 s and 20 s waits are
// ticked.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import net from 'node:net';
import { describe, test } from '../../tests/support/test.mjs';
import WebSocket, { WebSocketServer } from 'ws';
import { productVersion } from '../../tests/support/version.mjs';

const require = createRequire(import.meta.url);
const zc = require('./connection.js');

const T0 = 1_700_000_000_000;

// A queue of values that a test awaits one by one.
function queue() {
    const items = [];
    const waiting = [];
    return {
        push(v) {
            const w = waiting.shift();
            if (w) w(v);
            else items.push(v);
        },
        next: () =>
            items.length ? Promise.resolve(items.shift()) : new Promise((r) => waiting.push(r)),
        get size() {
            return items.length;
        },
    };
}

async function closedPort() {
    const server = net.createServer().listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

// The agent's side: every connection, and every frame it receives per connection.
async function agent(port = 0) {
    const wss = new WebSocketServer({ host: '127.0.0.1', port });
    await once(wss, 'listening');
    const connections = queue();
    wss.on('connection', (ws) => {
        const frames = queue();
        ws.on('message', (data) => frames.push(data.toString()));
        connections.push({ ws, frames, next: async () => JSON.parse(await frames.next()) });
    });
    return {
        port: wss.address().port,
        connections,
        async stop() {
            for (const ws of wss.clients) ws.terminate();
            await new Promise((r) => wss.close(r));
        },
    };
}

// Ends a test's agent and plug-in. The agent drops its sockets first: a socket that the plug-in
// closed itself would leave ws's closing timer among the mocked ones.
function cleanUp(t, server, p) {
    t.after(async () => {
        if (server) await server.stop();
        while (p.seen.closed < p.seen.made) await new Promise((r) => setImmediate(r));
        p.conn.stop();
    });
}

// A plug-in's connection to `port` with the runtime's parts recorded: every socket made, every
// close seen, every console line, every start of the agent and `missing`.
function plugin(t, port, { onMessage = () => {}, WebSocketClass = WebSocket } = {}) {
    const seen = { made: 0, closed: 0, closes: queue(), lines: [], opens: [], missing: 0 };
    class Recorded extends WebSocketClass {
        constructor(url) {
            super(url);
            seen.made += 1;
            this.addEventListener('close', () => {
                seen.closed += 1;
                seen.closes.push(Date.now());
            });
        }
    }
    const conn = zc.connect({
        WebSocket: Recorded,
        timers: { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (h) => clearTimeout(h) },
        clock: { now: () => Date.now() },
        open: () => {
            seen.opens.push(Date.now() - T0);
            throw new Error('no link handler');
        },
        missing: () => {
            seen.missing += 1;
        },
        log: (line) => seen.lines.push(line),
        hello: () =>
            zc.helloMessage({
                app: 'ppro',
                host: 'uxp',
                hostVersion: '25.6.1',
                probes: true,
                mogrtPaths: [],
            }),
        onMessage,
        address: `ws://127.0.0.1:${port}/zilk`,
    });
    return { conn, seen };
}

const HELLO =
    '{"type":"hello","product":"zilk.launcher","protocol":2,"app":"ppro","host":"uxp",' +
    `"hostVersion":"25.6.1","pluginVersion":"${productVersion}","probes":true,"mogrtPaths":[]}`;

describe('connection', () => {
    test('hello on every open, a new attempt 2000 ms after every close, status and console lines', async (t) => {
        t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: T0 });
        const server = await agent();
        const { conn, seen } = plugin(t, server.port);
        cleanUp(t, server, { conn, seen });
        assert.equal(conn.status(), 'Starting\u2026');

        const first = await server.connections.next();
        assert.equal(await first.frames.next(), HELLO);
        assert.equal(conn.status(), 'Connected to Zilk');

        first.ws.close();
        await seen.closes.next();
        assert.equal(conn.status(), 'Zilk app not running');
        t.mock.timers.tick(1999);
        assert.equal(seen.made, 1);
        t.mock.timers.tick(1);
        assert.equal(seen.made, 2);
        const second = await server.connections.next();
        assert.equal(await second.frames.next(), HELLO);
        assert.deepEqual(seen.lines, [
            '[zilk] connected',
            '[zilk] disconnected',
            '[zilk] connected',
        ]);
        assert.deepEqual(seen.opens, []);
    });

    test('requests run concurrently, bad frames are ignored, nothing crosses a reconnect', async (t) => {
        t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: T0 });
        const server = await agent();
        const held = new Map();
        const handled = [];
        const { conn, seen } = plugin(t, server.port, {
            onMessage: async (message, reply) => {
                handled.push(message.type);
                if (message.type === 'slow') await new Promise((r) => held.set(message.id, r));
                reply({ type: 'result', id: message.id });
            },
        });
        cleanUp(t, server, { conn, seen });
        const first = await server.connections.next();
        await first.next();
        for (const frame of [
            'not json',
            '[1]',
            '7',
            'null',
            '{"type":"slow","id":1}',
            '{"type":"fast","id":2}',
        ]) {
            first.ws.send(frame);
        }
        assert.deepEqual(await first.next(), { type: 'result', id: 2 });
        held.get(1)();
        assert.deepEqual(await first.next(), { type: 'result', id: 1 });
        assert.deepEqual(handled, ['slow', 'fast']);

        // A request whose socket closes before its answer is ready loses the answer, and a
        // message sent while no socket is open is dropped, not kept for the next one.
        first.ws.send('{"type":"slow","id":3}');
        while (!held.has(3)) await new Promise((r) => setImmediate(r));
        first.ws.close();
        await seen.closes.next();
        assert.equal(conn.send({ type: 'log', msg: 'while closed' }), false);
        t.mock.timers.tick(2000);
        const second = await server.connections.next();
        assert.equal((await second.next()).type, 'hello');
        held.get(3)();
        second.ws.send('{"type":"fast","id":4}');
        assert.deepEqual(await second.next(), { type: 'result', id: 4 });
        assert.equal(second.frames.size, 0);
    });

    test('without an agent: started at once, after 20 s and 40 s, then missing once', async (t) => {
        t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: T0 });
        const port = await closedPort();
        const { conn, seen } = plugin(t, port);
        cleanUp(t, null, { conn, seen });
        await seen.closes.next();
        for (let i = 0; i < 45; i++) {
            t.mock.timers.tick(2000);
            await seen.closes.next();
        }
        assert.deepEqual(seen.opens, [0, 20000, 40000]);
        assert.equal(seen.missing, 1);
        assert.equal(seen.made, 46);
        assert.deepEqual(seen.lines, ['[zilk] disconnected']);
        assert.equal(conn.status(), 'Zilk app not running');
    });

    test('an agent that answers once is never started again', async (t) => {
        t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: T0 });
        const port = await closedPort();
        const p = plugin(t, port);
        const { seen } = p;
        await seen.closes.next();
        assert.deepEqual(seen.opens, [0]);

        const server = await agent(port);
        cleanUp(t, server, p);
        t.mock.timers.tick(2000);
        const live = await server.connections.next();
        assert.equal((await live.next()).type, 'hello');
        await server.stop();
        await seen.closes.next();
        for (let i = 0; i < 40; i++) {
            t.mock.timers.tick(2000);
            await seen.closes.next();
        }
        assert.deepEqual(seen.opens, [0]);
        assert.equal(seen.missing, 0);
        assert.deepEqual(seen.lines, [
            '[zilk] disconnected',
            '[zilk] connected',
            '[zilk] disconnected',
        ]);
    });

    test('a socket that cannot be made is logged and tried again 2000 ms later', async (t) => {
        t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: T0 });
        const server = await agent();
        let fail = true;
        class Flaky extends WebSocket {
            constructor(url) {
                if (fail) {
                    fail = false;
                    throw new SyntaxError('bad address');
                }
                super(url);
            }
        }
        const p = plugin(t, server.port, { WebSocketClass: Flaky });
        const { seen } = p;
        cleanUp(t, server, p);
        assert.deepEqual(seen.lines, [
            `[zilk] WebSocket(ws://127.0.0.1:${server.port}/zilk) threw: bad address`,
        ]);
        t.mock.timers.tick(2000);
        assert.equal((await (await server.connections.next()).next()).type, 'hello');
    });
});

describe('exec answers', () => {
    const cases = [
        {
            name: "success keeps the run's keys and adds the extra ones",
            action: { kind: 'apply', item: { kind: 'x' }, mods: { alt: true } },
            run: (item, mods) => ({ applied: mods.alt ? 2 : 0, needsFolder: 'D:\\f' }),
            options: { extra: { got: 5 } },
            want: { type: 'result', id: 9, ok: true, applied: 2, needsFolder: 'D:\\f', got: 5 },
        },
        {
            name: 'absent mods are an empty object',
            action: { kind: 'apply', item: {} },
            run: (item, mods) => ({ applied: Object.keys(mods).length }),
            want: { type: 'result', id: 9, ok: true, applied: 0 },
        },
        {
            name: 'a thrown error gives its message',
            action: { kind: 'apply', item: {} },
            run: () => {
                throw new Error('Premiere rejected the change');
            },
            options: { extra: { got: 5 } },
            want: {
                type: 'result',
                id: 9,
                ok: false,
                error: 'Premiere rejected the change',
                got: 5,
            },
        },
        {
            name: 'a thrown value that is not an error gives its text',
            action: { kind: 'apply', item: {} },
            run: () => Promise.reject('plain'), // eslint-disable-line prefer-promise-reject-errors
            want: { type: 'result', id: 9, ok: false, error: 'plain' },
        },
        {
            name: 'dev actions are refused unrun',
            action: { kind: 'dev', item: {} },
            run: () => assert.fail('ran'),
            options: { refuseDev: true },
            want: { type: 'result', id: 9, ok: false, error: 'dev ops are disabled' },
        },
        {
            name: 'dev actions run where they are not refused',
            action: { kind: 'dev', item: {} },
            run: () => ({ applied: 1 }),
            want: { type: 'result', id: 9, ok: true, applied: 1 },
        },
    ];
    for (const c of cases) {
        test(c.name, async () => {
            assert.deepEqual(
                await zc.execResult({ type: 'exec', id: 9, action: c.action }, c.run, c.options),
                c.want
            );
        });
    }
});

describe('host scripts', () => {
    test('arguments are written as literals; line and paragraph separators are escaped', () => {
        const text = 'a\u2028b\u2029c "q"';
        const ppro = zc.hostScript('run', [text, 3, [{ name: text }]], 'ppro');
        assert.equal(
            ppro,
            'ZilkHost.run("a\\u2028b\\u2029c \\"q\\"",3,' +
                '"[{\\"name\\":\\"a\\\\u2028b\\\\u2029c \\\\\\"q\\\\\\"\\"}]")'
        );
        assert.doesNotMatch(ppro, /[\u2028\u2029]/);
        const aeft = zc.hostScript('find', [text, [1]], 'aeft');
        assert.equal(aeft, 'ZilkHost.find("a\\u2028b\\u2029c \\"q\\"",[1])');
        // What the host's script engine reads back is the text itself.
        const args = new Function('ZilkHost', `return ${ppro};`)({ run: (...a) => a });
        assert.equal(args[0], text);
        assert.deepEqual(eval(`(${args[2]})`), [{ name: text }]);
    });

    test("host answers give their value or fail with the host's text", async () => {
        const answers = [
            ['{"ok":true,"value":[1]}', { value: [1] }],
            ['{"ok":false,"error":"no project"}', { error: 'no project' }],
            ['{"ok":false,"error":""}', { error: 'host error' }],
            ['{"ok":false}', { error: 'host error' }],
            ['EvalScript error.', { error: 'host error: EvalScript error.' }],
        ];
        for (const [text, want] of answers) {
            const scripts = [];
            const call = zc.callHost(
                (script, done) => {
                    scripts.push(script);
                    done(text);
                },
                'index',
                [],
                'ppro'
            );
            if ('value' in want) assert.deepEqual(await call, want.value);
            else await assert.rejects(call, { message: want.error });
            assert.deepEqual(scripts, ['ZilkHost.index()']);
        }
    });
});
