// Clips that refuse the agent's reads for good or for long (locked by another program, refused
// the agent's user): the native agent with `zilk.watcher` installed, a `ws` client as the
// Watcher's plug-in on the real bridge, and real files in temporary folders. A file refuses
// anyone but root: run as root, the agent runs as the user nobody.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { nativeBin, run, waitExit } from '../support/bridge.mjs';
import {
    connect as connectPlugin,
    giveTo,
    homes,
    startAgent as start,
} from '../support/watcher.mjs';

const user = process.getuid() === 0 ? 'nobody' : undefined;
// A movie header, then the clip's own bytes, so that no two clips are taken for one renamed.
const movie = (tag) =>
    Buffer.concat([Buffer.from([0, 0, 0, 0x14]), Buffer.from('ftypqt  '), Buffer.from(tag)]);

const startAgent = () => start(undefined, { user });

// Watched folders in a temporary folder of their own, handed to the agent's user.
function tempFolders(agent, ...names) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-locked-'));
    homes.push({ remove: () => fs.rmSync(dir, { recursive: true, force: true }) });
    const folders = names.map((name) => path.join(dir, name));
    folders.forEach((f) => fs.mkdirSync(f));
    giveTo(agent.home, dir, ...folders);
    return { dir, folders };
}

// The plug-in, counting every offer (outside catch-ups) by folder id and relative path;
// `offered` waits for a clip's first offer.
async function connect(agent) {
    const p = await connectPlugin(agent);
    p.offers = new Map();
    const take = p.take;
    p.take = async (timeout) => {
        const message = await take(timeout);
        if (message.type === 'import' && !message.catchUp) {
            for (const f of message.files) {
                const key = `${message.folderId}/${f.rel}`;
                p.offers.set(key, (p.offers.get(key) ?? 0) + 1);
            }
        }
        return message;
    };
    p.offered = async (key, timeout) => {
        while (!p.offers.has(key)) await p.of('import', timeout);
    };
    return p;
}

const watchMessage = (dir, folders) => ({
    type: 'watchProject',
    project: { guid: 'g1', name: 'Film', path: path.join(dir, 'Film.prproj') },
    folders,
});
const now = () => Math.floor(Date.now() / 1000);

describe('clips that refuse the agent', { concurrency: false }, () => {
    test('a clip locked for long is never offered while it refuses, and once when let in', async () => {
        const agent = await startAgent();
        const { dir, folders } = tempFolders(agent, 'footage');
        const [folder] = folders;
        const at = (name) => path.join(folder, name);
        try {
            fs.writeFileSync(at('old.mov'), movie('old'));
            const p = await connect(agent);
            p.send(
                watchMessage(dir, [
                    { id: 'f1', path: folder, settleSeconds: 1, onlyNewSince: now() },
                ])
            );
            assert.deepEqual((await p.of('import')).files, []);

            // A clip written after the locked one settles no earlier, so by the time it is
            // offered a pass has tried to read the locked one.
            fs.writeFileSync(at('locked.mov'), movie('locked'), { mode: 0o000 });
            fs.writeFileSync(at('b.mov'), movie('b'));
            await p.offered('f1/b.mov');
            // Held back, and reads of it go on while it refuses: more clips come and go.
            for (const name of ['c.mov', 'd.mov']) {
                fs.writeFileSync(at(name), movie(name));
                await p.offered(`f1/${name}`);
            }
            fs.rmSync(at('d.mov'));
            await p.of('removed');
            await p.roundTrip();
            assert.equal(p.offers.get('f1/locked.mov'), undefined, 'offered while it refused');
            const state = p.seen.filter((m) => m.type === 'folderState').at(-1);
            assert.equal(state.settling, 1, 'the locked clip is held back');

            // Let in: offered at its next read, which may be the folder's ordinary 30 s away.
            fs.chmodSync(at('locked.mov'), 0o644);
            await p.offered('f1/locked.mov', 90000);
            fs.writeFileSync(at('e.mov'), movie('e'));
            await p.offered('f1/e.mov');
            await p.roundTrip();
            assert.deepEqual(Object.fromEntries(p.offers), {
                'f1/b.mov': 1,
                'f1/c.mov': 1,
                'f1/d.mov': 1,
                'f1/e.mov': 1,
                'f1/locked.mov': 1,
            });
            assert.deepEqual(
                p.seen.filter((m) => m.type === 'rejected'),
                [],
                'a refusal is no verdict'
            );
        } finally {
            await agent.stop();
        }
    });

    test('many clips that never let the agent in hold back no other folder, nor a quit', async () => {
        const agent = await startAgent();
        const { dir, folders } = tempFolders(agent, 'locked', 'other');
        const [locked, other] = folders;
        const count = 1000;
        try {
            const p = await connect(agent);
            p.send(
                watchMessage(dir, [
                    { id: 'locked', path: locked, settleSeconds: 0, onlyNewSince: now() },
                    { id: 'other', path: other, settleSeconds: 0, onlyNewSince: now() },
                ])
            );
            const met = new Set();
            while (met.size < 2) met.add((await p.of('folderState')).folderId);
            // Written after the project met the folder: new clips, each held back.
            for (let i = 0; i < count; i++) {
                fs.writeFileSync(path.join(locked, `${i}.mov`), movie(`locked ${i}`), {
                    mode: 0o000,
                });
            }
            for (;;) {
                const state = await p.of('folderState');
                if (state.folderId === 'locked' && state.settling === count) break;
            }
            // Clips beside them, each offered once; more of the locked ones come meanwhile.
            for (let i = 0; i < 10; i++) {
                fs.writeFileSync(path.join(other, `${i}.mov`), movie(`other ${i}`));
                fs.writeFileSync(path.join(locked, `more ${i}.mov`), movie(`more ${i}`), {
                    mode: 0o000,
                });
                await p.offered(`other/${i}.mov`);
            }
            await p.roundTrip();
            const lockedOffers = [...p.offers.keys()].filter((k) => k.startsWith('locked/'));
            assert.deepEqual(lockedOffers, []);
            assert.deepEqual(
                [...p.offers.values()].filter((n) => n !== 1),
                [],
                'offered more than once'
            );

            // A quit amid them ends the agent cleanly.
            const quit = run(path.join(nativeBin, 'zilk'), ['zilk://quit'], agent.home.env, {
                ...agent.home.owner,
            });
            assert.equal((await waitExit(quit, 20000)).code, 0);
            assert.deepEqual(await waitExit(agent, 30000), { code: 0, signal: null });
        } finally {
            await agent.stop();
        }
    });
});
