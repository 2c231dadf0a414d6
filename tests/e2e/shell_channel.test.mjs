// The agent on the stand-in shell, driven through its test-control channel as its pages and
// its user would drive it.
import { awaiting, test, testLimitMs } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';

import { makeHome, nativeBin as bin } from '../support/agents.mjs';
import { run } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';
import { missing as lacking } from '../support/prerequisites.mjs';
import { productVersion } from '../support/version.mjs';
import { until } from '../support/wait.mjs';

// Starts `zilk --stay` with its own data folder and connects to its channel.
async function startAgent(extraEnv = {}) {
    const {
        dir: home,
        env,
        remove,
    } = await makeHome({
        extra: { ZILK_TEST_CONTROL: '0', ...extraEnv },
    });
    const agent = run(join(bin, 'zilk'), ['--stay'], env);
    const stop = async () => {
        await agent.stop();
        remove();
    };
    let channel;
    try {
        const line = await awaiting(
            agent.waitLog(/test-control: port \d+/, { timeout: testLimitMs }),
            () => `the test-control port; the agent said: ${agent.stderr()}`
        );
        channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
    } catch (error) {
        await stop();
        throw error;
    }
    return {
        home,
        channel,
        exited: agent.exited.then(({ code }) => code),
        pid: agent.child.pid,
        stderr: agent.stderr,
        async stop() {
            channel.close();
            await stop();
        },
    };
}

const missing = (key, command) =>
    `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;

test('settings commands write the exact file and reject bad calls with the exact texts', async () => {
    const agent = await startAgent();
    try {
        const { channel } = agent;
        const saved = await channel.send(
            { op: 'invoke', window: 'settings', command: 'settings_set' },
            '{"section":"launcher","value":{"barSize":{"width":560.0,"height":416},"barKey":"Alt+Space"}}'
        );
        assert.deepEqual(saved, { id: 1, ok: true, value: null });
        await channel.invoke('toast', 'settings_set', {
            section: 'general',
            value: { aiApps: true },
        });
        assert.equal(
            readFileSync(join(agent.home, 'Zilk', 'settings.json'), 'utf8'),
            '{\n  "general": {\n    "aiApps": true\n  },\n  "launcher": {\n    "barKey": "Alt+Space",\n' +
                '    "barSize": {\n      "height": 416,\n      "width": 560.0\n    }\n  }\n}'
        );
        const got = await channel.invoke('bar', 'settings_get', { section: 'launcher' });
        assert.deepEqual(got.value, { barKey: 'Alt+Space', barSize: { height: 416, width: 560 } });

        const rejections = [
            ['settings_get', {}, missing('section', 'settings_get')],
            ['settings_set', { section: 'general' }, missing('value', 'settings_set')],
            [
                'settings_get',
                { section: 5 },
                'invalid args `section` for command `settings_get`: invalid type: integer `5`, expected a string',
            ],
            ['settings_Get', { section: 'general' }, 'Command settings_Get not found'],
            [
                'shell:window.set_title',
                { title: 'x' },
                'Command shell:window.set_title not allowed by ACL',
            ],
        ];
        for (const [command, args, error] of rejections) {
            const answer = await channel.invoke('settings', command, args);
            assert.equal(answer.ok, false, command);
            assert.equal(answer.error, error);
        }
        const listen = await channel.invoke('settings', 'shell:events.listen', {
            event: 'settings-tab',
        });
        assert.equal(listen.ok, true);

        const info = await channel.invoke('settings', 'app_info');
        assert.deepEqual(info.value, {
            version: productVersion,
            dataDir: join(agent.home, 'Zilk'),
            products: [],
        });
    } finally {
        await agent.stop();
    }
});

test('a request nested too deeply or with text after a NUL is answered as not JSON', async () => {
    const agent = await startAgent();
    try {
        const { channel } = agent;
        const request = {
            id: 99,
            op: 'invoke',
            window: 'bar',
            command: 'settings_get',
            args: { section: 'general' },
        };
        for (const line of [
            `{"id":98,"op":"windows","args":${'['.repeat(100000)}${']'.repeat(100000)}}`,
            `${JSON.stringify(request)}\0 garbage`,
        ]) {
            assert.deepEqual(await channel.sendRaw(line), {
                id: null,
                ok: false,
                error: 'not a JSON object',
            });
        }
        const windows = await channel.send({ op: 'windows' });
        assert.equal(windows.ok, true);
    } finally {
        await agent.stop();
    }
});

test('one settings window at a time; the agent outlives its windows and quits from the tray', async () => {
    const agent = await startAgent();
    const { channel } = agent;
    try {
        await channel.send({ op: 'subscribe' });
        assert.deepEqual((await channel.invoke('bar', 'settings_open')).value, null);
        await channel.invoke('bar', 'settings_open');
        const windows = (await channel.send({ op: 'windows' })).value;
        assert.equal(windows.length, 1);
        const [settings] = windows;
        assert.equal(settings.label, 'settings');
        assert.equal(settings.page, 'settings/index.html');
        assert.equal(settings.title, 'ZILK Agent');
        assert.deepEqual(
            [settings.innerWidth, settings.innerHeight, settings.minWidth, settings.minHeight],
            [820, 640, 640, 420]
        );
        assert.equal(settings.initializationScript, 'window.__zilkTab = null;');
        assert.ok(
            settings.visible && settings.focused && settings.squareCorners && settings.decorations
        );
        assert.equal(settings.browserShortcuts, false);
        // Without a section the second request only brings the window forward.
        assert.deepEqual(settings.events, []);

        // The tray's uninstall request names a section, which the open page switches to.
        await channel.send({ op: 'click', tray: 'zilk', item: 'uninstall' });
        const record = (await channel.send({ op: 'window', window: 'settings' })).value;
        assert.deepEqual(record.events, [{ event: 'settings-tab', payload: 'general' }]);
        assert.deepEqual(channel.events, [
            { window: 'settings', event: 'settings-tab', payload: 'general' },
        ]);

        const [tray] = (await channel.send({ op: 'trays' })).value;
        assert.deepEqual(tray, {
            id: 'zilk',
            tooltip: 'ZILK Agent',
            hasIcon: false,
            menu: [
                {
                    id: 'premiere',
                    text: 'Not connected to Premiere or After Effects',
                    enabled: false,
                },
                { separator: true },
                { id: 'settings', text: 'Settings…', enabled: true },
                { id: 'quit', text: 'Quit ZILK Agent', enabled: true },
            ],
        });

        await channel.send({ op: 'close', window: 'settings' });
        assert.deepEqual((await channel.send({ op: 'windows' })).value, []);
        // Still serving after its last window closed.
        assert.equal((await channel.invoke('bar', 'app_info')).ok, true);

        // The loop ends before the channel could answer the click.
        channel.send({ op: 'click', tray: 'zilk', item: 'quit' });
        assert.equal(await agent.exited, 0, agent.stderr());
    } finally {
        await agent.stop();
    }
});

test('a settings window whose page fails before or after it loaded is closed again, and the log says why', async () => {
    for (const mode of ['fail-later', 'fail-after-load']) {
        const agent = await startAgent({ ZILK_STAND_IN_WEB_VIEW: mode });
        const { channel } = agent;
        try {
            assert.equal((await channel.invoke('bar', 'settings_open')).ok, true);
            const line =
                'settings: cannot open window: cannot show the page: the stand-in web view was told to fail';
            await until(() => agent.stderr().includes(line), `${mode}: the log line`, 10_000);
            // Closed in the same turn of the loop that logged it: no blank window is left.
            assert.deepEqual((await channel.send({ op: 'windows' })).value, [], mode);
            assert.ok(
                readFileSync(join(agent.home, 'Zilk', 'logs', 'agent.log'), 'utf8').includes(line)
            );
            assert.equal((await channel.invoke('bar', 'app_info')).ok, true, 'the agent runs on');
        } finally {
            await agent.stop();
        }
    }
});

test("the Launcher's windows failing at once, before their page loads or twice end the agent the same way", async () => {
    // After a load the window is made again once; its second failure ends the agent.
    const madeAgain = ['bar', 'toast'].map(
        (label) =>
            `${label}: cannot show the page: the stand-in web view was told to fail; making the window again`
    );
    for (const [mode, remade] of [
        ['fail', []],
        ['fail-later', []],
        ['fail-after-load', madeAgain],
    ]) {
        const home = await makeHome({ extra: { ZILK_STAND_IN_WEB_VIEW: mode } });
        try {
            mkdirSync(home.dataFolder, { recursive: true });
            writeFileSync(join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
            const { code, stderr } = await run(join(bin, 'zilk'), ['--stay'], home.env).result();
            const line =
                'error while starting Zilk: cannot show the page: the stand-in web view was told to fail';
            assert.equal(code, 70, `${mode}: ${stderr}`);
            assert.ok(stderr.includes(line), `${mode}: ${stderr}`);
            const log = readFileSync(join(home.dataFolder, 'logs', 'agent.log'), 'utf8');
            assert.ok(log.includes(line), mode);
            assert.deepEqual(
                log
                    .split('\n')
                    .filter((l) => l.endsWith('; making the window again'))
                    .map((l) => l.replace(/^\d+ /, ''))
                    .sort(),
                remade,
                mode
            );
        } finally {
            home.remove();
        }
    }
});

test('quitting from the tray while answers and events are on their way ends with 0, every time', async () => {
    // Each run leaves replies and events queued for the channel as the loop ends; a channel that
    // let go of its networking before its sessions crashed now and then on the way out.
    const runs = 45;
    const once = async () => {
        // Memory use-after-free is what this looks for; a leak elsewhere (when another agent
        // holds the bridge's port, say) is not.
        const agent = await startAgent({ ASAN_OPTIONS: 'detect_leaks=0' });
        try {
            const { channel } = agent;
            await channel.send({ op: 'subscribe' });
            await channel.invoke('bar', 'settings_open');
            for (let i = 0; i < 5; i++) {
                channel.invoke('bar', 'app_info');
                channel.send({ op: 'click', tray: 'zilk', item: 'uninstall' });
            }
            channel.send({ op: 'click', tray: 'zilk', item: 'quit' });
            for (let i = 0; i < 5; i++) channel.invoke('settings', 'app_info');
            const code = await agent.exited;
            return code === 0 ? null : `ended with ${code}: ${agent.stderr()}`;
        } finally {
            await agent.stop();
        }
    };
    // One at a time: a second agent would find the first one running.
    const failures = [];
    for (let i = 0; i < runs; i++) {
        const failure = await once();
        if (failure) failures.push(failure);
    }
    assert.deepEqual(failures, []);
});

test('a line that reaches 1 MiB without its end is answered with an error and its connection closed', async () => {
    const agent = await startAgent();
    try {
        const port = Number(/test-control: port (\d+)/.exec(agent.stderr())[1]);
        const socket = connect(port, '127.0.0.1');
        let received = '';
        socket.setEncoding('utf8');
        socket.on('data', (chunk) => (received += chunk));
        const closed = new Promise((resolve) => socket.on('close', resolve));
        socket.on('error', () => {});
        // Exactly the most the channel takes, all of which it reads, so that its close is orderly.
        const start = '{"id":1,"op":"windows","pad":"';
        socket.write(start + 'x'.repeat(1024 * 1024 - start.length));
        await awaiting(closed, 'the channel to close after a line too long');
        assert.deepEqual(JSON.parse(received), {
            id: null,
            ok: false,
            error: 'the line is longer than 1048576 bytes',
        });
        // The others are still served.
        assert.equal((await agent.channel.invoke('bar', 'app_info')).ok, true);
    } finally {
        await agent.stop();
    }
});

test(
    'after a failed accept the channel accepts the next connection',
    { skip: lacking(!existsSync('/usr/bin/prlimit') && 'no prlimit') },
    async () => {
        const agent = await startAgent();
        try {
            const port = Number(/test-control: port (\d+)/.exec(agent.stderr())[1]);
            const pid = agent.pid;
            // Once the agent has opened all it opens at its start, no file descriptor is left for it,
            // and the next accept fails.
            await until(
                () => /bridge: (listening on|cannot bind) ::1/.test(agent.stderr()),
                'the bridge'
            );
            const open = new Set(readdirSync(`/proc/${pid}/fd`).map(Number));
            let lowestFree = 0;
            while (open.has(lowestFree)) lowestFree++;
            const soft = /Max open files\s+(\d+)/.exec(
                readFileSync(`/proc/${pid}/limits`, 'utf8')
            )[1];
            execFileSync('prlimit', ['--pid', String(pid), `--nofile=${lowestFree}:`]);
            let second;
            try {
                second = openChannel(port);
                await until(
                    () => /test-control: accept failed: /.test(agent.stderr()),
                    'a failed accept'
                );
            } finally {
                try {
                    execFileSync('prlimit', ['--pid', String(pid), `--nofile=${soft}:`]);
                } catch {
                    assert.fail(`the agent ended: ${agent.stderr()}`);
                }
            }
            const channel = await second;
            try {
                assert.deepEqual(await channel.send({ op: 'windows' }), {
                    id: 1,
                    ok: true,
                    value: [],
                });
            } finally {
                channel.close();
            }
        } finally {
            await agent.stop();
        }
    }
);
