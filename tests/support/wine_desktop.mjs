// The Wine suites' desktop: a prefix of their own with its environment, and the waits on what
// the user would see there (windows found or gone through xdotool on the virtual display) and
// on the agent serving its bridge.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { root, startWineDesktop, windowsPorts } from './agents.mjs';
import { plugin } from './bridge.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The arguments of scripts/wine-run for a program of the Wine suites. Now and then Wine fails to
// start a process at all; the agent always prints its log lines (a failed start its reason), so
// a run of it that ended with a failure and printed nothing never ran and is tried once more.
// Other programs may end with a failure and say nothing: their status stands.
export function wineRunArgs(program, args) {
    return [...(basename(program) === 'zilk.exe' ? ['--retry-if-silent'] : []), program, ...args];
}

// `build/<folder>` as the Wine prefix, with the environment every program there runs in.
export function wineDesktop(folder) {
    const prefix = join(root, 'build', folder);
    const env = {
        ...process.env,
        WINEPREFIX: prefix,
        ZILK_WINEPREFIX: prefix,
        WINEDEBUG: '-all',
        WINEDLLOVERRIDES: 'mscoree,mshtml=',
    };
    // The first window that the xdotool search arguments find, or none.
    const search = (args) => {
        try {
            return execFileSync('xdotool', ['search', ...args], { env })
                .toString()
                .trim();
        } catch {
            return ''; // xdotool fails when it finds none
        }
    };

    // Polls until a window that the search arguments find exists.
    async function findWindow(args, what, limit = 60_000) {
        for (const start = Date.now(); Date.now() - start < limit; await sleep(100)) {
            const ids = search(args);
            if (ids) return ids.split('\n')[0];
        }
        throw new Error(`no ${what}`);
    }

    // Polls until no window that the search arguments find is left.
    async function findGone(args, limit = 60_000) {
        for (const start = Date.now(); Date.now() - start < limit; await sleep(100)) {
            if (!search(args)) return;
        }
        throw new Error(`a window of ${args.join(' ')} stays`);
    }

    // An answered ping over the bridge: the agent runs and serves (it serves its bridge once
    // its icon is in the tray).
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

    // Right-clicks the agent's icon (the first in the tray) and waits for its menu: the one
    // window of zilk.exe that shows, since no window with a page is made under Wine.
    async function openTrayMenu() {
        const tray = await findWindow(['--name', 'Wine System Tray'], 'tray window');
        execFileSync('xdotool', ['mousemove', '--window', tray, '8', '8', 'click', '3'], { env });
        await findWindow(['--onlyvisible', '--classname', 'zilk.exe'], 'tray menu');
    }

    // Starts the prefix's desktop in a session of its own (scripts/wine-desktop), once its
    // display is in `env`: no program's end with its process group takes it, and programs do not
    // each start a desktop of their own. Answers the process id of its explorer.exe.
    const startDesktop = () => startWineDesktop(env);

    // The process ids of the prefix's desktops (its explorer.exe /desktop) that run now.
    function desktops() {
        const found = [];
        for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
            try {
                const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
                const environment = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
                if (
                    /explorer\.exe$/i.test(command[0]) &&
                    command[1] === '/desktop' &&
                    environment.includes(`WINEPREFIX=${prefix}`)
                )
                    found.push(Number(pid));
            } catch {
                // gone meanwhile
            }
        }
        return found;
    }

    return { prefix, env, findWindow, findGone, pingAgent, openTrayMenu, startDesktop, desktops };
}
