// Two projects watch the same three folders with `onlyNewSince` and other settle times (1 s and
// 5 s), one of them by the same paths or through links. Clips arrive at the messages, at each
// catch-up and every 0.4 s for 3 s; 6.5 s after the messages the agent ends (a clean quit or
// a kill), a clip is copied into each folder while it is down, and it starts again, the projects
// sending their messages again in the other order. The slower folder's record, saved last, lacks
// the clips it was still settling: that tells nothing of the quicker folder's. Each clip reaches
// each project, and none is offered live twice to either.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { describe, test } from '../support/test.mjs';
import {
    connect,
    folderConfig,
    movie,
    startAgent,
    tempDir,
    watchMessage,
} from '../support/watcher.mjs';
import { until } from '../support/wait.mjs';

const folderCount = 3;

// Each case ends the agent one way, gives the quicker settle time to one project, and has the
// second project reach the folders by their paths or through links.
const cases = [
    { end: 'SIGTERM', quick: 'g1', link: false },
    { end: 'SIGKILL', quick: 'g2', link: false },
    { end: 'SIGTERM', quick: 'g2', link: true },
    { end: 'SIGKILL', quick: 'g1', link: true },
];

// Every import message a plug-in took, as [folderId, rel, live].
function offers(p) {
    const out = [];
    for (const m of p.seen)
        if (m.type === 'import') for (const f of m.files) out.push([m.folderId, f.rel, !m.catchUp]);
    return out;
}

// Takes what has come to the plug-ins, copying a clip into each folder at each catch-up.
async function takeCome(plugins, copy) {
    for (const p of plugins)
        while (p.pending() > 0) {
            const m = await p.take();
            if (m.type === 'import' && m.catchUp) copy();
        }
}

describe('one folder watched by two projects with other settle times', () => {
    for (const c of cases)
        test(`ended by ${c.end}, ${c.quick === 'g1' ? 'the first' : 'the second'} project the quicker, ${c.link ? 'the second through links' : 'both by the same paths'}: every clip once to each`, async () => {
            const dir = tempDir();
            const folders = Array.from({ length: folderCount }, (_, i) =>
                path.join(dir, `card${i}`)
            );
            const reached = folders.map((folder, i) => {
                fs.mkdirSync(folder);
                fs.writeFileSync(path.join(folder, 'old.mov'), movie(40 + i));
                if (!c.link) return folder;
                const link = path.join(dir, `link${i}`);
                fs.symlinkSync(folder, link);
                return link;
            });
            const since = Math.floor(Date.now() / 1000);
            const project = (guid) =>
                watchMessage({
                    guid,
                    name: guid === 'g1' ? 'Film' : 'Trailer',
                    projectPath: path.join(dir, `${guid}.prproj`),
                    folders: (guid === 'g1' ? folders : reached).map((folder, i) =>
                        folderConfig(`f${i}`, folder, {
                            onlyNewSince: since,
                            settleSeconds: guid === c.quick ? 1 : 5,
                        })
                    ),
                });
            const clips = [];
            const copy = () => {
                const rel = `clip${String(clips.length).padStart(2, '0')}.mov`;
                folders.forEach((folder, i) =>
                    fs.writeFileSync(path.join(folder, rel), movie(100 + 10 * clips.length + i))
                );
                clips.push(rel);
            };
            const plugins = [];

            const first = await startAgent();
            try {
                const [p1, p2] = [await connect(first), await connect(first)];
                plugins.push(p1, p2);
                p1.send(project('g1'));
                p2.send(project('g2'));
                copy();
                // A pace, not a wait for anything. The copies end at 3 s: the slower folder's
                // last record, saved after the quicker one's, lacks the clips it still settles.
                for (let at = 0; at < 6500; at += 100) {
                    if (at > 0 && at <= 3000 && at % 400 === 0) copy();
                    await takeCome(plugins, copy);
                    await pause(100);
                }
                first.child.kill(c.end);
                const ended = await first.exited;
                if (c.end === 'SIGTERM') assert.deepEqual(ended, { code: 0, signal: null });
                for (const p of plugins) {
                    await p.closed;
                    while (p.pending() > 0) await p.take();
                }
            } finally {
                await first.stop();
            }
            copy(); // while the agent is down

            const again = await startAgent(first.home);
            try {
                const [p2, p1] = [await connect(again), await connect(again)];
                plugins.push(p1, p2);
                p2.send(project('g2'));
                p1.send(project('g1'));
                // Each folder of each project settles every clip there: its last state tells none
                // settling once its catch-up came, and no clip comes after the copies ended.
                for (const [i, p] of [p1, p2].entries()) {
                    const caughtUp = new Set();
                    const calm = new Set();
                    await until(
                        async () => {
                            while (p.pending() > 0) {
                                const m = await p.take();
                                if (m.type === 'import' && m.catchUp) caughtUp.add(m.folderId);
                                if (m.type === 'folderState' && caughtUp.has(m.folderId))
                                    if (m.settling === 0) calm.add(m.folderId);
                                    else calm.delete(m.folderId);
                            }
                            return calm.size === folderCount;
                        },
                        () =>
                            `project ${i + 1}'s folders caught up (${[...caughtUp]}) with nothing settling (${[...calm]})`,
                        60000
                    );
                    await p.roundTrip();
                }
            } finally {
                await again.stop();
            }

            for (const [i, guid] of ['g1', 'g2'].entries()) {
                const mine = [plugins[i], plugins[i + 2]].flatMap(offers);
                for (let f = 0; f < folderCount; ++f)
                    for (const rel of clips) {
                        const of = mine.filter(([id, r]) => id === `f${f}` && r === rel);
                        const live = of.filter(([, , isLive]) => isLive).length;
                        // The clip copied with the messages may be there when a project first
                        // meets the folders, and so be old to it.
                        if (rel !== clips[0])
                            assert.ok(of.length >= 1, `${guid} never had f${f}/${rel}`);
                        assert.ok(live <= 1, `${guid} was offered f${f}/${rel} live ${live} times`);
                    }
                assert.ok(
                    !mine.some(([, rel]) => rel === 'old.mov'),
                    `${guid} was offered a clip that was there before it met the folders`
                );
            }
        });
});
