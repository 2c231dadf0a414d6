// The listing of the records saved before each folder kept a list of its own (`earlier.json`)
// tells where a stopped start had come to. A start goes on from there only when that record is
// still there as it was; otherwise it lists every record again and says so, as it does for a
// listing that tells neither where it stopped nor that it ended (`{}`). Either way the clips
// copied in while the agent was down are each offered once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import {
    connect,
    folderConfig,
    movie,
    offered,
    quit,
    settled,
    startAgent,
    tempFolder,
    watchMessage,
} from '../support/watcher.mjs';

const listedAgain = /earlier\.json goes on from .*: every record is listed again$/;
// Where the listing stopped, given the folder's record and its last-write time in nanoseconds,
// and what the log says of it.
const places = [
    ['at time 0', (record) => ({ written: 0, name: record }), listedAgain],
    [
        'at a record that is not there',
        (record, written) => ({ written, name: `x${record}` }),
        listedAgain,
    ],
    [
        'nowhere, and not ended',
        () => undefined,
        /earlier\.json tells neither where its listing stopped nor that it ended: every record is listed again$/,
    ],
];

describe('a listing of earlier records that goes on from a record not there', () => {
    for (const [where, through, says] of places) {
        test(`(${where}) lists them all again: the clips copied meanwhile are offered once`, async () => {
            let agent = await startAgent();
            const home = agent.home;
            const { dir, folder } = tempFolder();
            const onlyNewSince = Math.floor(Date.now() / 1000);
            // Met again with another settle time: its history is found through the lists, not by
            // the record's own name.
            const join = (p, settleSeconds) =>
                p.send(
                    watchMessage({
                        projectPath: path.join(dir, 'Film.prproj'),
                        folders: [folderConfig('f1', folder, { onlyNewSince, settleSeconds })],
                    })
                );
            try {
                fs.writeFileSync(path.join(folder, 'old.mov'), movie(10));
                let p = await connect(agent);
                join(p, 1);
                await settled(agent, folder, ['old.mov'], [p]);
                await quit(agent);

                // The start before it kept the folder's record in no list, and stopped at `through`.
                const snapshots = path.join(home.dataFolder, 'watcher', 'snapshots');
                const [record] = fs.readdirSync(snapshots).filter((n) => n.endsWith('.json'));
                const written = fs.statSync(path.join(snapshots, record), { bigint: true }).mtimeNs;
                const lists = path.join(snapshots, 'folders');
                fs.rmSync(lists, { recursive: true, force: true });
                fs.mkdirSync(lists);
                const kept = { through: through(record, written.toString()) };
                fs.writeFileSync(
                    path.join(lists, 'earlier.json'),
                    JSON.stringify(kept).replace(/"written":"(\d+)"/, '"written":$1')
                );
                const clips = ['a.mov', 'b.mov', 'c.mov'];
                clips.forEach((clip, i) =>
                    fs.writeFileSync(path.join(folder, clip), movie(20 + i))
                );

                agent = await startAgent(home);
                p = await connect(agent);
                join(p, 2);
                await settled(agent, folder, ['old.mov', ...clips], [p]);
                assert.deepEqual(offered(p), { 'a.mov': 1, 'b.mov': 1, 'c.mov': 1 });
                const said = agent.logTexts().filter((line) => says.test(line));
                assert.equal(said.length, 1, agent.logTexts().join('\n'));
            } finally {
                await agent.stop();
            }
        });
    }
});
