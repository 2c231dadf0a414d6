// A hostile local peer floods the bridge with Launcher hellos, each naming 20 template folders
// and each naming them anew, so that each asks for a template scan and a preset index run. The
// agent keeps a thread per kind of that work, answers its plug-ins meanwhile, scans what the
// last hello names, and a quit amid such a flood ends it cleanly.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { hello, makeHome, plugin, waitExit } from '../support/bridge.mjs';
import { startStandIn } from '../support/stand_in.mjs';
import { until } from '../support/wait.mjs';

const threadsOf = (pid) =>
    Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// Samples the agent's threads every millisecond until stopped; `most()` answers the most seen
// so far.
function sampleThreads(pid) {
    let most = threadsOf(pid);
    const timer = setInterval(() => {
        try {
            most = Math.max(most, threadsOf(pid));
        } catch {
            // the agent has ended
        }
    }, 1);
    return { most: () => most, stop: () => clearInterval(timer) };
}

describe('a flood of Launcher hellos', () => {
    let r, folders, large;
    before(async () => {
        const home = await makeHome();
        // Twenty folders of a hundred files each: every scan lists them all, so scans last.
        folders = Array.from({ length: 20 }, (_, i) => path.join(home.dir, 'Templates', `f${i}`));
        for (const folder of folders) {
            fs.mkdirSync(folder, { recursive: true });
            for (let i = 0; i < 100; i++) fs.writeFileSync(path.join(folder, `n${i}.txt`), '');
        }
        // A tree whose scan takes long: twenty thousand files and two templates.
        large = path.join(home.dir, 'Large');
        for (let f = 0; f < 20; f++) {
            const folder = path.join(large, `f${f}`);
            fs.mkdirSync(folder, { recursive: true });
            for (let i = 0; i < 1000; i++) fs.writeFileSync(path.join(folder, `n${i}.txt`), '');
        }
        fs.writeFileSync(path.join(large, 'Large Title.mogrt'), 'x');
        fs.writeFileSync(path.join(large, 'f0', 'Large Lower Third.mogrt'), 'x');
        fs.mkdirSync(path.join(home.dir, 'Documents'));
        r = await startStandIn({
            home,
            files: { 'products.json': '["zilk.launcher"]' },
            env: { ZILK_STAND_IN_DOCUMENTS: path.join(home.dir, 'Documents') },
            bridge: true,
        });
        await r.agent.waitLog('mogrt: 0 templates in 1 folders');
    });
    after(async () => {
        await r?.stop();
    });

    // Ten connections say twenty hellos each, their folders in one order and then in the
    // other. The bridge keeps four connections per plug-in identity (host application and
    // plug-in kind): the connections take six, at most two to each, so that none is pushed out.
    async function flood() {
        const peers = [];
        for (let c = 0; c < 10; c++) peers.push(await plugin(r.home.ports.bridge));
        for (let n = 0; n < 20; n++) {
            for (const [c, peer] of peers.entries()) {
                peer.send({
                    ...hello,
                    app: ['ppro', 'aeft'][c % 2],
                    host: ['uxp', 'cep', `peer${c}`][Math.floor(c / 2) % 3],
                    hostVersion: `${n}.0`,
                    mogrtPaths: n % 2 ? [...folders].reverse() : folders,
                });
            }
        }
        return peers;
    }

    test('threads stay bounded, plug-ins are answered and the last hello is scanned', async () => {
        const pid = r.agent.child.pid;
        const threadsBefore = threadsOf(pid);
        const sampled = sampleThreads(pid);
        const bounded = () => {
            const most = sampled.most();
            assert.ok(most <= threadsBefore + 4, `${most} threads, ${threadsBefore} before`);
        };
        const steady = await plugin(r.home.ports.bridge);
        const peers = await flood();
        try {
            // The bridge answers a plug-in while the scans go on.
            steady.send({ type: 'ping' });
            assert.equal(await steady.next(30000, 'a pong'), '{"type":"pong"}');

            // Every hello is handled (each is answered with a request for the index) before the
            // last one, which names a folder of its own: its template is offered in the end.
            for (const peer of peers) {
                for (let n = 0; n < 20; n++) {
                    const asked = JSON.parse(await peer.next(30000, 'a request for the index'));
                    assert.equal(asked.type, 'getIndex');
                }
            }
            bounded();
            const last = path.join(r.home.dir, 'Last');
            fs.mkdirSync(last);
            fs.writeFileSync(path.join(last, 'Final Title.mogrt'), 'x');
            steady.send({ ...hello, mogrtPaths: [last] });
            await until(async () => {
                const index = await r.channel.value('bar', 'get_index');
                return index.items.some((item) => item.name === 'Final Title');
            }, "the last hello's template in the catalogue");
            bounded();
        } finally {
            sampled.stop();
            for (const peer of [steady, ...peers]) await peer.close();
        }
    });

    test('a quit amid a flood waits for the scan under way and ends cleanly', async () => {
        // The scan of the large tree is under way once its hello is answered; the flood's wait
        // behind it.
        const from = r.agent.logCount();
        const first = await plugin(r.home.ports.bridge);
        first.send({ ...hello, mogrtPaths: [large] });
        assert.equal(
            JSON.parse(await first.next(30000, 'a request for the index')).type,
            'getIndex'
        );
        const peers = await flood();
        const quitter = await plugin(r.home.ports.bridge);
        quitter.send({ type: 'link', url: 'zilk://quit' });
        assert.deepEqual(await waitExit(r.agent), { code: 0, signal: null });
        // A fault's report at the end may still be on its way: the log is read to its end.
        const stderr = r.agent.child.stderr;
        if (!stderr.closed) await once(stderr, 'close');
        const log = r.agent.logTexts().slice(from);
        assert.deepEqual(
            log.filter((l) => /Sanitizer|runtime error|terminate called/.test(l)),
            []
        );
        // The agent ended once the scan had, not amid it.
        assert.ok(log.includes('mogrt: 2 templates in 2 folders'), log.slice(-20).join('\n'));
        for (const peer of [first, quitter, ...peers]) peer.ws.terminate();
    });
});
