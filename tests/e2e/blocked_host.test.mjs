// A host that does not answer: custom commands whose menu step opens a modal dialog wait for
// the host with the ten-minute send, while the bar and the MCP tools go on. The stand-in
// Premiere Pro window holds every send until the test lets it go (as the user closing the
// dialog would).
import assert from 'node:assert/strict';
import { after, before, describe, test } from '../support/test.mjs';
import { callTool, nextOfType, startMcpAgent } from '../support/mcp.mjs';
import { until } from '../support/wait.mjs';

const blur = {
    id: 'videoEffect:AE.ADBE Gaussian Blur 2',
    kind: 'videoEffect',
    name: 'Gaussian Blur',
    matchName: 'AE.ADBE Gaussian Blur 2',
};
const openProject = { id: 'menu:101', kind: 'menu', name: 'Open Project...', matchName: '101' };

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

    test('two commands wait on its dialogs; the bar and run_action answer meanwhile', async () => {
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
        // Both menu steps are sent with the ten-minute wait, not posted, and both wait.
        await until(
            async () => (await sent()).filter((s) => s.pending).length === 2,
            'two pending sends'
        );
        assert.deepEqual(await sent(), [
            { id: 101, timeout: 600000, pending: true },
            { id: 101, timeout: 600000, pending: true },
        ]);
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

        // The dialogs close: each command's step is delivered and the command ends.
        const from = r.agent.logCount();
        await r.channel.send({ op: 'desktop-hold-sends', handle: premiere, held: false });
        await until(async () => (await sent()).every((s) => !s.pending), 'sends answered');
        const delivered = () =>
            r.agent
                .logTexts()
                .slice(from)
                .filter((l) => l === 'menu Open Project... (101): sent').length;
        await until(async () => delivered() === 2, 'both steps delivered');
    });
});
