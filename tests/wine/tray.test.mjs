// The Windows build under Wine with a virtual display: native windows, the notification-area
// icon and its menu. Runs in a Wine prefix of its own, and holds the machine's Wine slot while
// zilk.exe (whose ports are fixed) runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { holdWine, root, windowsBin as bin, windowsPorts } from '../support/agents.mjs';
import { plugin } from '../support/bridge.mjs';
import { startXvfb } from '../support/display.mjs';
import { missing } from '../support/prerequisites.mjs';

const prefix = join(root, 'build/wineprefix-shell');
const env = {
    ...process.env,
    WINEPREFIX: prefix,
    ZILK_WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const skip = missing(
    (!existsSync(join(bin, 'zilk.exe')) && 'no Windows build') ||
        (!existsSync('/usr/bin/Xvfb') && 'no Xvfb') ||
        (!existsSync('/usr/bin/xdotool') && 'no xdotool')
);
let xvfb;

function run(program, args, timeout = 120_000, runEnv = env) {
    return new Promise((resolve) => {
        const child = spawn(join(root, 'scripts/wine-run'), [program, ...args], { env: runEnv });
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

// Polls xdotool until a window that the search arguments find exists.
async function findWindow(search, what, limit = 60_000) {
    for (const start = Date.now(); Date.now() - start < limit; await sleep(100)) {
        try {
            const ids = execFileSync('xdotool', ['search', ...search], { env })
                .toString()
                .trim();
            if (ids) return ids.split('\n')[0];
        } catch {
            // none yet
        }
    }
    throw new Error(`no ${what}`);
}

// The agent serves its bridge once its icon is in the tray: an answered ping shows both, and
// that the agent runs.
async function pingAgent(limit = 60_000) {
    for (const start = Date.now(); ; await sleep(100)) {
        try {
            const p = await plugin(windowsPorts.bridge);
            p.send({ type: 'ping' });
            const answer = await p.next(30_000);
            await p.close();
            return answer;
        } catch (error) {
            if (Date.now() - start > limit) throw error;
        }
    }
}

// Right-clicks the agent's icon (the first in the tray) and waits for its menu: the one window
// of zilk.exe that shows.
async function openTrayMenu() {
    const tray = await findWindow(['--name', 'Wine System Tray'], 'tray window');
    execFileSync('xdotool', ['mousemove', '--window', tray, '8', '8', 'click', '3'], { env });
    await findWindow(['--onlyvisible', '--classname', 'zilk.exe'], 'tray menu');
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
    assert.match(output, /\[ {2}PASSED {2}\] 5 tests/);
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
