// The updater at work inside the agent (native build): checks asked for by a page, installs
// asked for by a page, the update link and the tray, and the host monitor. The agent is the
// tests' own build of it (zilk_update_agent), pointed at a local HTTPS server with a
// certificate authority and signing keys made here; installers are recorded, not started.
import { test, before, after } from '../../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeHome, nativeBin } from '../../support/agents.mjs';
import { run } from '../../support/bridge.mjs';
import { openChannel } from '../../support/channel.mjs';
import { signedRelease, startReleaseSite } from '../../support/release_site.mjs';
import { missing } from '../../support/prerequisites.mjs';
import { productVersion } from '../../support/version.mjs';
import { until } from '../../support/wait.mjs';

const bin = path.join(nativeBin, 'zilk_update_agent');
const skip = missing(!fs.existsSync(bin) && `${bin} is not built`);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-agent-update-'));
const SIGNED = 'ZILK-TEST-SIGNED';
const REFUSED = "The update isn't signed by ZILK, so it wasn't installed.";
const SWITCHES = ['/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/SP-'];

// --- the site -------------------------------------------------------------------------------
const keys = {
    first: crypto.generateKeyPairSync('ed25519'),
    second: crypto.generateKeyPairSync('ed25519'),
};
const publicText = (pair) => pair.publicKey.export({ format: 'jwk' }).x;
let routes = new Map();
let host;

function installerBytes(signed) {
    const bytes = Buffer.alloc(200000, 0x41);
    bytes.write('MZ', 0);
    if (signed) bytes.write(SIGNED, 1000);
    return bytes;
}

// Serves zilk.agent's list of `version` and its installer.
function serveAgentRelease(version, { signed = true } = {}) {
    const bytes = installerBytes(signed);
    const url = `https://${host}/files/ZILK-Agent-${version}.exe`;
    const list = signedRelease({
        product: 'zilk.agent',
        version,
        url,
        bytes,
        privateKey: keys.first.privateKey,
    });
    routes = new Map([
        ['/agent/latest.json', (req, res) => res.end(JSON.stringify(list))],
        [
            `/files/ZILK-Agent-${version}.exe`,
            (req, res) => {
                res.writeHead(200, { 'content-length': bytes.length });
                res.end(bytes);
            },
        ],
    ]);
}

let site;

before(async () => {
    if (skip) return;
    site = await startReleaseSite(work, (url) => routes.get(url));
    host = site.address;
});

after(async () => {
    await site?.close();
    fs.rmSync(work, { recursive: true, force: true });
});

// --- the agent ------------------------------------------------------------------------------
let runs = 0;

// Waits until check() holds; a wait that ends names the check it was for.
const waitUntil = (check, timeout) => until(check, String(check), timeout);

// Starts the test agent in a home of its own; `ready` resolves once its test-control channel is
// open, a window is there to receive the events, and every event is subscribed to.
async function startAgent(args, { scale } = {}) {
    const extra = {
        CURL_CA_BUNDLE: path.join(work, 'ca.pem'),
        ZILK_TEST_CONTROL: '0',
        ZILK_TEST_UPDATE_HOST: host,
        ZILK_TEST_UPDATE_KEY1: publicText(keys.first),
        ZILK_TEST_UPDATE_KEY2: publicText(keys.second),
    };
    if (scale) extra.ZILK_TEST_TIME_SCALE = String(scale);
    const home = await makeHome({ extra });
    const installs = path.join(home.dir, `installs-${++runs}.jsonl`);
    home.env.ZILK_TEST_INSTALLS = installs;
    const program = run(bin, args, home.env);
    let exitedAt = 0;
    const exited = program.exited.then(({ code }) => {
        exitedAt = Date.now();
        return code;
    });
    const stderr = () => program.stderr();
    const agent = {
        home: home.dir,
        env: home.env,
        exited,
        exitedAt: () => exitedAt,
        downloads: path.join(home.tmp, 'ZILK'),
        log: () =>
            stderr()
                .split('\n')
                .map((l) => l.replace(/^\d+ /, '')),
        // When the agent wrote a line: each line begins with its time in ms since 1970.
        loggedAt: (pattern) =>
            Number(
                stderr()
                    .split('\n')
                    .find((l) => pattern.test(l.replace(/^\d+ /, '')))
                    ?.split(' ')[0]
            ),
        waitLog: (pattern, timeout) =>
            waitUntil(() => agent.log().find((l) => pattern.test(l)), timeout),
        installs: () =>
            fs.existsSync(installs)
                ? fs
                      .readFileSync(installs, 'utf8')
                      .trim()
                      .split('\n')
                      .map((l) => JSON.parse(l))
                : [],
        updateFile: () =>
            JSON.parse(fs.readFileSync(path.join(home.dataFolder, 'update.json'), 'utf8')),
        settings: () =>
            JSON.parse(fs.readFileSync(path.join(home.dataFolder, 'settings.json'), 'utf8')),
        async stop() {
            agent.channel?.close();
            await program.stop();
            home.remove();
        },
    };
    const line = await agent.waitLog(/^test-control: port \d+/);
    const channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
    // The agent's update states, in the order `update:state` reported them.
    channel.agentStates = () =>
        channel.events
            .filter((e) => e.event === 'update:state')
            .map((e) => e.payload.products.find((p) => p.product === 'zilk.agent').update);
    channel.waitState = (state) =>
        waitUntil(() => channel.agentStates().find((u) => u.state === state));
    channel.run = (command, args) => channel.invoke('settings', command, args);
    agent.channel = channel;
    await channel.run('settings_open');
    await channel.send({ op: 'subscribe' });
    return agent;
}

// Starts an agent with --stay and brings zilk.agent's update to `ready`.
async function readyAgent(options) {
    serveAgentRelease('1.5.0', options);
    const agent = await startAgent(['--stay']);
    const answer = await agent.channel.run('update_check');
    assert.deepEqual(answer, { id: answer.id, ok: true, value: null });
    await agent.channel.waitState('ready');
    return agent;
}

test('update_check downloads a newer release and records it', { skip }, async () => {
    const agent = await readyAgent();
    try {
        await waitUntil(() => agent.log().includes('hosts: --stay, not watching for host apps'));
        const states = agent.channel.agentStates().map((u) => u.state);
        assert.equal(states[0], 'checking');
        assert.equal(states.at(-1), 'ready');
        const downloading = agent.channel.agentStates().filter((u) => u.state === 'downloading');
        const percents = downloading.map((u) => Math.floor((u.done * 100) / u.total));
        // At most once per whole percent: the chunks decide how many there are.
        assert.deepEqual(
            percents,
            [...percents].sort((a, b) => a - b)
        );
        assert.deepEqual(percents, [...new Set(percents)], 'each whole percent once');
        assert.equal(percents[0], 0);
        assert.equal(percents.at(-1), 100);

        await waitUntil(() => 'checked' in agent.updateFile());
        const file = agent.updateFile();
        assert.equal(file.pending['zilk.agent'].version, '1.5.0');
        assert.equal(typeof file.checked, 'number');
        assert.deepEqual(fs.readdirSync(agent.downloads), ['ZILK-Agent-1.5.0.exe']);
        // Lines on standard error may come after the events that the channel brought.
        await waitUntil(() =>
            agent.log().includes(`update: zilk.agent 1.5.0 is out (installed ${productVersion})`)
        );
        await waitUntil(() =>
            agent.log().some((l) => l.startsWith('update: zilk.agent 1.5.0 downloaded to '))
        );

        // The tray offers the update.
        const trays = await agent.channel.send({ op: 'trays' });
        const items = trays.value[0].menu.filter((i) => i.id === 'update:zilk.agent');
        assert.deepEqual(
            items.map((i) => [i.text, i.enabled]),
            [['Update ZILK Agent to 1.5.0', true]]
        );

        // A release that is not newer clears the pending record and the old installer.
        serveAgentRelease(productVersion);
        const mark = agent.channel.events.length;
        await agent.channel.run('update_check');
        await waitUntil(() =>
            agent.channel.events
                .slice(mark)
                .some(
                    (e) =>
                        e.event === 'update:state' &&
                        e.payload.products[0].update.state === 'upToDate'
                )
        );
        await agent.waitLog(/^update: zilk\.agent 1\.4\.6 is the latest$/);
        await waitUntil(() => !('zilk.agent' in (agent.updateFile().pending ?? {})));
        assert.equal(fs.existsSync(agent.downloads), false);
    } finally {
        await agent.stop();
    }
});

test('update_set_auto saves the setting and downloads what is available', { skip }, async () => {
    serveAgentRelease('1.5.0');
    const agent = await startAgent(['--stay']);
    try {
        const refused = await agent.channel.run('update_set_auto', {});
        assert.equal(refused.ok, false);
        assert.match(refused.error, /update_set_auto.*missing required key on/);

        let mark = agent.channel.events.length;
        assert.equal((await agent.channel.run('update_set_auto', { on: false })).ok, true);
        const settings = agent.settings;
        assert.equal(settings().general.autoUpdate, false);
        const emitted = agent.channel.events.slice(mark).find((e) => e.event === 'update:state');
        assert.equal(emitted.payload.auto, false);

        await agent.channel.run('update_check');
        await agent.channel.waitState('available');
        assert.equal(fs.existsSync(agent.downloads), false);

        mark = agent.channel.events.length;
        await agent.channel.run('update_set_auto', { on: true });
        assert.equal(settings().general.autoUpdate, true);
        await agent.channel.waitState('ready');
        assert.deepEqual(fs.readdirSync(agent.downloads), ['ZILK-Agent-1.5.0.exe']);
    } finally {
        await agent.stop();
    }
});

async function assertInstalledAndEnded(agent, { restart }) {
    const quitting = /^update: installing zilk\.agent 1\.5\.0 now, quitting$/;
    await agent.waitLog(quitting);
    assert.equal(await agent.exited, 0);
    // From the agent's own time of the line, since this process may read it late; the exit
    // can only be seen after it happened.
    assert.ok(
        agent.exitedAt() - agent.loggedAt(quitting) >= 500,
        'the agent waits 600 ms before it ends'
    );
    const installs = agent.installs();
    assert.equal(installs.length, 1);
    assert.equal(installs[0].program, path.join(agent.downloads, 'ZILK-Agent-1.5.0.exe'));
    assert.deepEqual(installs[0].args, restart ? [...SWITCHES, '/ZILKRESTART'] : SWITCHES);
}

test('installing on request: the page command, the tray item and the link', { skip }, async (t) => {
    await t.test('update_install', async () => {
        const agent = await readyAgent();
        try {
            await agent.channel.run('update_install', { product: 'zilk.agent' });
            await assertInstalledAndEnded(agent, { restart: true });
        } finally {
            await agent.stop();
        }
    });
    await t.test('the tray item', async () => {
        const agent = await readyAgent();
        try {
            await agent.channel.send({ op: 'click', tray: 'zilk', item: 'update:zilk.agent' });
            await assertInstalledAndEnded(agent, { restart: true });
        } finally {
            await agent.stop();
        }
    });
    await t.test('the update link handed over by a second start', async () => {
        const agent = await readyAgent();
        try {
            const second = run(bin, ['zilk://update?pid=zilk.agent'], agent.env);
            assert.equal((await second.result()).code, 0);
            await assertInstalledAndEnded(agent, { restart: true });
        } finally {
            await agent.stop();
        }
    });
});

test(
    "an installer without the publisher's signature is refused and deleted",
    { skip },
    async () => {
        const agent = await readyAgent({ signed: false });
        try {
            await agent.channel.run('update_install', { product: 'zilk.agent' });
            const failed = await agent.channel.waitState('failed');
            assert.equal(failed.error, REFUSED);
            assert.equal(failed.release.version, '1.5.0');
            const installer = path.join(agent.downloads, 'ZILK-Agent-1.5.0.exe');
            // The line goes to standard error; the state event on the test-control channel may
            // overtake it.
            const refused = `update: refused ${installer} (Unsigned signature)`;
            await waitUntil(() => agent.log().includes(refused));
            assert.equal(fs.existsSync(installer), false);
            assert.deepEqual(agent.installs(), []);
            assert.equal(
                agent.channel.agentStates().some((u) => u.state === 'installing'),
                true
            );
        } finally {
            await agent.stop();
        }
    }
);

// A copy of `sleep` whose file name makes it After Effects; unique, so that hosts of other
// runs on this machine are not taken for it.
function fakeAfterEffects() {
    const exe = path.join(work, `AfterFX-${process.pid}-${++runs}.exe`);
    fs.copyFileSync(execFileSync('which', ['sleep'], { encoding: 'utf8' }).trim(), exe);
    fs.chmodSync(exe, 0o755);
    const host = run(exe, ['60'], process.env);
    return { end: () => host.stop() };
}

test('the host monitor', { skip }, async (t) => {
    await t.test('the last host closing installs a ready update and ends the agent', async () => {
        serveAgentRelease('1.5.0');
        const host = fakeAfterEffects();
        const agent = await startAgent([], { scale: 10 });
        try {
            await agent.waitLog(/^hosts: open: After Effects$/);
            host.end();
            await agent.waitLog(/^update: host apps closed, installing zilk\.agent 1\.5\.0$/);
            assert.equal(await agent.exited, 0);
            const installs = agent.installs();
            assert.equal(installs.length, 1);
            assert.deepEqual(installs[0].args, SWITCHES);
        } finally {
            host.end();
            await agent.stop();
        }
    });
    await t.test('with no host for 10 s the agent ends', async () => {
        routes = new Map();
        const agent = await startAgent([], { scale: 10 });
        try {
            await agent.waitLog(/^hosts: no host app for 10s, quitting$/);
            // Whether a host opened meanwhile is not asked: other suites on this machine run
            // programs under the hosts' names (the setup program's), which the monitor sees too.
            assert.equal(await agent.exited, 0);
        } finally {
            await agent.stop();
        }
    });
});
