// A full disk refuses the records of watched folders. What the plug-in hears never says more than
// the disk holds: a folder's offers and catch-ups wait for its record, which is tried again once
// there may be room, and a record is taken away only for a newer one that is on disk. So a kill
// while the disk is full, or right after there is room again, loses no clip: each is offered at
// the next start, and none is offered live twice. The agent runs as `zilk_held_disk_agent`, whose
// flushes fail at the test's word as on a full disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from '../support/test.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';
import {
    connect,
    folderConfig,
    heldDiskAgent,
    movie,
    offered,
    startAgent,
    startHeldDiskAgent,
    tellDisk,
    tempDir,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

const skip = missing(!fs.existsSync(heldDiskAgent) && `${heldDiskAgent} is not built`);

// How often each clip was offered live (not in a catch-up) in these messages, by folder.
function liveOffers(...plugins) {
    const counts = {};
    for (const p of plugins)
        for (const m of p.seen)
            if (m.type === 'import' && !m.catchUp)
                for (const f of m.files) {
                    const key = `${m.folderId}/${f.rel}`;
                    counts[key] = (counts[key] ?? 0) + 1;
                }
    return counts;
}

// Everything that reached the plug-in before its agent was killed.
async function drain(p) {
    await p.closed;
    while (p.pending() > 0) await p.take();
}

// Waits for `count` of the agent's lines saying that a folder's offers wait for its refused
// record.
const refusedRecords = (agent, count, what) =>
    until(
        () =>
            agent.logTexts().filter((l) => / wait for its record, which the disk/.test(l)).length >=
            count,
        `${count} record(s) refused ${what}, in the agent's log`,
        60000
    );

test(
    'a full disk amid changes of settings, then a kill: every clip is offered once, at the next start',
    { skip },
    async () => {
        const { dir, folder } = tempFolder();
        const onlyNewSince = Math.floor(Date.now() / 1000);
        const project = (settleSeconds) =>
            watchMessage({
                projectPath: path.join(dir, 'Film.prproj'),
                folders: [folderConfig('f1', folder, { onlyNewSince, settleSeconds })],
            });

        const first = await startHeldDiskAgent();
        let before;
        try {
            const p = await connect(first);
            before = p;
            p.send(project(1));
            assert.deepEqual((await p.of('import')).files, [], 'the first meeting offers nothing');
            fs.writeFileSync(path.join(folder, 'before.mov'), movie(40));
            await p.until('import', (m) => m.files.some((f) => f.rel === 'before.mov'));

            await tellDisk(first, 'fill', 'disk: full');
            const clips = Array.from({ length: 80 }, (_, i) => `full${i}.mov`);
            clips.forEach((name, i) => fs.writeFileSync(path.join(folder, name), movie(100 + i)));
            await refusedRecords(first, 1, 'once the clips settled');
            // Each new setting is a record of its own, refused in its turn: its catch-up waits.
            for (const [i, settle] of [2, 3].entries()) {
                p.send(project(settle));
                await refusedRecords(first, 2 + i, `at settle ${settle}`);
            }
            first.child.kill('SIGKILL');
            await first.exited;
            await drain(p);
            const heard = p.seen.filter((m) => m.type === 'import' && m.files.length > 0);
            assert.deepEqual(
                heard.flatMap((m) => m.files.map((f) => f.rel)),
                ['before.mov'],
                'a clip was offered while the record that holds it was refused'
            );
        } finally {
            await first.stop();
        }
        fs.writeFileSync(path.join(folder, 'late.mov'), movie(300));
        const again = await startAgent(first.home);
        try {
            const p = await connect(again);
            p.send(project(3));
            const expected = ['late.mov', ...Array.from({ length: 80 }, (_, i) => `full${i}.mov`)];
            while (expected.some((rel) => !offered(p)[rel])) {
                await p.of('import', 60000, 'an offer of each clip the full disk held up');
            }
            await p.roundTrip();
            const live = liveOffers(before, p);
            for (const rel of expected) assert.equal(live[`f1/${rel}`], 1, rel);
            assert.equal(live['f1/before.mov'], 1, 'a clip on disk before it filled, once');
        } finally {
            await again.stop();
        }
    }
);

// A first meeting of five folders with `onlyNewSince` on a full disk: no catch-up goes out while
// the baselines are refused, so the plug-in never hears a folder is caught up before its baseline
// is on disk. With room again before the kill, the catch-ups come, a clip is copied into each
// folder as its catch-up comes and the agent is killed right after the last; with room only after
// it, no folder was caught up. Either way each clip copied in after its folder's catch-up, or
// while the agent was down after one, is offered once at the next start.
for (const roomBeforeKill of [true, false]) {
    test(
        `a first meeting on a full disk, then a kill with room back ${roomBeforeKill ? 'before' : 'after'} it: no clip is lost`,
        { skip },
        async () => {
            const dir = tempDir();
            const folders = Array.from({ length: 5 }, (_, i) => path.join(dir, `card${i}`));
            folders.forEach((folder, i) => {
                fs.mkdirSync(folder);
                fs.writeFileSync(path.join(folder, 'old.mov'), movie(50 + i));
            });
            const project = watchMessage({
                projectPath: path.join(dir, 'Film.prproj'),
                folders: folders.map((folder, i) =>
                    folderConfig(`f${i}`, folder, {
                        onlyNewSince: Math.floor(Date.now() / 1000),
                    })
                ),
            });
            const caughtUp = new Set();
            const expected = [];
            const copy = (id, rel, size) => {
                fs.writeFileSync(path.join(folders[Number(id.slice(1))], rel), movie(size));
                expected.push(`${id}/${rel}`);
            };

            const first = await startHeldDiskAgent();
            let before;
            try {
                await tellDisk(first, 'fill', 'disk: full');
                const p = await connect(first);
                before = p;
                p.send(project);
                await refusedRecords(first, folders.length, 'at the first meeting');
                if (roomBeforeKill) {
                    await tellDisk(first, 'room', 'disk: room');
                    while (caughtUp.size < folders.length) {
                        const m = await p.of('import', 60000, 'a catch-up once there was room');
                        if (m.catchUp && !caughtUp.has(m.folderId)) {
                            caughtUp.add(m.folderId);
                            copy(m.folderId, 'at.mov', 100 + caughtUp.size);
                        }
                    }
                }
                first.child.kill('SIGKILL');
                await first.exited;
                await drain(p);
                const told = p.seen.filter((m) => m.type === 'import' && m.catchUp);
                assert.equal(
                    told.length,
                    caughtUp.size,
                    'a catch-up came while its baseline was refused'
                );
            } finally {
                await first.stop();
            }
            for (const id of caughtUp) copy(id, 'down.mov', 200);
            const again = await startAgent(first.home);
            try {
                const p = await connect(again);
                p.send(project);
                while (caughtUp.size < folders.length) {
                    const m = await p.of('import', 60000, 'the catch-ups of the next start');
                    if (m.catchUp && !caughtUp.has(m.folderId)) {
                        caughtUp.add(m.folderId);
                        copy(m.folderId, 'after.mov', 300);
                    }
                }
                const all = () => {
                    const counts = {};
                    for (const q of [before, p])
                        for (const m of q.seen)
                            if (m.type === 'import')
                                for (const f of m.files) counts[`${m.folderId}/${f.rel}`] = true;
                    return counts;
                };
                while (expected.some((key) => !all()[key])) {
                    await p.of('import', 60000, `an offer of each of ${expected.join(', ')}`);
                }
                await p.roundTrip();
                const live = liveOffers(before, p);
                assert.ok(
                    Object.values(live).every((n) => n === 1),
                    `a clip offered live twice: ${JSON.stringify(live)}`
                );
                assert.ok(
                    !Object.keys(all()).some((key) => key.endsWith('/old.mov')),
                    'a clip older than onlyNewSince was offered'
                );
            } finally {
                await again.stop();
            }
        }
    );
}
