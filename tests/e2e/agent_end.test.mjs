// The agent's end with saves still in line. The agent runs as `zilk_held_disk_agent`, the same
// program with a disk that holds every flush at the test's word, so that a save asked for while
// the disk is held is surely still in line when the agent is told to end. One save waits on each
// saver: the path mappings the Watcher's plug-in sets (the agent's own saver, which writes the
// settings) and the records of a folder it watches (the Watcher's saver). At the end of the
// user's session (SIGTERM here, a log-off's WM_QUERYENDSESSION and WM_ENDSESSION under Wine) the
// agent writes both before it lets the system end it; a second quit while the first writes them
// leaves the process to that one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { holdWine, root, winePrefix, windowsBin, windowsPorts } from '../support/agents.mjs';
import { makeHome, nativeBin, plugin, run, waitExit } from '../support/bridge.mjs';
import { missing } from '../support/prerequisites.mjs';
import { folderConfig, hello, homes, tempFolder, watchMessage } from '../support/watcher.mjs';
import { until } from '../support/wait.mjs';

const heldDiskAgent = path.join(nativeBin, 'zilk_held_disk_agent');
const mappings = [{ from: '/Volumes/Media', to: '/media' }];
const sessionEndLine = 'session: ending, quitting';

// The data folder an agent starts with: the Watcher installed, and no update installed on its
// own (the host monitor would check for one when the hosts close).
function prepare(dataFolder) {
    fs.rmSync(dataFolder, { recursive: true, force: true });
    fs.mkdirSync(dataFolder, { recursive: true });
    fs.writeFileSync(path.join(dataFolder, 'products.json'), '["zilk.watcher"]');
    fs.writeFileSync(
        path.join(dataFolder, 'settings.json'),
        JSON.stringify({ general: { autoUpdate: false } })
    );
}

// Answers 'came' once `waited` has, or fails when the agent ends first, naming `what`.
async function beforeTheAgentEnds(agent, waited, what) {
    const came = waited.then(
        () => 'came',
        (error) => error
    );
    const first = await Promise.race([came, agent.exited]);
    if (first instanceof Error) throw first;
    assert.equal(first, 'came', `the agent ended (${JSON.stringify(first)}) before ${what}`);
}

// Hands the held-disk agent a command and waits for its answer (see held_disk_agent.cpp).
async function tell(agent, command, answer) {
    const from = agent.logCount();
    agent.child.stdin.write(`${command}\n`);
    await beforeTheAgentEnds(
        agent,
        agent.waitLog(answer, { from, timeout: 60000 }),
        `it answered "${command}"`
    );
}

// The temporary files of saves under way in `folder` and below it: written, and held at their
// flush while the disk is.
function temporaryFiles(folder) {
    if (!fs.existsSync(folder)) return [];
    return fs
        .readdirSync(folder, { recursive: true })
        .filter((name) => name.endsWith('.tmp'))
        .sort();
}

// Puts a save in each saver's line while the disk is held. The Watcher's thread asks for the
// settings' save before it answers the getMachine sent after the mappings; a file of the
// Watcher's records (a record or its lists) written and held at its flush tells that the
// Watcher's saver is at work. Answers the Watcher's held files. `where` turns a path of this
// machine into the agent's.
async function putSavesInLine(dataFolder, port, where = (p) => p) {
    const { dir, folder } = tempFolder();
    const p = await plugin(port);
    p.send(hello);
    p.send({ type: 'setPathMappings', mappings });
    p.send({ type: 'getMachine' });
    while (JSON.parse(await p.next(60000, 'the answer to getMachine')).type !== 'machine');
    p.send(
        watchMessage({
            projectPath: where(path.join(dir, 'Film.prproj')),
            folders: [folderConfig('f1', where(folder))],
        })
    );
    const records = path.join(dataFolder, 'watcher');
    const held = await until(
        () => temporaryFiles(records).length > 0 && temporaryFiles(records),
        "a save of the Watcher's records held at its flush",
        60000
    );
    return { p, held };
}

// What the held saves were to write is on disk, and no save was left half done.
function assertWritten(dataFolder, held) {
    const settings = JSON.parse(fs.readFileSync(path.join(dataFolder, 'settings.json'), 'utf8'));
    assert.deepEqual(settings.watcher?.pathMappings, mappings, 'the path mappings on disk');
    assert.equal(settings.general?.autoUpdate, false);
    const records = path.join(dataFolder, 'watcher');
    for (const name of held) {
        const saved = path.join(records, name.slice(0, -'.tmp'.length));
        assert.ok(fs.existsSync(saved), `${saved} on disk`);
    }
    assert.deepEqual(temporaryFiles(dataFolder), [], 'saves left half done');
}

const skipNative = missing(!fs.existsSync(heldDiskAgent) && `${heldDiskAgent} is not built`);

describe('the end of the agent with saves in line (native)', { skip: skipNative }, () => {
    // `env` goes on top of the home's.
    async function startAgent(args, env = {}) {
        const home = await makeHome();
        homes.push(home);
        prepare(home.dataFolder);
        const agent = run(heldDiskAgent, args, { ...home.env, ...env });
        agent.child.stdin.on('error', () => {}); // an agent that has ended reads no more
        agent.home = home;
        await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
        return agent;
    }

    test('the end of the session (SIGTERM) writes both lines before the agent ends', async () => {
        const agent = await startAgent(['--stay']);
        try {
            await tell(agent, 'hold', 'disk: held');
            const { held } = await putSavesInLine(agent.home.dataFolder, agent.home.ports.bridge);
            agent.child.kill('SIGTERM');
            await beforeTheAgentEnds(
                agent,
                agent.waitLog(sessionEndLine, { timeout: 60000 }),
                `its log said "${sessionEndLine}"`
            );
            await tell(agent, 'let go', 'disk: let go');
            assert.deepEqual(await waitExit(agent, 60000), { code: 0, signal: null });
            assertWritten(agent.home.dataFolder, held);
        } finally {
            await agent.stop();
        }
    });

    // The second quit comes once the first, a quit link, has ended the loop (or is about to).
    const seconds = [
        [
            "the host monitor's, once the host has closed",
            [[], { ZILK_TEST_HOSTS: 'Adobe Premiere Pro.exe' }],
            async (agent) => {
                await tell(agent, 'hosts', 'hosts: set');
                await beforeTheAgentEnds(
                    agent,
                    agent.waitLog(/^hosts: no host app for \d+s, quitting$/, { timeout: 60000 }),
                    "the host monitor's quit"
                );
            },
        ],
        [
            'the end of the session',
            [['--stay']],
            async (agent) => {
                agent.child.kill('SIGTERM');
                // Answered once the signal has reached the agent: taken by its default, it
                // would have ended the agent first.
                await tell(agent, 'hosts', 'hosts: set');
            },
        ],
    ];
    for (const [second, start, quitAgain] of seconds) {
        test(`a second quit waits for the first to write its lines: ${second}`, async () => {
            const agent = await startAgent(...start);
            try {
                await tell(agent, 'hold', 'disk: held');
                const home = agent.home;
                const { held } = await putSavesInLine(home.dataFolder, home.ports.bridge);
                const quitter = run(path.join(nativeBin, 'zilk'), ['zilk://quit'], home.env);
                assert.deepEqual(await waitExit(quitter), { code: 0, signal: null }, 'quit link');
                await beforeTheAgentEnds(agent, agent.waitLog('links: quit'), 'it took the link');
                await quitAgain(agent);
                await tell(agent, 'let go', 'disk: let go');
                assert.deepEqual(await waitExit(agent, 60000), { code: 0, signal: null });
                assertWritten(home.dataFolder, held);
            } finally {
                await agent.stop();
            }
        });
    }
});

const windowsAgent = path.join(windowsBin, 'zilk_held_disk_agent.exe');
const endSession = path.join(windowsBin, '../tests/end_session.exe');
const winePath = (linux) => `Z:${linux.replace(/\//g, '\\')}`;
const skipWine = missing(
    (!(fs.existsSync(windowsAgent) && fs.existsSync(endSession)) && 'no Windows build') ||
        (!process.env.DISPLAY && 'no display')
);

describe('the end of a Windows session (under Wine)', { skip: skipWine }, () => {
    test('a log-off writes both lines before the agent lets Windows end it', async (t) => {
        t.after(await holdWine());
        const users = path.join(winePrefix, 'drive_c/users');
        const user = fs.readdirSync(users).find((u) => u !== 'Public');
        const dataFolder = path.join(users, user, 'AppData/Roaming/Zilk');
        prepare(dataFolder);
        const env = { ...process.env, ZILK_WINEPREFIX: winePrefix };
        const wineRun = path.join(root, 'scripts/wine-run');
        // Wine's desktop makes its notification area just after its first program's windows:
        // an agent that is that first program finds none and ends its start with "cannot add
        // the notification-area icon". It is started again, at most twice.
        let agent;
        for (let starts = 1; ; starts++) {
            agent = run(wineRun, [windowsAgent, '--stay'], env);
            agent.child.stdin.on('error', () => {});
            const listening = agent
                .waitLog(`bridge: listening on 127.0.0.1 port ${windowsPorts.bridge}`, {
                    timeout: 60000,
                })
                .then(
                    () => 'listening',
                    (error) => error
                );
            const ended = await Promise.race([listening, agent.exited]);
            if (ended instanceof Error) throw ended;
            if (ended === 'listening') break;
            const noTray = agent
                .logTexts()
                .some((l) => l.endsWith('cannot add the notification-area icon'));
            assert.ok(
                noTray && starts < 3,
                `the agent did not start:\n${agent.logTexts().join('\n')}`
            );
        }
        t.after(() => agent.stop());

        await tell(agent, 'hold', 'disk: held');
        const { held } = await putSavesInLine(dataFolder, windowsPorts.bridge, winePath);
        const ender = run(wineRun, [endSession, 'zilk_held_disk_agent.exe'], env);
        t.after(() => ender.stop());
        // Windows may end the agent once every window of it has answered WM_ENDSESSION: the
        // agent's end must have begun before that, and the disk is let go only then.
        const logged = agent.waitLog(sessionEndLine, { timeout: 60000 }).then(
            () => 'logged',
            (error) => error
        );
        const first = await Promise.race([logged, ender.exited.then(() => 'answered')]);
        if (first instanceof Error) throw first;
        assert.equal(
            first,
            'logged',
            `every window answered before the agent's end began:\n${ender.out.lines.join('\n')}`
        );
        await tell(agent, 'let go', 'disk: let go');
        assert.deepEqual(await waitExit(agent, 60000), { code: 0, signal: null });
        assert.deepEqual(await waitExit(ender, 60000), { code: 0, signal: null });
        const told = ender.out.lines.map((l) => l.trim());
        assert.ok(
            told.some((l) => l.startsWith('WM_ENDSESSION: no answer')),
            `the agent ended within WM_ENDSESSION:\n${told.join('\n')}`
        );
        assert.deepEqual(
            told.filter((l) => l.startsWith('WM_QUERYENDSESSION')),
            told.filter((l) => l === 'WM_QUERYENDSESSION: TRUE'),
            'every window agreed to the end of the session'
        );
        assertWritten(dataFolder, held);
    });
});
