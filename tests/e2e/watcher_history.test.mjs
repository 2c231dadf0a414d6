// A folder's history follows the folder, not its settings or the path that names it: a clip
// that arrives after a project first met its folder is offered once, and a clip there at that
// meeting never, when the project changes the folder's settings while clips settle, and when
// the agent starts again with the folder named another way.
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
    quit,
    settled,
    startAgent,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

const settleSeconds = 3;

// The next message of the project's folder, with settings changed from those it was met with.
const changes = [
    ['another settle time', [{ settleSeconds: 2 }]],
    ['fewer extensions', [{ extensions: ['mov', 'mxf'] }]],
    ['another settle time and back', [{ settleSeconds: 2 }, {}]],
];

describe(
    'clips settling while a project changes its folder’s settings',
    { concurrency: false },
    () => {
        for (const [what, steps] of changes) {
            for (const firstOffered of [false, true]) {
                const when = firstOffered ? 'once the whole clip was offered' : 'while both settle';
                test(`are offered once after ${what}, ${when}; the old clips never`, async () => {
                    const agent = await startAgent();
                    const { dir, folder } = tempFolder();
                    try {
                        const onlyNewSince = Math.floor(Date.now() / 1000);
                        const join = (p, extra = {}) =>
                            p.send(
                                watchMessage({
                                    projectPath: path.join(dir, 'Film.prproj'),
                                    folders: [
                                        folderConfig('f1', folder, {
                                            onlyNewSince,
                                            settleSeconds,
                                            ...extra,
                                        }),
                                    ],
                                })
                            );
                        for (const n of [1, 2, 3]) {
                            fs.writeFileSync(path.join(folder, `old${n}.mov`), movie(10 * n));
                        }
                        const p = await connect(agent);
                        join(p);
                        assert.deepEqual((await p.of('import')).files, []);
                        await p.of('folderState');

                        fs.writeFileSync(path.join(folder, 'whole.mov'), movie(80));
                        const copied = path.join(folder, 'copied.mov');
                        fs.writeFileSync(copied, movie(100));
                        await p.until('folderState', (m) => m.settling === 2);
                        if (firstOffered) {
                            // The copy goes on until the whole clip has been offered.
                            const copying = setInterval(
                                () => fs.appendFileSync(copied, Buffer.alloc(100, 'y')),
                                500
                            );
                            try {
                                await p.until('import', (m) =>
                                    m.files.some((f) => f.rel === 'whole.mov')
                                );
                            } finally {
                                clearInterval(copying);
                            }
                        }
                        for (const step of steps) {
                            join(p, step);
                            await p.roundTrip(); // handled before the next: none takes another's place
                        }
                        await copyRest(copied);

                        await settled(agent, folder, ['whole.mov', 'copied.mov'], [p]);
                        assert.deepEqual(offered(p), { 'copied.mov': 1, 'whole.mov': 1 });
                    } finally {
                        await agent.stop();
                    }
                });
            }
        }

        test('without onlyNewSince, no clip is offered again after a change of settings', async () => {
            const agent = await startAgent();
            const { dir, folder } = tempFolder();
            try {
                const join = (p, extra = {}) =>
                    p.send(
                        watchMessage({
                            projectPath: path.join(dir, 'Film.prproj'),
                            folders: [
                                folderConfig('f1', folder, { extensions: ['mov'], ...extra }),
                            ],
                        })
                    );
                fs.writeFileSync(path.join(folder, 'old.mov'), movie(10));
                const p = await connect(agent);
                join(p);
                await p.until('import', (m) => m.files.some((f) => f.rel === 'old.mov'));
                fs.writeFileSync(path.join(folder, 'new.mov'), movie(20));
                await p.until('import', (m) => m.files.some((f) => f.rel === 'new.mov'));
                join(p, { settleSeconds: 2 });
                await p.roundTrip();
                join(p, { extensions: ['mov', 'mp4'] });
                await p.roundTrip();
                fs.writeFileSync(path.join(folder, 'later.mov'), movie(30));
                await settled(agent, folder, ['old.mov', 'new.mov', 'later.mov'], [p]);
                assert.deepEqual(offered(p), { 'later.mov': 1, 'new.mov': 1, 'old.mov': 1 });
            } finally {
                await agent.stop();
            }
        });
    }
);

describe('clips that arrive while the agent is down', { concurrency: false }, () => {
    // The footage folder and a link to the folder above it, so that the folder has two paths.
    function footageWithLink() {
        const { dir, folder } = tempFolder('Shoot');
        const linked = path.join(dir, 'linked');
        fs.mkdirSync(linked);
        fs.symlinkSync(dir, path.join(linked, 'Media'));
        return { dir, folder, viaLink: path.join(linked, 'Media', 'Shoot') };
    }

    test('are offered once when the folder is named through a link after the start', async () => {
        let agent = await startAgent();
        const home = agent.home;
        const { dir, folder, viaLink } = footageWithLink();
        const onlyNewSince = Math.floor(Date.now() / 1000);
        const join = (p) =>
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Film.prproj'),
                    folders: [
                        folderConfig('f1', '/Volumes/Media/Shoot', { onlyNewSince, settleSeconds }),
                    ],
                })
            );
        try {
            fs.writeFileSync(path.join(folder, 'old.mov'), movie(10));
            let p = await connect(agent);
            join(p);
            // The machine is told again to the projects kept once the mappings are in place.
            p.send({ type: 'setPathMappings', mappings: [{ from: '/Volumes/Media', to: dir }] });
            await p.of('machine');
            const met = await p.until('folderState', (m) => m.state === 'watching');
            assert.equal(met.path, folder);
            // The mapping now reaches the folder through the link: the watched folder is kept.
            const viaMapping = path.dirname(path.dirname(viaLink));
            p.send({
                type: 'setPathMappings',
                mappings: [{ from: '/Volumes', to: viaMapping }],
            });
            await p.of('machine');
            await agent.waitLog(
                `watcher: /Volumes/Media/Shoot is ${viaLink} here (found by mapping)`
            );
            await p.roundTrip();
            await quit(agent);

            fs.writeFileSync(path.join(folder, 'a.mov'), movie(20));
            fs.writeFileSync(path.join(folder, 'b.mov'), movie(30));
            agent = await startAgent(home);
            p = await connect(agent);
            join(p);
            await settled(agent, folder, ['a.mov', 'b.mov'], [p]);
            assert.deepEqual(offered(p), { 'a.mov': 1, 'b.mov': 1 });
        } finally {
            await agent.stop();
        }
    });

    for (const first of ['through the link', 'by its own path']) {
        test(`are offered once to both projects of the folder when the project naming it ${first} comes first`, async () => {
            let agent = await startAgent();
            const home = agent.home;
            const { dir, folder, viaLink } = footageWithLink();
            const onlyNewSince = Math.floor(Date.now() / 1000);
            const projects = [
                ['own', folder],
                ['linked', viaLink],
            ];
            if (first === 'through the link') projects.reverse();
            const join = (p, [guid, at]) =>
                p.send(
                    watchMessage({
                        guid,
                        projectPath: path.join(dir, `${guid}.prproj`),
                        folders: [folderConfig('f1', at, { onlyNewSince, settleSeconds })],
                    })
                );
            try {
                fs.writeFileSync(path.join(folder, 'old.mov'), movie(10));
                let plugins = [await connect(agent), await connect(agent)];
                for (const [i, project] of [...projects].reverse().entries()) {
                    join(plugins[i], project);
                    await plugins[i].until('folderState', (m) => m.state === 'watching');
                }
                await quit(agent);

                fs.writeFileSync(path.join(folder, 'a.mov'), movie(20));
                fs.writeFileSync(path.join(folder, 'b.mov'), movie(30));
                agent = await startAgent(home);
                plugins = [await connect(agent), await connect(agent)];
                for (const [i, project] of projects.entries()) {
                    join(plugins[i], project);
                    await plugins[i].of('folderState');
                }
                await settled(agent, folder, ['a.mov', 'b.mov'], plugins);
                for (const p of plugins) assert.deepEqual(offered(p), { 'a.mov': 1, 'b.mov': 1 });
            } finally {
                await agent.stop();
            }
        });
    }
});
