// The Watcher end to end when a watched folder is deleted and made again, or swapped for another
// by two renames: the native agent with `zilk.watcher` installed, a `ws` client as the Watcher's
// plug-in on the real bridge, and real folders on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { describe, test } from '../support/test.mjs';
import {
    connect,
    folderConfig,
    movie,
    quitAmid,
    rels,
    startAgent,
    tempDir,
    watchMessage,
} from '../support/watcher.mjs';

// A folder with live events is passed at once on each of its events, else 30 s after its last
// pass. A pass made after a folder was replaced puts its next timed pass 30 s on: a clip
// dropped after that pass and offered within 30 s of the replacement was told by the folder's
// events.
const timedPassMs = 30000;

let swaps = 0;
const replacements = [
    {
        name: 'deleted and made again',
        replace: (folder) => {
            fs.rmSync(folder, { recursive: true });
            fs.mkdirSync(folder);
        },
    },
    {
        name: 'swapped by two renames',
        replace: (folder) => {
            fs.mkdirSync(`${folder}.new`);
            fs.renameSync(folder, `${folder}.old${++swaps}`);
            fs.renameSync(`${folder}.new`, folder);
        },
    },
];

// Waits on the plug-in give up after a minute: sixty folders made again at once take a while.
const waitMs = 60000;

// Has the plug-in watch `folders` ({ id, folder }) for one project, with only clips that arrive
// from now on to offer, and waits until each has its live events.
async function watchAll(p, dir, folders) {
    const onlyNewSince = Math.floor(Date.now() / 1000);
    p.send(
        watchMessage({
            projectPath: path.join(dir, 'Film.prproj'),
            folders: folders.map(({ id, folder }) =>
                folderConfig(id, folder, { settleSeconds: 0, onlyNewSince })
            ),
        })
    );
    const live = new Map();
    while (live.size < folders.length) {
        const state = await p.of('folderState', waitMs, 'the state of every folder');
        live.set(state.folderId, state.live);
    }
    assert.deepEqual(
        [...live].filter(([, on]) => !on).map(([id]) => id),
        [],
        'folders without events'
    );
}

// A whole clip moved into `folder` from beside it, so that no pass can find it half written.
function dropClip(dir, folder) {
    const staged = path.join(dir, `staged-${path.basename(folder)}.mov`);
    fs.writeFileSync(staged, movie());
    fs.renameSync(staged, path.join(folder, 'clip.mov'));
}

// Has the service pass every folder of the project, and answers once it has: the service
// handles the commands that wait, then passes the folders that are due, so a second round trip,
// sent after the first is answered, is handled after that pass. Nothing is offered meanwhile.
async function passAll(p) {
    p.send({ type: 'syncNow', project: 'g1' });
    const meanwhile = [...(await p.roundTrip()), ...(await p.roundTrip())];
    assert.deepEqual(
        meanwhile.filter((m) => m.type === 'import'),
        []
    );
}

// Waits for the import of a clip in each folder of `ids`; answers the imports of each.
async function importsOf(p, ids) {
    const imports = new Map(ids.map((id) => [id, []]));
    const missing = () => ids.filter((id) => imports.get(id).length === 0);
    while (missing().length > 0) {
        const message = await p.of('import', waitMs, `the clips of ${missing().join(', ')}`);
        if (!message.catchUp) imports.get(message.folderId)?.push(rels(message));
    }
    return imports;
}

// The inotify watches the process holds in all.
function inotifyWatches(pid) {
    let count = 0;
    for (const fd of fs.readdirSync(`/proc/${pid}/fdinfo`)) {
        try {
            const info = fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8');
            count += info.split('\n').filter((l) => l.startsWith('inotify wd:')).length;
        } catch {
            // a descriptor closed meanwhile
        }
    }
    return count;
}

describe('a watched folder made again at its path', { concurrency: false }, () => {
    test('deleted and made again, or swapped, it offers a clip dropped there at once, and once', async () => {
        const agent = await startAgent();
        const dir = tempDir();
        const cases = replacements.map((r, i) => ({
            ...r,
            id: `f${i}`,
            folder: path.join(dir, `f${i}`),
        }));
        // Empty, so that no change in it comes before the folder's own: a pass between the
        // deletion and the new folder would find none, and poll it.
        cases.forEach(({ folder }) => fs.mkdirSync(folder));
        try {
            const p = await connect(agent, { timeout: waitMs });
            await watchAll(p, dir, cases);
            for (const { name, replace, id, folder } of cases) {
                const from = agent.logCount();
                const start = performance.now();
                replace(folder);
                await passAll(p);
                dropClip(dir, folder);
                const imports = await importsOf(p, [id]);
                const ms = performance.now() - start;
                assert.deepEqual(imports.get(id), [['clip.mov']], name);
                assert.ok(ms < timedPassMs, `${name}: offered ${ms} ms later, by the timed pass`);
                const later = await p.roundTrip();
                assert.deepEqual(
                    later.filter((m) => m.type === 'import').map((m) => m.folderId),
                    [],
                    `${name}: offered once`
                );
                await agent.waitLog(`watcher: live events for ${folder} again`, { from });
            }
        } finally {
            await agent.stop();
        }
    });

    test('many folders made again at once each offer their clip once, and a quit amid it ends the agent', async () => {
        const agent = await startAgent();
        const dir = tempDir();
        const count = 60;
        const folders = Array.from({ length: count }, (_, i) => ({
            id: `f${i}`,
            folder: path.join(dir, `f${i}`),
            replace: replacements[i % replacements.length].replace,
        }));
        folders.forEach(({ folder }) => fs.mkdirSync(folder));
        try {
            const p = await connect(agent, { timeout: waitMs });
            await watchAll(p, dir, folders);

            const start = performance.now();
            folders.forEach(({ folder, replace }) => replace(folder));
            await passAll(p);
            folders.forEach(({ folder }) => dropClip(dir, folder));
            const imports = await importsOf(
                p,
                folders.map(({ id }) => id)
            );
            const ms = performance.now() - start;
            assert.ok(ms < timedPassMs, `offered ${ms} ms later, by the timed pass`);
            const later = await p.roundTrip();
            for (const m of later) if (m.type === 'import') imports.get(m.folderId).push(m.files);
            assert.deepEqual(
                [...imports].filter(
                    ([, offered]) => offered.length !== 1 || offered[0][0] !== 'clip.mov'
                ),
                [],
                'each clip offered once'
            );
            // The folders moved away are watched no more: one watch per folder at its path.
            assert.equal(inotifyWatches(agent.child.pid), count);

            // A quit while folders keep being made again ends the agent cleanly.
            await quitAmid(agent, count, (i) =>
                folders[i % count].replace(folders[i % count].folder)
            );
        } finally {
            await agent.stop();
        }
    });
});
