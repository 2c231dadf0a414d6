// The Windows build's web view under Wine, which has no web view runtime: the runtime is found
// as the registry names it, and without one the agent's windows are not made and the agent says
// why. A stand-in of the runtime's library (tests/wine/fake_web_view_runtime.cpp) plays the
// runtime where the registry names it, for the failures that come once a window exists and for
// the setup program's window, for the page that fails to load or loses its browser once shown,
// and for the bar's page told of its window's show and hide. Runs in a Wine prefix of its own,
// with a virtual display.
import { test, before, after } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
    copyFileSync,
    existsSync,
    mkdirSync,
    readdirSync,
    readFileSync,
    rmSync,
    writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { holdWine, windowsBin as bin, wineRun } from '../support/agents.mjs';
import { run as start } from '../support/bridge.mjs';
import { startXvfb } from '../support/display.mjs';
import { missing } from '../support/prerequisites.mjs';
import { wineDesktop, wineRunArgs } from '../support/wine_desktop.mjs';

const { prefix, env, findWindow, findGone, pingAgent, openTrayMenu, startDesktop } =
    wineDesktop('wineprefix-webview');
const skip = missing(
    (!existsSync(join(bin, 'zilk.exe')) && 'no Windows build') ||
        (!existsSync('/usr/bin/Xvfb') && 'no Xvfb') ||
        (!existsSync('/usr/bin/xdotool') && 'no xdotool')
);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const client = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const machineKey = `HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\${client}`;
const userKey = `HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\${client}`;
let xvfb;

// Runs a program of the build through scripts/wine-run to its end: { code, output }.
function run(program, args, extra = {}) {
    return start(wineRun, wineRunArgs(program, args), { ...env, ...extra })
        .result()
        .then(({ code, stdout, stderr }) => ({ code, output: stdout + stderr }));
}

// Puts the two registry places in the given state: an object of value name -> text per key,
// or nothing for a key that is not there.
function seed({ machine, user }) {
    for (const [key, values] of [
        [machineKey, machine],
        [userKey, user],
    ]) {
        // Read back: a reg call that Wine failed (its delete's failure passes for "not there")
        // is made again, so that no test runs on the registry an earlier one left.
        for (let tries = 1; ; ++tries) {
            try {
                execFileSync('wine', ['reg', 'delete', key, '/f'], { env, stdio: 'ignore' });
            } catch {
                // not there
            }
            for (const [name, data] of Object.entries(values ?? {})) {
                execFileSync(
                    'wine',
                    ['reg', 'add', key, '/v', name, '/t', 'REG_SZ', '/d', data, '/f'],
                    { env, stdio: 'ignore' }
                );
            }
            const found = registryValues(key);
            const sorted = (o) => JSON.stringify(Object.entries(o).sort());
            if (sorted(found) === sorted(values ?? {})) break;
            if (tries === 5) {
                throw new Error(`${key} holds ${JSON.stringify(found)}, not as seeded`);
            }
        }
    }
}

// The string values of a registry key, by name; {} for no key.
function registryValues(key) {
    let output;
    try {
        output = execFileSync('wine', ['reg', 'query', key], { env, encoding: 'utf8' });
    } catch {
        return {};
    }
    const values = {};
    for (const line of output.split(/\r?\n/)) {
        const value = /^\s+(\S+)\s+REG_SZ\s+(.*)$/.exec(line);
        if (value) values[value[1]] = value[2];
    }
    return values;
}

function roamingFolder() {
    const users = join(prefix, 'drive_c/users');
    const user = readdirSync(users).find(
        (name) => existsSync(join(users, name, 'AppData/Roaming')) && name !== 'Public'
    );
    return join(users, user, 'AppData/Roaming');
}

// Waits until the agent's log holds a line with this text.
async function logLine(file, text, limit = 60_000) {
    for (const start = Date.now(); Date.now() - start < limit; await sleep(100)) {
        if (existsSync(file) && readFileSync(file, 'utf8').includes(text)) return;
    }
    throw new Error(
        `no log line with ${text}: ${existsSync(file) ? readFileSync(file, 'utf8') : ''}`
    );
}

before(async () => {
    if (skip) return;
    xvfb = await startXvfb();
    env.DISPLAY = xvfb.display;
    execFileSync('wineboot', ['-i'], { env, stdio: 'ignore' });
    await startDesktop();
});

after(async () => {
    if (skip) return;
    try {
        execFileSync('wineserver', ['-k'], { env, stdio: 'ignore' });
    } catch {
        // already gone
    }
    await xvfb?.stop();
});

test(
    'the web view runtime is found at the first registry place with a real version',
    { skip },
    async () => {
        const machineFolder = 'C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application';
        const userFolder = 'C:\\users\\me\\AppData\\Local\\Microsoft\\EdgeWebView\\Application';
        const cases = [
            [{}, null],
            [{ machine: { pv: '' }, user: { pv: '' } }, null],
            [{ machine: { pv: '0.0.0.0' }, user: { pv: '0.0.0.0' } }, null],
            [
                { machine: { pv: '0.0.0.0' }, user: { pv: '121.0.2277.83', location: userFolder } },
                {
                    version: '121.0.2277.83',
                    location: userFolder,
                    machine: false,
                    library: `${userFolder}\\121.0.2277.83\\EBWebView\\x64\\EmbeddedBrowserWebView.dll`,
                },
            ],
            [
                {
                    machine: { pv: '120.0.2210.91', location: machineFolder },
                    user: { pv: '121.0.2277.83' },
                },
                {
                    version: '120.0.2210.91',
                    location: machineFolder,
                    machine: true,
                    library: `${machineFolder}\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll`,
                },
            ],
        ];
        for (const [state, expected] of cases) {
            seed(state);
            const { code, output } = await run(join(bin, '../tests/web_view_probe.exe'), []);
            assert.equal(code, 0, output);
            const line = output.trim().split(/\r?\n/).at(-1);
            assert.deepEqual(JSON.parse(line), expected, JSON.stringify(state));
        }
    }
);

test(
    'without a runtime the agent cannot make its windows, says why and ends',
    { skip },
    async (t) => {
        t.after(await holdWine());
        const zilk = join(roamingFolder(), 'Zilk');
        const cases = [
            [{}, 'cannot show the page: the system web view runtime is not installed'],
            [
                { machine: { pv: '120.0.0.1', location: 'C:\\nowhere' } },
                'cannot show the page: cannot load the web view runtime 120.0.0.1: ',
            ],
        ];
        for (const [state, reason] of cases) {
            seed(state);
            rmSync(zilk, { recursive: true, force: true });
            mkdirSync(zilk, { recursive: true });
            // With the Launcher installed, its toast window is made at start-up: a failure is fatal.
            writeFileSync(join(zilk, 'products.json'), '["zilk.launcher"]');
            const { code, output } = await run(join(bin, 'zilk.exe'), ['--stay']);
            assert.equal(code, 70, output);
            assert.ok(output.includes(`error while starting Zilk: ${reason}`), output);
            const log = readFileSync(join(zilk, 'logs/agent.log'), 'utf8');
            assert.ok(log.includes(`error while starting Zilk: ${reason}`), log);
        }
        seed({});
    }
);

test(
    'without a runtime the settings window is not made, the agent says why and runs on',
    { skip },
    async (t) => {
        t.after(await holdWine());
        seed({});
        const zilk = join(roamingFolder(), 'Zilk');
        rmSync(zilk, { recursive: true, force: true });
        const agent = run(join(bin, 'zilk.exe'), ['--stay']);
        let ended = null;
        agent.then((result) => (ended = result));
        assert.equal(await pingAgent(), '{"type":"pong"}');
        // The menu without products: the host line, a separator, Settings…, Quit ZILK Agent.
        await openTrayMenu();
        execFileSync('xdotool', ['key', 'Up', 'Up', 'Return'], { env });
        await logLine(
            join(zilk, 'logs/agent.log'),
            'settings: cannot open window: cannot show the page: the system web view runtime is not installed'
        );
        // A round trip after the failure: the agent still serves.
        assert.equal(await pingAgent(), '{"type":"pong"}');
        assert.equal(ended, null, 'the agent runs on without its settings window');
        // The menu is gone once its item was chosen; the next right-click opens it again.
        await findGone(['--onlyvisible', '--classname', 'zilk.exe']);
        await openTrayMenu();
        execFileSync('xdotool', ['key', 'Up', 'Return'], { env });
        const { code, output } = await agent;
        assert.equal(code, 0, output);
    }
);

// The stand-in runtime, put where the registry (the user's place) names a runtime.
const fakeVersion = '120.0.9.9';
const fakeFolder = join(bin, '../tests/fake-web-view');
const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;
function installFakeRuntime() {
    const library = join(fakeFolder, 'runtime', fakeVersion, 'EBWebView/x64');
    mkdirSync(library, { recursive: true });
    copyFileSync(
        join(fakeFolder, 'EmbeddedBrowserWebView.dll'),
        join(library, 'EmbeddedBrowserWebView.dll')
    );
    seed({ user: { pv: fakeVersion, location: windowsPath(join(fakeFolder, 'runtime')) } });
}

function readJson(file) {
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

test(
    "the setup program: a page that cannot be shown, before or after its window, gives way to the installer's wizard",
    { skip },
    async () => {
        installFakeRuntime();
        const runtimeRecord = join(fakeFolder, 'runtime.json');
        const installerRecord = join(fakeFolder, 'installer.json');
        // The last two show the window first (setup_ready), and lose their page after.
        const cases = [
            [
                'environment-fails',
                '',
                'cannot show the page: the web view runtime cannot be started: ',
            ],
            ['controller-fails', '', 'cannot show the page: cannot make the web view: '],
            ['navigate-fails', '', 'cannot show the page: the web view cannot load the page: '],
            [
                'navigation-fails',
                '',
                'cannot show the page: the page did not load: unexpected error',
            ],
            [
                'browser-fails',
                'setup_ready',
                "cannot show the page: the web view's browser process ended",
            ],
            ['render-fails', 'setup_ready', "cannot show the page: the page's process ended"],
        ];
        for (const [mode, calls, reason] of cases) {
            rmSync(runtimeRecord, { force: true });
            rmSync(installerRecord, { force: true });
            const { code, output } = await run(join(bin, 'zilk_setup.exe'), ['/LANG=en'], {
                ZILK_FAKE_WEB_VIEW: mode,
                ZILK_FAKE_WEB_VIEW_CALLS: calls,
                ZILK_FAKE_WEB_VIEW_RECORD: windowsPath(runtimeRecord),
                ZILK_TEST_INSTALLER_RECORD: windowsPath(installerRecord),
                ZILK_TEST_INSTALLER_EXIT: '3',
            });
            assert.equal(code, 3, `${mode}: ${output}`);
            assert.deepEqual(readJson(installerRecord)?.args, ['/LANG=en'], output);
            assert.ok(output.includes(`error while starting ZILK Setup: ${reason}`), output);
            assert.ok(output.includes('; the installer runs with its own wizard instead'), output);
            // The page's storage went into the program's own temporary folder, not a shared one.
            assert.match(readJson(runtimeRecord).dataFolder, /\\ZILK-Setup-\d+\\webview$/);
            // Where the page showed the window, it was up when the page was lost.
            assert.equal(readJson(runtimeRecord).visibleWhenFailed, calls ? true : undefined, mode);
        }
        seed({});
    }
);

test(
    "the setup program: a browser that ends while the page's install runs starts no wizard beside it or after it",
    { skip },
    async () => {
        installFakeRuntime();
        const runtimeRecord = join(fakeFolder, 'runtime.json');
        const installerRecord = join(fakeFolder, 'installer.json');
        rmSync(runtimeRecord, { force: true });
        rmSync(installerRecord, { force: true });
        // The browser ends at the install's first step, told to the page as it runs.
        const { code, output } = await run(join(bin, 'zilk_setup.exe'), ['/LANG=en'], {
            ZILK_FAKE_WEB_VIEW: 'browser-fails',
            ZILK_FAKE_WEB_VIEW_CALLS: 'setup_ready,setup_install',
            ZILK_FAKE_WEB_VIEW_RECORD: windowsPath(runtimeRecord),
            ZILK_TEST_INSTALLER_RECORD: windowsPath(installerRecord),
        });
        assert.equal(code, 0, output);
        // The last installer to run was the page's silent one: no wizard came after it.
        assert.ok(readJson(installerRecord)?.args.includes('/VERYSILENT'), output);
        assert.ok(
            output.includes(
                "error while starting ZILK Setup: cannot show the page: the web view's browser process ended; its page had started the installer, so the installer's own wizard does not run"
            ),
            output
        );
        assert.ok(!output.includes('the installer runs with its own wizard instead'), output);
        seed({});
    }
);

test(
    "the setup program's window: dark, moved by its title strip, shown by its page and closed by it",
    { skip },
    async () => {
        installFakeRuntime();
        const runtimeRecord = join(fakeFolder, 'runtime.json');
        const installerRecord = join(fakeFolder, 'installer.json');
        rmSync(runtimeRecord, { force: true });
        rmSync(installerRecord, { force: true });
        const { code, output } = await run(join(bin, 'zilk_setup.exe'), [], {
            ZILK_FAKE_WEB_VIEW: 'page',
            ZILK_FAKE_WEB_VIEW_CALLS: 'setup_ready,setup_close',
            ZILK_FAKE_WEB_VIEW_RECORD: windowsPath(runtimeRecord),
            ZILK_TEST_INSTALLER_RECORD: windowsPath(installerRecord),
        });
        assert.equal(code, 0, output);
        assert.equal(existsSync(installerRecord), false, 'no installer ran');
        const seen = readJson(runtimeRecord);
        assert.equal(seen.navigated, 'https://zilk.localhost/index.html');
        assert.deepEqual(seen.background, [255, 28, 28, 28]);
        assert.equal(seen.nonClientRegions, true);
        // Hidden until the page said it was drawn, shown after.
        assert.deepEqual(seen.visible, [false, true]);
        assert.deepEqual(seen.answers[0], { id: 1, ok: true, value: null });
        seed({});
    }
);

test(
    'an agent whose Launcher windows never show their page ends as a failed start does',
    { skip },
    async (t) => {
        t.after(await holdWine());
        installFakeRuntime();
        const zilk = join(roamingFolder(), 'Zilk');
        const cases = [
            ['environment-fails', 'the web view runtime cannot be started: '],
            ['navigate-fails', 'the web view cannot load the page: '],
            ['navigation-fails', 'the page did not load: unexpected error'],
        ];
        for (const [mode, reason] of cases) {
            rmSync(zilk, { recursive: true, force: true });
            mkdirSync(zilk, { recursive: true });
            writeFileSync(join(zilk, 'products.json'), '["zilk.launcher"]');
            const { code, output } = await run(join(bin, 'zilk.exe'), ['--stay'], {
                ZILK_FAKE_WEB_VIEW: mode,
            });
            const line = `error while starting Zilk: cannot show the page: ${reason}`;
            assert.equal(code, 70, `${mode}: ${output}`);
            assert.ok(output.includes(line), `${mode}: ${output}`);
            assert.ok(readFileSync(join(zilk, 'logs/agent.log'), 'utf8').includes(line), mode);
        }
        seed({});
    }
);

// An agent's run over the fake runtime in `mode`: its data folder emptied (with `products`
// installed, when given) and the runtime's record of what it saw gone; answers the data folder,
// the record and the environment of the run.
function agentOverFakeRuntime(mode, products) {
    installFakeRuntime();
    const zilk = join(roamingFolder(), 'Zilk');
    const runtimeRecord = join(fakeFolder, 'runtime.json');
    rmSync(zilk, { recursive: true, force: true });
    rmSync(runtimeRecord, { force: true });
    if (products) {
        mkdirSync(zilk, { recursive: true });
        writeFileSync(join(zilk, 'products.json'), JSON.stringify(products));
    }
    const extra = {
        ZILK_FAKE_WEB_VIEW: mode,
        ZILK_FAKE_WEB_VIEW_RECORD: windowsPath(runtimeRecord),
    };
    return { zilk, runtimeRecord, extra };
}

test(
    'a settings window that loses its browser once shown is closed again, and the agent says why and runs on',
    { skip },
    async (t) => {
        t.after(await holdWine());
        const { zilk, runtimeRecord, extra } = agentOverFakeRuntime('browser-fails');
        const agent = run(join(bin, 'zilk.exe'), ['--stay'], extra);
        assert.equal(await pingAgent(), '{"type":"pong"}');
        // The menu without products: the host line, a separator, Settings…, Quit ZILK Agent.
        await openTrayMenu();
        execFileSync('xdotool', ['key', 'Up', 'Up', 'Return'], { env });
        await logLine(
            join(zilk, 'logs/agent.log'),
            "settings: cannot open window: cannot show the page: the web view's browser process ended"
        );
        // No window of the agent is left on the screen, and the agent still serves.
        await findGone(['--onlyvisible', '--classname', 'zilk.exe']);
        assert.equal(await pingAgent(), '{"type":"pong"}');
        assert.equal((await run(join(bin, 'zilk.exe'), ['zilk://quit'], extra)).code, 0);
        const { code, output } = await agent;
        assert.equal(code, 0, output);
        // It was up when its browser ended.
        assert.equal(readJson(runtimeRecord).visibleWhenFailed, true);
        seed({});
    }
);

test(
    'a browser that ends under the running Launcher has its bar and toast made again, and the agent runs on',
    { skip },
    async (t) => {
        t.after(await holdWine());
        const { zilk, runtimeRecord, extra } = agentOverFakeRuntime('browser-fails', [
            'zilk.launcher',
        ]);
        const agent = run(join(bin, 'zilk.exe'), ['--stay'], extra);
        const log = join(zilk, 'logs/agent.log');
        for (const label of ['bar', 'toast']) {
            await logLine(
                log,
                `${label}: cannot show the page: the web view's browser process ended; making the window again`
            );
        }
        assert.equal(await pingAgent(), '{"type":"pong"}');
        assert.equal((await run(join(bin, 'zilk.exe'), ['zilk://quit'], extra)).code, 0);
        const { code, output } = await agent;
        assert.equal(code, 0, output);
        assert.ok(!readFileSync(log, 'utf8').includes('error while starting Zilk'));
        // The new windows' pages came from a new browser, the first being gone.
        assert.equal(readJson(runtimeRecord).environments, 2);
        seed({});
    }
);

test(
    'a page that stops answering is logged once per hang, again after it answered',
    { skip },
    async (t) => {
        t.after(await holdWine());
        const { zilk, runtimeRecord, extra } = agentOverFakeRuntime('hangs', ['zilk.launcher']);
        const agent = run(join(bin, 'zilk.exe'), ['--stay'], extra);
        // The bar's and the toast's pages: five reports each, the page answering after the third.
        // The record counts a report once the agent has handled it.
        const reports = () => {
            try {
                return readJson(runtimeRecord)?.unresponsive;
            } catch {
                return undefined; // written as it was read
            }
        };
        for (const start = Date.now(); reports() !== 10; await sleep(100)) {
            if (Date.now() - start > 60_000) {
                throw new Error(`the runtime did not report every hang: ${reports()} reports`);
            }
        }
        assert.equal((await run(join(bin, 'zilk.exe'), ['zilk://quit'], extra)).code, 0);
        const { code, output } = await agent;
        assert.equal(code, 0, output);
        const lines = readFileSync(join(zilk, 'logs/agent.log'), 'utf8').split('\n');
        for (const label of ['bar', 'toast']) {
            const hangs = lines.filter((line) =>
                line.endsWith(` ${label}: the page is not responding`)
            );
            assert.equal(hangs.length, 2, `${label}: ${lines.join('\n')}`);
        }
        seed({});
    }
);

test(
    "the bar's page hears that its window shows before the bar appears, and that it is hidden once the bar has gone, and when each was",
    { skip },
    async (t) => {
        t.after(await holdWine());
        const { zilk, runtimeRecord, extra } = agentOverFakeRuntime('page', ['zilk.launcher']);
        // Wine 8 never reports Alt to the keyboard hook: the chord is Ctrl+Shift+K here.
        writeFileSync(
            join(zilk, 'settings.json'),
            JSON.stringify({ launcher: { barKey: 'Ctrl+Shift+K' } })
        );
        const agent = run(join(bin, 'zilk.exe'), ['--stay'], extra);
        const keys = join(fakeFolder, 'host.keys');
        rmSync(keys, { force: true });
        const host = run(join(bin, '../tests/AfterFX.exe'), [windowsPath(keys), 'host']);
        try {
            assert.equal(await pingAgent(), '{"type":"pong"}');
            const hostWindow = await findWindow(['--name', '^host$'], 'host window');
            // What the bar's page was told, in order; the record may be read while it is written.
            const told = () => {
                try {
                    return (readJson(runtimeRecord)?.visibility ?? []).filter((e) =>
                        e.page.endsWith('/launcher/index.html')
                    );
                } catch {
                    return null;
                }
            };
            // The chord over the host, once to show the bar and once more to hide it. A click in
            // the host first, above where the bar shows, makes it the active window: Wine 8 leaves
            // none active once the bar was brought to the front, as it does not activate a window
            // that does not take the focus.
            // Each chord follows the state the one before it left: the show done before the next
            // chord. A click and chord that reached no hotkey at all (the host not yet in front as
            // Wine saw it: the chord is the bar's only over a host in front) is made again; one
            // that reached it is never repeated, since each chord turns the bar over.
            const log = () => readFileSync(join(zilk, 'logs/agent.log'), 'utf8');
            const chords = () =>
                log()
                    .split('\n')
                    .filter((l) => / hotkey: .* \(bar visible: /.test(l));
            const waitFor = async (done, what, limit = 60_000) => {
                for (const start = Date.now(); !done(); await sleep(100)) {
                    if (Date.now() - start > limit) {
                        if (limit < 60_000) return false;
                        throw new Error(
                            `${what}; the bar's page was told ${JSON.stringify(told())}: ${log()}`
                        );
                    }
                }
                return true;
            };
            const shows = () =>
                log()
                    .split('\n')
                    .filter((l) => l.includes('hotkey: bar shown'));
            // When each chord went out, and when the page had been told of it.
            const sent = [];
            const seen = [];
            for (const count of [1, 2, 3]) {
                sent.push(Date.now());
                for (let tries = 0; ; tries++) {
                    execFileSync(
                        'xdotool',
                        ['mousemove', '--window', hostWindow, '200', '5', 'click', '1'],
                        { env }
                    );
                    execFileSync('xdotool', ['key', 'ctrl+shift+k'], { env });
                    if (await waitFor(() => chords().length >= count, '', 15_000)) break;
                    assert.ok(tries < 5, `chord ${count} never reached the agent: ${log()}`);
                }
                await waitFor(
                    () => told()?.length === count,
                    `the page was not told of chord ${count}`
                );
                seen.push(Date.now());
                if (count !== 2) {
                    await waitFor(() => shows().length === (count + 1) / 2, `no show ${count}`);
                }
            }
            // Shown: told before its window showed. Hidden: told once its window had gone.
            const page = 'https://zilk.localhost/launcher/index.html';
            assert.deepEqual(told(), [
                { page, visible: true, windowVisible: false },
                { page, visible: false, windowVisible: false },
                { page, visible: true, windowVisible: false },
            ]);
            assert.ok(log().includes('bar: hide (restore focus: true)'), log());
            // Each change of what the page shows, told over its channel with its time, on the clock
            // the page reads, as it was told to the browser: the hide once the window had gone, the
            // show before the window showed. Its first show changed nothing the page showed.
            const messages = readJson(runtimeRecord).windowMessages.filter((m) => m.page === page);
            assert.deepEqual(
                messages.map(({ window, windowVisible }) => [window.visible, windowVisible]),
                [
                    [false, false],
                    [true, false],
                ],
                JSON.stringify(messages)
            );
            for (const [i, { window }] of messages.entries()) {
                const at = window.at;
                assert.ok(sent[i + 1] <= at && at <= seen[i + 1], `${at} ${sent} ${seen}`);
            }
        } finally {
            try {
                execFileSync('wine', ['taskkill', '/f', '/im', 'AfterFX.exe'], {
                    env,
                    stdio: 'ignore',
                });
            } catch {
                // gone already; its run ends with its time-out otherwise
            }
            await host;
            await run(join(bin, 'zilk.exe'), ['zilk://quit'], extra);
        }
        const { code, output } = await agent;
        assert.equal(code, 0, output);
        seed({});
    }
);
