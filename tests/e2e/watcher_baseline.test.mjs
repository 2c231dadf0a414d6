// A project that imports only what is new since it was made (`onlyNewSince`): what its folder
// held when the project first met it is never offered, and every clip that arrives after that
// is offered once, whatever the plug-in sends while the clip is still settling.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import {
    connect,
    copyRest,
    folderConfig,
    movie,
    offered,
    settled,
    startAgent,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

const settleSeconds = 3;

// What the plug-in sends while both clips settle; `second` is another project's plug-in.
const meanwhile = [
    ['nothing', async () => {}],
    ['the same watchProject again', async ({ p, join }) => join(p)],
    [
        'a watchProject that adds a folder',
        async ({ p, join, dir }) => {
            const more = path.join(dir, 'more');
            fs.mkdirSync(more);
            join(p, [folderConfig('f2', more)]);
        },
    ],
    [
        "a second project's watchProject naming the folder",
        async ({ second, join }) => {
            join(second, [], 'g2');
            await second.of('folderState');
        },
    ],
    [
        'setPathMappings',
        async ({ p }) => {
            p.send({ type: 'setPathMappings', mappings: [{ from: '/Volumes/Media', to: '/' }] });
            await p.of('machine');
        },
    ],
];

describe('clips arriving after a project first met its folder', { concurrency: false }, () => {
    for (const [what, act] of meanwhile) {
        test(`are offered once, and the first meeting's clip never, after ${what}`, async () => {
            const agent = await startAgent();
            const { dir, folder } = tempFolder();
            try {
                const onlyNewSince = Math.floor(Date.now() / 1000);
                const join = (plugin, more = [], guid = 'g1') =>
                    plugin.send(
                        watchMessage({
                            guid,
                            projectPath: path.join(dir, `${guid}.prproj`),
                            folders: [
                                folderConfig('f1', folder, { onlyNewSince, settleSeconds }),
                                ...more,
                            ],
                        })
                    );
                fs.writeFileSync(path.join(folder, 'there.mov'), movie(50));
                const p = await connect(agent);
                const second = what.startsWith('a second') ? await connect(agent) : undefined;
                join(p);
                assert.deepEqual((await p.of('import')).files, []);
                await p.of('folderState');
                fs.rmSync(path.join(folder, 'there.mov')); // the drop folder emptied
                assert.deepEqual(
                    (await p.of('removed')).files.map((f) => f.rel),
                    ['there.mov']
                );

                fs.writeFileSync(path.join(folder, 'whole.mov'), movie(80));
                const copied = path.join(folder, 'copied.mov');
                fs.writeFileSync(copied, movie(100));
                await p.until('folderState', (m) => m.settling === 2);
                await act({ p, second, join, dir });
                await copyRest(copied);

                // Once the record holds both clips as they ended, their verdicts have been sent.
                await settled(
                    agent,
                    folder,
                    ['whole.mov', 'copied.mov'],
                    second ? [p, second] : [p]
                );
                const once = { 'copied.mov': 1, 'whole.mov': 1 };
                assert.deepEqual(offered(p), once);
                if (second) assert.deepEqual(offered(second), once);
            } finally {
                await agent.stop();
            }
        });
    }
});
