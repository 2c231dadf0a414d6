// Two builds of the agent weighed against each other where the records' saver shows: whole agent
// processes, each with the Watcher installed, driven by a local peer that says it is the
// Watcher's plug-in. Runs of the two alternate (new, old, new, old...), each in a new home, so
// that both see the machine's load of the moment; the medians of each are shown, and their
// ratio (new over old). Figures and goals:
//
// 1. The agent's threads at idle: after the plug-in's hello and a round trip, no folder watched.
//    Goal: the new no more than the old.
// 2. A first meeting of a project of `folders` folders (each a folder of its own holding one old
//    clip, with `onlyNewSince`, so that an agent whose catch-ups wait for the folders' baselines
//    waits for them), from the watchProject to every folder's state and catch-up: the wall
//    time, and the agent's CPU (utime + stime) over it. Goals: the new's time at most 1.5 times
//    the old's, its CPU at most 1.2 times. An agent that tells the states before it saves the
//    baselines does its saving after that span, so the same goals are shown too for the time
//    until every folder's record and list is on disk and for the CPU until the agent idles.
// 3. The same with `many` folders, as projects of 1,000 folders each (a connection's most), one
//    connection each. Same goals.
// 4. A peer gives its project's 50 folders another settle time every 10 ms for `flood-seconds`,
//    while another project's clips arrive one at a time, 2 s apart, each timed from its write to
//    its offer. The agent's CPU from the flood's start until it idles after it, per message
//    sent. Goals: the new's CPU per message at most 1.2 times the old's; every clip offered
//    within 3 s.
// 5. With the new build's held-disk agent (tests/e2e/held_disk_agent.cpp) when it can slow its
//    flushes (`slow N`): a clip written after a first meeting of `folders` folders, timed from
//    its write to its offer, with every flush taking 5 ms against flushes that cost nothing.
//    Goal: the slow disk's time at most 1.5 times the other's. New only.
//
//   node bench/record_saver_bench.mjs [--runs 3] [--folders 200] [--many 2000]
//       [--flood-seconds 20] [--flood-runs 1] [--held PROGRAM] [--figures 1,2,3,4,5] NEW OLD
//
// NEW and OLD are the two agents (build/bench/bin/zilk of each tree: cmake --preset bench);
// `--held` names the held-disk agent for 5, by default zilk_held_disk_agent beside NEW. Footage
// and homes are made in the temporary folder and removed at the end.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clip, startWatcherAgent, watcherPlugin } from './watcher.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 ? args.splice(at, 2)[1] : fallback;
};
const runs = Number(option('runs', 3));
const folderCount = Number(option('folders', 200));
const manyCount = Number(option('many', 2000));
const floodSeconds = Number(option('flood-seconds', 20));
const floodRuns = Number(option('flood-runs', 1));
const figures = new Set(option('figures', '1,2,3,4,5').split(',').map(Number));
const held = option('held', undefined);
const [newProgram, oldProgram] = args;
const heldProgram = held ?? path.join(path.dirname(newProgram ?? ''), 'zilk_held_disk_agent');
if (!newProgram || !oldProgram) {
    console.error('usage: node bench/record_saver_bench.mjs [options] NEW OLD (see its head)');
    process.exit(2);
}
const programs = { new: newProgram, old: oldProgram };

// A connection's most folders (WatcherLimits::folders_per_connection).
const perConnection = 1000;
// Waits that end only a run that is broken: a first meeting of thousands of folders on a busy
// machine takes long.
const waitMs = 600000;
const clipWaitMs = 60000;
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
let allMet = true;

function threads(pid) {
    return Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}
// The process's CPU so far, all its threads (those ended too), in seconds: `cpu` in all,
// `system` in the kernel.
function cpu(pid) {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    const [user, system] = [fields[11], fields[12]].map((t) => Number(t) / ticksPerSecond);
    return { cpu: user + system, system };
}
// Until the process has used no CPU for a second (a minute at most); answers its CPU then.
async function idleCpu(pid) {
    let last = cpu(pid);
    for (const end = Date.now() + 60000; Date.now() < end;) {
        await sleep(1000);
        const now = cpu(pid);
        if (now.cpu === last.cpu) return { ...now, idle: true };
        last = now;
    }
    return { ...last, idle: false };
}
// How many records, and lists of a folder's records, the agent has on disk.
function onDisk(started) {
    const records = path.join(started.home.dataFolder, 'watcher', 'snapshots');
    const count = (dir) =>
        fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.json')).length : 0;
    return { records: count(records), lists: count(path.join(records, 'folders')) };
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-saver-bench-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

// `count` folders of their own under `name`, each holding one old clip.
function footage(name, count) {
    return Array.from({ length: count }, (_, i) => {
        const folder = path.join(scratch, name, `card_${String(i).padStart(5, '0')}`);
        fs.mkdirSync(folder, { recursive: true });
        fs.writeFileSync(path.join(folder, 'old.mov'), clip(i));
        return folder;
    });
}

const watchProject = (guid, folders, extra) => ({
    type: 'watchProject',
    project: { guid, name: guid, path: path.join(scratch, `${guid}.prproj`) },
    folders: folders.map((f, i) => ({ id: `f${i}`, path: f, settleSeconds: 1, ...extra })),
});

// An agent of `program` in a home of its own, ended and removed by `stop()`.
async function agentOf(program) {
    const started = await startWatcherAgent(program);
    const { home, agent, release } = started;
    started.pid = agent.child.pid;
    started.stop = async () => {
        await agent.stop();
        release();
        home.remove();
    };
    return started;
}

// The Watcher's plug-in on the agent: `seen` holds by folder the last state and whether a
// catch-up came, and when each clip was first offered. `wait(test, what, ms)` answers once
// `test()` holds, looked at after each message, and fails naming `what` when it does not within
// `ms`; `whenAny` is called after each message.
async function peer(started, whenAny = () => {}) {
    const seen = { states: new Map(), catchUps: new Set(), offers: new Map(), machines: 0 };
    const waiters = new Set();
    const p = await watcherPlugin(
        started,
        (m) => {
            if (m.type === 'folderState') seen.states.set(m.folderId, m.state);
            if (m.type === 'import' && m.catchUp) seen.catchUps.add(m.folderId);
            if (m.type === 'import' && !m.catchUp)
                for (const f of m.files)
                    if (!seen.offers.has(f.rel)) seen.offers.set(f.rel, performance.now());
            if (m.type === 'machine') seen.machines++;
            whenAny();
            for (const w of [...waiters]) w();
        },
        waitMs
    );
    p.seen = seen;
    p.wait = (test, what, ms = waitMs) =>
        new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                waiters.delete(check);
                reject(new Error(`${typeof what === 'function' ? what() : what} did not come`));
            }, ms);
            const check = () => {
                if (!test()) return;
                clearTimeout(timer);
                waiters.delete(check);
                resolve();
            };
            waiters.add(check);
            check();
        });
    p.roundTrip = async () => {
        const before = seen.machines;
        p.send({ type: 'getMachine' });
        await p.wait(() => seen.machines > before, 'the answer to getMachine');
    };
    p.metAll = (count) => seen.states.size >= count && seen.catchUps.size >= count;
    p.untilMet = (count) =>
        p.wait(
            () => p.metAll(count),
            () =>
                `every folder's state and catch-up (${seen.states.size} states and ` +
                `${seen.catchUps.size} catch-ups of ${count} folders)`
        );
    return p;
}

// A first meeting of `groups` (one project of folders each, on a connection of its own).
// Answers the agent's threads at idle before it; the time and CPU from the send to the last state
// or catch-up; the time until every folder's record and list is on disk, and the CPU until the
// agent idles after it; what states the folders were told; and the agent's threads once it
// idles (its saver's writers gone).
async function firstMeeting(program, groups) {
    const started = await agentOf(program);
    try {
        let met;
        const peers = [];
        const finish = () => {
            if (met || peers.length < groups.length) return;
            if (peers.every((p, g) => p.metAll(groups[g].length)))
                met = { at: performance.now(), ...cpu(started.pid) };
        };
        for (let g = 0; g < groups.length; g++) peers.push(await peer(started, finish));
        for (const p of peers) await p.roundTrip();
        const idleThreads = threads(started.pid);
        const total = groups.flat().length;
        const onlyNewSince = Math.floor(Date.now() / 1000);
        const from = { at: performance.now(), ...cpu(started.pid) };
        peers.forEach((p, g) => p.send(watchProject(`p${g}`, groups[g], { onlyNewSince })));
        let files;
        for (const end = from.at + waitMs; ; await sleep(50)) {
            files = onDisk(started);
            if (files.records >= total && files.lists >= total) break;
            if (performance.now() > end)
                throw new Error(
                    `every folder's record and list did not come: ${JSON.stringify(files)}`
                );
        }
        const saved = performance.now();
        await Promise.all(peers.map((p, g) => p.untilMet(groups[g].length)));
        const states = {};
        for (const p of peers)
            for (const s of p.seen.states.values()) states[s] = (states[s] ?? 0) + 1;
        const idle = await idleCpu(started.pid);
        const seconds = (x) => Number(x.toFixed(2));
        return {
            threads: idleThreads,
            ms: Math.round(met.at - from.at),
            cpu: seconds(met.cpu - from.cpu),
            savedMs: Math.round(saved - from.at),
            idleCpu: seconds(idle.cpu - from.cpu),
            idleSystem: seconds(idle.system - from.system),
            ...(idle.idle ? {} : { busyAfterAMinute: true }),
            states,
            threadsAfter: threads(started.pid),
        };
    } finally {
        await started.stop();
    }
}

// A clip copied in whole at once (written beside and renamed in), and the time from its write to
// its offer in ms; null when it is not offered within a minute.
async function offerTime(p, folder, name, n) {
    const file = path.join(folder, name);
    fs.writeFileSync(`${file}.part`, clip(100000 + n));
    const written = performance.now();
    fs.renameSync(`${file}.part`, file);
    try {
        await p.wait(() => p.seen.offers.has(name), `the offer of ${name}`, clipWaitMs);
    } catch {
        return null;
    }
    return p.seen.offers.get(name) - written;
}

// Runs `measure(which)` for new and old, alternating, `count` times each.
async function alternating(count, measure) {
    const out = { new: [], old: [] };
    for (let r = 0; r < count; r++) {
        for (const which of ['new', 'old']) {
            const value = await measure(which, r);
            out[which].push(value);
            console.log(`  ${which} run ${r + 1}: ${JSON.stringify(value)}`);
        }
    }
    return out;
}
function verdict(what, ratio, goal, names = 'new/old') {
    const met = ratio <= goal;
    allMet &&= met;
    console.log(
        `  ${what}: ${names} ${ratio.toFixed(2)} (goal at most ${goal}): ${met ? 'met' : 'NOT met'}`
    );
}
function showMeeting(out) {
    const of = (w, key) => median(out[w].map((r) => r[key]));
    for (const w of ['new', 'old'])
        console.log(
            `  ${w}: every state ${(of(w, 'ms') / 1000).toFixed(2)} s, CPU ${of(w, 'cpu').toFixed(2)} s; ` +
                `every record on disk ${(of(w, 'savedMs') / 1000).toFixed(2)} s, CPU until idle ` +
                `${of(w, 'idleCpu').toFixed(2)} s (${of(w, 'idleSystem').toFixed(2)} s of it in the kernel)`
        );
    verdict('time to every state', of('new', 'ms') / of('old', 'ms'), 1.5);
    verdict('CPU to every state', of('new', 'cpu') / of('old', 'cpu'), 1.2);
    verdict('time to every record on disk', of('new', 'savedMs') / of('old', 'savedMs'), 1.5);
    verdict('CPU until idle', of('new', 'idleCpu') / of('old', 'idleCpu'), 1.2);
}

// 5: has the held-disk agent's every flush take `flushMs`; answers whether it can.
async function slowFlushes({ agent }, flushMs) {
    agent.child.stdin.on('error', () => {}); // an agent that has ended reads no more
    const from = agent.logCount();
    agent.child.stdin.write(`slow ${flushMs}\n`);
    const answer = /^disk: slow$|^unknown test command/;
    return (await agent.waitLog(answer, { from })).startsWith('disk: slow');
}
async function heldCanSlow() {
    if (!fs.existsSync(heldProgram)) return false;
    const started = await agentOf(heldProgram);
    try {
        return await slowFlushes(started, 0);
    } finally {
        await started.stop();
    }
}
async function clipAfterMeeting(folders, flushMs, n) {
    const started = await agentOf(heldProgram);
    try {
        if (!(await slowFlushes(started, flushMs))) throw new Error('the flushes were not slowed');
        const p = await peer(started);
        await p.roundTrip();
        p.send(watchProject('held', folders, { onlyNewSince: Math.floor(Date.now() / 1000) }));
        await p.untilMet(folders.length);
        const folder = folders[Math.floor(folders.length / 2)];
        const ms = await offerTime(p, folder, `new${n}.mov`, n);
        fs.rmSync(path.join(folder, `new${n}.mov`));
        return ms;
    } finally {
        await started.stop();
    }
}

// 4: the flood and the other project's clips on one agent.
async function settleFlood(which, theirs, run) {
    const mine = path.join(scratch, `mine-${which}-${run}`);
    fs.mkdirSync(mine);
    const started = await agentOf(programs[which]);
    try {
        const real = await peer(started);
        real.send(watchProject('mine', [mine]));
        await real.wait(() => real.seen.states.size === 1, "the state of the clips' folder");
        const hostile = await peer(started);
        hostile.send(watchProject('theirs', theirs));
        await hostile.wait(
            () => hostile.seen.states.size === theirs.length,
            () => `the flooded folders' states (${hostile.seen.states.size} of ${theirs.length})`
        );
        await hostile.roundTrip();
        const before = await idleCpu(started.pid);
        let messages = 0;
        const flood = setInterval(() => {
            messages++;
            hostile.send(watchProject('theirs', theirs, { settleSeconds: 1 + 0.001 * messages }));
        }, 10);
        // The flood lasts its time whatever the clips' offers take; a clip written amid it is
        // waited for after it.
        let flooding = true;
        const flooded = sleep(floodSeconds * 1000).then(() => {
            clearInterval(flood);
            flooding = false;
        });
        const clips = [];
        for (let n = 0; flooding; n++) {
            clips.push(await offerTime(real, mine, `new${n}.mov`, n));
            if (flooding) await sleep(2000);
        }
        await flooded;
        const stopped = performance.now();
        await hostile.roundTrip();
        const drained = performance.now() - stopped;
        const after = await idleCpu(started.pid);
        return {
            messages,
            cpuMsPerMessage: Number((((after.cpu - before.cpu) * 1000) / messages).toFixed(2)),
            systemShare: Number(
                ((after.system - before.system) / (after.cpu - before.cpu)).toFixed(2)
            ),
            idle: after.idle,
            drainedMs: Math.round(drained),
            clipsMs: clips.map((c) => (c === null ? null : Math.round(c))),
        };
    } finally {
        await started.stop();
    }
}

console.log(`new: ${newProgram}\nold: ${oldProgram}`);
const load = () =>
    os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(' ');
console.log(`load average: ${load()} on ${os.cpus().length} cores`);
const folders = footage('few', folderCount);

if (figures.has(1) || figures.has(2)) {
    console.log(`\n1, 2. a first meeting of ${folderCount} folders (${runs} runs each)`);
    const out = await alternating(runs, (w) => firstMeeting(programs[w], [folders]));
    const t = (w) => median(out[w].map((r) => r.threads));
    console.log(
        `  threads at idle: new ${t('new')}, old ${t('old')} (goal: new at most old): ${t('new') <= t('old') ? 'met' : 'NOT met'}`
    );
    allMet &&= t('new') <= t('old');
    showMeeting(out);
}

if (figures.has(3)) {
    const many = footage('many', manyCount);
    const groups = [];
    for (let i = 0; i < many.length; i += perConnection)
        groups.push(many.slice(i, i + perConnection));
    console.log(
        `\n3. a first meeting of ${manyCount} folders in ${groups.length} projects (${runs} runs each)`
    );
    showMeeting(await alternating(runs, (w) => firstMeeting(programs[w], groups)));
}

if (figures.has(4)) {
    console.log(
        `\n4. 50 folders given another settle time every 10 ms for ${floodSeconds} s, beside another project's clips (${floodRuns} runs each)`
    );
    const theirs = folders.slice(0, 50);
    const out = await alternating(floodRuns, (w, r) => settleFlood(w, theirs, r));
    const perMessage = (w) => median(out[w].map((r) => r.cpuMsPerMessage));
    for (const w of ['new', 'old']) {
        const clips = out[w].flatMap((r) => r.clipsMs);
        const worst = clips.includes(null) ? 'never' : `${Math.max(...clips)} ms`;
        console.log(
            `  ${w}: ${perMessage(w).toFixed(3)} ms CPU per message; clips' offers: median ${median(clips.filter((c) => c !== null))} ms, worst ${worst} of ${clips.length}`
        );
        const met = !clips.includes(null) && Math.max(...clips) <= 3000;
        allMet &&= met;
        console.log(`  ${w}: every clip offered within 3 s: ${met ? 'met' : 'NOT met'}`);
    }
    verdict('CPU per message', perMessage('new') / perMessage('old'), 1.2);
}

if (figures.has(5)) {
    console.log(
        `\n5. a clip after a first meeting of ${folderCount} folders, 5 ms flushes against free ` +
            `(${runs} runs each, new only): ${heldProgram}`
    );
    const times = { free: [], slow: [] };
    const can = await heldCanSlow();
    for (let r = 0; can && r < runs; r++) {
        for (const [which, flushMs] of [
            ['free', 0],
            ['slow', 5],
        ]) {
            const ms = await clipAfterMeeting(folders, flushMs, r);
            console.log(
                `  ${which} run ${r + 1}: ${ms === null ? 'never offered' : `${Math.round(ms)} ms`}`
            );
            times[which].push(ms ?? Infinity);
        }
    }
    if (!can) {
        console.log(
            '  not measured: no held-disk agent there that can slow its flushes (`slow N`)'
        );
    } else {
        const [free, slow] = [median(times.free), median(times.slow)];
        console.log(
            `  median: ${free.toFixed(0)} ms free, ${slow.toFixed(0)} ms with 5 ms flushes`
        );
        verdict('write to offer', slow / free, 1.5, 'slow/free');
    }
}

console.log(`\nload average at the end: ${load()}`);
process.exitCode = allMet ? 0 : 1;
