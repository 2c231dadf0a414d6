// The one way the Node suites start the agent and its helper programs, so that suites run side by
// side: every native run gets its own data folder, temporary folder (the single-instance lock
// lives there) and ports (ZILK_BRIDGE_PORT, ZILK_MCP_PORT). The Windows build keeps its fixed
// ports, and its runs share the project's Wine prefix, so a suite holds the Wine slot (a lock
// on this machine) while it runs zilk.exe.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { getSystemErrorName } from 'node:util';
import { notCounted } from './test.mjs';
import { until } from './wait.mjs';

export { sleep } from './wait.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const nativeBin = process.env.ZILK_NATIVE_BIN || path.join(root, 'build/native/bin');
export const windowsBin = process.env.ZILK_WINDOWS_BIN || path.join(root, 'build/windows/bin');
export const winePrefix = process.env.ZILK_WINEPREFIX || path.join(root, 'build/wineprefix');
export const wineRun = path.join(root, 'scripts/wine-run');
const wineDesktopScript = path.join(root, 'scripts/wine-desktop');

// The Windows build's fixed ports.
export const windowsPorts = { bridge: 47151, mcp: 47152 };

// Ports are taken below the system's range for outgoing connections (whose source ports would
// otherwise take one of ours between its choice and its use), each reserved on this machine by
// a folder of its own while this process runs (a reservation older than a day is stale).
const reservations = path.join(os.tmpdir(), `zilk-e2e-ports-${process.getuid()}`);
const reserved = new Set();
process.on('exit', () =>
    reserved.forEach((mark) => fs.rmSync(mark, { recursive: true, force: true }))
);

function outgoingPortsStart() {
    try {
        return Number(
            fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]
        );
    } catch {
        return 32768;
    }
}

// The loopback TCP ports that some socket of this machine has as its own (listening,
// connected, or waiting out a closed connection, which a bind without SO_REUSEADDR, as Wine's
// Windows sockets do it, refuses).
function portsInUse() {
    const used = new Set();
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
        let text = '';
        try {
            text = fs.readFileSync(table, 'utf8');
        } catch {
            continue;
        }
        for (const line of text.split('\n').slice(1)) {
            const local = line.trim().split(/\s+/)[1];
            if (local) used.add(parseInt(local.split(':')[1], 16));
        }
    }
    return used;
}

// A loopback port nobody uses now, reserved for this process.
export async function freePort() {
    fs.mkdirSync(reservations, { recursive: true });
    const low = 20000;
    const high = Math.max(low + 1000, outgoingPortsStart());
    for (let attempt = 0; attempt < 1000; attempt++) {
        const port = low + Math.floor(Math.random() * (high - low));
        const mark = path.join(reservations, String(port));
        try {
            fs.mkdirSync(mark);
        } catch {
            const stale =
                Date.now() - fs.statSync(mark, { throwIfNoEntry: false })?.mtimeMs > 86400000;
            if (stale) fs.rmSync(mark, { recursive: true, force: true });
            continue;
        }
        if (!portsInUse().has(port)) {
            reserved.add(mark);
            return port;
        }
        fs.rmSync(mark, { recursive: true, force: true });
    }
    throw new Error('no free loopback port');
}

// Ports for a native agent: its bridge's and the MCP endpoint's.
export async function freePorts() {
    return { bridge: await freePort(), mcp: await freePort() };
}

// A private home for native runs: `dir` is the data folders' parent (APPDATA, LOCALAPPDATA,
// HOME; the agent's data folder is `dataFolder`), `tmp` the temporary folder, `ports` the
// bridge's and the MCP endpoint's (fresh ones unless given), and `env` all of it for a child
// process (with `extra` on top). With `user` (a user name), the home is for programs run as that
// user, whom a folder can refuse as it refuses anyone but root (the suites run as root on CI):
// `dir` and `tmp` belong to the user, and `owner` ({ uid, gid }) is the spawn options that run
// a program as the user (supplementary groups dropped), and whom to hand more files to. A number
// for `user` is a user id with no name, whose group id is the same.
export async function makeHome({ ports, extra = {}, user } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-e2e-'));
    const tmp = path.join(dir, 'tmp');
    fs.mkdirSync(tmp);
    ports ??= await freePorts();
    const id = (flag) =>
        typeof user === 'number'
            ? user
            : Number(execFileSync('id', [flag, user], { encoding: 'utf8' }));
    const owner = user !== undefined && { uid: id('-u'), gid: id('-g') };
    if (owner) for (const folder of [dir, tmp]) fs.chownSync(folder, owner.uid, owner.gid);
    return {
        dir,
        tmp,
        ports,
        owner,
        dataFolder: path.join(dir, 'Zilk'),
        env: {
            ...process.env,
            APPDATA: dir,
            LOCALAPPDATA: dir,
            HOME: dir,
            TMPDIR: tmp,
            ZILK_BRIDGE_PORT: String(ports.bridge),
            ZILK_MCP_PORT: String(ports.mcp),
            ...extra,
        },
        remove: () => fs.rmSync(dir, { recursive: true, force: true }),
    };
}

// Starts a program in a process group of its own, so that `stopProcess` ends it with all it
// started (scripts/wine-run and the Wine process under it).
export function startProcess(program, args, env, options = {}) {
    return spawn(program, args, { env, detached: true, ...options });
}

// Answers { code, signal } once `child` has ended, or { code: null, signal: null, error } once it
// has failed to start: Node tells a start that failed (a program that is not there) with `error`
// and `close`, never with `exit`. Waiting on it takes the failed start's `error` event, which
// would otherwise end the process as an uncaught error: whoever waits tells the error on.
export function ended(child) {
    return new Promise((resolve) => {
        const done = (result) => {
            child.off('exit', onExit);
            child.off('error', onError);
            resolve(result);
        };
        const onExit = (code, signal) => done({ code, signal });
        // An `error` of a process that runs (a signal that could not be sent) is no end.
        const onError = (error) =>
            child.pid === undefined && done({ code: null, signal: null, error });
        if (child.pid === undefined && child.exitCode !== null) {
            // Its start failed, and has been told already; its exit code is the error's number.
            const code = getSystemErrorName(child.exitCode);
            const error = Object.assign(new Error(`spawn ${child.spawnfile} ${code}`), {
                code,
                errno: child.exitCode,
                path: child.spawnfile,
            });
            done({ code: null, signal: null, error });
        } else if (child.exitCode !== null || child.signalCode !== null) {
            done({ code: child.exitCode, signal: child.signalCode });
        } else {
            child.on('exit', onExit);
            child.on('error', onError);
        }
    });
}

// Ends a process started by `startProcess`, and what it started, at once; one that failed to
// start is left as it is.
export async function stopProcess(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const done = ended(child);
    if (child.pid !== undefined) {
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {
            child.kill('SIGKILL');
        }
    }
    await done;
}

// Makes sure that the desktop of a Wine prefix runs in a session of its own
// (scripts/wine-desktop), before any program there starts it in its own process group, which
// `stopProcess` would end with the program; answers the process id of its explorer.exe. `env`
// names the prefix (ZILK_WINEPREFIX) and the display (DISPLAY).
export function startWineDesktop(env = { ...process.env, ZILK_WINEPREFIX: winePrefix }) {
    return new Promise((resolve, reject) =>
        execFile(wineDesktopScript, [], { env, encoding: 'utf8' }, (error, stdout, stderr) =>
            error
                ? reject(new Error(`scripts/wine-desktop failed: ${stderr || error.message}`))
                : resolve(Number(stdout.trim()))
        )
    );
}

// Waits for the machine's one Wine slot: the Windows build's runs share fixed ports, the
// single-instance mutex and the data folder of the prefix. Then waits (90 s at most: a closed
// connection holds its port for a minute) until no socket uses those ports, programs that do
// not take the slot included; `others` are more fixed ports that the caller's run needs. With a
// display and the prefix there, its desktop is started first (startWineDesktop). Answers the
// function that frees the slot; it is freed too when this process ends.
export async function holdWine(others = []) {
    // Other suites may hold the slot for minutes: not counted against the test's time limit.
    const release = await notCounted(
        holdLock(path.join(os.tmpdir(), `zilk-wine-slot-${process.getuid()}.lock`))
    );
    try {
        for (const port of [...Object.values(windowsPorts), ...others]) {
            await until(
                () => !portsInUse().has(port),
                () => `port ${port}, which this run needs, is taken by another program`,
                90000
            );
        }
        if (process.env.DISPLAY && fs.existsSync(winePrefix)) await startWineDesktop();
    } catch (error) {
        await release();
        throw error;
    }
    return release;
}

// Waits for an exclusive lock on `file` (flock, shared with every process on this machine);
// answers the function that frees it. The lock is freed too when this process ends.
export async function holdLock(file) {
    const holder = spawn('flock', [file, 'sh', '-c', 'echo held; exec cat >/dev/null'], {
        stdio: ['pipe', 'pipe', 'inherit'],
    });
    holder.stdout.setEncoding('utf8');
    await new Promise((resolve, reject) => {
        holder.stdout.once('data', resolve);
        holder.once('error', reject);
        holder.once('exit', (code) => reject(new Error(`flock ended with ${code}`)));
    });
    return async () => {
        const done = once(holder, 'exit');
        holder.stdin.end();
        await done;
    };
}
