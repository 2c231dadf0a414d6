// Running catalogue items end to end: the native agent over a stand-in Premiere Pro window, a
// `ws` client as its UXP plug-in, and the test-control channel as the bar page and the desktop.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { startStandIn } from '../support/stand_in.mjs';

async function startAgent() {
    const standIn = await startStandIn({
        files: { 'products.json': '["zilk.launcher"]' },
        bridge: true,
    });
    try {
        return { ...standIn, uxp: await standIn.launcherPlugin() };
    } catch (error) {
        await standIn.stop();
        throw error;
    }
}

// The next `exec` frame as the plug-in received it, text and all.
async function nextExec(p) {
    for (;;) {
        const text = await p.next();
        if (JSON.parse(text).type === 'exec') return text;
    }
}

describe('running an item', () => {
    let r;
    before(async () => {
        r = await startAgent();
    });
    after(async () => {
        await r.stop();
    });

    test('the plug-in receives the exec frame and its result is the answer; the use is counted', async () => {
        const item = {
            name: 'Gaussian Blur',
            kind: 'videoEffect',
            id: 'videoEffect:blur',
            matchName: 'AE.ADBE Gaussian Blur 2',
            value: '',
            effectKind: '',
        };
        const mods = { shift: false, ctrl: true, alt: false };
        const answer = r.channel.invoke('bar', 'bar_execute', { item, mods, keepOpen: true });
        const text = await nextExec(r.uxp);
        const id = JSON.parse(text).id;
        assert.equal(
            text,
            `{"action":{"item":{"effectKind":"","id":"videoEffect:blur","kind":"videoEffect",` +
                `"matchName":"AE.ADBE Gaussian Blur 2","name":"Gaussian Blur","value":""},"kind":"apply",` +
                `"mods":{"alt":false,"ctrl":true,"shift":false}},"id":${id},"type":"exec"}`
        );
        r.uxp.send({ type: 'result', id, ok: true, applied: 3 });
        const { ok, value } = await answer;
        assert.ok(ok);
        assert.equal(value.ok, true);
        assert.equal(value.applied, 3);
        const usage = await r.channel.value('bar', 'get_usage');
        assert.equal(usage['videoEffect:blur'].count, 1);
    });

    test('a failed plug-in answer and a bridge error', async () => {
        const answer = r.channel.invoke('bar', 'bar_execute', {
            item: { kind: 'clip', name: 'Nest' },
            mods: {},
            keepOpen: true,
        });
        const id = JSON.parse(await nextExec(r.uxp)).id;
        r.uxp.send({ type: 'result', id, ok: false, applied: 0, error: 'no clips selected' });
        assert.equal((await answer).value.error, 'no clips selected');
        await r.agent.waitLog(
            `exec Nest: {"applied":0,"error":"no clips selected","id":${id},"ok":false,"type":"result"}`
        );
        const refused = await r.channel.invoke('bar', 'bar_execute', {
            item: 'x',
            mods: {},
            keepOpen: true,
        });
        assert.equal(refused.ok, false);
        assert.match(refused.error, /invalid args `item` for command `bar_execute`/);
    });

    test("a command's name and a plug-in's error text write no log line of their own", async () => {
        const forged = '\n1700000000000 bridge: forged\r1700000000001 bridge: forged';
        const quoted = String.raw`\n1700000000000 bridge: forged\r1700000000001 bridge: forged`;
        await r.channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: {
                commands: [
                    {
                        id: 'c1',
                        name: `Mix${forged}`,
                        steps: [{ item: { kind: 'clip', name: 'Nest' } }],
                    },
                ],
            },
        });
        const item = { id: 'userCommand:c1', kind: 'userCommand', name: 'Mix', matchName: 'c1' };
        const answer = r.channel.invoke('bar', 'bar_execute', { item, mods: {}, keepOpen: true });
        const id = JSON.parse(await nextExec(r.uxp)).id;
        r.uxp.send({ type: 'result', id, ok: false, applied: 0, error: `no clips${forged}` });
        await answer;
        await r.agent.waitLog(`command Mix${quoted}: step 1 failed (no clips${quoted}), stopping`);
        assert.deepEqual(
            r.agent.logTexts().filter((t) => t.startsWith('bridge: forged') || t.includes('\r')),
            []
        );
    });

    test('a menu item goes to the host window in the background; a keys chord is injected', async () => {
        const windows = (await r.channel.send({ op: 'desktop-windows' })).value;
        const premiere = windows.find((w) => w.image.endsWith('Adobe Premiere Pro.exe'));
        const menu = await r.channel.invoke('bar', 'bar_execute', {
            item: { kind: 'menu', name: 'Undo', matchName: '201', id: 'menu:201' },
            mods: {},
            keepOpen: true,
        });
        assert.deepEqual(menu, { id: menu.id, ok: true, value: null });
        await r.agent.waitLog('menu Undo (201): sent');
        assert.deepEqual(
            (await r.channel.send({ op: 'desktop-posted', handle: premiere.handle })).value,
            [201]
        );

        const keys = await r.channel.value('bar', 'bar_execute', {
            item: { kind: 'keys', name: 'Ripple', matchName: 'Ctrl+K' },
            mods: {},
            keepOpen: true,
        });
        assert.deepEqual(keys, { ok: true, applied: 1 });
        const injected = (await r.channel.send({ op: 'desktop-injected' })).value;
        const downs = injected
            .flat()
            .filter((k) => !k.up)
            .map((k) => k.vk);
        assert.ok(downs.includes(0x11) && downs.includes(0x4b), JSON.stringify(injected));
        assert.ok(downs.indexOf(0x11) < downs.indexOf(0x4b));
    });

    test('a plug-in that answers after 2.5 s is waited for with a log line', async () => {
        const answer = await r.channel.value('bar', 'bar_execute', {
            item: { kind: 'clip', name: 'Slow' },
            mods: {},
            keepOpen: false,
        });
        assert.equal(answer, null);
        const id = JSON.parse(await nextExec(r.uxp)).id;
        await r.agent.waitLog(/^waiting for Premiere: /);
        r.uxp.send({ type: 'result', id, ok: true, applied: 1 });
        await r.agent.waitLog(/^exec Slow: /);
    });

    test('bar_reset_targets asks the Premiere plug-in', async () => {
        const answer = r.channel.value('bar', 'bar_reset_targets');
        const frame = JSON.parse(await nextExec(r.uxp));
        assert.deepEqual(frame.action, {
            kind: 'apply',
            item: { kind: 'resetTargets', matchName: '', name: '' },
            mods: {},
        });
        const targets = [
            { matchName: 'ADBE Opacity', name: 'Opacity', media: 'video', params: [] },
        ];
        r.uxp.send({ type: 'result', id: frame.id, ok: true, applied: 0, targets });
        assert.deepEqual(await answer, targets);
    });

    test('the toast commands check their arguments and answer null', async () => {
        assert.equal(await r.channel.value('toast', 'toast_preview'), null);
        assert.equal(
            await r.channel.value('toast', 'toast_place', { seq: 1, width: 300, height: 40 }),
            null
        );
        assert.equal(await r.channel.value('toast', 'toast_hide', { seq: null }), null);
        const refused = await r.channel.invoke('toast', 'toast_place', {
            seq: -1,
            width: 300,
            height: 40,
        });
        assert.equal(refused.ok, false);
        assert.match(refused.error, /invalid args `seq` for command `toast_place`/);
    });
});
