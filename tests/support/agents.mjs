// The one way the Node suites start the agent and its helper programs, so that suites run side by
// side: every native run gets its own data folder, temporary folder (the single-instance lock
// lives there) and ports (ZILK_BRIDGE_PORT, ZILK_MCP_PORT). The Windows build keeps its fixed
// ports, and its runs share the project's Wine prefix, so a suite holds the Wine slot (a lock
// on this machine) while it runs zilk.exe.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const nativeBin = process.env.ZILK_NATIVE_BIN || path.join(root, 'build/native/bin');
export const windowsBin = process.env.ZILK_WINDOWS_BIN || path.join(root, 'build/windows/bin');
export const winePrefix = process.env.ZILK_WINEPREFIX || path.join(root, 'build/wineprefix');
export const wineRun = path.join(root, 'scripts/wine-run');

// The Windows build's fixed ports.
export const windowsPorts = { bridge: 47151, mcp: 47152 };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A loopback port nobody listens on now (the system does not hand it out again at once).
export async function freePort() {
    const server = net.createServer();
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', resolve);
    });
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

// Ports for a native agent: its bridge's and the MCP endpoint's.
export async function freePorts() {
    return { bridge: await freePort(), mcp: await freePort() };
}

// A private home for native runs: `dir` is the data folders' parent (APPDATA, LOCALAPPDATA,
// HOME; the agent's data folder is `dataFolder`), `tmp` the temporary folder, `ports` the
// bridge's and the MCP endpoint's (fresh ones unless given), and `env` all of it for a child
// process (with `extra` on top).
export async function makeHome({ ports, extra = {} } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-e2e-'));
    const tmp = path.join(dir, 'tmp');
    fs.mkdirSync(tmp);
    ports ??= await freePorts();
    return {
        dir,
        tmp,
        ports,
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

// Ends a process started by `startProcess`, and what it started, at once.
export async function stopProcess(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const done = once(child, 'exit');
    try {
        process.kill(-child.pid, 'SIGKILL');
    } catch {
        child.kill('SIGKILL');
    }
    await done;
}

// Whether nothing listens on this loopback port now.
async function portIsFree(port) {
    const server = net.createServer();
    const free = await new Promise((resolve) => {
        server.once('error', () => resolve(false));
        server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (free) await new Promise((resolve) => server.close(resolve));
    return free;
}

// Waits for the machine's one Wine slot: the Windows build's runs share fixed ports, the
// single-instance mutex and the data folder of the prefix. Then waits (a minute at most) for
// those ports to be free of programs that do not take the slot. Answers the function that
// frees the slot; it is freed too when this process ends.
export async function holdWine() {
    const release = await holdLock(path.join(os.tmpdir(), `zilk-wine-slot-${process.getuid()}.lock`));
    for (const port of Object.values(windowsPorts)) {
        const end = Date.now() + 60000;
        while (!(await portIsFree(port))) {
            if (Date.now() > end) {
                await release();
                throw new Error(`port ${port}, which the Windows build needs, is taken by another program`);
            }
            await sleep(250);
        }
    }
    return release;
}

// Waits for an exclusive lock on `file` (flock, shared with every process on this machine);
// answers the function that frees it. The lock is freed too when this process ends.
export async function holdLock(file) {
    const holder = spawn('flock', [file, 'sh', '-c', 'echo held; exec cat >/dev/null'],
                         { stdio: ['pipe', 'pipe', 'inherit'] });
    holder.stdout.setEncoding('utf8');
    await new Promise((resolve, reject) => {
        holder.stdout.once('data', resolve);
        holder.once('exit', (code) => reject(new Error(`flock ended with ${code}`)));
    });
    return async () => {
        const done = once(holder, 'exit');
        holder.stdin.end();
        await done;
    };
}
