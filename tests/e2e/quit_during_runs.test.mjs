// Quitting while runs wait: a bar run pauses on the agent's clock (its waiting toast's timer set
// too) while a custom command waits on a host window that holds its sends. The quit link ends
// the agent cleanly: exit code 0 and nothing from the sanitizers, whatever was still pending.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from '../support/test.mjs';
import { nativeBin, run, waitExit } from '../support/bridge.mjs';
import { startStandIn } from '../support/stand_in.mjs';
import { until, within } from '../support/wait.mjs';

const openProject = { id: 'menu:101', kind: 'menu', name: 'Open Project...', matchName: '101' };
const command = { id: 'userCommand:c1', kind: 'userCommand', name: 'Open one', matchName: 'c1' };
// The longest pause: still pending when the quit comes, however slowly the quit link comes.
const pause = { id: 'wait:60000', kind: 'wait', name: 'Wait 60 s', matchName: '60000' };
const settings = {
    launcher: { commands: [{ id: 'c1', name: 'Open one', steps: [{ item: openProject }] }] },
};
// AddressSanitizer's, LeakSanitizer's and UndefinedBehaviorSanitizer's reports.
const sanitizerLine = /Sanitizer|runtime error:/;

// One agent: the command waits on the held window, the pause is pending, and the quit link comes.
// Answers how the agent ended and the sanitizers' lines in its standard error.
async function quitDuringRuns() {
    const r = await startStandIn({
        files: { 'products.json': '["zilk.launcher"]', 'settings.json': JSON.stringify(settings) },
        bridge: true,
        // Leak reports on, and a use of a stack frame that has returned reported as well.
        env: { ASAN_OPTIONS: 'detect_stack_use_after_return=1' },
    });
    // Its standard error is whole once the pipes close, which may come after its exit.
    const closed = new Promise((resolve) => r.agent.child.on('close', resolve));
    try {
        const windows = (await r.channel.send({ op: 'desktop-windows' })).value;
        const premiere = windows.find((w) => w.image.endsWith('Adobe Premiere Pro.exe')).handle;
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere });
        const bar = (item) =>
            r.channel.value('bar', 'bar_execute', { item, mods: {}, keepOpen: false });
        assert.equal(await bar(command), null);
        const sent = async () =>
            (await r.channel.send({ op: 'desktop-sent', handle: premiere })).value;
        await until(async () => (await sent()).length === 1, "the command's send waiting");
        // Answered once the run is on its way: its pause's timer is set.
        assert.equal(await bar(pause), null);
        const quit = run(path.join(nativeBin, 'zilk'), ['zilk://quit'], r.home.env);
        assert.deepEqual(await waitExit(quit), { code: 0, signal: null }, 'the quit link');
        const ended = await waitExit(r.agent);
        await within(closed, "the agent's standard error to close");
        const texts = r.agent.logTexts();
        assert.ok(texts.includes('links: quit'), 'the agent took the quit link');
        return { ended, reports: texts.filter((t) => sanitizerLine.test(t)) };
    } finally {
        await r.stop();
    }
}

describe('a quit while runs wait', () => {
    test('ends the agent cleanly, round after round', async () => {
        for (let round = 1; round <= 4; round++) {
            const { ended, reports } = await quitDuringRuns();
            assert.deepEqual(
                { ended, reports },
                { ended: { code: 0, signal: null }, reports: [] },
                `round ${round}`
            );
        }
    });
});
