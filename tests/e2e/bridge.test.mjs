// The bridge end to end: a `ws` client plays a host plug-in against the real bridge server and
// state, with product handlers that report on standard output what they are told
// (bridge_harness).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import {
    allRead,
    frameHead,
    makeHome,
    nativeBin,
    openRaw,
    plugin,
    rawHandshake,
    run,
    sleep,
    waitExit,
} from '../support/bridge.mjs';
import { hello as uxpHello } from '../support/stand_in.mjs';

async function startHarness(home, products = ['zilk.launcher']) {
    const harness = run(
        path.join(nativeBin, 'bridge_harness'),
        products.flatMap((p) => ['--product', p]),
        home.env
    );
    const port = home.ports.bridge;
    await harness.waitLog(`bridge: listening on 127.0.0.1 port ${port}`);
    await harness.waitLog(new RegExp(`^bridge: (listening on|cannot bind) ::1 port ${port}`));
    let tag = 0;
    harness.event = (test, options) =>
        harness.out.wait((l) => test(JSON.parse(l)), options).then((l) => JSON.parse(l));
    harness.exec = (exec) => {
        const t = ++tag;
        harness.child.stdin.write(JSON.stringify({ tag: t, exec }) + '\n');
        return harness.event((e) => e.event === 'exec' && e.tag === t, { timeout: 90000 });
    };
    return harness;
}

// The connection id the bridge gave the plug-in, read from its hello line.
async function helloConn(harness, from) {
    const line = await harness.waitLog(/^bridge: \S+ plugin for \S+ connected \(conn \d+/, {
        from,
    });
    return Number(/conn (\d+)/.exec(line)[1]);
}

describe('bridge', () => {
    let home;
    let harness;
    before(async () => {
        home = await makeHome();
        harness = await startHarness(home);
    });
    after(async () => {
        await harness.stop();
        home.remove();
    });

    test('a plug-in says hello, talks, errs and leaves', async () => {
        const from = harness.logCount();
        const p = await plugin(home.ports.bridge);
        p.send(uxpHello);
        const conn = await helloConn(harness, from);
        assert.deepEqual(harness.logTexts().slice(from), [
            `bridge: uxp plugin for zilk.launcher connected (conn ${conn}, protocol 2, Premiere 25.6.1, plugin 1.4.6)`,
        ]);
        const hello = await harness.event((e) => e.event === 'hello');
        assert.deepEqual(hello, {
            event: 'hello',
            product: 'zilk.launcher',
            conn,
            message: uxpHello,
        });
        assert.deepEqual(await harness.event((e) => e.event === 'changed'), {
            event: 'changed',
            launcherApps: ['ppro'],
            premiere: ['25.6.1'],
            aftereffects: [],
        });

        p.send({ type: 'ping' });
        assert.equal(await p.next(), '{"type":"pong"}');
        p.send({ type: 'log', msg: 'index built: 812 items' });
        await harness.waitLog(`plugin[${conn}]: index built: 812 items`, { from });
        p.send('{"type":"log",');
        await harness.waitLog(`bridge: bad json from ${conn}`, { from });
        p.send({ type: 'hello', app: 'ppro2', host: 'cep' });
        await harness.waitLog(
            `bridge: cep plugin for zilk.launcher refused: unknown app "ppro2" (conn ${conn})`,
            { from }
        );
        p.send({ type: 'hello', product: 'zilk.watcher', host: 'uxp' });
        await harness.waitLog(
            `bridge: uxp plugin for zilk.watcher refused: product not turned on (conn ${conn})`,
            { from }
        );
        p.send({ type: 'frobnicate' });
        await harness.waitLog(`bridge: unknown message type "frobnicate" from ${conn}`, { from });
        p.send({ type: 'index', id: 4, items: [] });
        const handled = await harness.event(
            (e) => e.event === 'message' && e.message.type === 'index'
        );
        assert.equal(handled.conn, conn);
        // After all of that the connection still serves.
        p.send({ type: 'ping' });
        assert.equal(await p.next(), '{"type":"pong"}');
        assert.equal(harness.logTexts().filter((l) => l.includes('"index"')).length, 0);

        await p.close();
        await harness.waitLog(
            `bridge: uxp plugin for zilk.launcher disconnected (conn ${conn}, protocol 2, Premiere 25.6.1)`,
            { from }
        );
        assert.deepEqual(await harness.event((e) => e.event === 'disconnected'), {
            event: 'disconnected',
            product: 'zilk.launcher',
            conn,
        });
        const last = await harness.event((e) => e.event === 'changed' && e.premiere.length === 0);
        assert.deepEqual(last, {
            event: 'changed',
            launcherApps: [],
            premiere: [],
            aftereffects: [],
        });
    });

    test('exec goes to the preferred plug-in and only it may answer', async () => {
        const connect = async (hello) => {
            const from = harness.logCount();
            const p = await plugin(home.ports.bridge);
            p.send({ ...uxpHello, ...hello });
            p.conn = await helloConn(harness, from);
            return p;
        };
        const cep = await connect({ host: 'cep' });
        const older = await connect({});
        const newest = await connect({ hostVersion: '25.6.2' });
        const action = { kind: 'apply', item: { id: 'fx.blur', name: 'Gaussian Blur' }, mods: {} };

        const answered = harness.exec({ app: 'ppro', timeout: 60000, action });
        const request = JSON.parse(await newest.next());
        assert.deepEqual(Object.keys(request), ['action', 'id', 'type']);
        assert.deepEqual(request.action, action);
        assert.equal(request.type, 'exec');

        // Another plug-in cannot answer for the one asked: its answer is dropped as late.
        const from = harness.logCount();
        older.send({ type: 'result', id: request.id, ok: false, error: 'not me' });
        await harness.waitLog(
            `bridge: late answer to exec ${request.id}: {"error":"not me","id":${request.id},"ok":false,"type":"result"}`,
            { from }
        );
        const result = { type: 'result', id: request.id, ok: true, applied: 2, got: Date.now() };
        newest.send(result);
        assert.deepEqual((await answered).answer, result);
        assert.equal(cep.pending() + older.pending(), 0);

        // Time-out, then the late answer.
        const timedOut = harness.exec({ app: 'ppro', timeout: 300, action });
        const second = JSON.parse(await newest.next());
        assert.equal((await timedOut).error, 'plugin did not answer');
        newest.send({ type: 'result', id: second.id, ok: true, applied: 1 });
        await harness.waitLog(
            `bridge: late answer to exec ${second.id}: {"applied":1,"id":${second.id},"ok":true,"type":"result"}`,
            { from }
        );

        assert.equal(
            (await harness.exec({ app: 'aeft', timeout: 300, action })).error,
            'no After Effects plugin connected'
        );

        // With the UXP plug-ins gone the CEP one is asked.
        const closing = harness.logCount();
        await newest.close();
        await older.close();
        // The agent must have seen both go before it picks a plug-in again.
        for (const conn of [newest.conn, older.conn]) {
            await harness.waitLog(
                new RegExp(`^bridge: uxp plugin for zilk\\.launcher disconnected \\(conn ${conn},`),
                { from: closing }
            );
        }
        const third = harness.exec({ app: 'ppro', timeout: 60000, action });
        const toCep = JSON.parse(await cep.next());
        cep.send({ type: 'result', id: toCep.id, ok: true, applied: 0 });
        assert.equal((await third).answer.applied, 0);
        await cep.close();
        await harness.waitLog(
            `bridge: cep plugin for zilk.launcher disconnected (conn ${cep.conn}, protocol 2, Premiere 25.6.1)`,
            { from }
        );
    });

    test('only handshakes without an Origin or from a local extension are upgraded', async () => {
        const from = harness.logCount();
        for (const origin of [
            'null',
            'https://example.com',
            'HTTP://localhost:3000',
            'chrome-extension://abc',
        ]) {
            const answer = await rawHandshake(home.ports.bridge, { Origin: origin });
            assert.match(answer, /^HTTP\/1\.1 403 /, origin);
            assert.ok(answer.endsWith('\r\n\r\nforbidden'), origin);
        }
        // The refusal is logged once the answer is out: the fourth line may still be on its way.
        await harness.waitLog('bridge: handshake refused: origin not allowed', { from: from + 3 });
        assert.deepEqual(
            harness.logTexts().slice(from),
            Array(4).fill('bridge: handshake refused: origin not allowed')
        );
        assert.match(
            await rawHandshake(home.ports.bridge, { Origin: 'file://' }),
            /^HTTP\/1\.1 101 /
        );
        assert.match(await rawHandshake(home.ports.bridge, {}), /^HTTP\/1\.1 101 /);
        const p = await plugin(home.ports.bridge, {
            url: `ws://127.0.0.1:${home.ports.bridge}/anything/else`,
        });
        p.send({ type: 'ping' });
        assert.equal(await p.next(), '{"type":"pong"}');
        await p.close();
    });
});

// The same server in the agent itself, under abuse.
describe('bridge of the running agent', () => {
    let home;
    let agent;
    before(async () => {
        home = await makeHome();
        // The Launcher accepts the plug-ins' hellos.
        fs.mkdirSync(home.dataFolder, { recursive: true });
        fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
        // --stay: with no host application running the agent would end itself after 12 s.
        agent = run(path.join(nativeBin, 'zilk'), ['--stay'], home.env);
        await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    });
    after(async () => {
        await agent.stop();
        home.remove();
    });

    test('huge messages, a flood of connections and cut-off frames leave the others served', async () => {
        // Plug-ins say hello: a connection whose hello is not accepted is pushed out by newer
        // ones when the places run out, and closed when its time for a hello is up.
        const hello = { type: 'hello', host: 'uxp' };
        const steady = await plugin(home.ports.bridge);
        steady.send(hello);
        // The Launcher's requests (its index, asked at the hello) come on the same socket.
        const stillServes = async () => {
            steady.send({ type: 'ping' });
            let message;
            do message = await steady.next(10000);
            while (JSON.parse(message).type !== 'pong');
            assert.equal(message, '{"type":"pong"}');
        };
        const from = agent.logCount();

        // Exactly 64 MiB is one message; one byte more ends that connection.
        const limit = 64 * 1024 * 1024;
        const big = (size) => {
            const head = '{"type":"bulk","data":"';
            return head + 'x'.repeat(size - head.length - 2) + '"}';
        };
        const fits = await plugin(home.ports.bridge, { maxPayload: 0 });
        fits.send(hello);
        fits.send(big(limit));
        // 64 MiB through a sanitised build on a busy machine: the limit only ends a broken run.
        await agent.waitLog(/^bridge: unknown message type "bulk" from \d+$/, {
            from,
            timeout: 300000,
        });
        const tooBig = await plugin(home.ports.bridge);
        tooBig.send(hello);
        tooBig.send(big(limit + 1));
        // The bridge fails the connection (1009 when the close frame gets through before the
        // client notices the reset).
        assert.ok([1006, 1009].includes(await tooBig.closed));
        await fits.close();
        await stillServes();

        // A flood: half open TCP connections that never finish a handshake, and plug-ins that
        // have not said hello yet.
        const sockets = await Promise.all(
            Array.from(
                { length: 150 },
                () =>
                    new Promise((resolve) => {
                        const s = net.connect(home.ports.bridge, '127.0.0.1', () => {
                            s.write('GET /zilk HTTP/1.1\r\n');
                            resolve(s);
                        });
                        s.on('error', () => resolve(s));
                    })
            )
        );
        const crowd = await Promise.all(
            Array.from({ length: 100 }, () => plugin(home.ports.bridge))
        );
        await stillServes();
        crowd.forEach((c) => c.send({ type: 'ping' }));
        assert.deepEqual(
            new Set(await Promise.all(crowd.map((c) => c.next(10000)))),
            new Set(['{"type":"pong"}'])
        );
        sockets.forEach((s) => s.destroy());
        await Promise.all(crowd.map((c) => c.close()));

        // A frame cut off half-way: the header promises 1000 bytes and 10 arrive.
        const raw = await openRaw(home.ports.bridge);
        raw.write(
            Buffer.from([0x81, 0xfe, 0x03, 0xe8, 1, 2, 3, 4, 0x7a, 0x7a, 0x7a, 0x7a, 0x7a, 0x7a])
        );
        await sleep(100);
        await stillServes();
        raw.destroy();
        await sleep(100);
        await stillServes();
        await steady.close();
        assert.equal(agent.child.exitCode, null);
    });
    // Last: it ends the agent.
    test('a quit amid large messages waiting for their turn ends the agent cleanly', async () => {
        // 4 MiB of zeros as one masked text frame (a zero key: the payload goes as it is).
        const payload = Buffer.from(`{"type":"flood","zeros":[0${',0'.repeat((2 << 20) - 1)}]}`);
        const frame = Buffer.concat([frameHead(payload.length), payload]);
        // Connections that never say hello, each with one message read whole and more to come,
        // and a plug-in's own large index among them.
        const strangers = [];
        for (let i = 0; i < 4; i++) {
            const socket = await openRaw(home.ports.bridge);
            socket.on('error', () => {});
            strangers.push(socket);
            socket.write(frame);
            await allRead(socket, 'a large message read whole');
            socket.write(frame);
        }
        const indexing = await plugin(home.ports.bridge);
        indexing.send({ type: 'hello', host: 'uxp' });
        const items = Array.from({ length: 40000 }, (_, i) => ({
            id: `effect:${i}`,
            kind: 'effect',
            name: `Effect ${i}`,
        }));
        indexing.send(JSON.stringify({ type: 'index', id: 1, items }));
        await allRead(indexing.ws._socket, "the plug-in's index read whole");

        const quitting = await plugin(home.ports.bridge);
        quitting.send({ type: 'link', url: 'zilk://quit' });
        assert.deepEqual(await waitExit(agent, 120000), { code: 0, signal: null });
        strangers.forEach((s) => s.destroy());
    });
});
