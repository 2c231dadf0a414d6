// The native agent under a limit on its threads: each thread it makes at start is refused in
// turn, and the agent ends with its error line and its fatal status, never aborting or hanging,
// until the limit lets it have every thread it needs. The agent runs as a user id of its own:
// a limit on threads does not bind root, and it counts every thread of the user.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { makeHome, nativeBin, run, waitExit } from '../support/bridge.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';

const bin = path.join(nativeBin, 'zilk');
// The system's words for a thread over the limit end the line, whatever part wanted the thread.
const refused = /^error while starting Zilk: .*: Resource temporarily unavailable$/;
// No one else's, so that the count is this agent's threads only, whatever runs beside it.
const uid = 3000000 + (process.pid % 1000000);

// Starts the agent with at most `limit` threads (its first among them) over both products, and
// asks it to quit once its bridge listens: answers how it ended and what it wrote.
async function startUnder(limit) {
    const home = await makeHome({ user: uid });
    try {
        fs.mkdirSync(home.dataFolder);
        fs.writeFileSync(
            path.join(home.dataFolder, 'products.json'),
            '["zilk.launcher", "zilk.watcher"]'
        );
        for (const file of [home.dataFolder, path.join(home.dataFolder, 'products.json')]) {
            fs.chownSync(file, uid, uid);
        }
        const agent = run('prlimit', [`--nproc=${limit}`, '--', bin], home.env, home.owner);
        let ended = false;
        agent.exited.then(() => {
            ended = true;
        });
        const listening = () =>
            agent.logTexts().some((text) => /^bridge: listening on 127\.0\.0\.1 port/.test(text));
        await until(() => ended || listening(), 'the agent to end or its bridge to listen', 120000);
        if (!ended) {
            const quit = run(bin, ['zilk://quit'], home.env);
            await waitExit(quit, 60000);
        }
        const end = await waitExit(agent, 60000);
        return { ...end, log: agent.logTexts() };
    } finally {
        home.remove();
    }
}

describe('an agent whose threads the system refuses', () => {
    test(
        'each thread refused at start ends the agent with its error line, until it has them all',
        {
            skip: missing(
                (!fs.existsSync(bin) && `${bin} is not built`) ||
                    (process.getuid() !== 0 && 'only root can run the agent as a user of its own')
            ),
        },
        async () => {
            let ended = 0;
            for (let limit = 1; ; limit++) {
                assert.ok(limit <= 64, 'the agent never started under a limit of 64 threads');
                const { code, signal, log } = await startUnder(limit);
                const shown = `under a limit of ${limit} threads: code ${code}, signal ${signal}, log:\n${log.join('\n')}`;
                if (code === 0) break;
                assert.equal(code, 70, shown);
                assert.ok(
                    log.some((line) => refused.test(line)),
                    shown
                );
                assert.ok(!log.some((line) => line.includes('terminate called')), shown);
                ended++;
            }
            // The limit below which the agent ends is what it makes at start: at least its
            // runtime's, its updater's, its clock's, its hotkeys' and its host monitor's.
            assert.ok(ended >= 8, `the agent ended under ${ended} limits only`);
        }
    );
});
