// How soon the records of watched folders that a full disk refused are on disk once it has room
// again. The held-disk agent (tests/e2e/held_disk_agent.cpp) meets a project of `folders` folders
// with `onlyNewSince` while its disk is full, so that every folder's baseline is refused, and is
// left refusing for `seconds`, long enough for any wait between retries to grow; then its disk
// has room. The time from there until every folder's record is on disk is taken (the records'
// folder looked at every 5 ms), as the median and the longest of `runs` runs.
// Goal: every record within 1 s of room.
//
//   node bench/full_disk_room_bench.mjs [--folders 50] [--seconds 20] [--runs 3] [--program P]
//
// Uses build/bench/bin/zilk_held_disk_agent when it exists (cmake --preset bench), else the
// native build's. Footage and homes are made in the temporary folder and removed at the end.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchProgram } from './programs.mjs';
import { clip, startWatcherAgent, watcherPlugin } from './watcher.mjs';

const option = (name, fallback) => {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 ? process.argv[at + 1] : fallback;
};
const folderCount = Number(option('folders', 50));
const seconds = Number(option('seconds', 20));
const runs = Number(option('runs', 3));
const program = option('program', benchProgram('zilk_held_disk_agent'));
const goalMs = 1000;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-room-bench-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function tell({ agent }, command, answer) {
    const from = agent.logCount();
    agent.child.stdin.write(`${command}\n`);
    await agent.waitLog(answer, { from, timeout: 60000 });
}

// The records of the agent's folders on disk: written whole, not their temporary files.
function recordsOnDisk({ home }) {
    const folder = path.join(home.dataFolder, 'watcher', 'snapshots');
    if (!fs.existsSync(folder)) return 0;
    return fs.readdirSync(folder).filter((name) => name.endsWith('.json')).length;
}

async function once(run) {
    const folders = Array.from({ length: folderCount }, (_, i) => {
        const folder = path.join(scratch, `run${run}`, `card${i}`);
        fs.mkdirSync(folder, { recursive: true });
        fs.writeFileSync(path.join(folder, 'old.mov'), clip(i));
        return folder;
    });
    const started = await startWatcherAgent(program);
    started.agent.child.stdin.on('error', () => {}); // an agent that has ended reads no more
    try {
        const caughtUp = new Set();
        const p = await watcherPlugin(
            started,
            (m) => m.type === 'import' && m.catchUp && caughtUp.add(m.folderId),
            120000
        );
        await tell(started, 'fill', 'disk: full');
        p.send({
            type: 'watchProject',
            project: { guid: 'room', name: 'Room', path: path.join(scratch, 'Room.prproj') },
            folders: folders.map((folder, i) => ({
                id: `f${i}`,
                path: folder,
                settleSeconds: 1,
                onlyNewSince: Math.floor(Date.now() / 1000),
            })),
        });
        // Each catch-up goes once its folder's baseline was refused.
        await p.until(() => caughtUp.size === folderCount, 'every catch-up');
        await sleep(seconds * 1000);
        if (recordsOnDisk(started) !== 0) throw new Error('a record was written on a full disk');
        await tell(started, 'room', 'disk: room');
        const from = performance.now();
        while (recordsOnDisk(started) < folderCount) {
            if (performance.now() - from > 60000) throw new Error('the records were not written');
            await sleep(5);
        }
        return performance.now() - from;
    } finally {
        started.release();
        await started.agent.stop();
    }
}

console.log(
    `${folderCount} folders' records refused for ${seconds} s, then room (${runs} runs): ${program}`
);
const times = [];
for (let run = 0; run < runs; run++) {
    times.push(await once(run));
    console.log(`  run ${run + 1}: every record on disk ${times.at(-1).toFixed(0)} ms after room`);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
const longest = times.at(-1);
console.log(`median ${median.toFixed(0)} ms, longest ${longest.toFixed(0)} ms`);
console.log(`${longest <= goalMs ? 'MET' : 'MISSED'}: every record within ${goalMs} ms of room`);
process.exitCode = longest <= goalMs ? 0 : 1;
