// The toast page in headless Chromium, served by the agent's page host, with a `ws` client as
// the Premiere Pro plug-in whose answer the toast reports.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { makeHome, nativeBin, plugin, run } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';

let agent, channel, uxp, home, browser, page;
const failures = [];

before(async () => {
    home = await makeHome();
    const data = path.join(home.dir, 'Zilk');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'products.json'), '["zilk.launcher"]');
    agent = run(path.join(nativeBin, 'zilk'), ['--stay'], {
        ...home.env,
        ZILK_TEST_CONTROL: '0',
        ZILK_PAGE_HOST: '0',
        ZILK_STAND_IN_HOSTS: 'premiere',
    });
    const control = await agent.waitLog(/test-control: port \d+/);
    const host = await agent.waitLog(/page-host: port \d+/);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    channel = await openChannel(Number(/port (\d+)/.exec(control)[1]));
    uxp = await plugin(home.ports.bridge);
    uxp.send({
        type: 'hello',
        product: 'zilk.launcher',
        protocol: 2,
        app: 'ppro',
        host: 'uxp',
        hostVersion: '25.6.1',
        pluginVersion: '1.4.6',
        probes: false,
    });
    await agent.waitLog(/^bridge: \S+ plugin for zilk\.launcher connected/);
    browser = await chromium.launch({
        executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    });
    page = await browser.newPage({ viewport: { width: 560, height: 80 } });
    page.on('pageerror', (error) => failures.push(String(error)));
    page.on(
        'response',
        (r) =>
            r.status() >= 400 &&
            !r.url().endsWith('/favicon.ico') &&
            failures.push(`${r.status()} ${r.url()}`)
    );
    await page.goto(`http://127.0.0.1:${/port (\d+)/.exec(host)[1]}/toast/launcher/toast.html`);
    // The page listens once its script ran.
    await page.waitForFunction(() => document.getElementById('toast') !== null);
});

after(async () => {
    await browser?.close();
    channel?.close();
    await uxp?.close();
    await agent?.stop();
    home?.remove();
});

const toastWindow = async () => (await channel.send({ op: 'window', window: 'toast' })).value;

async function until(check, what, ms = 30000) {
    const end = Date.now() + ms;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`no ${what}`);
        await new Promise((r) => setTimeout(r, 25));
    }
}

test('a background run shows its result, is placed over the host and hides after its time', async () => {
    // The page's listen requests went out first on its one socket: an answer to one more means
    // the agent has taken them all.
    await page.evaluate(() =>
        window.zilkShell.invoke('shell:events.listen', { event: 'toast:probe' })
    );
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
    await page.waitForFunction(() => document.getElementById('toast').className === 'in');
    assert.equal(await page.locator('#toast').textContent(), 'Gaussian Blur added to 3 clips');
    const shown = await until(async () => {
        const w = await toastWindow();
        return w.visible && w;
    }, 'shown toast');
    fs.writeFileSync(path.join(os.tmpdir(), 'zilk-toast.png'), await page.screenshot());
    // Centred over the stand-in host window (1920 wide at 0,0), 64 pixels below its top, at the
    // size the page measured.
    assert.ok(shown.width > 100 && shown.height > 20, JSON.stringify(shown));
    assert.equal(shown.x, Math.trunc((1920 - shown.width) / 2));
    assert.equal(shown.y, 64);
    // Two seconds, the fade-out, then the page asks to be hidden.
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
