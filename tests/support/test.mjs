// node:test with a time limit on every test, suite test and hook, so that a test that hangs
// fails under its own name instead of holding the run until CI's own limit ends it. Every
// suite imports its test functions from here (tests/support/test_limit.test.mjs checks that).
// The limit only ends a test that is broken: a busy machine may take long. A test that needs
// longer says so with its own `timeout`.
import * as runner from 'node:test';

// ZILK_TEST_LIMIT_MS changes it for the suite that shows the limit works.
export const testLimitMs = Number(process.env.ZILK_TEST_LIMIT_MS) || 600_000;

// The arguments of test(), describe() and it(): an optional name, optional options, an
// optional function; answers them with the limit among the options.
function limited(args) {
    const rest = [...args];
    const name = typeof rest[0] === 'string' ? rest.shift() : undefined;
    const fn = typeof rest[rest.length - 1] === 'function' ? rest.pop() : undefined;
    const options = { timeout: testLimitMs, ...(rest[0] ?? {}) };
    return [name, options, fn].filter((a) => a !== undefined);
}

const hook =
    (register) =>
    (fn, options = {}) =>
        register(fn, { timeout: testLimitMs, ...options });

export const test = (...args) => runner.test(...limited(args));
export const it = test;
// A suite's own timeout would limit the whole suite: its tests and hooks have theirs instead.
export const describe = runner.describe;
export const before = hook(runner.before);
export const after = hook(runner.after);
export const beforeEach = hook(runner.beforeEach);
export const afterEach = hook(runner.afterEach);
