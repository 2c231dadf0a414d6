// The plug-in's start over the fake host with an in-memory socket: the status command, the
// agent's start through its link, the hello, and the agent's requests and their answers.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from '../../tests/support/test.mjs';
import { productVersion } from '../../tests/support/version.mjs';

const require = createRequire(import.meta.url);
const { createFakeHost } = require('./fake/host.js');
const { start } = require('./src/main.js');

// A socket the test drives: it opens, receives and closes when told; what the plug-in sends is
// kept, and each `sent` promise resolves on the next frame.
function socketClass() {
    const sockets = [];
    class MemorySocket {
        constructor(url) {
            this.url = url;
            this.readyState = 0;
            this.frames = [];
            this.waiters = [];
            sockets.push(this);
        }
        send(text) {
            const w = this.waiters.shift();
            if (w) w(JSON.parse(text));
            else this.frames.push(JSON.parse(text));
        }
        next() {
            return this.frames.length
                ? Promise.resolve(this.frames.shift())
                : new Promise((r) => this.waiters.push(r));
        }
        open() {
            this.readyState = 1;
            this.onopen();
        }
        receive(message) {
            this.onmessage({
                data: typeof message === 'string' ? message : JSON.stringify(message),
            });
        }
        close() {
            this.readyState = 3;
            this.onclose();
        }
    }
    return { MemorySocket, sockets };
}

function startPlugin(t, { hostOptions, now = 1_700_000_000_000 } = {}) {
    const host = createFakeHost(undefined, hostOptions);
    const { MemorySocket, sockets } = socketClass();
    const lines = [];
    const clock = { now };
    const timers = { setTimeout: () => 0, clearTimeout: () => {} }; // no retries: the test drives the socket
    const plugin = start({
        ppro: host.premierepro,
        uxp: host.uxp,
        WebSocket: MemorySocket,
        timers,
        clock: { now: () => clock.now },
        storage: host.localStorage,
        log: (l) => lines.push(l),
    });
    t.after(() => plugin.connection.stop());
    return { host, sockets, lines, clock, plugin };
}

describe("the plug-in's start", () => {
    test('the status command before and after the first connection', async (t) => {
        const { host, sockets, lines } = startPlugin(t);
        assert.equal(sockets[0].url, 'ws://localhost:47151/zilk');
        host.commands.zilkStatus.run();
        sockets[0].open();
        host.commands.zilkStatus.run();
        assert.deepEqual(lines, [
            '[zilk] status: Starting\u2026',
            '[zilk] connected',
            '[zilk] status: Connected to Zilk',
        ]);
    });

    test('the agent is started through its link, and a refused link is logged', async (t) => {
        const { host, sockets, lines } = startPlugin(t);
        sockets[0].close();
        await new Promise((r) => setImmediate(r));
        assert.deepEqual(host.opened, ['zilk://start']);
        assert.deepEqual(lines, [
            '[zilk] disconnected',
            '[zilk] asked Windows/macOS to start ZILK Agent',
        ]);

        const refused = startPlugin(t);
        refused.host.refuse.open = true;
        refused.sockets[0].close();
        await new Promise((r) => setImmediate(r));
        assert.deepEqual(refused.lines, [
            '[zilk] disconnected',
            '[zilk] could not start ZILK Agent: the scheme is not allowed',
        ]);
    });

    test('the hello carries the host version and the template folder, or their stand-ins', async (t) => {
        const cases = [
            [{}, '25.6.1', ['C:\\Program Files\\Adobe\\Essential Graphics']],
            [{ hostVersion: '', mogrtPath: '' }, '?', []],
            [{ hostVersion: null, mogrtPath: new Error('no templates') }, '?', []],
        ];
        for (const [hostOptions, version, paths] of cases) {
            const { sockets } = startPlugin(t, { hostOptions });
            sockets[0].open();
            assert.deepEqual(await sockets[0].next(), {
                type: 'hello',
                product: 'zilk.launcher',
                protocol: 2,
                app: 'ppro',
                host: 'uxp',
                hostVersion: version,
                pluginVersion: productVersion,
                probes: true,
                mogrtPaths: paths,
            });
        }
    });
});

describe("the agent's requests", () => {
    async function connected(t, options) {
        const p = startPlugin(t, options);
        p.sockets[0].open();
        await p.sockets[0].next();
        return p;
    }

    test('exec answers with the time the request came, and refuses dev actions', async (t) => {
        const { sockets, host, clock } = await connected(t, { now: 1234 });
        const ws = sockets[0];
        ws.receive({
            type: 'exec',
            id: 7,
            action: {
                kind: 'apply',
                item: { kind: 'videoEffect', name: 'Blur', matchName: 'AE.ADBE Gaussian Blur 2' },
            },
        });
        clock.now = 9999;
        assert.deepEqual(await ws.next(), {
            type: 'result',
            id: 7,
            ok: true,
            applied: 1,
            got: 1234,
        });
        assert.equal(host.transactions.length, 1);
        ws.receive({
            type: 'exec',
            id: 8,
            action: {
                kind: 'dev',
                item: { kind: 'videoEffect', name: 'Blur', matchName: 'AE.ADBE Gaussian Blur 2' },
            },
        });
        assert.deepEqual(await ws.next(), {
            type: 'result',
            id: 8,
            ok: false,
            error: 'dev ops are disabled',
            got: 9999,
        });
        ws.receive({
            type: 'exec',
            id: 9,
            action: { kind: 'apply', item: { kind: 'preset', name: 'P' } },
        });
        assert.deepEqual(await ws.next(), {
            type: 'result',
            id: 9,
            ok: false,
            error: 'preset without its contents',
            got: 9999,
        });
        assert.equal(host.transactions.length, 1);
    });

    test('getIndex, getProjectIndex and probe are answered; their failures become log messages', async (t) => {
        const { sockets, host, clock } = await connected(t, { now: 50 });
        const ws = sockets[0];
        ws.receive({ type: 'getIndex', id: 1 });
        const index = await ws.next();
        assert.equal(index.type, 'index');
        assert.equal(index.id, 1);
        assert.deepEqual(index.items[0], {
            kind: 'videoEffect',
            name: 'Gaussian Blur',
            matchName: 'AE.ADBE Gaussian Blur 2',
        });
        ws.receive({ type: 'getProjectIndex', id: 2 });
        const project = await ws.next();
        assert.deepEqual([project.type, project.id, project.items.length], ['projectIndex', 2, 5]);

        const getActive = host.premierepro.Project.getActiveProject;
        host.premierepro.Project.getActiveProject = async () => {
            clock.now = 80;
            return getActive();
        };
        ws.receive({ type: 'probe', sent: 40 });
        assert.deepEqual(await ws.next(), { type: 'probeResult', sent: 40, got: 50, done: 80 });

        host.premierepro.Project.getActiveProject = async () => {
            throw new Error('busy');
        };
        host.premierepro.VideoFilterFactory.getMatchNames = async () => {
            throw new Error('no factory');
        };
        ws.receive({ type: 'getIndex', id: 3 });
        assert.deepEqual(await ws.next(), { type: 'log', msg: 'index failed: no factory' });
        ws.receive({ type: 'getProjectIndex', id: 4 });
        assert.deepEqual(await ws.next(), { type: 'log', msg: 'getProjectIndex failed: busy' });
        ws.receive({ type: 'probe', sent: 1 });
        assert.deepEqual(await ws.next(), { type: 'log', msg: 'probe failed: busy' });

        // Other types get no answer: the next answer is the one to the next request.
        ws.receive({ type: 'pong' });
        ws.receive({ type: 'devLoad', id: 5 });
        ws.receive({ type: 'exec', id: 6, action: { kind: 'dev' } });
        assert.deepEqual((await ws.next()).id, 6);
    });
});
