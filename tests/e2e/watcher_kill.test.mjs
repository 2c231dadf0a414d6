// A project with `onlyNewSince` meets its folders the first time and the agent is killed amid it.
// Nothing the plug-in hears says more than the disk holds: a folder told it is caught up has its
// baseline on disk, so a clip copied into it after that, while the agent is down, is new at the
// next start and offered once. The agent runs as `zilk_held_disk_agent` (the same program with a
// disk that holds every flush at the test's word), so the baselines surely wait at their flush
// while the folders are met.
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
    tempDir,
    watchMessage,
} from '../support/watcher.mjs';
import { until } from '../support/wait.mjs';

const folderCount = 20;

test(
    'a kill amid a first meeting loses no clip copied in after a folder was caught up',
    { skip: missing(!fs.existsSync(heldDiskAgent) && `${heldDiskAgent} is not built`) },
    async () => {
        const dir = tempDir();
        const folders = [];
        for (let i = 0; i < folderCount; ++i) {
            folders.push(path.join(dir, `card${i}`));
            fs.mkdirSync(folders[i]);
            fs.writeFileSync(path.join(folders[i], 'old.mov'), movie(50 + i));
        }
        const project = watchMessage({
            projectPath: path.join(dir, 'Film.prproj'),
            folders: folders.map((folder, i) =>
                folderConfig(`f${i}`, folder, {
                    onlyNewSince: Math.floor(Date.now() / 1000),
                    settleSeconds: 1,
                })
            ),
        });

        const first = await startHeldDiskAgent();
        const caughtUp = new Set();
        try {
            await tellDisk(first, 'hold', 'disk: held');
            const p = await connect(first);
            p.send(project);
            // Every folder has been passed and its catch-up asked for while no baseline could
            // reach the disk.
            await until(
                () =>
                    first.logTexts().filter((line) => / caught up: /.test(line)).length >=
                    folderCount,
                `${folderCount} folders caught up in the agent's log`,
                60000
            );
            // What has come so far: no catch-up among it.
            while (p.pending()) await p.take();
            const heard = p.seen.filter((m) => m.type === 'import' && m.catchUp);
            assert.deepEqual(heard, [], 'a catch-up came while its baseline was held');

            await tellDisk(first, 'let go', 'disk: let go');
            while (caughtUp.size < 5) {
                const message = await p.of('import', 60000, 'the fifth catch-up');
                if (message.catchUp) caughtUp.add(message.folderId);
            }
            first.child.kill('SIGKILL');
            await first.exited;
            for (const m of p.seen) if (m.type === 'import' && m.catchUp) caughtUp.add(m.folderId);
            p.close?.();
        } finally {
            await first.stop();
        }

        // While the agent is down, each folder that was caught up gets a clip.
        for (const id of caughtUp) {
            const folder = folders[Number(id.slice(1))];
            fs.writeFileSync(path.join(folder, 'new.mov'), movie(200));
        }
        const again = await startAgent(first.home);
        try {
            const p = await connect(again);
            p.send(project);
            const offers = () => {
                const counts = {};
                for (const m of p.seen) {
                    if (m.type !== 'import') continue;
                    for (const f of m.files) {
                        const key = `${m.folderId}/${f.rel}`;
                        counts[key] = (counts[key] ?? 0) + 1;
                    }
                }
                return counts;
            };
            const expected = Object.fromEntries([...caughtUp].map((id) => [`${id}/new.mov`, 1]));
            // Each settles and is offered; the answer to a getMachine sent then comes after
            // whatever else the folders had to tell.
            while (Object.keys(expected).some((key) => !offers()[key])) {
                await p.of(
                    'import',
                    60000,
                    'an offer of each clip copied in while the agent was down'
                );
            }
            await p.roundTrip();
            assert.deepEqual(offers(), expected, 'each clip copied in after a catch-up, once');
            assert.ok(Object.keys(offered(p)).every((rel) => rel === 'new.mov'));
        } finally {
            await again.stop();
        }
    }
);
