// Starting the agent: single instance, quit links before the log, the log's turn-over, the
// link scheme's registration and the removal of the old start-at-login value.
import { after, before, describe, test } from '../support/test.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    releaseTargets,
    targets,
    run,
    startAgent,
    stopAgent,
    logTexts,
} from '../support/targets.mjs';
import { ended as endOf } from '../support/agents.mjs';
import { until } from '../support/wait.mjs';
import { productVersion } from '../support/version.mjs';

const classes = 'Software\\Classes\\zilk';
const command = 'Software\\Classes\\zilk\\shell\\open\\command';
const runKey = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const removedLine = 'hosts: removed the old start-at-login entry';

after(releaseTargets);

// Each file of the data folder but the logs, with what tells that it was written again.
function dataFiles(folder) {
    const files = {};
    for (const name of fs.readdirSync(folder).sort()) {
        if (name === 'logs') continue;
        const stat = fs.statSync(path.join(folder, name), { bigint: true });
        files[name] = `inode ${stat.ino}, modified ${stat.mtimeNs}`;
    }
    return files;
}

for (const target of targets) {
    describe(target.name, { skip: target.skip }, () => {
        // Other suites may hold the Wine slot for long: it is waited for here, not in a test.
        before(() => target.hold());

        const opts = { skip: target.skip, timeout: 10 * target.timeout };

        test(
            `a quit link without an agent ends at once and writes nothing (${target.name})`,
            opts,
            async () => {
                await target.reset();
                target.regDeleteKey(classes);
                for (const link of ['zilk://quit', 'zilk://quit/', 'zilk://quitnow']) {
                    const r = await run(target, [link]);
                    assert.equal(r.code, 0, link);
                    assert.equal(
                        fs.existsSync(target.dataFolder()),
                        false,
                        `${link} made the data folder`
                    );
                }
                assert.equal(target.regGet(classes, ''), null);
            }
        );

        test(`first start, second start and the next run (${target.name})`, opts, async () => {
            await target.reset();
            const logs = path.join(target.dataFolder(), 'logs');
            fs.mkdirSync(target.dataFolder(), { recursive: true });
            // Under Wine no web view runtime runs, and without one an agent with the Launcher cannot
            // make its bar and ends at start (the web view suite shows that): another product there.
            const firstProduct = target.name === 'wine' ? 'zilk.tobrin' : 'zilk.launcher';
            const listed = `products: ${firstProduct}, zilk.watcher`;
            fs.writeFileSync(
                path.join(target.dataFolder(), 'products.json'),
                `["${firstProduct}", {"id": "zilk.watcher", "ver": "1.0"}]`
            );
            target.regSet(runKey, 'Zilk', '"C:\\old\\zilk.exe"');

            // --stay: with no host application running the agent would end itself after 12 s.
            const first = await startAgent(target, ['--stay']);
            try {
                await until(
                    () => logTexts(path.join(logs, 'agent.log')).length >= 3,
                    'the third log line',
                    target.timeout
                );
                assert.deepEqual(logTexts(path.join(logs, 'agent.log')).slice(0, 3), [
                    `Zilk agent ${productVersion} starting`,
                    listed,
                    removedLine,
                ]);
                assert.equal(fs.existsSync(path.join(logs, 'agent.prev.log')), false);
                assert.equal(target.regGet(runKey, 'Zilk'), null);
                assert.equal(target.regGet(classes, ''), 'URL:Zilk');
                assert.equal(target.regGet(classes, 'URL Protocol'), '');
                const cmd = target.regGet(command, '');
                assert.match(cmd, /^"(.*)" "%1"$/);
                if (target.name === 'native') assert.equal(cmd, `"${target.exePath()}" "%1"`);
                else assert.match(cmd, /zilk\.exe" "%1"$/i);

                // A second start ends at once and writes nothing: were it to run as an agent, it
                // would turn the log over and start it anew. (The first agent may go on logging its
                // start-up meanwhile, the bridge's listeners for one.)
                const before = fs.readFileSync(path.join(logs, 'agent.log'), 'utf8');
                for (const args of [[], ['--stay']]) {
                    const second = await run(target, args);
                    assert.equal(second.code, 0, `second start with ${args}`);
                }
                // A second start with a link hands it to the first, which logs it: after that round
                // trip, whatever the two starts before it did is in the folder.
                assert.equal((await run(target, ['zilk://start'])).code, 0);
                await until(
                    () => logTexts(path.join(logs, 'agent.log')).includes('links: start'),
                    'the handed-over link',
                    target.timeout
                );
                assert.equal(first.exitCode, null, 'the first agent still runs');
                const text = fs.readFileSync(path.join(logs, 'agent.log'), 'utf8');
                assert.ok(text.startsWith(before), 'the log was written anew');
                assert.equal(fs.existsSync(path.join(logs, 'agent.prev.log')), false);
                const texts = logTexts(path.join(logs, 'agent.log'));
                assert.equal(texts.filter((t) => t.startsWith('Zilk agent ')).length, 1);
                assert.deepEqual(
                    texts.filter((t) => t.startsWith('links: ')),
                    ['links: start']
                );
                // The first start records the versions it runs; the file is written off the
                // main thread.
                await until(
                    () => fs.existsSync(path.join(target.dataFolder(), 'update.json')),
                    'update.json',
                    target.timeout
                );
            } finally {
                await stopAgent(first);
            }

            const firstLog = fs.readFileSync(path.join(logs, 'agent.log'), 'utf8');
            const filesBefore = dataFiles(target.dataFolder());
            const next = await startAgent(target);
            try {
                assert.equal(fs.readFileSync(path.join(logs, 'agent.prev.log'), 'utf8'), firstLog);
                const texts = logTexts(path.join(logs, 'agent.log'));
                assert.deepEqual(texts.slice(0, 2), [
                    `Zilk agent ${productVersion} starting`,
                    listed,
                ]);
                assert.equal(
                    texts.includes(removedLine),
                    false,
                    'the old value is logged only once'
                );
                // The bridge listens once the start-up's own work is done: by then the start
                // with nothing new has written no data file (each keeps its inode and time).
                await until(
                    () =>
                        logTexts(path.join(logs, 'agent.log')).some((t) =>
                            t.startsWith('bridge: listening on ')
                        ),
                    'the bridge to listen',
                    target.timeout
                );
                assert.deepEqual(dataFiles(target.dataFolder()), filesBefore);
            } finally {
                await stopAgent(next);
            }
        });

        test(
            `a start with an unreadable registry logs no products (${target.name})`,
            opts,
            async () => {
                await target.reset();
                fs.mkdirSync(path.join(target.dataFolder(), 'products.json'), { recursive: true });
                const agent = await startAgent(target, ['zilk://QUIT']);
                try {
                    const texts = logTexts(path.join(target.dataFolder(), 'logs', 'agent.log'));
                    assert.deepEqual(texts.slice(0, 2), [
                        `Zilk agent ${productVersion} starting`,
                        'products: none',
                    ]);
                } finally {
                    await stopAgent(agent);
                }
            }
        );

        test(
            `of two starts at the same moment one becomes the agent (${target.name})`,
            opts,
            async () => {
                await target.reset();
                const a = target.spawn([]);
                const b = target.spawn([]);
                const ended = await Promise.race(
                    [a, b].map((child) =>
                        endOf(child).then(({ code, error }) => {
                            if (error) throw error;
                            return { child, code };
                        })
                    )
                );
                assert.equal(ended.code, 0);
                const agent = ended.child === a ? b : a;
                try {
                    await until(
                        () =>
                            logTexts(path.join(target.dataFolder(), 'logs', 'agent.log'))?.length >=
                            2,
                        'the agent to start',
                        target.timeout
                    );
                    assert.equal(agent.exitCode, null, 'the other process is the agent');
                    assert.deepEqual(
                        logTexts(path.join(target.dataFolder(), 'logs', 'agent.log')).slice(0, 2),
                        [`Zilk agent ${productVersion} starting`, 'products: none']
                    );
                } finally {
                    await stopAgent(agent);
                }
            }
        );
    });
}
