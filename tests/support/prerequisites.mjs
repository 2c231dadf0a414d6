// What a suite needs in order to run: a build, the Wine prefix, a display. Run alone, a suite
// without them is skipped with the reason; under scripts/test (ZILK_TEST_EVERYTHING=1), which
// builds and prepares all of it, a missing one is a fault of the run, and counts as a failure.
import assert from 'node:assert/strict';
import { test } from './test.mjs';

export const everythingRuns = process.env.ZILK_TEST_EVERYTHING === '1';

const reported = new Set();

// The `skip` option for node:test: false when nothing is missing (`missing` is false, null or
// empty), else the reason. Under scripts/test a missing prerequisite adds a failing test of its
// own that names it, once per reason.
export function missing(reason) {
    if (!reason) return false;
    if (everythingRuns && !reported.has(reason)) {
        reported.add(reason);
        test(`prerequisite: ${reason}`, () => {
            assert.fail(`${reason}: scripts/test runs every suite, so what it needs must be here`);
        });
    }
    return reason;
}
