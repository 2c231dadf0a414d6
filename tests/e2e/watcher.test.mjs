// The Watcher end to end: the native agent with `zilk.watcher` installed, a `ws` client as the
// Watcher's plug-in on the real bridge, and real files in temporary folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { makeHome, plugin, root, run, windowsBin } from '../support/bridge.mjs';
import { holdWine, winePrefix, windowsPorts } from '../support/agents.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';
import {
    connect,
    folderConfig,
    giveTo,
    hello,
    homes,
    movie,
    quitAmid,
    rels,
    startAgent,
    tempFolder,
    trayLine,
    watchMessage,
    watchOne,
    wave,
} from '../support/watcher.mjs';

describe('the Watcher service', { concurrency: false }, () => {
    test('a project joins an empty folder, imports what settles, follows renames and removals', async () => {
        const agent = await startAgent();
        const { dir, folder } = tempFolder();
        try {
            const p = await connect(agent);
            watchOne(p, dir, folder);
            const catchUp = await p.take();
            assert.deepEqual(
                [catchUp.type, catchUp.catchUp, catchUp.files, catchUp.project, catchUp.folderId],
                ['import', true, [], 'g1', 'f1']
            );
            const state = await p.take();
            assert.equal(state.type, 'folderState');
            assert.deepEqual(
                [state.state, state.live, state.resolvedBy, state.path, state.importedBy],
                ['watching', true, 'saved', folder, null]
            );
            await agent.waitLog(
                /^watcher: project Film watches 1 folder\(s\); 1 folder\(s\) watched in all$/
            );

            fs.writeFileSync(path.join(folder, 'a.mov'), movie());
            fs.mkdirSync(path.join(folder, 'sub'));
            fs.writeFileSync(path.join(folder, 'sub', 'b.mp4'), movie(128));
            fs.writeFileSync(path.join(folder, 'c.wav'), wave());
            const imported = await p.of('import');
            assert.equal(imported.catchUp, false);
            assert.deepEqual(rels(imported), ['a.mov', 'c.wav', 'sub/b.mp4']);
            assert.equal(
                imported.files.find((f) => f.rel === 'sub/b.mp4').path,
                path.join(folder, 'sub', 'b.mp4')
            );
            assert.deepEqual((await p.of('folderDirs')).dirs, ['sub']);
            const snapshots = path.join(agent.home.dataFolder, 'watcher', 'snapshots');
            const [file] = fs.readdirSync(snapshots).filter((n) => n.endsWith('.json'));
            assert.deepEqual(
                Object.keys(JSON.parse(fs.readFileSync(path.join(snapshots, file))).files).sort(),
                ['a.mov', 'c.wav', 'sub/b.mp4']
            );

            fs.renameSync(path.join(folder, 'a.mov'), path.join(folder, 'sub', 'a2.mov'));
            const relink = await p.of('relink');
            assert.deepEqual(
                relink.renames.map((r) => [r.from.rel, r.to.rel]),
                [['a.mov', 'sub/a2.mov']]
            );
            fs.rmSync(path.join(folder, 'c.wav'));
            const removed = await p.of('removed');
            assert.deepEqual(rels(removed), ['c.wav']);
            assert.ok(
                !p.seen.slice(p.seen.indexOf(relink)).some((m) => m.type === 'import'),
                'a move is only a relink'
            );
        } finally {
            await agent.stop();
        }
    });

    test('a file still being written is held back and imported once, after it settles', async () => {
        const agent = await startAgent(undefined, { control: true });
        const { dir, folder } = tempFolder();
        try {
            const p = await connect(agent);
            watchOne(p, dir, folder);
            await p.of('folderState');
            const growing = path.join(folder, 'growing.mov');
            fs.writeFileSync(growing, movie());
            for (let i = 0; i < 12; i++) {
                await new Promise((r) => setTimeout(r, 400));
                fs.appendFileSync(growing, Buffer.alloc(1024, 'y'));
            }
            const settling =
                p.seen.find((m) => m.type === 'folderState' && m.settling === 1) ??
                (await p.of('folderState'));
            assert.equal(settling.settling, 1);
            assert.equal(
                (await trayLine(agent, 'Watcher: watching 1 folder, 1 copying')).enabled,
                false
            );
            assert.ok(
                !p.seen.some((m) => m.type === 'import' && !m.catchUp),
                'not imported while written'
            );
            const imported = await p.of('import');
            assert.deepEqual(rels(imported), ['growing.mov']);
            assert.equal(fs.statSync(growing).size, 64 + 12 + 12 * 1024);
            const later = await p.roundTrip();
            assert.ok(!later.some((m) => m.type === 'import'), 'imported once');
            await trayLine(agent, 'Watcher: watching 1 folder');
            await agent.waitLog('hotkey: watcher binds Ctrl+Alt+Shift+W');
            p.send({ type: 'unwatchProject' });
            await trayLine(agent, undefined);
        } finally {
            await agent.stop();
        }
    });

    test('camera cards and image sequences arrive as the core groups them, through import and grown', async () => {
        const agent = await startAgent();
        const { dir, folder } = tempFolder();
        const png = () =>
            Buffer.concat([
                Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                Buffer.alloc(32, 'p'),
            ]);
        try {
            const p = await connect(agent);
            watchOne(p, dir, folder);
            await p.of('folderState');
            const clip = path.join(folder, 'Card', 'PRIVATE', 'M4ROOT', 'CLIP');
            fs.mkdirSync(clip, { recursive: true });
            fs.writeFileSync(path.join(clip, 'C0001.MP4'), movie());
            fs.mkdirSync(path.join(folder, 'render'));
            for (const n of [1, 2, 3])
                fs.writeFileSync(path.join(folder, 'render', `shot_000${n}.png`), png());
            const items = [];
            while (items.length < 2) items.push(...(await p.of('import')).files);
            const card = items.find((i) => i.rel === 'Card/PRIVATE/M4ROOT/CLIP/C0001.MP4');
            assert.equal(typeof card?.binDir, 'string');
            const sequence = items.find((i) => i.rel === 'render/shot_0001.png');
            assert.equal(sequence?.sequence, 3);

            for (const n of [4, 5])
                fs.writeFileSync(path.join(folder, 'render', `shot_000${n}.png`), png());
            const grown = await p.of('grown');
            assert.deepEqual(
                grown.files.map((f) => [f.rel, f.sequence]),
                [['render/shot_0001.png', 5]]
            );
        } finally {
            await agent.stop();
        }
    });

    test('a file that is not what its name says is rejected; failed imports are quarantined', async () => {
        const agent = await startAgent();
        const { dir, folder } = tempFolder();
        try {
            const p = await connect(agent);
            watchOne(p, dir, folder);
            await p.of('folderState');
            fs.writeFileSync(path.join(folder, 'notes.mov'), 'just some text, not a movie at all');
            fs.writeFileSync(path.join(folder, 'good.mov'), movie());
            const rejected = await p.of('rejected');
            assert.deepEqual(
                rejected.files.map((f) => f.rel),
                ['notes.mov']
            );
            assert.equal(typeof rejected.files[0].why, 'string');
            // A rejected file is recorded as bad, and counted with the quarantined ones.
            const state = await p.of('folderState');
            assert.equal(state.quarantined, 1);

            const from = agent.logCount();
            p.send({
                type: 'imported',
                project: 'g1',
                folderId: 'f1',
                ok: [],
                failed: ['good.mov', 7, 'nothere.mov'],
            });
            await agent.waitLog('watcher: plugin imported 0 file(s), 2 failed', { from });
            await agent.waitLog(
                `watcher: quarantined 1 file(s) Premiere couldn't import in ${folder}`,
                { from }
            );
            const again = await p.of('folderState');
            assert.equal(again.quarantined, 2);
        } finally {
            await agent.stop();
        }
    });
    test('within one production the smallest folderId imports, even while paused', async () => {
        const agent = await startAgent();
        const { dir, folder } = tempFolder();
        try {
            fs.writeFileSync(path.join(dir, 'Show.prodset'), '');
            fs.mkdirSync(path.join(dir, 'B'));
            const a = await connect(agent);
            const b = await connect(agent);
            b.send(
                watchMessage({
                    guid: 'gb',
                    name: 'Second',
                    projectPath: path.join(dir, 'B', 'B.prproj'),
                    folders: [folderConfig('f2', folder)],
                })
            );
            assert.equal((await b.take()).type, 'import');
            a.send(
                watchMessage({
                    guid: 'ga',
                    name: 'First',
                    projectPath: path.join(dir, 'A.prproj'),
                    folders: [folderConfig('f1', folder, { paused: true })],
                })
            );
            assert.deepEqual([(await a.of('folderState')).state], ['paused']);
            const told = await b.until('folderState', (m) => m.state !== 'watching');
            assert.deepEqual([told.state, told.importedBy], ['elsewhere', 'First']);
            fs.writeFileSync(path.join(folder, 'x.mov'), movie());
            const meanwhile = [...(await a.roundTrip()), ...(await b.roundTrip())];
            assert.ok(!meanwhile.some((m) => m.type === 'import'));
        } finally {
            await agent.stop();
        }
    });

    test('a project naming many folders gets events in each, and the agent one thread for all', async () => {
        const agent = await startAgent();
        const { dir } = tempFolder();
        const count = 200;
        const folders = Array.from({ length: count }, (_, i) => path.join(dir, `f${i}`));
        folders.forEach((f) => fs.mkdirSync(f));
        const threadsOf = (pid) =>
            Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
        try {
            const p = await connect(agent);
            await p.roundTrip();
            const threadsBefore = threadsOf(agent.child.pid);
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Film.prproj'),
                    folders: folders.map((f, i) => folderConfig(`f${i}`, f)),
                })
            );
            const live = new Map();
            while (live.size < count) {
                const state = await p.of('folderState');
                live.set(state.folderId, state.live);
            }
            assert.deepEqual(
                [...live].filter(([, on]) => !on).map(([id]) => id),
                [],
                'folders without events'
            );
            // The records' writers end once the first meeting's records are written; the
            // change events keep one thread.
            await until(
                () => threadsOf(agent.child.pid) <= threadsBefore + 1,
                () => `${threadsOf(agent.child.pid)} threads, ${threadsBefore} before`,
                60000
            );

            // The last folder named is watched as the first: a file there is offered.
            fs.writeFileSync(path.join(folders[count - 1], 'late.mov'), movie());
            const imported = await p.until('import', (m) => m.folderId === `f${count - 1}`);
            assert.deepEqual(rels(imported), ['late.mov']);

            // A quit amid events in every folder ends the agent cleanly.
            await quitAmid(agent, count, (i) =>
                fs.writeFileSync(path.join(folders[i % count], `q${i % 5}.tmp`), 'x')
            );
        } finally {
            await agent.stop();
        }
    });

    test('a folder renamed away is offline, and back again it is watched without file messages', async () => {
        const agent = await startAgent();
        const { dir, folder } = tempFolder();
        try {
            fs.writeFileSync(path.join(folder, 'a.mov'), movie());
            const p = await connect(agent);
            watchOne(p, dir, folder);
            await p.until('import', (m) => m.files.length === 1);
            await p.of('folderState');
            fs.renameSync(folder, path.join(dir, 'away'));
            const offline = await p.of('folderState');
            assert.deepEqual([offline.state, offline.live], ['offline', false]);
            fs.renameSync(path.join(dir, 'away'), folder);
            const from = p.seen.length;
            const back = await p.of('folderState', 10000);
            assert.deepEqual([back.state, back.live], ['watching', true]);
            assert.deepEqual(
                p.seen.slice(from).map((m) => m.type),
                ['folderState']
            );
        } finally {
            await agent.stop();
        }
    });

    test('path mappings from the plug-in are saved, told back, and locate the folders again', async () => {
        const agent = await startAgent();
        const { dir, folder } = tempFolder('Shoot');
        try {
            const p = await connect(agent);
            p.send({ type: 'getMachine' });
            assert.deepEqual(await p.of('machine'), {
                type: 'machine',
                syncRoots: [],
                mappings: [],
            });
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Film.prproj'),
                    folders: [folderConfig('f1', '/Volumes/Media/Shoot')],
                })
            );
            const lost = await p.of('folderState');
            assert.deepEqual([lost.state, lost.resolvedBy], ['offline', 'none']);
            const mappings = [{ from: '/Volumes/Media', to: dir }];
            p.send({ type: 'setPathMappings', mappings });
            assert.deepEqual((await p.of('machine')).mappings, mappings);
            const found = await p.of('folderState');
            assert.deepEqual(
                [found.state, found.resolvedBy, found.path],
                ['watching', 'mapping', folder]
            );
            const settings = JSON.parse(
                fs.readFileSync(path.join(agent.home.dataFolder, 'settings.json'))
            );
            assert.deepEqual(settings.watcher.pathMappings, mappings);
            await agent.waitLog(
                `watcher: /Volumes/Media/Shoot is ${folder} here (found by mapping)`
            );
        } finally {
            await agent.stop();
        }
    });

    test('a folder saved without its root is offline here, and not looked for in the working folder', async () => {
        const { dir } = tempFolder('Shoot');
        const agent = await startAgent(undefined, { cwd: dir });
        try {
            const p = await connect(agent);
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Film.prproj'),
                    folders: [folderConfig('bare', 'Shoot')],
                })
            );
            const state = await p.of('folderState');
            assert.deepEqual(
                [state.folderId, state.state, state.resolvedBy, state.path, state.live],
                ['bare', 'offline', 'none', 'Shoot', false]
            );
            await agent.waitLog(
                /^watcher: project Film watches 1 folder\(s\); 1 folder\(s\) watched in all$/
            );
        } finally {
            await agent.stop();
        }
    });

    test('folders are found beside the project and below a cloud storage folder here', async () => {
        const home = await makeHome();
        homes.push(home);
        fs.mkdirSync(home.dataFolder, { recursive: true });
        fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
        const box = path.join(home.dir, 'Dropbox');
        fs.mkdirSync(path.join(box, 'Jobs', 'Shoot'), { recursive: true });
        fs.writeFileSync(
            path.join(home.dir, 'Dropbox', 'info.json'),
            JSON.stringify({ personal: { path: box } })
        );
        const agent = await startAgent(home);
        const { dir, folder } = tempFolder('Footage');
        try {
            await agent.waitLog(`watcher: sync folders ["${box}"], 0 path mapping(s)`);
            const p = await connect(agent);
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Project', 'Film.prproj'),
                    folders: [
                        folderConfig('f1', '/Volumes/Old/Footage', {
                            relative: true,
                            relPath: '../Footage',
                        }),
                        folderConfig('f2', '/Users/someone/Dropbox/Jobs/Shoot'),
                    ],
                })
            );
            const found = {};
            while (Object.keys(found).length < 2) {
                const state = await p.of('folderState');
                found[state.folderId] = [state.state, state.resolvedBy, state.path];
            }
            assert.deepEqual(found, {
                f1: ['watching', 'project', folder],
                f2: ['watching', 'sync', path.join(box, 'Jobs', 'Shoot')],
            });
        } finally {
            await agent.stop();
        }
    });

    test('after a restart the project catches up with renames and new files since its last sync', async () => {
        let agent = await startAgent();
        const home = agent.home;
        const { dir, folder } = tempFolder();
        const join = (p, extra = {}) =>
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Film.prproj'),
                    folders: [folderConfig('f1', folder, extra)],
                })
            );
        try {
            fs.writeFileSync(path.join(folder, 'a.mov'), movie());
            let p = await connect(agent);
            join(p);
            await p.until('import', (m) => m.files.length > 0);
            await p.of('folderState');
            await agent.stop();
            const lastSync = Math.floor(Date.now() / 1000);

            fs.renameSync(path.join(folder, 'a.mov'), path.join(folder, 'b.mov'));
            fs.writeFileSync(path.join(folder, 'c.mov'), movie(200));
            agent = await startAgent(home);
            p = await connect(agent);
            join(p, { lastSync });
            // The first pass finds the rename and the new file, and then the catch-up follows.
            const relink = await p.of('relink');
            assert.deepEqual(
                relink.renames.map((r) => [r.from.rel, r.to.rel]),
                [['a.mov', 'b.mov']]
            );
            const catchUp = await p.of('import');
            assert.equal(catchUp.catchUp, true);
            assert.ok(rels(catchUp).includes('b.mov'));
            // The new file comes in the catch-up, or once it has settled.
            if (!rels(catchUp).includes('c.mov')) {
                assert.deepEqual(rels(await p.of('import')), ['c.mov']);
            }
        } finally {
            await agent.stop();
        }
    });

    test('an agent killed during a burst of copies loses no file and offers none twice', async () => {
        let agent = await startAgent();
        const home = agent.home;
        const { dir, folder } = tempFolder();
        const join = (p) =>
            p.send(
                watchMessage({
                    projectPath: path.join(dir, 'Film.prproj'),
                    folders: [folderConfig('f1', folder, { settleSeconds: 0 })],
                })
            );
        const names = Array.from(
            { length: 300 },
            (_, i) => `clip${String(i).padStart(3, '0')}.mov`
        );
        try {
            let p = await connect(agent);
            join(p);
            await p.of('folderState');
            const live = [];
            const collect = (message) => {
                if (message.type === 'import' && !message.catchUp) live.push(...rels(message));
            };
            for (const [i, name] of names.entries()) {
                fs.writeFileSync(path.join(folder, name), movie(100 + i));
                if (i === 150) {
                    while (live.length === 0) collect(await p.take());
                    process.kill(agent.child.pid, 'SIGKILL');
                }
            }
            await agent.exited;
            while (p.pending()) collect(JSON.parse(await p.next()));

            agent = await startAgent(home);
            p = await connect(agent);
            join(p);
            const catchUp = await p.of('import');
            assert.equal(catchUp.catchUp, true);
            const after = [];
            for (const m of await p.roundTrip())
                if (m.type === 'import' && !m.catchUp) after.push(...rels(m));
            // What the first run had not offered, the second offers: by its catch-up or live.
            const offered = [...live, ...after];
            assert.equal(new Set(offered).size, offered.length, 'no file offered twice');
            const all = new Set([...offered, ...rels(catchUp)]);
            assert.deepEqual(
                names.filter((n) => !all.has(n)),
                []
            );
        } finally {
            await agent.stop();
        }
    });

    test('a subfolder refused for a while keeps its files: none is removed, none offered twice', async () => {
        // A folder refuses anyone but root, and the suites run as root on CI: the agent then
        // runs as a user of its own.
        const agent = await startAgent(undefined, {
            user: process.getuid() === 0 ? 'nobody' : undefined,
        });
        const { dir, folder } = tempFolder();
        giveTo(agent.home, dir, folder);
        const sub = path.join(folder, 'sub');
        const offered = [];
        // Takes the plug-in's messages until `name` has been offered for import.
        const offeredUntil = async (p, name) => {
            while (!offered.includes(name)) {
                const message = await p.of('import');
                if (!message.catchUp) offered.push(...rels(message));
            }
        };
        const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        try {
            const p = await connect(agent);
            watchOne(p, dir, folder);
            await p.of('folderState');
            fs.writeFileSync(path.join(folder, 'a.mov'), movie());
            fs.mkdirSync(path.join(sub, 'deep'), { recursive: true });
            fs.writeFileSync(path.join(sub, 'x.mov'), movie(80));
            fs.writeFileSync(path.join(sub, 'deep', 'y.mov'), movie(96));
            for (const name of ['a.mov', 'sub/x.mov', 'sub/deep/y.mov'])
                await offeredUntil(p, name);

            // Refused: the pass says so, and the file that comes meanwhile is imported with the
            // refused folder's files still on record, in the saved snapshot too.
            fs.chmodSync(sub, 0o000);
            fs.writeFileSync(path.join(folder, 'b.mov'), movie(112));
            await offeredUntil(p, 'b.mov');
            await agent.waitLog(new RegExp(`^watcher: .*${escaped(sub)}.*Permission denied`));
            const snapshots = path.join(agent.home.dataFolder, 'watcher', 'snapshots');
            const [file] = fs.readdirSync(snapshots).filter((n) => n.endsWith('.json'));
            assert.deepEqual(
                Object.keys(JSON.parse(fs.readFileSync(path.join(snapshots, file))).files).sort(),
                ['a.mov', 'b.mov', 'sub/deep/y.mov', 'sub/x.mov']
            );

            // Listed again: the pass that finds the next new file offers nothing else.
            fs.chmodSync(sub, 0o755);
            fs.writeFileSync(path.join(folder, 'c.mov'), movie(128));
            await offeredUntil(p, 'c.mov');
            for (const m of await p.roundTrip())
                if (m.type === 'import' && !m.catchUp) offered.push(...rels(m));
            assert.deepEqual(offered.sort(), [
                'a.mov',
                'b.mov',
                'c.mov',
                'sub/deep/y.mov',
                'sub/x.mov',
            ]);
            assert.deepEqual(
                p.seen.filter((m) => ['removed', 'relink'].includes(m.type)),
                []
            );
        } finally {
            if (fs.existsSync(sub)) fs.chmodSync(sub, 0o755);
            await agent.stop();
        }
    });

    test('entries and clips refused for a while keep their files and are offered once', async () => {
        // As above, the agent runs as a user of its own, whom folders can refuse.
        const agent = await startAgent(undefined, {
            user: process.getuid() === 0 ? 'nobody' : undefined,
        });
        const { dir, folder } = tempFolder();
        // A watched subfolder that links to a folder outside, reached through `gate`; and one
        // whose names can be listed while its entries cannot be read.
        const gate = path.join(dir, 'gate');
        const target = path.join(gate, 'target');
        const plain = path.join(folder, 'plain');
        fs.mkdirSync(target, { recursive: true });
        fs.mkdirSync(plain);
        fs.symlinkSync(target, path.join(folder, 'linked'));
        giveTo(agent.home, dir, folder, gate, target, plain);
        const kept = [1, 2, 3, 4, 5].map((i) => `linked/${i}.mov`);
        kept.push('plain/x.mov', 'plain/y.mov');
        kept.forEach((name, i) => fs.writeFileSync(path.join(folder, name), movie(64 + 8 * i)));
        const locked = path.join(folder, 'locked.mov');
        const offered = [];
        const offeredUntil = async (p, name) => {
            while (!offered.includes(name)) {
                const message = await p.of('import');
                if (!message.catchUp) offered.push(...rels(message));
            }
        };
        const refusedLink = /^watcher: .*: linked: Permission denied$/;
        try {
            const p = await connect(agent);
            watchOne(p, dir, folder);
            for (const name of kept) await offeredUntil(p, name);

            // Refused: the link's target, the entries of `plain`, and the content of a clip that
            // comes meanwhile. A clip written after that one settles no earlier, so by the time
            // it is offered a pass has tried to read the refused one.
            fs.chmodSync(gate, 0o000);
            fs.chmodSync(plain, 0o644);
            fs.writeFileSync(locked, movie(200), { mode: 0o000 });
            fs.writeFileSync(path.join(folder, 'b.mov'), movie(208));
            await offeredUntil(p, 'b.mov');
            await agent.waitLog(refusedLink);
            const snapshots = path.join(agent.home.dataFolder, 'watcher', 'snapshots');
            const [file] = fs.readdirSync(snapshots).filter((n) => n.endsWith('.json'));
            assert.deepEqual(
                Object.keys(JSON.parse(fs.readFileSync(path.join(snapshots, file))).files).sort(),
                ['b.mov', ...kept].sort()
            );

            // Let in again: the refused clip is offered once, and nothing else again.
            fs.chmodSync(gate, 0o755);
            fs.chmodSync(plain, 0o755);
            fs.chmodSync(locked, 0o644);
            fs.writeFileSync(path.join(folder, 'c.mov'), movie(216));
            await offeredUntil(p, 'locked.mov');
            await offeredUntil(p, 'c.mov');
            for (const m of await p.roundTrip())
                if (m.type === 'import' && !m.catchUp) offered.push(...rels(m));
            assert.deepEqual(offered.sort(), [...kept, 'b.mov', 'c.mov', 'locked.mov'].sort());
            assert.deepEqual(
                p.seen.filter((m) => ['removed', 'relink', 'rejected'].includes(m.type)),
                []
            );
            // The passes that met the refusal logged it once.
            assert.equal(agent.logTexts().filter((l) => refusedLink.test(l)).length, 1);
        } finally {
            if (fs.existsSync(gate)) fs.chmodSync(gate, 0o755);
            if (fs.existsSync(plain)) fs.chmodSync(plain, 0o755);
            await agent.stop();
        }
    });

    test(
        'the service runs on a thread the system knows as watcher',
        { skip: process.platform !== 'linux' },
        async () => {
            const agent = await startAgent();
            try {
                const tasks = `/proc/${agent.child.pid}/task`;
                // A thread that ended between the listing and the read has no name to give.
                const name = (t) => {
                    try {
                        return fs.readFileSync(`${tasks}/${t}/comm`, 'utf8').trim();
                    } catch {
                        return '';
                    }
                };
                let names = [];
                // The service names its thread once it runs, which may be after the bridge
                // listens. Threads the service starts (its timers) take the name along, as
                // Linux does.
                await until(
                    () => (names = fs.readdirSync(tasks).map(name)).includes('watcher'),
                    () => `a thread named watcher among ${names.join(', ')}`
                );
            } finally {
                await agent.stop();
            }
        }
    );

    test('the sync and pause chords act over Premiere Pro and nowhere else', async () => {
        const home = await makeHome();
        homes.push(home);
        fs.mkdirSync(home.dataFolder, { recursive: true });
        fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
        fs.writeFileSync(
            path.join(home.dataFolder, 'settings.json'),
            JSON.stringify({ watcher: { pauseKey: 'Ctrl+Alt+Shift+P' } })
        );
        const agent = await startAgent(home, {
            control: true,
            env: { ZILK_STAND_IN_HOSTS: 'premiere' },
        });
        const { dir, folder } = tempFolder();
        const channel = agent.channel;
        // A chord as the system hands it to the keyboard hook: the key pressed and let go with
        // Ctrl, Alt and Shift down, then Alt let go. Answers the press's verdict.
        const chord = async (vk) => {
            const press = channel.send({ op: 'desktop-key', vk, alt: true, held: [0x11, 0x10] });
            channel.send({ op: 'desktop-key', vk, alt: true, up: true, held: [0x11, 0x10] });
            await channel.send({ op: 'desktop-key', vk: 0x12, up: true });
            return (await press).value;
        };
        const [sync, pause] = [0x57, 0x50];
        try {
            await agent.waitLog('hotkey: watcher binds Ctrl+Alt+Shift+W, Ctrl+Alt+Shift+P');
            const premiere = (await channel.send({ op: 'desktop-windows' })).value.find(
                (w) => w.front
            );
            assert.match(premiere.image, /\\Adobe Premiere Pro\.exe$/);
            const p = await connect(agent);
            watchOne(p, dir, folder);
            await p.until('folderState', (m) => m.state === 'watching');

            let from = agent.logCount();
            assert.equal(await chord(sync), 'swallow');
            await agent.waitLog('watcher: sync all (shortcut)', { from });

            // Paused, the folder says so; resumed, the project catches up and gets what was
            // copied in meanwhile.
            from = agent.logCount();
            assert.equal(await chord(pause), 'swallow');
            await agent.waitLog('watcher: paused all (shortcut)', { from });
            await p.until('folderState', (m) => m.state === 'paused');
            await trayLine(agent, 'Watcher: paused');
            fs.writeFileSync(path.join(folder, 'take1.mov'), movie());
            assert.equal(await chord(pause), 'swallow');
            await agent.waitLog('watcher: resumed all (shortcut)', { from });
            const catchUp = await p.of('import');
            assert.equal(catchUp.catchUp, true);
            const imported = catchUp.files.length ? catchUp : await p.of('import');
            assert.deepEqual(rels(imported), ['take1.mov']);
            await p.until('folderState', (m) => m.state === 'watching');

            // After Effects in front: both chords pass through to it and reach no one. Premiere
            // back in front, one more sync is the round trip: only it arrives, after nothing else.
            await channel.send({ op: 'desktop-add', host: 'aftereffects', front: true });
            from = agent.logCount();
            assert.equal(await chord(sync), 'pass');
            assert.equal(await chord(pause), 'pass');
            await channel.send({ op: 'desktop-front', handle: premiere.handle });
            assert.equal(await chord(sync), 'swallow');
            await agent.waitLog('watcher: sync all (shortcut)', { from });
            assert.deepEqual(
                agent
                    .logTexts()
                    .slice(from)
                    .filter((l) => l.endsWith('(shortcut)')),
                ['watcher: sync all (shortcut)']
            );
        } finally {
            await agent.stop();
        }
    });
});

// Under Wine: ReadDirectoryChangesW on the Wine drive that maps this machine's root. The agent
// makes its notification-area icon at start, which needs a display.
const zilkExe = path.join(windowsBin, 'zilk.exe');
const winePath = (linux) => `Z:${linux.replace(/\//g, '\\')}`;

const skipWine = missing(
    (!fs.existsSync(zilkExe) && 'no Windows build') || (!process.env.DISPLAY && 'no display')
);

describe('the Watcher service (zilk.exe under Wine)', { skip: skipWine }, () => {
    test('change events reach the service and a file copied in is offered once', async (t) => {
        const releaseWine = await holdWine();
        t.after(releaseWine);
        const users = path.join(winePrefix, 'drive_c/users');
        const user = fs.readdirSync(users).find((u) => u !== 'Public');
        const data = path.join(users, user, 'AppData/Roaming/Zilk');
        fs.rmSync(data, { recursive: true, force: true });
        fs.mkdirSync(data, { recursive: true });
        fs.writeFileSync(path.join(data, 'products.json'), '["zilk.watcher"]');
        const logText = () => {
            try {
                return fs.readFileSync(path.join(data, 'logs/agent.log'), 'utf8');
            } catch {
                return '';
            }
        };
        // Wine's desktop makes its notification area just after its first program's windows:
        // an agent that is that first program can find no notification area yet, and ends its
        // start with "cannot add the notification-area icon". It is started again, at most
        // twice; by then the desktop is up.
        const start = () =>
            run(path.join(root, 'scripts/wine-run'), [zilkExe, '--stay'], {
                ...process.env,
                ZILK_WINEPREFIX: winePrefix,
            });
        let agent = start();
        let ended = false;
        let starts = 1;
        const trackEnd = () => agent.exited.then(() => (ended = true));
        trackEnd();
        const { dir, folder } = tempFolder();
        try {
            await until(
                () => {
                    const text = logText();
                    if (text.includes(`bridge: listening on 127.0.0.1 port ${windowsPorts.bridge}`))
                        return true;
                    const noTray = agent
                        .logTexts()
                        .some((l) => l.endsWith('cannot add the notification-area icon'));
                    if (ended && noTray && starts < 3) {
                        starts++;
                        ended = false;
                        agent = start();
                        trackEnd();
                    }
                    return false;
                },
                () => `the agent did not start:\n${agent.logTexts().join('\n')}`,
                60000
            );
            const p = await plugin(windowsPorts.bridge);
            p.send(hello);
            p.seen = [];
            const take = async (timeout) => JSON.parse(await p.next(timeout));
            const of = async (type, timeout = 10000) => {
                for (;;) {
                    const m = await take(timeout);
                    if (m.type === type) return m;
                }
            };
            p.send(
                watchMessage({
                    projectPath: winePath(path.join(dir, 'Film.prproj')),
                    folders: [folderConfig('f1', winePath(folder))],
                })
            );
            assert.deepEqual((await of('import', 30000)).files, []);
            const state = await of('folderState');
            assert.deepEqual(
                [state.state, state.live, state.path],
                ['watching', true, winePath(folder)]
            );

            // With events the folder is rescanned only every 30 s: an import within 10 s came
            // from an event.
            fs.writeFileSync(path.join(folder, 'a.mov'), movie());
            const imported = await of('import');
            assert.deepEqual(
                imported.files.map((f) => [f.rel, f.path]),
                [['a.mov', winePath(path.join(folder, 'a.mov'))]]
            );
            p.send({ type: 'getMachine' });
            for (let m = await take(10000); m.type !== 'machine'; m = await take(10000)) {
                assert.notEqual(m.type, 'import', 'offered once');
            }

            // A folder saved on a Mac or as a bare name has no root here: it is attached and
            // offline, so that the user is prompted for a path mapping.
            p.send(
                watchMessage({
                    guid: 'g2',
                    projectPath: winePath(path.join(dir, 'Other.prproj')),
                    folders: [
                        folderConfig('mac', '/Volumes/Media/Shoot'),
                        folderConfig('bare', 'Shoot'),
                    ],
                })
            );
            const offline = {};
            while (Object.keys(offline).length < 2) {
                const m = await of('folderState');
                if (m.project === 'g2') offline[m.folderId] = [m.state, m.resolvedBy, m.path];
            }
            assert.deepEqual(offline, {
                mac: ['offline', 'none', '/Volumes/Media/Shoot'],
                bare: ['offline', 'none', 'Shoot'],
            });
            await p.close();
        } finally {
            await agent.stop();
        }
    });
});
