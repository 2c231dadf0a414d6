// What clips that never let the agent read them cost it, and whether they delay another folder.
// One project watches two folders: `locked` holds `clips` clips that refuse the agent for good
// (mode 000), `other` gets a clip every 250 to 500 ms, each written once the one before was
// offered. After `warm` seconds (the refused clips' reads have spaced out by then), for `seconds`
// the agent's processor time is read from /proc and each clip of `other` is timed from its
// write to its offer. Counts of 0 clips are the baseline: the same run without refused clips.
// With `--spread S` the refused clips are written one after the other over S seconds once the
// folder is watched, so that each is read again on a schedule of its own.
//
//   node bench/watcher_locked_bench.mjs [--clips 0,2000] [--warm 40] [--seconds 30]
//                                       [--spread 0] [--program path/to/zilk]
//
// A file refuses anyone but root: run as root, the agent runs as the user nobody. Uses
// build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchProgram } from './programs.mjs';
import { clip, startWatcherAgent, watcherPlugin } from './watcher.mjs';

const option = (name, fallback) => {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 ? process.argv[at + 1] : fallback;
};
const clipCounts = option('clips', '0,2000').split(',').map(Number);
const warm = Number(option('warm', 40));
const seconds = Number(option('seconds', 30));
const spread = Number(option('spread', 0));
const program = option('program', benchProgram('zilk'));
const user = process.getuid() === 0 ? 'nobody' : undefined;
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The processor time the process has taken, in seconds.
function cpuSeconds(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond; // utime, stime
}

const percentile = (sorted, p) =>
    sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

async function measure(count) {
    const started = await startWatcherAgent(program, user);
    const { home, agent } = started;

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-locked-'));
    const locked = path.join(dir, 'locked');
    const other = path.join(dir, 'other');
    fs.mkdirSync(locked);
    fs.mkdirSync(other);
    if (home.owner) {
        for (const p of [dir, locked, other]) fs.chownSync(p, home.owner.uid, home.owner.gid);
    }
    const writeLocked = (i) =>
        fs.writeFileSync(path.join(locked, `${String(i).padStart(5, '0')}.mov`), clip(i), {
            mode: 0o000,
        });
    if (!spread) for (let i = 0; i < count; i++) writeLocked(i);

    const offered = new Map(); // folder id and rel -> times
    const offeredAt = new Map(); // rel in `other` -> time of its first offer
    let lockedSettling = -1;
    const p = await watcherPlugin(
        started,
        (m) => {
            if (m.type === 'import' && !m.catchUp) {
                for (const f of m.files) {
                    const key = `${m.folderId}/${f.rel}`;
                    offered.set(key, (offered.get(key) ?? 0) + 1);
                    if (m.folderId === 'other' && !offeredAt.has(f.rel)) {
                        offeredAt.set(f.rel, performance.now());
                    }
                }
            }
            if (m.type === 'folderState' && m.folderId === 'locked') lockedSettling = m.settling;
        },
        120000
    );
    p.send({
        type: 'watchProject',
        project: { guid: 'g1', name: 'Film', path: path.join(dir, 'Film.prproj') },
        folders: [
            { id: 'locked', path: locked, settleSeconds: 0 },
            { id: 'other', path: other, settleSeconds: 0 },
        ],
    });
    if (spread) {
        // One after the other, so that each is read on a schedule of its own.
        await p.until(() => lockedSettling === 0, 'the state of the empty folder');
        const begin = performance.now();
        for (let i = 0; i < count; i++) {
            writeLocked(i);
            const due = begin + ((i + 1) * spread * 1000) / count;
            if (due > performance.now()) await sleep(due - performance.now());
        }
    }
    await p.until(() => lockedSettling === count, `the state of ${count} clips held back`);
    await sleep(warm * 1000);

    const latencies = [];
    const names = [];
    const cpuBefore = cpuSeconds(agent.child.pid);
    const start = performance.now();
    const end = start + seconds * 1000;
    while (performance.now() < end) {
        const name = `${String(names.length).padStart(5, '0')}.mov`;
        names.push(name);
        const written = performance.now();
        fs.writeFileSync(path.join(other, name), clip(count + names.length));
        await p.until(() => offeredAt.has(name), `the offer of other/${name}`);
        latencies.push(offeredAt.get(name) - written);
        await sleep(250 + Math.random() * 250);
    }
    const cpu = (cpuSeconds(agent.child.pid) - cpuBefore) / ((performance.now() - start) / 1000);

    latencies.sort((a, b) => a - b);
    const lockedOffers = [...offered.keys()].filter((k) => k.startsWith('locked/')).length;
    const twice = names.filter((n) => offered.get(`other/${n}`) !== 1).length;
    console.log(
        `${count} refused clips${spread ? ` written over ${spread} s` : ''}: agent CPU ${(cpu * 100).toFixed(2)} % of a core over ` +
            `${seconds} s (after ${warm} s)\n` +
            `  other folder: ${latencies.length} clips offered, p50 ` +
            `${percentile(latencies, 0.5).toFixed(0)} ms, p90 ` +
            `${percentile(latencies, 0.9).toFixed(0)} ms, worst ` +
            `${latencies[latencies.length - 1].toFixed(0)} ms\n` +
            `  refused clips offered: ${lockedOffers}; other clips not offered exactly once: ${twice}`
    );
    await p.close();
    await agent.stop();
    started.release();
    fs.rmSync(dir, { recursive: true, force: true });
    home.remove();
    return { cpu, ok: lockedOffers === 0 && twice === 0 };
}

let ok = true;
for (const count of clipCounts) {
    const result = await measure(count);
    ok &&= result.ok;
    if (count > 0 && result.cpu > 0.01) {
        console.log(`  over the goal: ${count} refused clips should cost at most 1 % of a core`);
        ok = false;
    }
}
process.exit(ok ? 0 : 1);
