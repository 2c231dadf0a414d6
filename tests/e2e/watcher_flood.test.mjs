// The Watcher under a flood of large project messages from a local peer that says it is the
// plug-in: what waits for the Watcher stays bounded, another project's clip is still offered
// exactly once, and a quit amid the flood ends the agent at once. The same under a peer that
// gives a watched folder other settings with every message, so that the folder's records pile
// up and each of its folders is made again from them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { until } from '../support/wait.mjs';
import {
    connect,
    folderConfig,
    movie,
    quit,
    quitAmid,
    records,
    rels,
    startAgent,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

// Waits on the plug-ins give up after two minutes: the flood takes the agent a while.
const waitMs = 120000;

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
        // The sanitizer holds freed memory back for a while (256 MiB by default): without that
        // the agent's resident memory is what it holds.
        const agent = await startAgent(undefined, {
            env: (env) => ({ ASAN_OPTIONS: `${env.ASAN_OPTIONS}:quarantine_size_mb=0` }),
        });
        const { dir, folder: footage } = tempFolder();
        const projectPath = path.join(dir, 'Film.prproj');
        try {
            const real = await connect(agent, { timeout: waitMs });
            real.send(
                watchMessage({
                    guid: 'real',
                    name: 'Real',
                    projectPath,
                    folders: [
                        folderConfig('f1', footage, {
                            settleSeconds: 0,
                            onlyNewSince: Math.floor(Date.now() / 1000),
                        }),
                    ],
                })
            );
            await real.until('folderState', (m) => m.state === 'watching');
            const before = memory(agent.child.pid);

            // Messages of 1,000 folders each (none of them there), mostly one project sent
            // again and again, some projects of their own. What the agent keeps of them (the
            // commands waiting, the projects it keeps) is bounded; on an agent without the
            // bound this flood grows it by over 200 MiB.
            const hostile = await connect(agent, { timeout: waitMs });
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
            const offered = await real.until('import', (m) => !m.catchUp);
            assert.deepEqual(rels(offered), ['a.mov']);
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
            await quit(agent, { quitMs: 30000 });
        } finally {
            await agent.stop();
        }
    });

    test("a peer that gives a folder other settings again and again holds up no one else's clip, and a quit amid it ends the agent", async () => {
        const agent = await startAgent();
        const { dir, folder: footage } = tempFolder();
        try {
            for (const n of [1, 2, 3])
                fs.writeFileSync(path.join(footage, `old${n}.mov`), movie(n));
            const real = await connect(agent, { timeout: waitMs });
            real.send(
                watchMessage({
                    guid: 'real',
                    name: 'Real',
                    projectPath: path.join(dir, 'Real.prproj'),
                    folders: [
                        folderConfig('f1', footage, {
                            settleSeconds: 0,
                            onlyNewSince: Math.floor(Date.now() / 1000),
                        }),
                    ],
                })
            );
            await real.until('folderState', (m) => m.state === 'watching');

            // Four folders of the footage, each message with extensions of its own: each pass
            // saves a record for each, every one of a view of its own.
            const hostile = await connect(agent, { timeout: waitMs });
            let n = 0;
            const change = () => {
                n++;
                hostile.send(
                    watchMessage({
                        guid: 'flood',
                        name: 'Flood',
                        projectPath: path.join(dir, 'Flood.prproj'),
                        folders: [0, 1, 2, 3].map((i) =>
                            folderConfig(`f${i}`, footage, {
                                settleSeconds: n % 5,
                                extensions: ['mov', `x${n}_${i}`],
                            })
                        ),
                    })
                );
            };
            await until(
                () => {
                    change();
                    return records(agent).length >= 60;
                },
                () => `60 records of the folder; ${records(agent).length} after ${n} messages`,
                waitMs
            );

            // The other project's clip arrives amid the flood: offered once, the old clips never.
            let going = true;
            const flooding = (async () => {
                while (going) {
                    change();
                    await hostile.roundTrip();
                }
            })();
            try {
                fs.writeFileSync(path.join(footage, 'a.mov'), movie(40));
                const offered = await real.until('import', (m) => !m.catchUp);
                assert.deepEqual(rels(offered), ['a.mov']);
                await real.roundTrip();
            } finally {
                going = false;
                await flooding;
            }
            assert.deepEqual(
                real.seen.filter((m) => m.type === 'import').flatMap(rels),
                ['a.mov'],
                'the real project is offered its clip once, and no old clip'
            );

            await quitAmid(agent, 1, change);
        } finally {
            await agent.stop();
        }
    });
});
