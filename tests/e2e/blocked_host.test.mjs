// A host that does not answer: custom commands whose menu step opens a modal dialog wait for
// the host with the ten-minute send, while the bar and the MCP tools go on. The stand-in
// Premiere Pro window holds every send until the test lets it go (as the user closing the
// dialog would).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from '../support/test.mjs';
import { callTool, nextOfType, rpc, startMcpAgent } from '../support/mcp.mjs';
import { until } from '../support/wait.mjs';

const blur = {
    id: 'videoEffect:AE.ADBE Gaussian Blur 2',
    kind: 'videoEffect',
    name: 'Gaussian Blur',
    matchName: 'AE.ADBE Gaussian Blur 2',
};
const openProject = { id: 'menu:101', kind: 'menu', name: 'Open Project...', matchName: '101' };
const saveProject = { id: 'menu:102', kind: 'menu', name: 'Save Project', matchName: '102' };
// AI apps' runs take the one in progress and four waiting behind it in a window's line; those
// beyond are refused with why.
const aiTaken = 5;
const aiRefused =
    'step 1 failed: cannot wait for Premiere: 4 runs of AI apps already wait for its window';
// A flood may also find the tools' own line full (how many at once depends on how busy the
// machine is): a refusal too, before the window's line is reached.
const toolsBusy = 'ZILK is busy with other calls from AI apps; try again in a moment.';
const refusal = (a) => a.isError && (a.text === aiRefused || a.text === toolsBusy);
const threadsOf = (pid) =>
    Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('a host that does not answer', () => {
    let r, premiere;
    before(async () => {
        r = await startMcpAgent({
            items: [{ kind: blur.kind, name: blur.name, matchName: blur.matchName }],
        });
        const windows = (await r.channel.send({ op: 'desktop-windows' })).value;
        premiere = windows.find((w) => w.image.endsWith('Adobe Premiere Pro.exe')).handle;
    });
    after(async () => {
        await r?.stop();
    });

    const sent = async () => (await r.channel.send({ op: 'desktop-sent', handle: premiere })).value;

    test('two commands wait on its dialog in line; the bar and run_action answer meanwhile', async () => {
        await r.channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: {
                commands: [
                    { id: 'c1', name: 'Open one', steps: [{ item: openProject }] },
                    { id: 'c2', name: 'Open two', steps: [{ item: openProject }] },
                ],
            },
        });
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere });
        for (const id of ['c1', 'c2']) {
            const item = { id: `userCommand:${id}`, kind: 'userCommand', name: id, matchName: id };
            assert.equal(
                await r.channel.value('bar', 'bar_execute', { item, mods: {}, keepOpen: false }),
                null
            );
        }
        // The first menu step is sent with the ten-minute wait, not posted, and waits; the
        // second waits in line behind it (the window's thread answers one send at a time).
        await until(async () => (await sent()).length === 1, 'a pending send');
        assert.deepEqual(await sent(), [{ id: 101, timeout: 600000, pending: true }]);
        assert.deepEqual(
            (await r.channel.send({ op: 'desktop-posted', handle: premiere })).value,
            []
        );

        const ran = r.channel.value('bar', 'bar_execute', { item: blur, mods: {}, keepOpen: true });
        const exec = await nextOfType(r.uxp, 'exec');
        r.uxp.send({ type: 'result', id: exec.id, ok: true, applied: 2 });
        assert.equal((await ran).applied, 2);

        const tool = callTool(r.port, 'run_action', { id: blur.id });
        const second = await nextOfType(r.uxp, 'exec');
        r.uxp.send({ type: 'result', id: second.id, ok: true, applied: 1 });
        assert.deepEqual(await tool, {
            text: 'Gaussian Blur: done in Premiere (1 changed).',
            isError: false,
        });

        // The dialog closes: each command's step is delivered in turn and the command ends.
        const from = r.agent.logCount();
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere, held: false });
        await until(
            async () => (await sent()).filter((s) => !s.pending).length === 2,
            'both sends answered'
        );
        const delivered = () =>
            r.agent
                .logTexts()
                .slice(from)
                .filter((l) => l === 'menu Open Project... (101): sent').length;
        await until(async () => delivered() === 2, 'both steps delivered');
    });

    test('a flood of runs waits in one line of bounded length; the rest fail at once', async () => {
        await r.channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: { commands: [{ id: 'c1', name: 'Open one', steps: [{ item: openProject }] }] },
        });
        const sentBefore = (await sent()).length;
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere });
        const pid = r.agent.child.pid;
        const threadsBefore = threadsOf(pid);
        // As a hostile local peer would: many runs at once, each on a connection of its own.
        const count = 60;
        const answers = [];
        const runs = Array.from({ length: count }, () =>
            callTool(r.port, 'run_action', { id: 'userCommand:c1' }).then((answer) => {
                answers.push(answer);
                return answer;
            })
        );
        // One send waits on the window and AI apps' four runs in line behind it; every other run
        // is refused at once with why.
        const refused = count - aiTaken;
        await until(async () => answers.length === refused, `${refused} runs refused`);
        assert.deepEqual(
            answers.filter((a) => !refusal(a)),
            [],
            'only refusals have answered'
        );
        assert.equal((await sent()).length, sentBefore + 1);
        const threads = threadsOf(pid);
        assert.ok(threads <= threadsBefore + 4, `${threads} threads, ${threadsBefore} before`);
        // The endpoint answers meanwhile.
        assert.deepEqual((await rpc(r.port, 'ping')).result, {});

        // The dialog closes: the runs in line are sent one after the other and each ends.
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere, held: false });
        const done = (await Promise.all(runs)).filter((a) => !refusal(a));
        assert.equal(done.length, aiTaken);
        for (const answer of done) {
            assert.deepEqual(answer, {
                text: 'Open one: done in Premiere (1 changed).',
                isError: false,
            });
        }
        assert.equal((await sent()).length, sentBefore + aiTaken);
    });

    test("AI apps' runs fill only their share of the line: the user's runs from the bar wait their turn", async () => {
        await r.channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: {
                commands: [
                    { id: 'c1', name: 'Open one', steps: [{ item: openProject }] },
                    { id: 'c2', name: 'Save it', steps: [{ item: saveProject }] },
                ],
            },
        });
        const sentBefore = (await sent()).length;
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere });
        await r.channel.send({ op: 'subscribe' });
        const pid = r.agent.child.pid;
        const threadsBefore = threadsOf(pid);
        // AI apps take all they can of the window's line: once one of their runs is refused for
        // room, the rest of the line is the user's.
        const runs = Array.from({ length: 30 }, () =>
            callTool(r.port, 'run_action', { id: 'userCommand:c1' })
        );
        let refused = false;
        for (const run of runs) run.then((a) => (refused ||= /already wait/.test(a.text)));
        await until(() => refused, 'a run refused for room');

        // The user's own runs from the bar: a custom command in the background, then a chord
        // with the bar kept open. Neither is refused: the command's first toast says it waits,
        // and the chord has no answer until the window lets go.
        const from = r.channel.events.length;
        const command = {
            id: 'userCommand:c2',
            kind: 'userCommand',
            name: 'Save it',
            matchName: 'c2',
        };
        assert.equal(
            await r.channel.value('bar', 'bar_execute', {
                item: command,
                mods: {},
                keepOpen: false,
            }),
            null
        );
        let chordAnswer = null;
        const chord = r.channel
            .invoke('bar', 'bar_execute', {
                item: { id: 'keys:1', kind: 'keys', name: 'Ripple', matchName: 'Ctrl+K' },
                mods: {},
                keepOpen: true,
            })
            .then((answer) => (chordAnswer = answer));
        const toast = await until(
            () =>
                r.channel.events
                    .slice(from)
                    .find(
                        (e) =>
                            e.window === 'toast' &&
                            e.event === 'toast:show' &&
                            (e.payload.item?.name === 'Save it' ||
                                e.payload.text?.includes('Save it'))
                    ),
            "the user's run's first toast"
        );
        assert.equal(
            toast.payload.text,
            'Waiting for Premiere\u2026 Save it will go through when it\u2019s free',
            JSON.stringify(toast.payload)
        );
        assert.equal(chordAnswer, null, 'the chord was answered while the window held its sends');
        const threads = threadsOf(pid);
        assert.ok(threads <= threadsBefore + 4, `${threads} threads, ${threadsBefore} before`);

        // The window lets go: the AI apps' runs in line go first, then the user's, in order.
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere, held: false });
        const pressed = await chord;
        assert.ok(pressed.ok, pressed.error);
        assert.deepEqual(pressed.value, { ok: true, applied: 1 });
        const answers = await Promise.all(runs);
        const done = answers.filter((a) => !refusal(a));
        assert.equal(done.length, aiTaken);
        for (const answer of done) {
            assert.deepEqual(answer, {
                text: 'Open one: done in Premiere (1 changed).',
                isError: false,
            });
        }
        assert.deepEqual(
            (await sent()).slice(sentBefore),
            [...Array(aiTaken).fill(101), 102].map((id) => ({
                id,
                timeout: 600000,
                pending: false,
            }))
        );
    });
});
