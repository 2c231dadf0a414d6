// Waiting on a state the suites cannot be told about: polled until it holds, with a deadline
// that only ends a test that is broken (a busy machine may take long). A module of its own,
// with nothing done on import, so that any suite or benchmark may use it.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Asks check() (which may answer a promise) again and again until it answers something truthy,
// and answers that; an error check() throws ends the wait. After `ms` it fails with "timed out
// waiting for <what>", or with what() when `what` is a function (to tell the state it ended in).
export async function until(check, what, ms = 30000) {
    const end = Date.now() + ms;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end)
            throw new Error(
                typeof what === 'function' ? await what() : `timed out waiting for ${what}`
            );
        await sleep(25);
    }
}

// Answers what `promise` answers, or fails with "timed out waiting for <what>" after `ms`.
export function within(promise, what, ms = 30000) {
    let timer;
    const limit = new Promise((_, reject) => {
        timer = setTimeout(
            () => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)),
            ms
        );
    });
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}
