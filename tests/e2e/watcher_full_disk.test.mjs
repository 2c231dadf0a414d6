// A full disk refuses the records of a watched folder while the project changes its settings,
// and the agent is killed before there is room again. A record is taken away only for a newer
// one that is on disk, so the folder's history outlives the full disk: a clip that arrives while
// the agent is down is offered once at the next start, and none that was offered before the
// disk filled is offered again. The agent runs as `zilk_held_disk_agent`, whose flushes fail at
// the test's word as on a full disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from '../support/test.mjs';
import { missing } from '../support/prerequisites.mjs';
import {
    connect,
    folderConfig,
    heldDiskAgent,
    movie,
    offered,
    startAgent,
    startHeldDiskAgent,
    tellDisk,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

test(
    'a full disk amid changes of settings, then a kill: the clip that arrives meanwhile is offered once',
    { skip: missing(!fs.existsSync(heldDiskAgent) && `${heldDiskAgent} is not built`) },
    async () => {
        const { dir, folder } = tempFolder();
        const onlyNewSince = Math.floor(Date.now() / 1000);
        const project = (settleSeconds) =>
            watchMessage({
                projectPath: path.join(dir, 'Film.prproj'),
                folders: [folderConfig('f1', folder, { onlyNewSince, settleSeconds })],
            });

        const first = await startHeldDiskAgent();
        try {
            const p = await connect(first);
            p.send(project(1));
            assert.deepEqual((await p.of('import')).files, [], 'the first meeting offers nothing');
            fs.writeFileSync(path.join(folder, 'before.mov'), movie(40));
            await p.until('import', (m) => m.files.some((f) => f.rel === 'before.mov'));

            await tellDisk(first, 'fill', 'disk: full');
            const clips = Array.from({ length: 80 }, (_, i) => `full${i}.mov`);
            clips.forEach((name, i) => fs.writeFileSync(path.join(folder, name), movie(100 + i)));
            while (clips.some((name) => !offered(p)[name])) {
                await p.of('import', 60000, 'an offer of each clip while the disk is full');
            }
            for (const settle of [2, 3]) {
                p.send(project(settle));
                // Its folder under the new settings is caught up once its record is refused.
                await p.until(
                    'import',
                    (m) => m.catchUp,
                    60000,
                    `the catch-up at settle ${settle}`
                );
            }
            first.child.kill('SIGKILL');
            await first.exited;
        } finally {
            await first.stop();
        }
        fs.writeFileSync(path.join(folder, 'late.mov'), movie(300));
        const again = await startAgent(first.home);
        try {
            const p = await connect(again);
            p.send(project(3));
            while (!offered(p)['late.mov']) {
                await p.of('import', 60000, 'the offer of the clip that arrived while down');
            }
            await p.roundTrip();
            // A catch-up offers what the records hold, for the plug-in to import what the
            // project lacks; a live offer is of a clip the records did not hold.
            const live = {};
            for (const m of p.seen)
                if (m.type === 'import' && !m.catchUp)
                    for (const f of m.files) live[f.rel] = (live[f.rel] ?? 0) + 1;
            assert.equal(live['late.mov'], 1, 'the clip that arrived while down, once');
            assert.equal(live['before.mov'], undefined, 'a clip on disk before it filled');
            // What the full disk kept from the records may be offered again, never twice.
            assert.ok(
                Object.values(offered(p)).every((n) => n === 1),
                JSON.stringify(live)
            );
        } finally {
            await again.stop();
        }
    }
);
