// A full disk refuses the records of watched folders. While a record of a folder is on disk, what
// the plug-in hears never says more than the disk holds: a folder's offers and catch-ups wait for
// its record, which is tried again until there is room, and a record is taken away only for a
// newer one that is on disk. So a kill while the disk is full, or right after there is room again,
// loses no clip: each is offered at the next start, and none is offered live twice. While none is
// on disk, nothing waits for one. The agent runs as `zilk_held_disk_agent`, whose flushes wait or
// fail at the test's word as on a slow or a full disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';
import {
    connect,
    folderConfig,
    heldDiskAgent,
    movie,
    offered,
    records,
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
            // Each says what the disk said, also of a record held back by its refused list.
            const waits = first.logTexts().filter((l) => / wait for its record, /.test(l));
            assert.ok(
                waits.every((l) => l.endsWith(': No space left on device (os error 28)')),
                waits.join('\n')
            );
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

// A first meeting of five folders with `onlyNewSince` while the disk is full. Their baselines are
// refused, and with no record on disk nothing waits for one: the catch-ups go, and a clip copied
// into each folder after the baselines were taken, before any catch-up could go, is offered once
// it settles. The agent then ends, killed or by SIGTERM, with the disk still full, with room back
// before (once the records are on disk) or only after it; a second clip is copied into each
// folder, and the agent starts again with the same message, on a disk still full where room never
// came back. The first clips are offered once, the second once where a record reached disk before
// the end and else never: the baseline of the next start counts them as there at the meeting
// (the gap the agent logs once per folder). A third clip, copied once the next start caught up,
// is offered once.
const ends = { kill: 'SIGKILL', 'SIGTERM': 'SIGTERM' };
const rooms = ['never', 'before', 'after'];
describe('a first meeting on a full disk', { concurrency: true }, () => {
    for (const [end, signal] of Object.entries(ends))
        for (const room of rooms)
            test(
                `${end} with room ${room === 'never' ? 'never back' : `back ${room} it`}`,
                { skip },
                () => firstMeetingOnAFullDisk(signal, room)
            );
});

async function firstMeetingOnAFullDisk(signal, room) {
    const dir = tempDir();
    const folders = Array.from({ length: 5 }, (_, i) => path.join(dir, `card${i}`));
    folders.forEach((folder, i) => {
        fs.mkdirSync(folder);
        fs.writeFileSync(path.join(folder, 'old.mov'), movie(50 + i));
    });
    const project = watchMessage({
        projectPath: path.join(dir, 'Film.prproj'),
        folders: folders.map((folder, i) =>
            folderConfig(`f${i}`, folder, { onlyNewSince: Math.floor(Date.now() / 1000) })
        ),
    });
    const copy = (rel, size) =>
        folders.forEach((folder, i) => fs.writeFileSync(path.join(folder, rel), movie(size + i)));
    const plugins = [];
    // Every offer of each clip by folder, live or in a catch-up, and the live ones.
    const offers = (live) => {
        const counts = {};
        for (const p of plugins)
            for (const m of p.seen)
                if (m.type === 'import' && !(live && m.catchUp))
                    for (const f of m.files) {
                        const key = `${m.folderId}/${f.rel}`;
                        counts[key] = (counts[key] ?? 0) + 1;
                    }
        return counts;
    };
    const keys = (rel) => folders.map((_, i) => `f${i}/${rel}`);
    const offeredAll = async (p, rel, what) => {
        while (keys(rel).some((key) => !offers(false)[key]))
            await p.of('import', 60000, `an offer of ${rel} in each folder ${what}`);
    };
    const catchUps = async (p) => {
        const seen = new Set();
        while (seen.size < folders.length) {
            const m = await p.of('import', 60000, 'a catch-up of each folder');
            if (m.catchUp) seen.add(m.folderId);
        }
    };

    const first = await startHeldDiskAgent();
    try {
        const p = await connect(first);
        plugins.push(p);
        // The baselines' writes wait, then fail: the clips come after them, before any catch-up.
        await tellDisk(first, 'fill', 'disk: full');
        await tellDisk(first, 'hold', 'disk: held');
        const from = first.logCount();
        p.send(project);
        await first.waitLog(/^watcher: project Film watches 5 folder\(s\)/, {
            from,
            timeout: 60000,
        });
        copy('first.mov', 100);
        await tellDisk(first, 'let go', 'disk: let go');
        await catchUps(p);
        await offeredAll(p, 'first.mov', 'while the disk is full');
        const gaps = first
            .logTexts()
            .filter((l) => /the disk refused the first record of /.test(l));
        assert.equal(
            gaps.length,
            folders.length,
            `the gap is logged once per folder:\n${gaps.join('\n')}`
        );
        if (room === 'before') {
            await tellDisk(first, 'room', 'disk: room');
            await until(
                () => records(first).filter((held) => held['first.mov']).length === folders.length,
                () =>
                    `every folder's record on disk with its clip: ${JSON.stringify(records(first))}`,
                60000
            );
        }
        first.child.kill(signal);
        const ended = await first.exited;
        if (signal === 'SIGTERM') assert.deepEqual(ended, { code: 0, signal: null });
        await drain(p);
    } finally {
        await first.stop();
    }
    copy('second.mov', 200);

    const again =
        room === 'never' ? await startHeldDiskAgent(first.home) : await startAgent(first.home);
    try {
        if (room === 'never') await tellDisk(again, 'fill', 'disk: full');
        const p = await connect(again);
        plugins.push(p);
        p.send(project);
        await catchUps(p);
        copy('third.mov', 300);
        await offeredAll(p, 'third.mov', 'after the next start caught up');
        if (room === 'before') await offeredAll(p, 'second.mov', 'copied while the agent was down');
        await p.roundTrip();
    } finally {
        await again.stop();
    }
    const all = offers(false);
    const live = offers(true);
    for (const key of [...keys('first.mov'), ...keys('third.mov')]) assert.equal(live[key], 1, key);
    for (const key of keys('second.mov'))
        assert.equal(all[key] ?? 0, room === 'before' ? 1 : 0, key);
    for (const key of keys('old.mov')) assert.equal(all[key], undefined, key);
    assert.ok(
        Object.values(live).every((n) => n === 1),
        `a clip offered live twice: ${JSON.stringify(live)}`
    );
}
