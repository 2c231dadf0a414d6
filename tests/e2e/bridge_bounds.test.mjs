// The bridge's bounds against peers that hold on to it: handshakes that never finish,
// connections that never say hello or only hellos that are refused, hellos that name one plug-in
// over and over, messages that never finish, unfinished messages that together hold too much, a
// message whose handling takes long, and a plug-in that never takes what it is sent. Each is
// closed (or waited for) while plug-ins keep being served. Bounds are shortened through the
// harness's options. Run serially: the bridge's port is fixed.
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { after, afterEach, before, describe, test } from '../support/test.mjs';
import {
    allRead,
    frameHead,
    hello as uxpHello,
    makeHome,
    nativeBin,
    openRaw,
    plugin,
    run,
    sleep,
    waitExit,
} from '../support/bridge.mjs';
import { within } from '../support/wait.mjs';

// The bridge port of the harness under test.
let port;

async function startHarness(home, options) {
    port = home.ports.bridge;
    const harness = run(
        path.join(nativeBin, 'bridge_harness'),
        ['--product', 'zilk.launcher', ...options],
        home.env
    );
    await harness.waitLog(`bridge: listening on 127.0.0.1 port ${port}`);
    await harness.waitLog(new RegExp(`^bridge: (listening on|cannot bind) ::1 port ${port}`));
    return harness;
}

function connectRaw() {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1', () => resolve(socket));
        socket.on('error', reject);
    });
}

const closed = (socket) =>
    within(
        new Promise((resolve) => {
            if (socket.destroyed || socket.readyState === 'closed') resolve();
            socket.on('close', resolve);
            socket.on('error', () => {});
        }),
        'the bridge to close a connection'
    );

// Sends `text` as one masked text frame on a raw connection.
function sendText(socket, text) {
    const payload = Buffer.from(text);
    socket.write(Buffer.concat([frameHead(payload.length), payload]));
}

// How many log lines after `from` match, once at least `count` do (or the wait gives up).
async function waitLines(harness, pattern, count, from) {
    let matching = 0;
    for (let waited = 0; waited < 10000; waited += 50) {
        matching = harness
            .logTexts()
            .slice(from)
            .filter((t) => pattern.test(t)).length;
        if (matching >= count) break;
        await sleep(50);
    }
    return matching;
}

async function stillServes() {
    const p = await plugin(port);
    p.send({ type: 'ping' });
    assert.equal(await p.next(), '{"type":"pong"}');
    await p.close();
}

describe('bridge bounds', () => {
    let home;
    let harness;
    const sockets = [];
    before(async () => {
        home = await makeHome();
    });
    afterEach(async () => {
        // Raw sockets, and the websockets of plug-ins.
        sockets.splice(0).forEach((s) => (s.terminate ? s.terminate() : s.destroy()));
        await harness?.stop();
        harness = undefined;
    });
    after(() => home.remove());

    test('handshakes that trickle are closed, and a full house makes room for a plug-in', async () => {
        harness = await startHarness(home, ['--handshake-ms', '400', '--connections', '8']);
        const from = harness.logCount();
        const steady = await plugin(port);
        steady.send({ type: 'hello', host: 'uxp' });
        await harness.waitLog(/^bridge: uxp plugin for zilk.launcher connected/, { from });
        // Twenty connections that send their request a byte at a time, never finishing it.
        const request = 'GET /zilk HTTP/1.1\r\nHost: x\r\n';
        for (let i = 0; i < 20; i++) {
            const socket = await connectRaw();
            let sent = 0;
            const timer = setInterval(() => {
                if (socket.destroyed) clearInterval(timer);
                else socket.write(request[sent++ % request.length]);
            }, 20);
            socket.on('close', () => clearInterval(timer));
            sockets.push(socket);
        }
        // Every place is taken now; a new plug-in still gets one at once.
        await stillServes();
        steady.send({ type: 'ping' });
        assert.equal(await steady.next(), '{"type":"pong"}');

        // Those that lost their place were closed at once, the rest when their time was up.
        await Promise.all(sockets.map(closed));
        // A socket may close before its log line reaches us: wait for all twenty lines.
        const refusal = /^bridge: handshake refused: (too many connections|timed out)$/;
        let texts = [];
        for (const end = Date.now() + 30000; Date.now() < end;) {
            texts = harness.logTexts().slice(from);
            if (texts.filter((t) => refusal.test(t)).length >= 20) break;
            await sleep(50);
        }
        const refusals = (why) =>
            texts.filter((t) => t === `bridge: handshake refused: ${why}`).length;
        assert.ok(refusals('too many connections') >= 12, texts.join('\n'));
        assert.ok(refusals('timed out') >= 1, texts.join('\n'));
        assert.equal(refusals('too many connections') + refusals('timed out'), 20);
        // The plug-in that said hello was never timed out nor pushed out.
        steady.send({ type: 'ping' });
        assert.equal(await steady.next(), '{"type":"pong"}');
        await steady.close();
    });

    test('a full house of connections without a hello makes room for each new plug-in', async () => {
        // The shipped number of places; no hello time, nor the grace before one, runs out during
        // the test.
        harness = await startHarness(home, ['--hello-ms', '600000', '--hello-grace-ms', '600000']);
        const from = harness.logCount();
        const steady = await plugin(port);
        steady.send({ type: 'hello', host: 'uxp' });
        await harness.waitLog(/^bridge: uxp plugin for zilk.launcher connected/, { from });
        // Past their handshake and silent, more of them than there are places: each one past
        // the last place pushes out the silent one that came last (they all wait for their
        // hello within its grace), never the plug-in that said hello.
        const idle = [];
        for (let i = 0; i < 130; i++) idle.push(await openRaw(port));
        sockets.push(...idle);
        const fresh = await plugin(port);
        fresh.send({ type: 'hello', host: 'cep' });
        await harness.waitLog(/^bridge: cep plugin for zilk.launcher connected/, { from });
        fresh.send({ type: 'ping' });
        assert.equal(await fresh.next(), '{"type":"pong"}');
        steady.send({ type: 'ping' });
        assert.equal(await steady.next(), '{"type":"pong"}');

        // 1 + 130 + 1 connections for 128 places: the last four silent ones went, each pushed
        // out by the next.
        await Promise.all(idle.slice(126).map(closed));
        // A socket may close before its log line reaches us.
        const line = /^bridge: conn \d+ closed: too many connections$/;
        assert.equal(await waitLines(harness, line, 4, from), 4);
        await fresh.close();
        await steady.close();
    });

    test('hellos that are refused, or that name one plug-in over and over, keep no plug-in out', async () => {
        // The shipped number of places; no hello time runs out during the test.
        harness = await startHarness(home, ['--product', 'zilk.watcher', '--hello-ms', '600000']);
        let from = harness.logCount();
        // More than there are places, each waiting for its refusal before the next comes.
        for (let i = 0; i < 130; i++) {
            const p = await plugin(port);
            sockets.push(p.ws);
            p.send({ type: 'hello', product: 'zilk.other' });
            await harness.waitLog(/^bridge: \? plugin for zilk\.other refused: product not/, {
                from,
            });
            from = harness.logCount();
        }
        // The Launcher's own hello, as a second start of the agent could send it: each one
        // past the few places of one plug-in takes the place of the first of them.
        const same = [];
        for (let i = 0; i < 130; i++) {
            const p = await plugin(port);
            same.push(p);
            sockets.push(p.ws);
            p.send({ type: 'hello' });
            await harness.waitLog(/^bridge: \? plugin for zilk\.launcher connected/, { from });
            from = harness.logCount();
        }
        await Promise.all(same.slice(0, 126).map((p) => p.closed));
        const replaced =
            /^bridge: conn \d+ closed: replaced by conn \d+, a newer hello of the same plugin$/;
        assert.equal(await waitLines(harness, replaced, 126, 0), 126);

        // Our plug-ins, of four kinds, all come in and stay together.
        const hellos = [
            { app: 'ppro', host: 'uxp' },
            { app: 'ppro', host: 'cep' },
            { app: 'aeft', host: 'cep' },
            { product: 'zilk.watcher', app: 'ppro', host: 'uxp' },
        ];
        const ours = [];
        for (const hello of hellos) {
            const p = await plugin(port);
            ours.push(p);
            p.send({ type: 'hello', ...hello });
            const product = (hello.product ?? 'zilk.launcher').replace('.', '\\.');
            await harness.waitLog(
                new RegExp(`^bridge: ${hello.host} plugin for ${product} connected`),
                {
                    from,
                }
            );
        }
        for (const p of [...ours, ...same.slice(126)]) {
            p.send({ type: 'ping' });
            assert.equal(await p.next(), '{"type":"pong"}');
        }
        assert.equal(harness.logTexts().filter((t) => replaced.test(t)).length, 126);
        await Promise.all(ours.map((p) => p.close()));
    });

    test('a plug-in whose hello comes late keeps its place through a flood of newcomers', async () => {
        harness = await startHarness(home, [
            '--connections',
            '8',
            '--handshake-ms',
            '600000',
            '--hello-ms',
            '600000',
            '--hello-grace-ms',
            '600000',
        ]);
        const from = harness.logCount();
        // Past its handshake and still asking its host for the facts of its hello.
        const late = await plugin(port);
        // Connections that send nothing, half a request, or only a hello that is refused:
        // each pushes one out, never the plug-in.
        let refusals = from;
        for (let i = 0; i < 20; i++) {
            sockets.push(await connectRaw());
            const half = await connectRaw();
            half.write('GET /zilk HTTP/1.1\r\nHost: x\r\n');
            sockets.push(half);
            const refused = await openRaw(port);
            sockets.push(refused);
            sendText(refused, '{"type":"hello","product":"zilk.other"}');
            await harness.waitLog(/refused: product not turned on/, { from: refusals });
            refusals = harness.logCount();
        }
        // And connections that finish their handshake after it and then say no hello, as it
        // does: each pushes out one that came after the plug-in. Each one's ping is answered
        // before the next comes, so the bridge has seen it past its handshake.
        for (let i = 0; i < 20; i++) {
            const silent = await openRaw(port);
            sockets.push(silent);
            const pong = new Promise((resolve) => silent.once('data', resolve));
            sendText(silent, '{"type":"ping"}');
            await pong;
        }
        // 1 + 80 connections for 8 places.
        const pushedOut =
            /^bridge: (handshake refused: too many connections|conn \d+ closed: too many connections)$/;
        assert.equal(await waitLines(harness, pushedOut, 73, from), 73);

        late.send({ type: 'hello', host: 'uxp' });
        await harness.waitLog(/^bridge: uxp plugin for zilk\.launcher connected/, { from });
        late.send({ type: 'ping' });
        assert.equal(await late.next(), '{"type":"pong"}');
        await late.close();
    });

    test('a large message is handled aside, in its turn, while the other connections are served', async () => {
        harness = await startHarness(home, []);
        const from = harness.logCount();
        const busy = await plugin(port);
        busy.send({ type: 'hello', host: 'cep' });
        const other = await plugin(port);
        other.send({ type: 'hello', host: 'uxp' });
        await harness.waitLog(/^bridge: cep plugin for zilk\.launcher connected/, { from });
        await harness.waitLog(/^bridge: uxp plugin for zilk\.launcher connected/, { from });

        // A message far over what is handled as it comes, whose handling holds on until it is
        // released; then a ping on the same connection.
        busy.send(JSON.stringify({ type: 'hold', pad: 'x'.repeat(8 << 20) }));
        busy.send({ type: 'ping' });
        await harness.out.wait((line) => JSON.parse(line).event === 'holding');
        for (let i = 0; i < 3; i++) {
            other.send({ type: 'ping' });
            assert.equal(
                await other.next(10000).catch(() => 'no pong while the large message is handled'),
                '{"type":"pong"}'
            );
        }
        // The busy connection's ping waits behind its message.
        assert.equal(busy.pending(), 0);
        harness.child.stdin.write('{"release":true}\n');
        assert.equal(await busy.next(), '{"type":"held"}');
        assert.equal(await busy.next(), '{"type":"pong"}');
        await busy.close();
        await other.close();
    });

    test('large messages take turns: the pool stays free, plug-ins go first, none is lost', async () => {
        // No hello time runs out during the test.
        harness = await startHarness(home, ['--hello-ms', '600000']);
        const from = harness.logCount();
        const greet = async (hello) => {
            const at = harness.logCount();
            const p = await plugin(port);
            p.send({ type: 'hello', ...hello });
            await harness.waitLog(new RegExp(`^bridge: ${hello.host} plugin for zilk.launcher`), {
                from: at,
            });
            return p;
        };
        const busy = await greet({ host: 'cep' });
        const second = await greet({ host: 'uxp' });
        const third = await greet({ host: 'uxp' });
        const answerer = await greet({ app: 'aeft', host: 'cep' });
        const pad = 'x'.repeat(4 << 20);
        // The turn is taken, and held, by a message whose handling holds on.
        busy.send(JSON.stringify({ type: 'hold', pad }));
        await harness.out.wait((line) => JSON.parse(line).event === 'holding');
        // Then, each read whole before the next: one from a connection that never says hello,
        // another that holds on, and one that is only logged.
        const stranger = await openRaw(port);
        sockets.push(stranger);
        sendText(stranger, JSON.stringify({ type: 'log', msg: 'from the stranger', pad }));
        await allRead(stranger, "the stranger's message read whole");
        second.send(JSON.stringify({ type: 'hold', pad }));
        await allRead(second.ws._socket, "the second plug-in's message read whole");
        third.send(JSON.stringify({ type: 'log', msg: 'from the third', pad }));
        await allRead(third.ws._socket, "the third plug-in's message read whole");

        // An exec's answer is handed over on the pool: it comes, since the messages waiting for
        // their turn hold no thread of it.
        const exec = { tag: 1, exec: { app: 'aeft', timeout: 600000 } };
        harness.child.stdin.write(`${JSON.stringify(exec)}\n`);
        const request = JSON.parse(await answerer.next(10000, 'the exec request'));
        answerer.send({ type: 'result', id: request.id, ok: true });
        const answered = await harness.out.wait((line) => JSON.parse(line).event === 'exec');
        assert.equal(JSON.parse(answered).answer.ok, true);
        assert.equal(
            harness.out.lines.filter((line) => JSON.parse(line).event === 'holding').length,
            1
        );

        // Let go: every message is handled, one after another, the plug-ins' before the
        // stranger's though it came first.
        harness.child.stdin.write('{"release":true}\n');
        assert.equal(await busy.next(), '{"type":"held"}');
        assert.equal(await second.next(), '{"type":"held"}');
        await harness.waitLog(/^plugin\[\d+\]: from the stranger$/, { from });
        const logged = harness
            .logTexts()
            .slice(from)
            .filter((t) => /^plugin\[\d+\]: from the/.test(t))
            .map((t) => t.replace(/^plugin\[\d+\]: /, ''));
        assert.deepEqual(logged, ['from the third', 'from the stranger']);
        const pong = new Promise((resolve) => stranger.once('data', resolve));
        sendText(stranger, '{"type":"ping"}');
        await within(pong, "the stranger's pong");
        await Promise.all([busy, second, third, answerer].map((p) => p.close()));
    });

    test('a quit amid large messages waiting for their turn ends cleanly', async () => {
        harness = await startHarness(home, ['--hello-ms', '600000']);
        const busy = await plugin(port);
        sockets.push(busy.ws);
        busy.send({ type: 'hello', host: 'cep' });
        busy.send(JSON.stringify({ type: 'hold', pad: 'x'.repeat(4 << 20) }));
        await harness.out.wait((line) => JSON.parse(line).event === 'holding');
        // Connections that never say hello, each with a message waiting and more coming.
        const payload = Buffer.from(JSON.stringify({ type: 'log', pad: 'x'.repeat(4 << 20) }));
        const message = Buffer.concat([frameHead(payload.length), payload]);
        for (let i = 0; i < 4; i++) {
            const socket = await openRaw(port);
            sockets.push(socket);
            socket.on('error', () => {});
            socket.write(message);
            await allRead(socket, 'a message read whole');
            socket.write(message);
        }
        // The harness ends as the agent does: what holds on lets go, then the runtime stops.
        harness.child.stdin.end();
        assert.deepEqual(await waitExit(harness), { code: 0, signal: null });
        harness = undefined;
    });

    test('a connection that says no hello in time is closed', async () => {
        harness = await startHarness(home, ['--hello-ms', '300']);
        const from = harness.logCount();
        const greeted = await plugin(port);
        greeted.send({ type: 'hello', host: 'uxp' });
        await harness.waitLog(/^bridge: uxp plugin for zilk.launcher connected/, { from });
        // Opened after the plug-in: had the plug-in's time not been called off by its hello, it
        // would have run out first.
        const silent = await openRaw(port);
        sockets.push(silent);
        await harness.waitLog(/^bridge: conn \d+ closed: no hello within 0\.3 s$/, { from });
        await closed(silent);
        greeted.send({ type: 'ping' });
        assert.equal(await greeted.next(), '{"type":"pong"}');
        assert.equal(
            harness
                .logTexts()
                .slice(from)
                .filter((t) => t.includes('closed:')).length,
            1
        );
        await greeted.close();
    });

    test('a message that does not finish in time ends its connection', async () => {
        harness = await startHarness(home, ['--message-ms', '400']);
        const from = harness.logCount();
        const socket = await openRaw(port);
        sockets.push(socket);
        socket.write(Buffer.concat([frameHead(100000), Buffer.from('{"type":"log","msg":"')]));
        await harness.waitLog(/^bridge: conn \d+ closed: message not finished within 0\.4 s$/, {
            from,
        });
        await closed(socket);

        // A message that arrives in parts within the bound is read as one.
        const plain = await openRaw(port);
        sockets.push(plain);
        const msg = Buffer.from('{"type":"log","msg":"in two parts"}');
        plain.write(Buffer.concat([frameHead(msg.length), msg.subarray(0, 10)]));
        plain.write(msg.subarray(10));
        await harness.waitLog(/^plugin\[\d+\]: in two parts$/, { from });
        await stillServes();
        assert.equal(
            harness
                .logTexts()
                .slice(from)
                .filter((t) => t.includes('closed:')).length,
            1
        );
    });

    test('unfinished messages that together hold too much lose the largest', async () => {
        harness = await startHarness(home, ['--unfinished-bytes', String(6 << 20)]);
        const from = harness.logCount();
        const big = await openRaw(port);
        const small = await openRaw(port);
        sockets.push(big, small);
        small.write(Buffer.concat([frameHead(16 << 20), Buffer.alloc(512 << 10, 0x61)]));
        big.write(Buffer.concat([frameHead(16 << 20), Buffer.alloc(8 << 20, 0x61)]));
        const line = await harness.waitLog(
            /^bridge: conn \d+ closed: unfinished messages over 6 MiB in all$/,
            { from }
        );
        await closed(big);
        assert.equal(small.destroyed, false);
        assert.equal(
            harness
                .logTexts()
                .slice(from)
                .filter((t) => t.includes('closed:')).length,
            1,
            line
        );
        await stillServes();
    });

    test('a plug-in that takes nothing it is sent is closed once that passes the bound', async () => {
        harness = await startHarness(home, ['--unread-bytes', String(1 << 20)]);
        const from = harness.logCount();
        const steady = await plugin(port);
        steady.send({ type: 'hello', host: 'cep' });
        await harness.waitLog(/^bridge: cep plugin for zilk.launcher connected/, { from });

        // Says hello as a plug-in does, then pings as fast as the bridge reads and never reads
        // a byte of what comes back.
        const deaf = await openRaw(port);
        sockets.push(deaf);
        deaf.pause();
        deaf.on('error', () => {});
        const text = (value) => {
            const payload = Buffer.from(JSON.stringify(value));
            return Buffer.concat([frameHead(payload.length), payload]);
        };
        deaf.write(text(uxpHello));
        const hello = await harness.waitLog(/^bridge: uxp plugin for zilk.launcher connected/, {
            from,
        });
        const conn = /\(conn (\d+),/.exec(hello)[1];
        const pings = Buffer.concat(new Array(1000).fill(text({ type: 'ping' })));
        const cut = harness.waitLog(`bridge: conn ${conn} closed: unread frames over 1 MiB`, {
            from,
            timeout: 120000,
        });
        let cutOff = false;
        cut.then(
            () => (cutOff = true),
            () => (cutOff = true)
        );
        while (!cutOff && !deaf.destroyed) {
            if (!deaf.write(pings)) {
                await new Promise((resolve) => {
                    deaf.once('drain', resolve);
                    deaf.once('close', resolve);
                    cut.finally(resolve);
                });
            }
        }
        await cut;
        await harness.waitLog(
            new RegExp(`^bridge: uxp plugin for zilk\\.launcher disconnected \\(conn ${conn},`),
            { from }
        );
        steady.send({ type: 'ping' });
        assert.equal(await steady.next(), '{"type":"pong"}');
        assert.equal(
            harness
                .logTexts()
                .slice(from)
                .filter((t) => t.includes('closed:')).length,
            1
        );
        await steady.close();
    });
});
