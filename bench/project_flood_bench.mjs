// The agent while a local peer that says it is the Watcher's plug-in floods it with large
// `watchProject` messages: `count` messages of 1,000 folders each (none of them there), all of
// one project, or each of its own with `distinct`. Shown: the agent's resident memory (VmRSS)
// after the hello, its peak (sampled every 100 ms, and VmHWM) from the flood's start until a
// `getMachine` sent after it is answered, how many of the messages were handled, and how long a
// quit sent amid a second such flood takes to end the agent.
//
//   node bench/project_flood_bench.mjs [count] [distinct] [program]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers, whose freed memory is held back: its quarantine is turned off
// here); `program` names another agent, to compare.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { hello as launcherHello, makeHome, plugin, run } from '../tests/support/bridge.mjs';
import { benchProgram } from './programs.mjs';

const count = Number(process.argv[2] ?? 300);
const distinct = process.argv[3] === 'distinct';
const program = process.argv[4] ?? benchProgram('zilk');

const home = await makeHome();
fs.mkdirSync(home.dataFolder, { recursive: true });
fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.watcher"]');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-flood-bench-'));
const env = { ...home.env, ASAN_OPTIONS: `${home.env.ASAN_OPTIONS}:quarantine_size_mb=0` };
const agent = run(program, ['--stay'], env);
const cleanUp = () => {
    try {
        process.kill(-agent.child.pid, 'SIGKILL');
    } catch {
        // gone already
    }
    fs.rmSync(dir, { recursive: true, force: true });
    home.remove();
};
process.on('exit', cleanUp);
await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, {
    timeout: 30000,
});

function memory() {
    const text = fs.readFileSync(`/proc/${agent.child.pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(text)[1]) / 1024;
    return { rss: field('VmRSS'), peak: field('VmHWM') };
}

const p = await plugin(home.ports.bridge);
p.send({ ...launcherHello, product: 'zilk.watcher' });
await agent.waitLog(/^bridge: \S+ plugin for zilk\.watcher connected/, { timeout: 30000 });
const roundTrip = async () => {
    p.send({ type: 'getMachine' });
    while (JSON.parse(await p.next(1800000, 'the answer to getMachine')).type !== 'machine');
};
await roundTrip();
const before = memory();

const message = (n) =>
    JSON.stringify({
        type: 'watchProject',
        project: {
            guid: distinct ? `g${n}` : 'flood',
            name: 'Flood',
            path: path.join(dir, 'F.prproj'),
        },
        folders: Array.from({ length: 1000 }, (_, i) => ({
            id: `f${i}`,
            path: path.join(dir, 'not there', `${n}`, `${i}`),
        })),
    });
const flood = (from) => {
    for (let n = from; n < from + count; n++) p.send(message(n));
};

let sampled = before.rss;
const sampler = setInterval(() => (sampled = Math.max(sampled, memory().rss)), 100);
const started = performance.now();
const from = agent.logCount();
flood(0);
await roundTrip();
const took = performance.now() - started;
clearInterval(sampler);
const after = memory();
const handled = agent
    .logTexts()
    .slice(from)
    .filter((line) => /^watcher: project Flood watches/.test(line)).length;

flood(count);
while (p.ws.bufferedAmount > 0) await new Promise((r) => setTimeout(r, 20));
const quitAt = performance.now();
run(program, ['zilk://quit'], env);
const exit = await agent.exited;
const quitTook = performance.now() - quitAt;

const mib = (v) => `${v.toFixed(1)} MiB`;
console.log(`agent: ${program}`);
console.log(
    `${count} watchProject messages of 1,000 folders, ${distinct ? 'each its own project' : 'one project'}`
);
console.log(`  after the hello:  VmRSS ${mib(before.rss)}`);
console.log(
    `  under the flood:  peak VmRSS ${mib(sampled)} sampled, VmHWM ${mib(after.peak)} ` +
        `(grew by ${mib(after.peak - before.rss)})`
);
console.log(
    `  handled ${handled} of the messages; the flood answered after ${(took / 1000).toFixed(1)} s`
);
console.log(
    `  a quit amid a second flood ended the agent in ${quitTook.toFixed(0)} ms (${JSON.stringify(exit)})`
);
