// The toast page in headless Chromium, served by the agent's page host, with a `ws` client as
// the Premiere Pro plug-in whose answer the toast reports.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from '../support/test.mjs';
import { launchBrowser, startStandIn, watchFailures } from '../support/stand_in.mjs';
import { until } from '../support/wait.mjs';

let standIn, channel, uxp, browser, page;
const failures = [];

before(async () => {
    standIn = await startStandIn({
        files: { 'products.json': '["zilk.launcher"]' },
        pageHost: true,
        bridge: true,
    });
    ({ channel } = standIn);
    uxp = await standIn.launcherPlugin();
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 560, height: 80 } });
    watchFailures(page, failures);
    // The page's timers run on a clock the first test holds while it looks at the shown toast.
    await page.clock.install();
    await page.goto(standIn.pageUrl('toast/launcher/toast.html'));
    // The page listens once its script ran.
    await page.waitForFunction(() => document.getElementById('toast') !== null);
});

after(async () => {
    await browser?.close();
    await standIn?.stop();
});

const toastWindow = async () => (await channel.send({ op: 'window', window: 'toast' })).value;

test('a background run shows its result, is placed over the host and hides after its time', async () => {
    // The page's listen requests went out first on its one socket: an answer to one more means
    // the agent has taken them all.
    await page.evaluate(() =>
        window.zilkShell.invoke('shell:events.listen', { event: 'toast:probe' })
    );
    // Held, the toast stays shown however slowly the test looks at it, until the clock goes on.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const started = await channel.value('bar', 'bar_execute', {
        item: { kind: 'videoEffect', name: 'Gaussian Blur', id: 'fx:blur', matchName: 'blur' },
        mods: {},
        keepOpen: false,
    });
    assert.equal(started, null);
    let exec;
    do exec = JSON.parse(await uxp.next());
    while (exec.type !== 'exec');
    uxp.send({ type: 'result', id: exec.id, ok: true, applied: 3 });
    const shown = await until(async () => {
        const w = await toastWindow();
        return w.visible && w;
    }, 'shown toast');
    // The fade-in waits for the page's next frame.
    await until(async () => {
        await page.clock.runFor(20);
        return page.evaluate(() => document.getElementById('toast').className === 'in');
    }, 'the toast faded in');
    assert.equal(await page.locator('#toast').textContent(), 'Gaussian Blur added to 3 clips');
    fs.writeFileSync(path.join(os.tmpdir(), 'zilk-toast.png'), await page.screenshot());
    // Centred over the stand-in host window (1920 wide at 0,0), 64 pixels below its top, at the
    // size the page measured.
    assert.ok(shown.width > 100 && shown.height > 20, JSON.stringify(shown));
    assert.equal(shown.x, Math.trunc((1920 - shown.width) / 2));
    assert.equal(shown.y, 64);
    assert.equal((await toastWindow()).visible, true, 'the toast went before its time');
    // Two seconds, the fade-out, then the page asks to be hidden.
    await page.clock.resume();
    await until(async () => !(await toastWindow()).visible, 'hidden toast');
    assert.deepEqual(failures, []);
});

test('a newer toast cancels the older one; a stale seq is ignored', async () => {
    await channel.value('settings', 'toast_preview');
    await channel.value('settings', 'toast_preview');
    await page.waitForFunction(() => document.getElementById('toast').className === 'in');
    assert.equal(await page.locator('#toast').textContent(), 'Scale set to 110%');
    await until(async () => (await toastWindow()).visible, 'shown toast');
    // The older toast's number no longer hides anything.
    const seq = 1;
    assert.equal(await channel.value('toast', 'toast_hide', { seq }), null);
    assert.equal((await toastWindow()).visible, true);
    await until(async () => !(await toastWindow()).visible, 'hidden toast');
    assert.deepEqual(failures, []);
});

test('over a minimised host the toast goes to the primary monitor instead', async () => {
    const host = (await channel.send({ op: 'desktop-windows' })).value.find((w) =>
        w.image.endsWith('\\Adobe Premiere Pro.exe')
    );
    // The host somewhere else than the monitor's own rectangle, so that the two placements differ.
    await channel.send({
        op: 'desktop-place',
        handle: host.handle,
        bounds: { x: 200, y: 100, width: 1000, height: 700 },
    });
    const toastAfterARun = async () => {
        await until(async () => !(await toastWindow()).visible, 'no toast before the run');
        assert.equal(
            await channel.value('bar', 'bar_execute', {
                item: {
                    kind: 'videoEffect',
                    name: 'Gaussian Blur',
                    id: 'fx:blur',
                    matchName: 'blur',
                },
                mods: {},
                keepOpen: false,
            }),
            null
        );
        let exec;
        do exec = JSON.parse(await uxp.next());
        while (exec.type !== 'exec');
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 1 });
        return until(async () => {
            const w = await toastWindow();
            return w.visible && w;
        }, 'shown toast');
    };
    try {
        const over = await toastAfterARun();
        assert.deepEqual([over.x, over.y], [200 + Math.trunc((1000 - over.width) / 2), 100 + 64]);

        await channel.send({ op: 'desktop-place', handle: host.handle, minimised: true });
        const minimised = (await channel.send({ op: 'desktop-windows' })).value.find(
            (w) => w.handle === host.handle
        );
        assert.equal(minimised.minimised, true);
        const moved = await toastAfterARun();
        assert.deepEqual([moved.x, moved.y], [Math.trunc((1920 - moved.width) / 2), 64]);
    } finally {
        await channel.send({
            op: 'desktop-place',
            handle: host.handle,
            minimised: false,
            bounds: { x: 0, y: 0, width: 1920, height: 1080 },
        });
    }
    assert.deepEqual(failures, []);
});
