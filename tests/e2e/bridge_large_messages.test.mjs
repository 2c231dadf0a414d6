// Large messages at the bridge as hostile peers send them: a quit while one is parsed, and
// connections whose hellos were accepted holding far more than a plug-in's ordinary message when
// the bound on what unfinished messages hold is passed. Bounds are shortened through the
// harness's options. Run serially: each test starts a harness of its own.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, before, describe, test } from '../support/test.mjs';
import {
    allRead,
    frameHead,
    makeHome,
    nativeBin,
    openRaw,
    plugin,
    run,
    waitExit,
} from '../support/bridge.mjs';
import { within } from '../support/wait.mjs';

async function startHarness(home, options) {
    const harness = run(
        path.join(nativeBin, 'bridge_harness'),
        ['--product', 'zilk.launcher', ...options],
        home.env
    );
    await harness.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    return harness;
}

const connOf = (line) => Number(/\(conn (\d+),/.exec(line)[1]);

describe('bridge: large messages', () => {
    let home;
    let harness;
    const sockets = [];
    before(async () => {
        home = await makeHome();
    });
    afterEach(async () => {
        sockets.splice(0).forEach((s) => (s.terminate ? s.terminate() : s.destroy()));
        await harness?.stop();
        harness = undefined;
    });
    after(() => home.remove());

    test('a quit while a large message is parsed gives the parse up and ends at once', async () => {
        harness = await startHarness(home, []);
        const from = harness.logCount();
        // An array of zeros just under the largest message: seconds of parsing on an optimised
        // build, minutes under the sanitizers.
        const count = (63 << 20) / 2;
        const zeros = Buffer.alloc(2 * count + 1, ',0');
        zeros[0] = 0x5b; // [
        zeros[zeros.length - 1] = 0x5d; // ]
        const socket = await openRaw(home.ports.bridge);
        sockets.push(socket);
        socket.on('error', () => {});
        socket.write(Buffer.concat([frameHead(zeros.length), zeros]));
        const parsing = await harness.waitLog(
            /^bridge: parsing a message of 63\.0 MiB from conn \d+$/,
            { from, timeout: 120000 }
        );
        const conn = /conn (\d+)$/.exec(parsing)[1];

        // The harness ends as the agent does: the runtime stops, and waits for its pool.
        harness.child.stdin.end();
        assert.deepEqual(await waitExit(harness, 120000), { code: 0, signal: null });
        const texts = harness.logTexts().slice(from);
        assert.ok(
            texts.includes(`bridge: message from conn ${conn} not handled: the agent is ending`),
            texts.join('\n')
        );
        assert.equal(texts.filter((t) => t.includes(`from ${conn}`)).length, 0, texts.join('\n'));
        harness = undefined;
    });

    test('over the bound the largest holding goes, never a plug-in ordinary message', async () => {
        // Sizes stay within one read each (1 MiB), so that what each message holds is its size.
        const KiB = 1024;
        harness = await startHarness(home, [
            '--hello-ms',
            '600000',
            '--unfinished-bytes',
            String(3150 * KiB),
        ]);
        const port = home.ports.bridge;
        const from = harness.logCount();
        const greet = async (hello) => {
            const at = harness.logCount();
            const p = await plugin(port);
            sockets.push(p.ws);
            p.send({ type: 'hello', ...hello });
            const line = await harness.waitLog(
                new RegExp(`^bridge: ${hello.host} plugin for zilk\\.launcher connected`),
                { from: at }
            );
            return { ...p, conn: connOf(line) };
        };
        // The turn is taken, and held, by a plug-in's message whose handling holds on.
        const busy = await greet({ app: 'ppro', host: 'cep' });
        busy.send(JSON.stringify({ type: 'hold', pad: 'x'.repeat(600 * KiB) }));
        await harness.out.wait((line) => JSON.parse(line).event === 'holding');
        // Peers whose hellos are accepted, each with a large message that waits whole for its
        // turn: 3,000 KiB in all with the one handled, within the bound.
        const peers = [];
        for (const [name, size] of [
            ['largest', 1000],
            ['second', 700],
            ['third', 700],
        ]) {
            const peer = await greet({ app: 'ppro', host: `flood-${name}` });
            peer.send(
                JSON.stringify({
                    type: 'log',
                    msg: `from the ${name}`,
                    pad: 'x'.repeat(size * KiB),
                })
            );
            await allRead(peer.ws._socket, `the ${name} peer's message read whole`);
            peers.push(peer);
        }
        // The plug-in's ordinary message takes all of them past the bound.
        const ours = await greet({ app: 'ppro', host: 'uxp' });
        ours.send(JSON.stringify({ type: 'index', items: [], pad: 'x'.repeat(300 * KiB) }));
        const cut = await harness.waitLog(
            /^bridge: conn \d+ closed: unfinished messages over 3 MiB in all$/,
            { from }
        );
        assert.equal(
            cut.replace(/^\d+ /, ''),
            `bridge: conn ${peers[0].conn} closed: unfinished messages over 3 MiB in all`
        );
        assert.equal(await within(peers[0].closed, 'the largest peer closed'), 1006);

        // Let go: the messages are handled in the order they came, but for the closed one's.
        harness.child.stdin.write('{"release":true}\n');
        assert.equal(await busy.next(), '{"type":"held"}');
        const handled = JSON.parse(
            await harness.out.wait((line) => {
                const event = JSON.parse(line);
                return event.event === 'message' && event.message.type === 'index';
            })
        );
        assert.equal(handled.conn, ours.conn);
        assert.equal(handled.handled, true);
        const logged = harness
            .logTexts()
            .slice(from)
            .filter((t) => /^plugin\[\d+\]: from the/.test(t));
        assert.deepEqual(logged, [
            `plugin[${peers[1].conn}]: from the second`,
            `plugin[${peers[2].conn}]: from the third`,
        ]);
        assert.equal(
            harness
                .logTexts()
                .slice(from)
                .filter((t) => t.includes('closed:')).length,
            1
        );
        ours.send({ type: 'ping' });
        assert.equal(await ours.next(), '{"type":"pong"}');
    });
});
