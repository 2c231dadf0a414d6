// The two builds of the agent as the end-to-end suites run them: the native program with a
// private home (data folder, temporary folder, ports), and zilk.exe under Wine in the project's
// prefix, whose roaming folder is the data folder's parent (a Linux APPDATA does not reach a
// Windows program). `hold()` (in a suite's hook) waits for what the target needs to itself, the
// Wine target for the machine's Wine slot, which a suite gives back with `releaseTargets()` once
// it is done; `reset()` starts each test.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
    freePorts,
    holdWine,
    makeHome,
    nativeBin,
    startProcess,
    stopProcess,
    windowsBin,
    winePrefix,
    windowsPorts,
    wineRun,
} from './agents.mjs';
import { missing } from './prerequisites.mjs';
import { until } from './wait.mjs';

async function nativeTarget() {
    const bin = path.join(nativeBin, 'zilk');
    let home = null;
    const homes = [];
    // The ports stay the same for the whole suite; each reset gives fresh folders.
    const ports = await freePorts();
    const regFile = () => path.join(home.dataFolder, 'registry.json');
    const readReg = () =>
        fs.existsSync(regFile()) ? JSON.parse(fs.readFileSync(regFile(), 'utf8')) : {};
    return {
        name: 'native',
        skip: missing(!fs.existsSync(bin) && `${bin} is not built`),
        timeout: 30000,
        ports,
        release: async () => homes.splice(0).forEach((h) => h.remove()),
        hold: async () => {},
        // A fresh data folder, and a private temporary folder for the single-instance lock.
        reset: async () => {
            home = await makeHome({ ports });
            homes.push(home);
        },
        dataFolder: () => home.dataFolder,
        spawn: (args) => startProcess(bin, args, home.env),
        exePath: () => bin,
        regGet(key, name) {
            const v = readReg()[key]?.[name];
            return typeof v === 'string' ? v : null;
        },
        regSet(key, name, value) {
            fs.mkdirSync(path.dirname(regFile()), { recursive: true });
            const doc = readReg();
            doc[key] = { ...(doc[key] || {}), [name]: value };
            fs.writeFileSync(regFile(), JSON.stringify(doc));
        },
        regDeleteKey() {},
    };
}

function wineTarget() {
    const bin = path.join(windowsBin, 'zilk.exe');
    const env = { ...process.env, ZILK_WINEPREFIX: winePrefix };
    const wine = (args) =>
        execFileSync(wineRun, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const roaming = () => {
        const users = path.join(winePrefix, 'drive_c/users');
        for (const u of fs.readdirSync(users)) {
            const p = path.join(users, u, 'AppData/Roaming');
            if (u !== 'Public' && fs.existsSync(p)) return p;
        }
        throw new Error(`no roaming folder in ${users}`);
    };
    const hkcu = (key) => `HKCU\\${key}`;
    let release = null;
    return {
        name: 'wine',
        skip: missing(
            !(fs.existsSync(bin) && fs.existsSync(winePrefix)) &&
                `${bin} or the Wine prefix is missing`
        ),
        timeout: 60000,
        ports: windowsPorts,
        release: async () => {
            await release?.();
            release = null;
        },
        // Waits for the machine's Wine slot, which the target keeps until `release`. A suite
        // waits in a hook, so that the wait, as long as other suites hold the slot, is not
        // counted against a test's time.
        hold: async () => {
            release ??= await holdWine();
        },
        reset: async () => {
            release ??= await holdWine();
            fs.rmSync(path.join(roaming(), 'Zilk'), { recursive: true, force: true });
        },
        dataFolder: () => path.join(roaming(), 'Zilk'),
        spawn: (args) => startProcess(wineRun, [bin, ...args], env),
        exePath: () => bin,
        regGet(key, name) {
            let out;
            try {
                out = wine(['reg', 'query', hkcu(key), ...(name === '' ? ['/ve'] : ['/v', name])]);
            } catch {
                return null;
            }
            const line = out.split(/\r?\n/).find((l) => /\sREG_SZ(\s|$)/.test(l));
            if (!line) return null;
            const m = line.match(/\sREG_SZ(?:\s{4}(.*))?$/);
            return m[1] ?? '';
        },
        regSet(key, name, value) {
            wine([
                'reg',
                'add',
                hkcu(key),
                ...(name === '' ? ['/ve'] : ['/v', name]),
                '/d',
                value,
                '/f',
            ]);
        },
        regDeleteKey(key) {
            try {
                wine(['reg', 'delete', hkcu(key), '/f']);
            } catch {
                // absent already
            }
        },
    };
}

export const targets = [await nativeTarget(), wineTarget()];

// Frees what the targets hold: the native homes, the Wine slot. For a suite's `after`.
export const releaseTargets = () => Promise.all(targets.map((t) => t.release()));

// Runs the program to its end: { code, stdout, stderr }.
export function run(target, args, { input } = {}) {
    return new Promise((resolve, reject) => {
        const child = target.spawn(args);
        let stdout = '';
        let stderr = '';
        child.stdout.on('data', (d) => (stdout += d));
        child.stderr.on('data', (d) => (stderr += d));
        child.on('error', reject);
        child.on('close', (code) => resolve({ code, stdout, stderr }));
        if (input !== undefined) child.stdin.end(input);
        else child.stdin.end();
    });
}

// Starts the agent and waits until its log shows the start of the run. A start that ends at once
// with 0 and leaves the log as it was found an agent still running: the one a test has just
// ended, whose single-instance lock Wine lets go of only once its server has seen the process
// end. It is started again until it becomes the agent.
export async function startAgent(target, args = []) {
    const log = path.join(target.dataFolder(), 'logs', 'agent.log');
    const read = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : null);
    const before = read(); // the previous run's log, which this run turns over
    let child;
    let exited = null;
    let failed = null; // why it could not start (`spawn ... ENOENT`), which Node tells no exit of
    const spawn = () => {
        const started = target.spawn(args);
        child = started;
        started.stdout.resume();
        started.stderr.resume();
        exited = null;
        started.on('exit', (code) => (exited = code));
        started.on('error', (error) => started.pid === undefined && (failed = error));
    };
    spawn();
    await until(
        () => {
            if (failed) throw failed;
            const text = read();
            if (
                text !== null &&
                text !== before &&
                /^\d+ Zilk agent .*\n\d+ products: .*\n/.test(text)
            )
                return true;
            if (exited === 0 && text === before) spawn();
            else if (exited !== null) throw new Error(`the agent ended early with ${exited}`);
            return false;
        },
        'the agent to start',
        target.timeout
    );
    return child;
}

// Ends a running agent by ending its process (the bridge's quit links come later).
export const stopAgent = stopProcess;

// The texts of a log's lines, without their time stamps.
export function logTexts(file) {
    if (!fs.existsSync(file)) return null;
    const text = fs.readFileSync(file, 'utf8');
    return text
        .split('\n')
        .slice(0, -1)
        .map((l) => {
            const m = l.match(/^(0|[1-9]\d*) (.*)$/s);
            if (!m) throw new Error(`malformed log line: ${JSON.stringify(l)}`);
            return m[2];
        });
}
