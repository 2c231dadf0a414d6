// The Watcher's suites: a native agent with `zilk.watcher` installed, a `ws` client as the
// Watcher's plug-in on the real bridge, and real files in temporary folders. Whatever a suite makes
// here is removed after it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from './test.mjs';
import { makeHome, nativeBin, plugin, run, waitExit } from './bridge.mjs';
import { openChannel } from './channel.mjs';
import { hello as launcherHello } from './stand_in.mjs';
import { until } from './wait.mjs';

// The Watcher's plug-in in Premiere Pro says the Launcher's hello for its own product.
export const hello = { ...launcherHello, product: 'zilk.watcher' };

export const movie = (size = 64) =>
    Buffer.concat([Buffer.from([0, 0, 0, 0x14]), Buffer.from('ftypqt  '), Buffer.alloc(size, 'x')]);
// A PCM WAV file: a `fmt ` chunk of 16 bytes with the format tag 1.
export const wave = () =>
    Buffer.concat([
        Buffer.from('RIFF'),
        Buffer.from([36, 0, 0, 0]),
        Buffer.from('WAVEfmt '),
        Buffer.from([16, 0, 0, 0, 1, 0, 2, 0]),
        Buffer.alloc(56, 0),
    ]);

export const homes = [];
after(() => homes.forEach((h) => h.remove()));

// A new home's agent runs as `user` when one is given (see makeHome). `env` goes on top of the
// home's; as a function it is given the home's and answers what goes on top.
export async function startAgent(home, { control = false, env = {}, cwd, user } = {}) {
    if (!home) {
        home = await watcherHome({ user });
    }
    const extra = typeof env === 'function' ? env(home.env) : env;
    const agent = run(
        path.join(nativeBin, 'zilk'),
        ['--stay'],
        { ...home.env, ...(control ? { ZILK_TEST_CONTROL: '0' } : {}), ...extra },
        { cwd, ...home.owner }
    );
    if (control) {
        const line = await agent.waitLog(/test-control: port \d+/);
        agent.channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
    }
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    agent.home = home;
    const stop = agent.stop;
    agent.stop = async () => {
        agent.channel?.close();
        await stop();
    };
    return agent;
}

// A new home whose agent has the Watcher installed, removed after the suite.
async function watcherHome({ user } = {}) {
    const home = await makeHome({ user });
    homes.push(home);
    fs.mkdirSync(home.dataFolder, { recursive: true });
    fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
    giveTo(home, home.dataFolder, path.join(home.dataFolder, 'products.json'));
    return home;
}

// The agent as `zilk_held_disk_agent`, the same program with a disk whose flushes wait or fail
// at the test's word (`tellDisk`; tests/e2e/held_disk_agent.cpp), in a new home unless given one.
export const heldDiskAgent = path.join(nativeBin, 'zilk_held_disk_agent');

export async function startHeldDiskAgent(home) {
    if (!home) home = await watcherHome();
    const agent = run(heldDiskAgent, ['--stay'], home.env);
    agent.child.stdin.on('error', () => {}); // an agent that has ended reads no more
    agent.home = home;
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    return agent;
}

// Hands the held-disk agent a command ("hold", "let go", "fill", "room") and waits for its
// answer.
export async function tellDisk(agent, command, answer) {
    const from = agent.logCount();
    agent.child.stdin.write(`${command}\n`);
    await agent.waitLog(answer, { from, timeout: 60000 });
}

// Hands what the suite made to the user a home's agent runs as.
export function giveTo(home, ...paths) {
    if (home.owner) for (const p of paths) fs.chownSync(p, home.owner.uid, home.owner.gid);
}

// A temporary folder, removed after the suite.
export function tempDir() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-watch-'));
    homes.push({ remove: () => fs.rmSync(dir, { recursive: true, force: true }) });
    return dir;
}

export function tempFolder(name = 'footage') {
    const dir = tempDir();
    const folder = path.join(dir, name);
    fs.mkdirSync(folder);
    return { dir, folder };
}

// The Watcher's line in the notification area's menu once it reads `text` (the menu is rebuilt
// on the main thread after the service publishes the line).
export async function trayLine(agent, text) {
    let last;
    // The line may be awaited gone (`text` undefined): the wait answers it in a box.
    const [line] = await until(
        async () => {
            const [tray] = (await agent.channel.send({ op: 'trays' })).value;
            last = tray.menu.find((item) => item.id === 'status:zilk.watcher');
            return last?.text === text && [last];
        },
        () => `the tray line is ${JSON.stringify(last)}, not ${text}`
    );
    return line;
}

// The Watcher's plug-in after its hello; `of(type)` waits for the next message of a type and
// `seen` keeps every message in arrival order. Each wait gives up after `timeout` ms unless told
// otherwise, naming what did not come (`what`).
export async function connect(agent, { timeout: waitMs = 30000 } = {}) {
    const from = agent.logCount();
    const p = await plugin(agent.home.ports.bridge);
    p.send(hello);
    await agent.waitLog(/^bridge: \S+ plugin for zilk\.watcher connected/, { from });
    p.seen = [];
    p.take = async (timeout = waitMs, what = 'a message') => {
        const message = JSON.parse(await p.next(timeout, what));
        p.seen.push(message);
        return message;
    };
    p.of = async (type, timeout = waitMs, what = `a ${type} message`) => {
        for (;;) {
            const message = await p.take(timeout, what);
            if (message.type === type) return message;
        }
    };
    p.until = async (type, test, timeout = waitMs, what = `a ${type} message`) => {
        for (;;) {
            const message = await p.of(type, timeout, what);
            if (test(message)) return message;
        }
    };
    // Everything up to the answer to getMachine: the messages sent before it, in order.
    p.roundTrip = async () => {
        p.send({ type: 'getMachine' });
        const before = [];
        for (;;) {
            const message = await p.take(waitMs, 'the answer to getMachine');
            if (message.type === 'machine') return before;
            before.push(message);
        }
    };
    return p;
}

// Quits the agent by its link and checks that both the quitting process and the agent end
// cleanly.
export async function quit(agent, { quitMs = 20000 } = {}) {
    const quitter = run(path.join(nativeBin, 'zilk'), ['zilk://quit'], agent.home.env);
    assert.equal((await waitExit(quitter, quitMs)).code, 0);
    assert.deepEqual(await waitExit(agent, 30000), { code: 0, signal: null });
}

// Quits the agent (as `quit`) while `step(i)` runs over and over, letting other work in after
// each `every` steps.
export async function quitAmid(agent, every, step) {
    let going = true;
    const busy = (async () => {
        for (let i = 0; going; i++) {
            step(i);
            if (i % every === 0) await new Promise((r) => setImmediate(r));
        }
    })();
    try {
        await quit(agent);
    } finally {
        going = false;
        await busy;
    }
}

export const watchMessage = ({ guid = 'g1', name = 'Film', projectPath, folders }) => ({
    type: 'watchProject',
    project: { guid, name, path: projectPath },
    folders,
});
export const folderConfig = (id, folder, extra = {}) => ({
    id,
    path: folder,
    settleSeconds: 1,
    ...extra,
});
// Has the plug-in watch `folder` (as f1) for the project Film.prproj in `dir`.
export const watchOne = (p, dir, folder) =>
    p.send(
        watchMessage({
            projectPath: path.join(dir, 'Film.prproj'),
            folders: [folderConfig('f1', folder)],
        })
    );
export const rels = (message) => message.files.map((f) => f.rel).sort();

// The records the agent keeps of its watched folders, each as the sizes it holds by clip. A
// record is saved whole through a temporary file beside it and a rename: only records are read
// (the folders' lists of records are in a folder beside them).
export function records(agent) {
    const snapshots = path.join(agent.home.dataFolder, 'watcher', 'snapshots');
    const names = fs.existsSync(snapshots) ? fs.readdirSync(snapshots) : [];
    return names
        .filter((n) => n.endsWith('.json'))
        .map((name) => {
            const { files } = JSON.parse(fs.readFileSync(path.join(snapshots, name)));
            const sizes = {};
            for (const [rel, entry] of Object.entries(files)) sizes[rel] = entry.size ?? entry[0];
            return sizes;
        });
}

// Whether one of the agent's records holds every clip of `sizes` at its size: once it does, the
// pass that recorded them has sent what it had to, or put it in line before any later answer.
export const recordHolds = (agent, sizes) =>
    records(agent).some((held) => Object.entries(sizes).every(([rel, size]) => held[rel] === size));

// Waits until one of the agent's records holds every clip at its size now on disk, then for a
// round trip to each plug-in: whatever the pass that recorded them sent has arrived.
export async function settled(agent, folder, clips, plugins) {
    const sizes = Object.fromEntries(
        clips.map((rel) => [rel, fs.statSync(path.join(folder, rel)).size])
    );
    await until(
        () => recordHolds(agent, sizes),
        () =>
            `a record holding ${JSON.stringify(sizes)}; the records hold ${JSON.stringify(records(agent))}`,
        60000
    );
    for (const p of plugins) await p.roundTrip();
}

// The rest of a clip being copied in: it grows every half second for 4 s.
export async function copyRest(file) {
    for (let i = 0; i < 8; i++) {
        await new Promise((r) => setTimeout(r, 500));
        fs.appendFileSync(file, Buffer.alloc(1000, 'y'));
    }
}

// How often each clip was offered to a plug-in, catch-ups included.
export function offered(p) {
    const counts = {};
    for (const m of p.seen)
        if (m.type === 'import') for (const f of m.files) counts[f.rel] = (counts[f.rel] ?? 0) + 1;
    return counts;
}
