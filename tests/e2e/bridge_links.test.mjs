// Link hand-over: a second start of the agent hands its launch link to the running agent over
// the bridge and ends; the running agent acts on it. Natively, and with zilk.exe under Wine.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { WebSocketServer } from 'ws';
import {
    makeHome,
    nativeBin,
    plugin,
    root,
    run,
    waitExit,
    windowsBin,
} from '../support/bridge.mjs';
import { holdWine, winePrefix, windowsPorts } from '../support/agents.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';

const zilk = path.join(nativeBin, 'zilk');

// --stay: with no host application running the agent would end itself after 12 s.
async function startAgent(home) {
    const agent = run(zilk, ['--stay'], home.env);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    await agent.waitLog('hosts: --stay, not watching for host apps');
    return agent;
}

// A second start: answers its exit code and how long it took.
async function secondStart(home, args) {
    const started = Date.now();
    const { code } = await run(zilk, args, home.env).result();
    return { code, ms: Date.now() - started };
}

describe('link hand-over (native)', () => {
    test('links reach the running agent; starts without one leave it alone', async () => {
        const home = await makeHome();
        const agent = await startAgent(home);
        try {
            const p = await plugin(home.ports.bridge);
            p.send({ type: 'ping' });
            assert.equal(await p.next(), '{"type":"pong"}');
            await p.close();

            const before = agent.logCount();
            assert.equal((await secondStart(home, [])).code, 0);
            assert.equal((await secondStart(home, ['--stay'])).code, 0);

            // A link handed over the same way is the round trip: once it is logged, the two
            // starts before it would have logged too, and nothing else may stand before it.
            assert.equal((await secondStart(home, ['--stay', 'zilk://start?from=test'])).code, 0);
            await agent.waitLog('links: start', { from: before });
            assert.deepEqual(agent.logTexts().slice(before), ['links: start']);

            assert.equal((await secondStart(home, ['zilk://quit'])).code, 0);
            await agent.waitLog('links: quit', { from: before });
            assert.deepEqual(await waitExit(agent), { code: 0, signal: null });
        } finally {
            await agent.stop();
            home.remove();
        }
    });
});

// The single-instance marker of the stand-in platform is a lock file in the temporary folder;
// holding it makes a start believe that an agent runs. Ready once the holder says it has it.
function holdInstanceLock(home) {
    const uid = process.getuid();
    const lock = path.join(home.tmp, `zilk-${uid}-Local_ZilkAgent.lock`);
    const holder = run('flock', ['-n', lock, 'sh', '-c', 'echo held; exec sleep 600'], process.env);
    // Fails once flock has ended without the lock, naming how it ended.
    const ready = holder.out.wait((line) => line === 'held');
    return { release: () => holder.stop(), ready };
}

describe('link forwarding to a bridge that is not ours (native)', () => {
    test('one text frame, no Origin, an empty close frame', async () => {
        const home = await makeHome();
        const lock = holdInstanceLock(home);
        await lock.ready;
        const server = new WebSocketServer({ host: '127.0.0.1', port: home.ports.bridge });
        const seen = new Promise((resolve) => {
            server.on('connection', (ws, request) => {
                const frames = [];
                ws.on('message', (data, isBinary) =>
                    frames.push({ text: data.toString(), isBinary })
                );
                ws.on('close', (code, reason) =>
                    resolve({ request, frames, code, reason: reason.toString() })
                );
            });
        });
        try {
            const link = 'zilk://update?pid=zilk.agent&x="ü"';
            assert.equal((await secondStart(home, [link, 'zilk://other'])).code, 0);
            const { request, frames, code, reason } = await seen;
            assert.equal(request.url, '/zilk');
            assert.equal(request.headers.origin, undefined);
            assert.equal(request.headers['user-agent'], undefined);
            assert.equal(request.headers.host, `127.0.0.1:${home.ports.bridge}`);
            assert.deepEqual(frames, [
                {
                    text: '{"type":"link","url":"zilk://update?pid=zilk.agent&x=\\"ü\\""}',
                    isBinary: false,
                },
            ]);
            assert.equal(code, 1005); // a close frame without a status code
            assert.equal(reason, '');
        } finally {
            server.close();
            await lock.release();
            home.remove();
        }
    });

    test('gives up after five seconds on a server that never answers, and at once on none', async () => {
        const home = await makeHome();
        const lock = holdInstanceLock(home);
        await lock.ready;
        try {
            const refused = await secondStart(home, ['zilk://start']);
            assert.equal(refused.code, 0);

            const sockets = [];
            const silent = net.createServer((s) => sockets.push(s));
            await new Promise((resolve) => silent.listen(home.ports.bridge, '127.0.0.1', resolve));
            const waited = await secondStart(home, ['zilk://start']);
            sockets.forEach((s) => s.destroy());
            silent.close();
            assert.equal(waited.code, 0);
            assert.ok(waited.ms >= 4500, `gave up after ${waited.ms} ms`);
            assert.ok(refused.ms < waited.ms);
        } finally {
            await lock.release();
            home.remove();
        }
    });
});

// Under Wine: the real named mutex, the Windows sockets and zilk.exe.
const zilkExe = path.join(windowsBin, 'zilk.exe');

describe(
    'link hand-over (zilk.exe under Wine)',
    // zilk.exe makes its tray window at its start, which needs a display.
    {
        skip: missing(
            (!existsSync(zilkExe) && 'no Windows build') || (!process.env.DISPLAY && 'no display')
        ),
    },
    () => {
        test('zilk://start is logged and zilk://quit ends the agent with 0', async (t) => {
            const releaseWine = await holdWine();
            t.after(releaseWine);
            const users = path.join(winePrefix, 'drive_c/users');
            const user = readdirSync(users).find((u) => u !== 'Public');
            const data = path.join(users, user, 'AppData/Roaming/Zilk');
            rmSync(data, { recursive: true, force: true });
            const wine = (args) =>
                run(path.join(root, 'scripts/wine-run'), [zilkExe, ...args], {
                    ...process.env,
                    ZILK_WINEPREFIX: winePrefix,
                });
            const logText = () => {
                try {
                    return readFileSync(path.join(data, 'logs/agent.log'), 'utf8');
                } catch {
                    return '';
                }
            };
            const waitFor = (text, timeout) =>
                until(
                    () =>
                        logText()
                            .split('\n')
                            .some((l) => l.replace(/^\d+ /, '') === text),
                    () => `no "${text}" in the log:\n${logText()}`,
                    timeout
                );

            const agent = wine(['--stay']);
            try {
                await waitFor(`bridge: listening on 127.0.0.1 port ${windowsPorts.bridge}`, 60000);
                const p = await plugin(windowsPorts.bridge);
                p.send({ type: 'ping' });
                assert.equal(await p.next(), '{"type":"pong"}');
                await p.close();

                assert.equal((await waitExit(wine([]), 30000)).code, 0);
                assert.equal((await waitExit(wine(['zilk://start']), 30000)).code, 0);
                await waitFor('links: start');
                assert.equal((await waitExit(wine(['zilk://quit']), 30000)).code, 0);
                await waitFor('links: quit');
                assert.equal((await waitExit(agent, 30000)).code, 0);
                assert.equal(
                    logText()
                        .split('\n')
                        .filter((l) => l.includes('links: ')).length,
                    2
                );
            } finally {
                await agent.stop();
            }
        });
    }
);
