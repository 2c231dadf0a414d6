// The Watcher under a flood of large project messages from a local peer that says it is the
// plug-in: what waits for the Watcher stays bounded, another project's clip is still offered
// exactly once, and a quit amid the flood ends the agent at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from '../support/test.mjs';
import { makeHome, nativeBin, plugin, run, waitExit } from '../support/bridge.mjs';
import { hello as launcherHello } from '../support/stand_in.mjs';
import { until } from '../support/wait.mjs';

const hello = { ...launcherHello, product: 'zilk.watcher' };
const movie = () =>
    Buffer.concat([Buffer.from([0, 0, 0, 0x14]), Buffer.from('ftypqt  '), Buffer.alloc(64, 'x')]);

const cleanUps = [];
after(() => cleanUps.forEach((c) => c()));

async function startAgent() {
    const home = await makeHome();
    cleanUps.push(() => home.remove());
    fs.mkdirSync(home.dataFolder, { recursive: true });
    fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
    // The sanitizer holds freed memory back for a while (256 MiB by default): without that the
    // agent's resident memory is what it holds.
    const env = { ...home.env, ASAN_OPTIONS: `${home.env.ASAN_OPTIONS}:quarantine_size_mb=0` };
    const agent = run(path.join(nativeBin, 'zilk'), ['--stay'], env);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    agent.home = home;
    return agent;
}

// A plug-in after its hello; `of(type, test)` waits for the next such message.
async function connect(agent) {
    const from = agent.logCount();
    const p = await plugin(agent.home.ports.bridge);
    p.send(hello);
    await agent.waitLog(/^bridge: \S+ plugin for zilk\.watcher connected/, { from });
    p.seen = [];
    p.of = async (type, test = () => true, timeout = 120000) => {
        for (;;) {
            const message = JSON.parse(await p.next(timeout, `a ${type} message`));
            p.seen.push(message);
            if (message.type === type && test(message)) return message;
        }
    };
    return p;
}

// The agent's resident memory and its peak, in MiB.
function memory(pid) {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(text)[1]) / 1024;
    return { rss: field('VmRSS'), peak: field('VmHWM') };
}

// Until the socket has handed everything sent to the system.
const sent = (p) =>
    until(
        () => p.ws.bufferedAmount === 0,
        () => `the flood still has ${p.ws.bufferedAmount} bytes to send`,
        300000
    );

describe('the Watcher under a flood of project messages', { concurrency: false }, () => {
    test('a flood is bounded, another project is offered its clip once, and a quit amid it ends the agent', async () => {
        const agent = await startAgent();
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-flood-'));
        cleanUps.push(() => fs.rmSync(dir, { recursive: true, force: true }));
        const footage = path.join(dir, 'footage');
        fs.mkdirSync(footage);
        const projectPath = path.join(dir, 'Film.prproj');
        try {
            const real = await connect(agent);
            real.send({
                type: 'watchProject',
                project: { guid: 'real', name: 'Real', path: projectPath },
                folders: [
                    {
                        id: 'f1',
                        path: footage,
                        settleSeconds: 0,
                        onlyNewSince: Math.floor(Date.now() / 1000),
                    },
                ],
            });
            await real.of('folderState', (m) => m.state === 'watching');
            const before = memory(agent.child.pid);

            // Messages of 1,000 folders each (none of them there), mostly one project sent
            // again and again, some projects of their own. What the agent keeps of them (the
            // commands waiting, the projects it keeps) is bounded; on an agent without the
            // bound this flood grows it by over 200 MiB.
            const hostile = await connect(agent);
            const message = (guid, n) =>
                JSON.stringify({
                    type: 'watchProject',
                    project: { guid, name: 'Flood', path: projectPath },
                    folders: Array.from({ length: 1000 }, (_, i) => ({
                        id: `f${i}`,
                        path: path.join(dir, 'not there', `${n}`, `${i}`),
                    })),
                });
            const flood = (from, count) => {
                for (let n = from; n < from + count; n++) {
                    hostile.send(message(n % 4 === 0 ? `own ${n}` : 'flood', n));
                }
            };
            flood(0, 400);
            fs.writeFileSync(path.join(footage, 'a.mov'), movie());
            await sent(hostile);
            const offered = await real.of('import', (m) => !m.catchUp);
            assert.deepEqual(
                offered.files.map((f) => f.rel),
                ['a.mov']
            );
            const grown = memory(agent.child.pid).peak - before.rss;
            assert.ok(grown < 120, `the agent grew by ${grown.toFixed(0)} MiB under the flood`);

            // Nothing more for the real project: a round trip, the clip offered once.
            real.send({ type: 'getMachine' });
            await real.of('machine');
            assert.equal(
                real.seen.filter((m) => m.type === 'import' && !m.catchUp).length,
                1,
                'the clip is offered once'
            );

            // A quit amid the flood ends the agent promptly.
            flood(400, 200);
            await sent(hostile);
            const quit = run(path.join(nativeBin, 'zilk'), ['zilk://quit'], agent.home.env);
            assert.equal((await waitExit(quit, 30000)).code, 0);
            assert.deepEqual(await waitExit(agent, 30000), { code: 0, signal: null });
        } finally {
            await agent.stop();
        }
    });
});
