// The agent while a local peer that says it is the Watcher's plug-in has it watch one project
// naming `count` folders (each an empty folder of its own). Shown: the agent's threads,
// resident memory (VmRSS) and address space (VmSize) after the hello and once every folder's
// state has come, how many of the folders have live change events (the rest are polled), and
// how long every folder's state took to come. Goal: the folders' change events cost the agent
// one thread, whatever their number.
//
//   node bench/watch_folders_bench.mjs [count] [program]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: slower and larger); `program` names another agent.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { hello as launcherHello, makeHome, plugin, run } from '../tests/support/bridge.mjs';
import { benchProgram } from './programs.mjs';

const count = Number(process.argv[2] ?? 1000);
const program = process.argv[3] ?? benchProgram('zilk');
const threadGoal = 1;

function status(pid) {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(text)[1]);
    return { threads: field('Threads'), rssKib: field('VmRSS'), sizeKib: field('VmSize') };
}
const shown = (s) =>
    `${s.threads} threads, VmRSS ${(s.rssKib / 1024).toFixed(1)} MiB, ` +
    `VmSize ${(s.sizeKib / 1024).toFixed(1)} MiB`;

const home = await makeHome();
fs.mkdirSync(home.dataFolder, { recursive: true });
fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
const footage = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-watch-bench-'));
const folders = Array.from({ length: count }, (_, i) => path.join(footage, `f${i}`));
folders.forEach((f) => fs.mkdirSync(f));

const agent = run(program, ['--stay'], home.env);
const cleanUp = () => {
    try {
        process.kill(-agent.child.pid, 'SIGKILL');
    } catch {
        // gone already
    }
    fs.rmSync(footage, { recursive: true, force: true });
    home.remove();
};
process.on('exit', cleanUp);
await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, {
    timeout: 15000,
});

const p = await plugin(home.ports.bridge);
p.send({ ...launcherHello, product: 'zilk.watcher' });
await agent.waitLog(/^bridge: \S+ plugin for zilk\.watcher connected/, { timeout: 15000 });
// A round trip: the hello's work is done.
p.send({ type: 'getMachine' });
while (JSON.parse(await p.next(15000)).type !== 'machine');
const before = status(agent.child.pid);

const started = performance.now();
p.send({
    type: 'watchProject',
    project: { guid: 'g', name: 'Bench', path: path.join(footage, 'Bench.prproj') },
    folders: folders.map((f, i) => ({ id: `f${i}`, path: f, settleSeconds: 1 })),
});
const live = new Map();
while (live.size < count) {
    const message = JSON.parse(await p.next(120000));
    if (message.type === 'folderState') live.set(message.folderId, message.live);
}
const took = performance.now() - started;
const after = status(agent.child.pid);
const liveCount = [...live.values()].filter(Boolean).length;

console.log(`agent: ${program}`);
console.log(`watchProject naming ${count} folders`);
console.log(`  after the hello:          ${shown(before)}`);
console.log(`  with every folder's state: ${shown(after)}`);
console.log(`  live change events in ${liveCount} of ${count} folders; the rest polled`);
console.log(`  every folder's state within ${(took / 1000).toFixed(2)} s`);
const added = after.threads - before.threads;
console.log(
    `goal: at most ${threadGoal} more thread for the folders' events: ${added} more, ` +
        (added <= threadGoal ? 'met' : 'NOT met')
);
await p.close();
await agent.stop();
process.exitCode = added <= threadGoal ? 0 : 1;
