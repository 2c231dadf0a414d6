// One folder watched by two projects with `onlyNewSince`: the first by its path with a settle
// time of 1 s, the second through a link with 2 s. The second's record can never be written (a
// folder stands where it goes); the first's reaches the disk in a moment of room on a full disk.
// Once it is there, the second's offers wait for a record that holds them, as the first's do: a
// kill then, and a start, take the second's history from the first's record. Each clip, and one
// copied while the agent is down, reaches each project, and none is offered live twice. The
// agent runs as `zilk_held_disk_agent`, whose flushes fail at the test's word.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { test } from '../support/test.mjs';
import { missing } from '../support/prerequisites.mjs';
import {
    connect,
    folderConfig,
    heldDiskAgent,
    movie,
    startAgent,
    startHeldDiskAgent,
    tellDisk,
    tempDir,
    watchMessage,
} from '../support/watcher.mjs';
import { until } from '../support/wait.mjs';

// The agent's records, by the settle time each was saved for.
function recordsBySettle(home) {
    const snapshots = path.join(home.dataFolder, 'watcher', 'snapshots');
    const out = {};
    for (const name of fs.existsSync(snapshots) ? fs.readdirSync(snapshots) : []) {
        const file = path.join(snapshots, name);
        if (!name.endsWith('.json') || !fs.statSync(file).isFile()) continue;
        const { folder } = JSON.parse(fs.readFileSync(file));
        if (folder) out[folder.settleSeconds] = name;
    }
    return out;
}

// Waits until every folder of the plug-in's project has had its catch-up and tells nothing
// settling, then for a round trip.
async function calm(p, what) {
    const caughtUp = new Set();
    let settling = true;
    await until(
        async () => {
            while (p.pending() > 0) {
                const m = await p.take();
                if (m.type === 'import' && m.catchUp) caughtUp.add(m.folderId);
                if (m.type === 'folderState' && caughtUp.has(m.folderId)) settling = m.settling > 0;
            }
            return caughtUp.size === 1 && !settling;
        },
        `${what}: its catch-up, and nothing settling`,
        60000
    );
    await p.roundTrip();
}

test(
    "one folder watched twice, with room for one record: the other's offers wait for a record that holds them",
    { skip: missing(!fs.existsSync(heldDiskAgent) && `${heldDiskAgent} is not built`) },
    async () => {
        const dir = tempDir();
        const folder = path.join(dir, 'card');
        const link = path.join(dir, 'link');
        fs.mkdirSync(folder);
        fs.symlinkSync(folder, link);
        fs.writeFileSync(path.join(folder, 'old.mov'), movie(40));
        const since = Math.floor(Date.now() / 1000);
        const project = (guid) =>
            watchMessage({
                guid,
                name: guid === 'g1' ? 'Film' : 'Trailer',
                projectPath: path.join(dir, `${guid}.prproj`),
                folders: [
                    folderConfig('f1', guid === 'g1' ? folder : link, {
                        onlyNewSince: since,
                        settleSeconds: guid === 'g1' ? 1 : 2,
                    }),
                ],
            });
        const plugins = { g1: [], g2: [] };
        const meet = async (agent) => {
            const p1 = await connect(agent);
            const p2 = await connect(agent);
            plugins.g1.push(p1);
            plugins.g2.push(p2);
            p1.send(project('g1'));
            p2.send(project('g2'));
            return [p1, p2];
        };

        // Where each project's record goes: a start with room, whose records are then taken away
        // and a folder put where the second's goes.
        const named = await startAgent();
        const home = named.home;
        let names;
        try {
            await meet(named);
            await until(
                () => Object.keys((names = recordsBySettle(home))).length === 2 && names,
                () => `a record of each project, not ${JSON.stringify(recordsBySettle(home))}`,
                60000
            );
        } finally {
            await named.stop();
        }
        plugins.g1.length = plugins.g2.length = 0;
        const snapshots = path.join(home.dataFolder, 'watcher', 'snapshots');
        fs.rmSync(snapshots, { recursive: true, force: true });
        fs.mkdirSync(path.join(snapshots, names[2]), { recursive: true });

        const clips = ['a.mov', 'b.mov', 'c.mov'];
        const first = await startHeldDiskAgent(home);
        try {
            await tellDisk(first, 'fill', 'disk: full');
            const [p1, p2] = await meet(first);
            for (const p of [p1, p2]) await p.until('import', (m) => m.catchUp);
            await tellDisk(first, 'room', 'disk: room');
            await until(
                () => fs.existsSync(path.join(snapshots, names[1])),
                "the first project's record on disk",
                60000
            );
            await tellDisk(first, 'fill', 'disk: full');
            clips.forEach((rel, i) => fs.writeFileSync(path.join(folder, rel), movie(100 + i)));
            await pause(4000); // a pace: both have handled the clips, most likely, by the kill
            first.child.kill('SIGKILL');
            await first.exited;
            for (const p of [p1, p2]) {
                await p.closed;
                while (p.pending() > 0) await p.take();
            }
        } finally {
            await first.stop();
        }
        fs.writeFileSync(path.join(folder, 'down.mov'), movie(200));

        const again = await startAgent(home);
        try {
            const [p1, p2] = await meet(again);
            await calm(p1, 'the first project');
            await calm(p2, 'the second project');
        } finally {
            await again.stop();
        }
        for (const guid of ['g1', 'g2']) {
            const live = {};
            const all = {};
            for (const p of plugins[guid])
                for (const m of p.seen)
                    if (m.type === 'import')
                        for (const f of m.files) {
                            all[f.rel] = (all[f.rel] ?? 0) + 1;
                            if (!m.catchUp) live[f.rel] = (live[f.rel] ?? 0) + 1;
                        }
            for (const rel of [...clips, 'down.mov']) {
                assert.ok(all[rel] >= 1, `${guid} never had ${rel}: ${JSON.stringify(all)}`);
                assert.ok((live[rel] ?? 0) <= 1, `${guid} was offered ${rel} live twice`);
            }
            assert.equal(all['old.mov'], undefined, `${guid} was offered what was there before`);
        }
    }
);
