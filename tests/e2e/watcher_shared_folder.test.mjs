// Two projects watch one folder with one view and different settle times, and each gives it
// another settle time again and again while clips arrive, on a disk whose every flush takes its
// time. Their records are of one place and view: a record of one is taken away for the other's
// newer one, saved again, replaced in line by another. None of that holds up a message for good:
// every clip is offered to each project, none live twice, and a quit after it ends the agent.
// The agent runs as `zilk_held_disk_agent`, whose flushes take the time the test gives them.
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
    quit,
    startHeldDiskAgent,
    tellDisk,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

test(
    'two projects changing the settle time of one folder back and forth on a slow disk: every clip is offered to each',
    { skip: missing(!fs.existsSync(heldDiskAgent) && `${heldDiskAgent} is not built`) },
    async () => {
        const { dir, folder } = tempFolder();
        const project = (guid, settleSeconds) =>
            watchMessage({
                guid,
                name: guid === 'g1' ? 'Film' : 'Trailer',
                projectPath: path.join(dir, `${guid}.prproj`),
                folders: [folderConfig('f1', folder, { settleSeconds })],
            });
        const agent = await startHeldDiskAgent();
        let ended = false;
        try {
            await tellDisk(agent, 'slow 5', 'disk: slow');
            const plugins = [await connect(agent), await connect(agent)];
            const [p1, p2] = plugins;
            p1.send(project('g1', 1));
            p2.send(project('g2', 2));
            const clips = [];
            for (let round = 0; round < 30; ++round) {
                // Each takes the other's settle time, then goes back: the records of both
                // settle times are saved, replaced and taken away while others flush.
                p1.send(project('g1', round % 2 ? 1 : 2));
                p2.send(project('g2', round % 2 ? 2 : 1));
                if (round % 3 === 0) {
                    const rel = `clip${round}.mov`;
                    fs.writeFileSync(path.join(folder, rel), movie(100 + round));
                    clips.push(rel);
                }
                await pause(round % 5 === 0 ? 150 : 20); // a pace, not a wait for anything
            }
            p1.send(project('g1', 1));
            p2.send(project('g2', 2));

            const counts = (p, live) => {
                const seen = {};
                for (const m of p.seen)
                    if (m.type === 'import' && (!live || !m.catchUp))
                        for (const f of m.files) seen[f.rel] = (seen[f.rel] ?? 0) + 1;
                return seen;
            };
            for (const [i, p] of plugins.entries()) {
                while (clips.some((rel) => !counts(p, false)[rel])) {
                    const missingClips = clips.filter((rel) => !counts(p, false)[rel]);
                    await p.take(60000, `project ${i + 1}'s offers of ${missingClips.join(', ')}`);
                }
            }
            for (const p of plugins) await p.roundTrip();
            for (const [i, p] of plugins.entries()) {
                const live = counts(p, true);
                assert.ok(
                    Object.values(live).every((n) => n === 1),
                    `project ${i + 1} was offered a clip live twice: ${JSON.stringify(live)}`
                );
            }
            await quit(agent);
            ended = true;
        } finally {
            if (!ended) await agent.stop();
        }
    }
);
