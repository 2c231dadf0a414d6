// The Windows build under Wine with a virtual display: native windows, the notification-area
// icon and its menu. Runs in a Wine prefix of its own, and holds the machine's Wine slot while
// zilk.exe (whose ports are fixed) runs.
import { test, before, after } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { holdWine, windowsBin as bin, windowsPorts, wineRun } from '../support/agents.mjs';
import { run as start } from '../support/bridge.mjs';
import { startXvfb } from '../support/display.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';
import { wineDesktop, wineRunArgs } from '../support/wine_desktop.mjs';

const { prefix, env, pingAgent, openTrayMenu, startDesktop, desktops } =
    wineDesktop('wineprefix-shell');
const skip = missing(
    (!existsSync(join(bin, 'zilk.exe')) && 'no Windows build') ||
        (!existsSync('/usr/bin/Xvfb') && 'no Xvfb') ||
        (!existsSync('/usr/bin/xdotool') && 'no xdotool')
);
let xvfb;

// Runs a program of the build through scripts/wine-run to its end: { code, output }.
function run(program, args, runEnv = env) {
    return start(wineRun, wineRunArgs(program, args), runEnv)
        .result()
        .then(({ code, stdout, stderr }) => ({ code, output: stdout + stderr }));
}

before(async () => {
    if (skip) return;
    xvfb = await startXvfb();
    env.DISPLAY = xvfb.display;
    execFileSync('wineboot', ['-i'], { env, stdio: 'ignore' });
    await startDesktop();
    const users = join(prefix, 'drive_c/users');
    for (const user of existsSync(users) ? readdirSync(users) : []) {
        rmSync(join(users, user, 'AppData/Roaming/Zilk'), { recursive: true, force: true });
    }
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

test("a window of the bar's properties is made hidden and can be shown", { skip }, async () => {
    const { code, output } = await run(join(bin, '../tests/shell_win32_window_test.exe'), []);
    assert.equal(code, 0, output);
    assert.match(output, /\[ {2}PASSED {2}\] 6 tests/);
});

test(
    "zilk.exe --stay shows its tray icon and its menu's Quit ends it with 0",
    { skip },
    async (t) => {
        t.after(await holdWine());
        const agent = run(join(bin, 'zilk.exe'), ['--stay']);
        let ended = null;
        agent.then((result) => (ended = result));
        assert.equal(await pingAgent(), '{"type":"pong"}');
        assert.equal(ended, null, 'the agent is still running with its icon');
        await openTrayMenu();
        // Up from nothing selects the last item, Quit ZILK Agent.
        execFileSync('xdotool', ['key', 'Up', 'Return'], { env });
        const { code, output } = await agent;
        assert.equal(code, 0, output);
        assert.match(output, /hosts: --stay, not watching for host apps/);
    }
);

// The suites end an agent with its process group (tests/support/agents.mjs). The prefix's desktop
// runs in a session of its own, started with the prefix before any agent: an agent's end leaves
// it, and the next agent makes its tray window on it.
test(
    "an agent ended with its process group leaves the prefix's desktop, and the next one makes its tray window",
    { skip },
    async (t) => {
        let release = await holdWine();
        t.after(() => release());
        const users = join(prefix, 'drive_c/users');
        const user = readdirSync(users).find((u) => u !== 'Public');
        const log = join(users, user, 'AppData/Roaming/Zilk/logs/agent.log');
        rmSync(log, { force: true });
        const desktop = desktops();
        assert.equal(desktop.length, 1, 'the prefix has no desktop of its own before its agents');
        const group = (pid) =>
            Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[2]);
        const first = start(wineRun, wineRunArgs(join(bin, 'zilk.exe'), ['--stay']), env);
        try {
            // Its bridge serves once its icon is in the tray.
            const listening = `bridge: listening on 127.0.0.1 port ${windowsPorts.bridge}`;
            await until(
                () => existsSync(log) && readFileSync(log, 'utf8').includes(listening),
                () => `the first agent's bridge; its log: ${existsSync(log) && readFileSync(log)}`,
                300_000
            );
            assert.notEqual(
                group(desktop[0]),
                first.child.pid,
                "the desktop is in the agent's group"
            );
        } finally {
            await first.stop();
        }
        assert.deepEqual(desktops(), desktop, 'the desktop ended with the agent');
        // A connection closed at the agent's start holds its port a minute: the slot is taken
        // again, which waits until its ports are free.
        await release();
        release = await holdWine();

        const agent = run(join(bin, 'zilk.exe'), ['--stay']);
        assert.equal(await pingAgent(), '{"type":"pong"}');
        await openTrayMenu();
        execFileSync('xdotool', ['key', 'Up', 'Return'], { env });
        const { code, output } = await agent;
        assert.equal(code, 0, output);
        assert.deepEqual(desktops(), desktop, 'the desktop ended with the second agent');
    }
);

test(
    'zilk.exe that cannot make its tray window says why and ends with a status of its own',
    { skip },
    async () => {
        // Without a display Wine makes no window, and gives no error code for it.
        const { DISPLAY, ...noDisplay } = env;
        const { code, output } = await run(join(bin, 'zilk.exe'), ['--stay'], noDisplay);
        assert.match(
            output,
            /error while starting Zilk: cannot create the tray window: the system gave no error code\r?\n/
        );
        // 1 to 3 are the products registry's answers; 3 is also what abort() ends with.
        assert.equal(code, 70, output);
    }
);
