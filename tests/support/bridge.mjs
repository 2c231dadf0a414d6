// The suites' runs of programs (`run`, through which every suite starts the programs it waits
// on), whose log lines (standard error) and output lines can be awaited, and the shared pieces
// of the bridge suites: a `ws` client that plays a plug-in, raw connections and frames.
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import WebSocket from 'ws';
import { awaiting } from './test.mjs';
import { until, within } from './wait.mjs';
import {
    ended,
    makeHome as makeAgentHome,
    nativeBin,
    root,
    sleep,
    startProcess,
    stopProcess,
    windowsBin,
} from './agents.mjs';

export { nativeBin, root, sleep, windowsBin };

// The hello of the Premiere UXP plug-in, as it says it once connected.
export const hello = {
    type: 'hello',
    product: 'zilk.launcher',
    protocol: 2,
    app: 'ppro',
    host: 'uxp',
    hostVersion: '25.6.1',
    pluginVersion: '1.4.6',
    probes: false,
};

// The bridge's address for a port.
export const bridgeUrl = (port) => `ws://127.0.0.1:${port}/zilk`;

// A private home for one program run (see agents.mjs; `user` as there), with leak reports off:
// the suites end their programs by killing them.
export const makeHome = ({ user } = {}) =>
    makeAgentHome({ user, extra: { ASAN_OPTIONS: 'detect_leaks=0' } });

// Collects lines of a stream and lets a test wait for one that matches. Once `fail` has told
// why no line will come (its program never started), every wait fails with that; once `end` has
// told that the stream is closed, a wait that no line matches fails at once, naming `what`.
class Lines {
    constructor(stream) {
        this.lines = [];
        this.waiters = [];
        this.failure = null;
        this.closed = null;
        // The last line when it had no end of line.
        this.rest = '';
        this.unterminated = false;
        if (!stream) return;
        stream.setEncoding('utf8');
        stream.on('data', (chunk) => {
            this.rest += chunk;
            const parts = this.rest.split('\n');
            this.rest = parts.pop();
            for (const line of parts) {
                this.lines.push(line);
                this.waiters = this.waiters.filter((w) => !w.check());
            }
        });
    }
    // Everything the stream said so far, as it said it.
    text() {
        const whole = this.lines.join('\n');
        if (this.unterminated) return whole;
        return this.lines.length ? `${whole}\n${this.rest}` : this.rest;
    }
    // Resolves with the first line after `from` that `test` accepts.
    // The time-out only ends a test that is broken; a busy machine may take long.
    wait(test, { from = 0, timeout = 30000 } = {}) {
        return new Promise((resolve, reject) => {
            if (this.failure) return reject(this.failure);
            const waiter = {
                fail: (error) => {
                    clearTimeout(waiter.timer);
                    reject(error);
                },
                check: () => {
                    for (let i = from; i < this.lines.length; i++) {
                        if (test(this.lines[i])) {
                            clearTimeout(waiter.timer);
                            resolve(this.lines[i]);
                            return true;
                        }
                    }
                    return false;
                },
                unmatched: () =>
                    new Error(
                        `${this.closed} before a line matched ${test}; got:\n` +
                            this.lines.slice(from).join('\n')
                    ),
            };
            if (waiter.check()) return;
            if (this.closed) return reject(waiter.unmatched());
            waiter.timer = setTimeout(() => {
                this.waiters = this.waiters.filter((w) => w !== waiter);
                reject(
                    new Error(
                        `no line matched ${test} within ${timeout} ms; got:\n` +
                            this.lines.slice(from).join('\n')
                    )
                );
            }, timeout);
            this.waiters.push(waiter);
        });
    }
    fail(error) {
        this.failure = error;
        for (const waiter of this.waiters.splice(0)) waiter.fail(error);
    }
    // The stream is closed (`what` tells how its program ended): its last line counts even
    // without an end of line, and no later line can come.
    end(what) {
        if (this.failure || this.closed) return;
        if (this.rest) {
            this.lines.push(this.rest);
            this.rest = '';
            this.unterminated = true;
            this.waiters = this.waiters.filter((w) => !w.check());
        }
        this.closed = what;
        for (const waiter of this.waiters.splice(0)) waiter.fail(waiter.unmatched());
    }
}

// The one way the suites start a program and wait on it (over `startProcess`: a process group of
// its own, which `stop` ends whole). `logTexts()` answers its log texts (standard error, without
// the times), `out` holds its standard output lines, `err` its standard error lines; `options`
// go to the spawn (a working folder, say). `exited` answers { code, signal } once it has ended;
// a program that could not start (`spawn ... ENOENT`) ends at once, with `error` beside them,
// and every wait for its lines fails with it. A wait for a line fails too once the program has
// ended and its output is closed without one. `result()` waits for its end and the end of its
// output.
export function run(program, args, env, options = {}) {
    const child = startProcess(program, args, env, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    const name = path.basename(program);
    const out = new Lines(child.stdout);
    const err = new Lines(child.stderr);
    const exited = ended(child);
    exited.then(({ error }) => {
        if (error) {
            out.fail(error);
            err.fail(error);
        }
    });
    // Every stream of the program is closed, and it has ended (a program that never started
    // is told by `exited`).
    const closed = new Promise((resolve) =>
        child.once('close', (code, signal) => {
            if (child.pid === undefined) return resolve();
            const how = `${name} ended with ${signal ?? code}`;
            out.end(how);
            err.end(how);
            resolve();
        })
    );
    return {
        child,
        out,
        err,
        exited,
        stdout: () => out.text(),
        stderr: () => err.text(),
        // The texts of the log lines so far.
        logTexts: () => err.lines.map((l) => l.replace(/^\d+ /, '')),
        logCount: () => err.lines.length,
        waitLog: (text, options) =>
            err.wait(
                (l) =>
                    text instanceof RegExp
                        ? text.test(l.replace(/^\d+ /, ''))
                        : l.replace(/^\d+ /, '') === text,
                options
            ),
        // Waits as long as the test may for the program's end and all it wrote: answers
        // { code, signal, stdout, stderr }, and fails with Node's spawn error when it could not
        // start. A wait that the test's limit ends stops the program, with all it started.
        result: async () => {
            try {
                const { code, signal, error } = await awaiting(exited, `the end of ${name}`);
                if (error) throw error;
                await awaiting(
                    closed,
                    () =>
                        `the end of the output of ${name}, which ended with ${signal ?? code}: ` +
                        'something it started keeps its output open'
                );
                return { code, signal, stdout: out.text(), stderr: err.text() };
            } catch (error) {
                if (child.pid !== undefined) {
                    try {
                        process.kill(-child.pid, 'SIGKILL');
                    } catch {
                        // all gone
                    }
                }
                throw error;
            }
        },
        stop: async () => {
            await stopProcess(child);
            await exited;
        },
    };
}

export async function waitExit(proc, timeout = 30000) {
    let timer;
    const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no exit within ${timeout} ms`)), timeout);
    });
    try {
        return await Promise.race([proc.exited, limit]);
    } finally {
        clearTimeout(timer);
    }
}

// A plug-in: a `ws` client of the bridge on `port` whose messages can be awaited in order.
export async function plugin(port, options = {}) {
    const ws = new WebSocket(options.url ?? bridgeUrl(port), options);
    const inbox = [];
    const waiting = [];
    ws.on('message', (data, isBinary) => {
        const text = isBinary ? data : data.toString();
        const w = waiting.shift();
        if (w) w(text);
        else inbox.push(text);
    });
    const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
    await within(
        new Promise((resolve, reject) => {
            ws.once('open', resolve);
            ws.once('error', reject);
            ws.once('unexpected-response', (_, res) =>
                reject(new Error(`status ${res.statusCode}`))
            );
        }),
        "the bridge's answer to a plug-in's handshake"
    ).catch((error) => {
        ws.terminate();
        throw error;
    });
    return {
        ws,
        closed,
        send: (value) => ws.send(typeof value === 'string' ? value : JSON.stringify(value)),
        // The next message; `what` names it in the error of a wait that ends without it.
        next: (timeout = 30000, what = 'a message') =>
            inbox.length
                ? Promise.resolve(inbox.shift())
                : new Promise((resolve, reject) => {
                      const timer = setTimeout(
                          () =>
                              reject(
                                  new Error(
                                      `no message from the bridge within ${timeout} ms ` +
                                          `(waiting for ${what})`
                                  )
                              ),
                          timeout
                      );
                      waiting.push((t) => {
                          clearTimeout(timer);
                          resolve(t);
                      });
                  }),
        pending: () => inbox.length,
        close: async () => {
            ws.close();
            await closed;
        },
    };
}

// Sends an upgrade request by hand; answers what the server wrote before it closed (or its
// 101 head).
export function rawHandshake(port, headers) {
    return fetchRaw(
        port,
        `GET /zilk HTTP/1.1\r\nHost: localhost:${port}\r\n` +
            'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
            'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
            Object.entries(headers)
                .map(([k, v]) => `${k}: ${v}\r\n`)
                .join('') +
            '\r\n'
    );
}

// A connection past its handshake that says no hello and writes its frames by hand.
export async function openRaw(port) {
    const socket = await new Promise((resolve, reject) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.on('error', reject);
    });
    socket.write(
        'GET /zilk HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
            'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n'
    );
    await within(
        new Promise((resolve) => socket.once('data', resolve)),
        "the bridge's answer to a handshake"
    );
    return socket;
}

// The head of a text frame of `length` bytes for a raw connection: the length in its shortest
// form, as the protocol demands, then a zero mask key, so that the payload goes as it is.
export function frameHead(length) {
    if (length < 126) return Buffer.from([0x81, 0x80 | length, 0, 0, 0, 0]);
    if (length < 65536) {
        const head = Buffer.alloc(8);
        head[0] = 0x81;
        head[1] = 0x80 | 126;
        head.writeUInt16BE(length, 2);
        return head;
    }
    const head = Buffer.alloc(14);
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(length), 2);
    return head;
}

export function fetchRaw(port, request) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1', () => socket.write(request));
        let data = '';
        socket.on('data', (d) => {
            data += d.toString('latin1');
            if (data.startsWith('HTTP/1.1 101') && data.includes('\r\n\r\n')) {
                socket.destroy();
                resolve(data);
            }
        });
        socket.on('close', () => resolve(data));
        socket.on('error', reject);
    });
}

// The send and receive queues of the IPv4 TCP connections, from the kernel's table, by their
// ends ("port>port").
function tcpQueues() {
    const queues = new Map();
    for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
        const fields = line.trim().split(/\s+/);
        if (fields.length < 5) continue;
        const port = (address) => parseInt(address.split(':')[1], 16);
        const [tx, rx] = fields[4].split(':').map((n) => parseInt(n, 16));
        queues.set(`${port(fields[1])}>${port(fields[2])}`, { tx, rx });
    }
    return queues;
}

// Waits until the process at the far end of the loopback `socket` (a net.Socket, over IPv4) has
// read every byte written on it: none left in Node's buffer, none unacknowledged in ours, none
// unread in the peer's. So a test knows that a whole message is in the server's hands, though
// the server says nothing of it.
export function allRead(socket, what = 'the peer to read all that was sent') {
    const ours = `${socket.localPort}>${socket.remotePort}`;
    const theirs = `${socket.remotePort}>${socket.localPort}`;
    return until(() => {
        if (socket.writableLength > 0) return false;
        const queues = tcpQueues();
        return queues.get(ours)?.tx === 0 && queues.get(theirs)?.rx === 0;
    }, what);
}
