// What the Watcher's benchmarks of refused reads share: an agent with the Watcher installed, run
// as another user when the benchmark runs as root, and the Watcher's plug-in on its bridge.
import fs from 'node:fs';
import path from 'node:path';
import { hello as launcherHello, makeHome, plugin, run } from '../tests/support/bridge.mjs';

// A movie header, then the clip's own bytes, so that no two clips are taken for one renamed.
export const clip = (i) =>
    Buffer.concat([
        Buffer.from([0, 0, 0, 0x14]),
        Buffer.from('ftypqt  '),
        Buffer.from(`clip ${i}`.padEnd(64, '.')),
    ]);

// Starts `program` with --stay in a home of its own (as `user` when one is given) with the
// Watcher installed, and answers once its bridge listens. Until `release()`, the agent (a process
// group of its own) ends with the benchmark's process, however that ends.
export async function startWatcherAgent(program, user) {
    const home = await makeHome({ user });
    fs.mkdirSync(home.dataFolder, { recursive: true });
    fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
    if (home.owner) fs.chownSync(home.dataFolder, home.owner.uid, home.owner.gid);
    const agent = run(program, ['--stay'], home.env, { ...home.owner });
    const kill = () => {
        try {
            process.kill(-agent.child.pid, 'SIGKILL');
        } catch {
            // gone already
        }
    };
    process.on('exit', kill);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, {
        timeout: 30000,
    });
    return { home, agent, release: () => process.off('exit', kill) };
}

// The Watcher's plug-in on the bridge of an agent `startWatcherAgent` started, after its hello. `onMessage` is given each message
// as it comes; `p.until(test, what)` answers once `test()` holds, looked at after each message,
// and fails naming `what` when it does not within `timeout` ms.
export async function watcherPlugin({ home, agent }, onMessage, timeout) {
    const p = await plugin(home.ports.bridge);
    const waiters = [];
    p.ws.on('message', (data) => {
        onMessage(JSON.parse(data.toString()));
        for (const w of [...waiters]) w();
    });
    p.until = (test, what) =>
        new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`${what} did not come`)), timeout);
            const check = () => {
                if (!test()) return;
                clearTimeout(timer);
                waiters.splice(waiters.indexOf(check), 1);
                resolve();
            };
            waiters.push(check);
            check();
        });
    p.send({ ...launcherHello, product: 'zilk.watcher' });
    await agent.waitLog(/^bridge: \S+ plugin for zilk\.watcher connected/);
    return p;
}
