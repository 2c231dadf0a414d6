// How often each clip is offered for import, reported removed or rejected while its folder
// refuses the agent for moments. A watched folder holds a subfolder of `clips` clips: half are
// written and offered first; then, for `seconds`, the subfolder refuses the agent for
// `refuse-ms` at a time with 200 to 700 ms between refusals, while the other half is written
// into it one after the other, and other clips arrive beside it every 250 ms (so that passes
// come however the system reports the changes). Then it lets the agent in for good, and a clip
// written beside it afterwards marks the end: every offer of the clips that were ever due comes
// before that one's. Each clip should be offered exactly once and never reported removed or
// rejected.
//
// How the subfolder refuses (`mode`):
//   entries: its names can be listed but its entries cannot be read (mode 644)
//   listing: it cannot be listed at all (mode 000)
//   link:    it is a link to a folder outside the watched one, whose way in refuses (mode 000)
//
//   node bench/watcher_refusal_bench.mjs [--clips 100,2000] [--seconds 20] [--refuse-ms 300]
//                                        [--mode entries] [--program path/to/zilk]
//
// A folder refuses anyone but root: run as root, the agent runs as the user nobody. Uses
// build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchProgram } from './programs.mjs';
import { clip, startWatcherAgent, watcherPlugin } from './watcher.mjs';

const option = (name, fallback) => {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 ? process.argv[at + 1] : fallback;
};
const clipCounts = option('clips', '100,2000').split(',').map(Number);
const seconds = Number(option('seconds', 20));
const refuseMs = Number(option('refuse-ms', 300));
const mode = option('mode', 'entries');
const program = option('program', benchProgram('zilk'));
const user = process.getuid() === 0 ? 'nobody' : undefined;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Lays out the watched folder; answers it with the subfolder the clips go in and the folder
// whose mode makes the refusal.
function layout(owner) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-refusal-'));
    const folder = path.join(dir, 'footage');
    fs.mkdirSync(folder);
    let clips = path.join(folder, 'sub');
    let gate = clips;
    if (mode === 'link') {
        gate = path.join(dir, 'gate');
        const target = path.join(gate, 'target');
        fs.mkdirSync(target, { recursive: true });
        fs.symlinkSync(target, clips);
        clips = target;
    } else {
        fs.mkdirSync(clips);
    }
    if (owner) {
        for (const p of new Set([dir, folder, gate, clips])) fs.chownSync(p, owner.uid, owner.gid);
    }
    const refused = mode === 'entries' ? 0o644 : 0o000;
    return { dir, folder, clips, refuse: (on) => fs.chmodSync(gate, on ? refused : 0o755) };
}

async function measure(count) {
    const started = await startWatcherAgent(program, user);
    const { home, agent } = started;
    const { dir, folder, clips, refuse } = layout(home.owner);
    const offered = new Map();
    const removed = new Map();
    const rejected = new Map();
    const add = (map, files) => files.forEach((f) => map.set(f.rel, (map.get(f.rel) ?? 0) + 1));
    const p = await watcherPlugin(
        started,
        (m) => {
            if (m.type === 'import' && !m.catchUp) add(offered, m.files);
            if (m.type === 'removed') add(removed, m.files);
            if (m.type === 'rejected') add(rejected, m.files);
        },
        300000
    );
    p.send({
        type: 'watchProject',
        project: { guid: 'g1', name: 'Film', path: path.join(dir, 'Film.prproj') },
        folders: [{ id: 'f1', path: folder, settleSeconds: 1 }],
    });
    const names = Array.from({ length: count }, (_, i) => `sub/${String(i).padStart(5, '0')}.mov`);
    const write = (i) => fs.writeFileSync(path.join(clips, path.basename(names[i])), clip(i));
    const first = Math.floor(count / 2);
    for (let i = 0; i < first; i++) write(i);
    await p.until(() => names.slice(0, first).every((n) => offered.has(n)), 'the first offers');

    // Refusals for moments, while the rest of the clips come one after the other.
    const end = Date.now() + seconds * 1000;
    let next = first;
    const writer = (async () => {
        const gap = (seconds * 1000) / 2 / Math.max(1, count - first);
        while (next < count) {
            write(next++);
            await sleep(gap);
        }
    })();
    const beside = [];
    const besideWriter = (async () => {
        while (Date.now() < end) {
            const name = `beside-${String(beside.length).padStart(5, '0')}.mov`;
            fs.writeFileSync(path.join(folder, name), clip(count + 1 + beside.length));
            beside.push(name);
            await sleep(250);
        }
    })();
    let refusals = 0;
    while (Date.now() < end) {
        refuse(true);
        ++refusals;
        await sleep(refuseMs);
        refuse(false);
        await sleep(200 + Math.random() * 500);
    }
    await writer;
    await besideWriter;
    fs.writeFileSync(path.join(folder, 'last.mov'), clip(count));
    await p.until(() => offered.has('last.mov'), 'the offer of the clip written last');

    const times = names.map((n) => offered.get(n) ?? 0);
    const removals = names.map((n) => removed.get(n) ?? 0);
    const some = (label, xs) => {
        const hit = xs.filter((x) => x > 0);
        return `${label} ${hit.length}${hit.length ? ` (up to ${hit.reduce((a, b) => Math.max(a, b))} times each)` : ''}`;
    };
    const once = times.filter((t) => t === 1).length;
    const never = times.filter((t) => t === 0).length;
    const twice = some(
        'more than once',
        times.map((t) => (t > 1 ? t : 0))
    );
    const rejections = names.filter((n) => rejected.has(n)).length;
    const besideOnce = beside.filter((n) => offered.get(n) === 1).length;
    const errorLines = agent.logTexts().filter((l) => l.startsWith(`watcher: ${folder}: `)).length;
    console.log(
        `${count} clips, ${refusals} refusals of ${refuseMs} ms in ${seconds} s (${mode}):\n` +
            `  offered once ${once}, never ${never}, ${twice}\n` +
            `  ${some('reported removed', removals)}, rejected ${rejections}\n` +
            `  beside it: ${beside.length} clips, offered once ${besideOnce}\n` +
            `  scan errors logged: ${errorLines} line(s)`
    );
    await p.close();
    await agent.stop();
    started.release();
    fs.rmSync(dir, { recursive: true, force: true });
    home.remove();
    return (
        times.every((t) => t === 1) &&
        removals.every((r) => r === 0) &&
        rejected.size === 0 &&
        beside.every((n) => offered.get(n) === 1)
    );
}

let ok = true;
for (const count of clipCounts) ok = (await measure(count)) && ok;
process.exit(ok ? 0 : 1);
