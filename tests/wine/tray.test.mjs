// The Windows build under Wine with a virtual display: native windows, the notification-area
// icon and its menu. Runs in a Wine prefix of its own, and holds the machine's Wine slot while
// zilk.exe (whose ports are fixed) runs.
import { test, before, after } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { holdWine, root, windowsBin as bin } from '../support/agents.mjs';
import { startXvfb } from '../support/display.mjs';
import { missing } from '../support/prerequisites.mjs';
import { wineDesktop, wineRunArgs } from '../support/wine_desktop.mjs';

const { prefix, env, pingAgent, openTrayMenu } = wineDesktop('wineprefix-shell');
const skip = missing(
    (!existsSync(join(bin, 'zilk.exe')) && 'no Windows build') ||
        (!existsSync('/usr/bin/Xvfb') && 'no Xvfb') ||
        (!existsSync('/usr/bin/xdotool') && 'no xdotool')
);
let xvfb;

function run(program, args, timeout = 120_000, runEnv = env) {
    return new Promise((resolve) => {
        const child = spawn(join(root, 'scripts/wine-run'), wineRunArgs(program, args), {
            env: runEnv,
        });
        let output = '';
        child.stdout.on('data', (d) => (output += d));
        child.stderr.on('data', (d) => (output += d));
        const timer = setTimeout(() => child.kill(), timeout);
        child.on('exit', (code) => {
            clearTimeout(timer);
            resolve({ code, output });
        });
    });
}

before(async () => {
    if (skip) return;
    xvfb = await startXvfb();
    env.DISPLAY = xvfb.display;
    execFileSync('wineboot', ['-i'], { env, stdio: 'ignore' });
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

test(
    'zilk.exe that cannot make its tray window says why and ends with a status of its own',
    { skip },
    async () => {
        // Without a display Wine makes no window, and gives no error code for it.
        const { DISPLAY, ...noDisplay } = env;
        const { code, output } = await run(join(bin, 'zilk.exe'), ['--stay'], 120_000, noDisplay);
        assert.match(
            output,
            /error while starting Zilk: cannot create the tray window: the system gave no error code\r?\n/
        );
        // 1 to 3 are the products registry's answers; 3 is also what abort() ends with.
        assert.equal(code, 70, output);
    }
);
