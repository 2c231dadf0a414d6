// node:test with a time limit on every test and hook, so that a test that hangs fails under its
// own name instead of holding the run until CI's own limit ends it. Every suite imports its test
// functions from here (tests/support/test_limit.test.mjs checks that). The limit only ends a
// test that is broken: a busy machine may take long. A test that needs longer says so with its
// own `timeout`, which node:test then keeps instead. Time spent waiting for what other suites
// hold (the machine's Wine slot, through `notCounted`) is not counted: every Wine suite of the
// run waits for that one slot, so the wait grows with the others' work, not with the test's.
// A wait for what may never come (an answer, a line) goes through `awaiting`, which lasts as
// long as the test may and, when the limit ends it, names what did not come.
import { AsyncLocalStorage } from 'node:async_hooks';
import * as runner from 'node:test';

// Under `node --test` each file runs in a process of its own that reports every result to the
// runner over a pipe, and `--test-force-exit` ends that process as soon as its last test is done.
// Writes to a pipe are asynchronous, so the last results could still be on their way and be
// lost: the run then counts fewer tests than ran (a failure still fails the file through its exit
// status). Blocking writes are all out before the process ends.
process.stdout._handle?.setBlocking?.(true);

// ZILK_TEST_LIMIT_MS changes it for the suite that shows the limit works.
export const testLimitMs = Number(process.env.ZILK_TEST_LIMIT_MS) || 600_000;

// The limit of the test or hook that is running, which `notCounted` stops while it waits.
const running = new AsyncLocalStorage();

class Limit {
    constructor(ms, expire) {
        this.ms = ms;
        this.left = ms;
        this.expire = expire;
        this.paused = 0;
        // The waits of `awaiting` that have not ended: { what, reject }.
        this.waits = new Set();
        this.start();
    }
    start() {
        this.since = Date.now();
        this.timer = setTimeout(() => this.end(), this.left);
    }
    // The limit is reached: the test fails, naming what its waits were waiting for, and each of
    // those waits fails with the same error, so that the test's own clean-up runs.
    end() {
        const name = (what) => {
            try {
                return typeof what === 'function' ? what() : what;
            } catch (error) {
                return `(what could not be told: ${error})`;
            }
        };
        const names = [...this.waits].map(({ what }) => name(what));
        const error = new Error(
            `timed out after ${this.ms} ms` +
                (names.length ? ` waiting for ${names.join('; and for ')}` : '') +
                ' (waits for the Wine slot not counted)'
        );
        for (const wait of this.waits) wait.reject(error);
        this.waits.clear();
        this.expire(error);
    }
    pause() {
        if (this.paused++ === 0) {
            clearTimeout(this.timer);
            this.left -= Date.now() - this.since;
        }
    }
    resume() {
        if (--this.paused === 0 && this.timer) this.start();
    }
    clear() {
        clearTimeout(this.timer);
        this.timer = null;
    }
}

// Answers what `promise` answers; the time it takes is left out of the running test's limit.
export async function notCounted(promise) {
    const limit = running.getStore();
    limit?.pause();
    try {
        return await promise;
    } finally {
        limit?.resume();
    }
}

// Answers what `promise` answers, however long it takes while the running test's limit lasts.
// When the limit ends first, this fails, and so does the test, with "timed out after N ms waiting
// for <what>" (`what` may be a function, asked then, to tell the state the wait ended in). A test
// or hook with a `timeout` of its own is under node:test's limit instead, which names nothing:
// there it answers what `promise` answers.
export function awaiting(promise, what) {
    const limit = running.getStore();
    if (!limit) return promise;
    return new Promise((resolve, reject) => {
        const wait = { what, reject };
        limit.waits.add(wait);
        Promise.resolve(promise)
            .finally(() => limit.waits.delete(wait))
            .then(resolve, reject);
    });
}

// `fn` under the limit: it fails with the limit's error when it has not settled in time.
function limited(fn, ms) {
    return (context) =>
        new Promise((resolve, reject) => {
            const limit = new Limit(ms, reject);
            running.run(limit, () =>
                Promise.resolve()
                    .then(() => fn(context))
                    .then(resolve, reject)
                    .finally(() => limit.clear())
            );
        });
}

// The arguments of test() and it(): an optional name, optional options, an optional function.
// A function that takes a callback (`done`) is left to node:test's own timeout.
function withLimit(args) {
    const rest = [...args];
    const name = typeof rest[0] === 'string' ? rest.shift() : undefined;
    const fn = typeof rest[rest.length - 1] === 'function' ? rest.pop() : undefined;
    let options = rest[0] ?? {};
    let body = fn;
    if (fn && options.timeout === undefined) {
        if (fn.length > 1) options = { ...options, timeout: testLimitMs };
        else body = limited(fn, testLimitMs);
    }
    return [name, options, body].filter((a) => a !== undefined);
}

const hook =
    (register) =>
    (fn, options = {}) =>
        options.timeout !== undefined || fn.length > 1
            ? register(fn, { timeout: testLimitMs, ...options })
            : register(limited(fn, testLimitMs), options);

export const test = (...args) => runner.test(...withLimit(args));
export const it = test;
// A suite's own timeout would limit the whole suite: its tests and hooks have theirs instead.
export const describe = runner.describe;
export const before = hook(runner.before);
export const after = hook(runner.after);
export const beforeEach = hook(runner.beforeEach);
export const afterEach = hook(runner.afterEach);
