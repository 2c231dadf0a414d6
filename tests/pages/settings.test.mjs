// The settings page in headless Chromium, served by the native agent's page host, with the
// agent's real commands and settings.json on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from '../support/test.mjs';
import { plugin } from '../support/bridge.mjs';
import { hello, launchBrowser, startStandIn, watchFailures } from '../support/stand_in.mjs';
import { gatePage } from '../support/page_gate.mjs';
import { until } from '../support/wait.mjs';

let standIn, agent, channel, home, browser, context, page, gate, url, dataDir;
const failures = [];
const shots = process.env.ZILK_SCREENSHOTS ?? os.tmpdir();

before(async () => {
    standIn = await startStandIn({
        files: { 'products.json': '["zilk.launcher","zilk.watcher"]' },
        pageHost: true,
    });
    ({ agent, channel, home } = standIn);
    dataDir = home.dataFolder;
    await channel.send({ op: 'subscribe' });
    url = standIn.pageUrl('settings/settings/index.html');
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 820, height: 640 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin: new URL(url).origin,
    });
    // The page's timers ("Copied", "Delete?") run on a clock the tests move.
    await context.clock.install();
    page = await context.newPage();
    gate = await gatePage(page);
    watchFailures(page, failures);
    await openWindow('settings');
});

after(async () => {
    await browser?.close();
    await standIn?.stop();
});

// The tray's items open the window: "settings" without a section, "uninstall" at General.
async function openWindow(item) {
    await channel.send({ op: 'click', tray: 'zilk', item });
}

async function closeWindow() {
    await channel.send({ op: 'close', window: 'settings' });
}

async function load() {
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]');
}

const settingsFile = () => fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8');
const stored = () => JSON.parse(settingsFile());
const title = () => page.locator('#title').textContent();
const nav = (label) => page.locator('#nav .entry', { hasText: label }).first();
// Whether the agent's hotkeys are paused: the settings window swallows its window menu then.
const paused = async () =>
    (await channel.send({ op: 'key-menu', window: 'settings', space: false })).value;
// Every invoke reaches the agent in order, so once one more request is answered, with every
// request before it, the page's earlier requests were carried out (a command that saves answers
// once the file is written).
const roundTrip = async () => {
    await page.evaluate(() => window.zilkShell.invoke('app_info'));
    await gate.answered();
};

// Stops the page's time a little ahead of where it is.
async function pauseClock() {
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

async function resetSettings(value) {
    for (const section of ['launcher', 'watcher']) {
        await channel.value('settings', 'settings_set', { section, value: value[section] ?? {} });
    }
}

// An After Effects extension that says hello and answers the agent's index request with
// `items`; the caller closes it.
async function afterEffectsWithIndex(items) {
    const ae = await plugin(home.ports.bridge);
    ae.send({
        type: 'hello',
        product: 'zilk.launcher',
        protocol: 2,
        app: 'aeft',
        host: 'cep',
        hostVersion: '25.0',
        pluginVersion: '1.4.6',
        probes: false,
    });
    for (;;) {
        const message = JSON.parse(await ae.next());
        if (message.type === 'getIndex') {
            ae.send({ type: 'index', id: message.id, items });
            return ae;
        }
    }
}

test("navigation: the window's section over the remembered page over the first product page", async () => {
    await page.goto(url);
    await page.evaluate(() => localStorage.clear());
    await load();
    assert.equal(await title(), 'Bar');
    assert.deepEqual(await page.locator('#nav .entry:visible').allTextContents(), [
        'General',
        'Updates',
        'AI apps',
        'Bar',
        'Custom commands',
        'Hotkeys',
        'Notifications',
        'Shortcuts',
        'Path mappings',
    ]);
    await nav('Hotkeys').click();
    await load();
    assert.equal(await title(), 'Hotkeys');
    assert.equal(
        await page
            .locator('section[data-section="launcher"] .page[data-page="hotkeys"]')
            .isVisible(),
        true
    );
    assert.equal(
        await page.locator('section[data-section="launcher"] .page[data-page="bar"]').isVisible(),
        false
    );

    // A request at a section while the window exists switches the page.
    await openWindow('uninstall');
    await until(async () => (await title()) === 'General', 'switch to General');

    // A new window made at General starts there, whatever was remembered.
    await nav('Path mappings').click();
    await closeWindow();
    await openWindow('uninstall');
    await load();
    assert.equal(await title(), 'General');
    await closeWindow();
    await openWindow('settings');
    await load();
    assert.equal(await title(), 'General');
    assert.deepEqual(failures, []);
});

test('"settings-tab" selects a section\'s first page, and nothing for a product that is not installed', async () => {
    const products = path.join(dataDir, 'products.json');
    const all = fs.readFileSync(products, 'utf8');
    fs.writeFileSync(products, '["zilk.launcher"]');
    try {
        await load();
        await nav('Hotkeys').click();
        assert.equal(
            await page.locator('#nav .entry', { hasText: 'Shortcuts' }).isVisible(),
            false
        );
        // Events reach the page in order: once `marker` is heard, the tab before it was handled.
        await page.evaluate(() => {
            window.heardMarkers = 0;
            return window.zilkShell.listen('marker', () => {
                window.heardMarkers += 1;
            });
        });
        const tab = async (section) => {
            const heard = await page.evaluate(() => window.heardMarkers);
            for (const [event, payload] of [
                ['settings-tab', section],
                ['marker', null],
            ]) {
                await channel.value('settings', 'shell:events.emit_to', {
                    target: 'settings',
                    event,
                    payload,
                });
            }
            await until(
                async () => (await page.evaluate(() => window.heardMarkers)) > heard,
                'the marker'
            );
        };
        for (const [section, shown] of [
            ['watcher', 'Hotkeys'],
            ['nothing', 'Hotkeys'],
            ['general', 'General'],
            ['launcher', 'Bar'],
        ]) {
            await tab(section);
            assert.equal(await title(), shown, section);
        }
        assert.equal(await page.locator('section[data-section="watcher"]').isVisible(), false);
        fs.writeFileSync(
            path.join(shots, 'zilk-settings-launcher-only.png'),
            await page.screenshot()
        );
    } finally {
        fs.writeFileSync(products, all);
    }
    assert.deepEqual(failures, []);
});

const hasCommand = async (command) =>
    !/not found/.test((await channel.invoke('settings', command, {})).error ?? '');

test('AI apps: shown from the stored switch; Copy puts the address on the clipboard for 1,500 ms; a refused change is undone', async () => {
    await channel.value('settings', 'settings_change', {
        section: 'general',
        changes: [{ op: 'set', key: 'aiApps', value: true }],
    });
    await load();
    await nav('AI apps').click();
    const box = page.locator('#ai-apps');
    assert.equal(await box.isChecked(), true);
    assert.equal(await page.locator('#address').textContent(), 'http://127.0.0.1:47152/mcp');
    const copy = page.locator('#copy-address');
    await pauseClock();
    await copy.click();
    await until(async () => (await copy.textContent()) === 'Copied', 'Copied');
    assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        'http://127.0.0.1:47152/mcp'
    );
    await page.clock.runFor(1499);
    assert.equal(await copy.textContent(), 'Copied');
    await page.clock.runFor(1);
    assert.equal(await copy.textContent(), 'Copy');
    await page.clock.resume();
    fs.writeFileSync(path.join(shots, 'zilk-settings-ai.png'), await page.screenshot());

    if (await hasCommand('mcp_set_enabled')) return; // the refusal below needs an agent without it
    // Without the MCP endpoint's command the agent refuses the change: the box and the row return.
    await box.click();
    await roundTrip();
    await until(async () => await box.isChecked(), 'the box ticked again');
    assert.equal(await page.locator('#address-row').isVisible(), true);
    assert.equal(stored().general.aiApps, true);
    assert.deepEqual(failures, []);
});

test('AI apps: the switch turns the endpoint on and off', async () => {
    await load();
    await nav('AI apps').click();
    const box = page.locator('#ai-apps');
    if (await box.isChecked()) await box.click();
    await roundTrip();
    assert.equal(stored().general.aiApps, false);
    assert.equal(await page.locator('#address-row').isVisible(), false);
    await box.click();
    await roundTrip();
    assert.equal(stored().general.aiApps, true);
    assert.equal(await page.locator('#address-row').isVisible(), true);
});

test('Updates: a row per product from update_status, the automatic box through update_set_auto', async () => {
    await load();
    await nav('Updates').click();
    const status = await channel.value('settings', 'update_status');
    const rows = page.locator('.update-row');
    assert.equal(await rows.count(), status.products.length);
    assert.ok(status.products.length > 0);
    for (const [i, entry] of status.products.entries()) {
        const label = entry.version ? `${entry.name} ${entry.version}` : entry.name;
        assert.equal(await rows.nth(i).locator('.name').textContent(), label);
    }
    // Each row tells its product's state: not checked yet, unless the agent's first check (45 s
    // after its start) has come by now on a slow machine and found no update site here.
    const shown = (entry) =>
        ({ idle: 'Not checked yet', checking: 'Checking…', failed: entry.update.error })[
            entry.update?.state
        ];
    await until(async () => {
        const now = (await channel.value('settings', 'update_status')).products;
        for (const [i, entry] of now.entries()) {
            const text = await rows.nth(i).locator('.state').textContent();
            if (shown(entry) === undefined || text !== shown(entry)) return false;
        }
        return true;
    }, "each row's update state");
    assert.equal(
        await page.locator('#checked-line').textContent(),
        'Checks when Premiere or After Effects opens or closes, and every hour.'
    );
    assert.equal(await page.locator('#auto-update').isChecked(), status.auto);
    await page.locator('#auto-update').click();
    await roundTrip();
    assert.equal((await channel.value('settings', 'update_status')).auto, !status.auto);
    assert.equal(stored().general.autoUpdate, !status.auto);
    await page.locator('#auto-update').click();
    await roundTrip();
    fs.writeFileSync(path.join(shots, 'zilk-settings-updates.png'), await page.screenshot());
    assert.deepEqual(failures, []);
});

// A key press in the page, with modifiers held ('Control+Shift+KeyK').
const press = (keys) => page.keyboard.press(keys);
const chordOf = (locator) => locator.locator('.chord');
const caps = async (button) =>
    (await button.locator('.cap').allTextContents()).join('+') || (await button.textContent());

test('Watcher shortcuts: recording pauses the hotkeys; Escape, blur and refusals store nothing', async () => {
    // No mapping list yet: the first save writes an empty one.
    await resetSettings({ watcher: {} });
    await load();
    await nav('Shortcuts').click();
    const sync = chordOf(page.locator('#syncKey-slot'));
    const pause = chordOf(page.locator('#pauseKey-slot'));
    assert.equal(await caps(sync), 'Ctrl+Alt+Shift+W');
    assert.equal(await caps(pause), 'Set key');
    assert.equal(await page.locator('#pauseKey-slot button', { hasText: 'Turn off' }).count(), 0);
    const before = settingsFile();

    await pause.click();
    await until(async () => (await pause.textContent()) === 'Press keys…', 'recording');
    await roundTrip(); // the pause is asked for just after the button shows the recording
    assert.equal(await paused(), true);
    await press('Shift'); // a modifier alone keeps the recording going
    await press('Control+Escape'); // ignored
    assert.equal(await pause.textContent(), 'Press keys…');
    await press('Escape');
    await until(async () => (await pause.textContent()) === 'Set key', 'cancelled');
    await roundTrip();
    assert.equal(await paused(), false);

    const refusals = [
        ['KeyK', 'Needs Ctrl, Alt or an F key.'],
        ['Control+Alt+Shift+KeyW', 'Already used for Watcher’s other shortcut.'],
    ];
    for (const [keys, error] of refusals) {
        await pause.click();
        await until(async () => await paused(), 'paused');
        await press(keys);
        await until(
            async () => (await page.locator('#pauseKey-message').textContent()) === error,
            error
        );
        assert.equal(await caps(pause), 'Set key');
    }
    // The window losing the focus cancels, and the error stays.
    await pause.click();
    await until(async () => await paused(), 'paused');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await until(async () => !(await paused()), 'resumed');
    assert.equal(
        await page.locator('#pauseKey-message').textContent(),
        'Already used for Watcher’s other shortcut.'
    );
    assert.equal(settingsFile(), before);

    await pause.click();
    await until(async () => await paused(), 'paused');
    await press('Control+Shift+KeyK');
    await until(async () => (await caps(pause)) === 'Ctrl+Shift+K', 'stored chord');
    assert.equal(await page.locator('#pauseKey-message').textContent(), '');
    await roundTrip();
    assert.equal(stored().watcher.pauseKey, 'Ctrl+Shift+K');
    assert.equal(await paused(), false);

    await page.locator('#syncKey-slot button', { hasText: 'Turn off' }).click();
    await until(async () => (await caps(sync)) === 'Set key', 'sync off');
    assert.equal(await page.locator('#syncKey-slot button', { hasText: 'Turn off' }).count(), 0);
    await roundTrip();
    assert.equal(
        settingsFile().slice(settingsFile().indexOf('"watcher"')),
        '"watcher": {\n    "pathMappings": [],\n    "pauseKey": "Ctrl+Shift+K",\n    "syncKey": ""\n  }\n}'
    );
    fs.writeFileSync(path.join(shots, 'zilk-settings-shortcuts.png'), await page.screenshot());
    assert.deepEqual(failures, []);
});

test("Alt+Space reaches a recording only as the agent's record-chord event", async () => {
    await load();
    await nav('Shortcuts').click();
    const pause = chordOf(page.locator('#pauseKey-slot'));
    // Not recording: the window menu opens as usual and nothing is sent.
    assert.equal(
        (await channel.send({ op: 'key-menu', window: 'settings', space: true })).value,
        false
    );
    await pause.click();
    await until(async () => await paused(), 'paused');
    assert.equal(
        (await channel.send({ op: 'key-menu', window: 'settings', space: true })).value,
        true
    );
    const bound = await channel.value('settings', 'hotkeys_bound');
    const bar = bound.find((b) => b.owner === 'launcher' && b.key === 'Alt+Space');
    if (bar) {
        await until(
            async () =>
                (await page.locator('#pauseKey-message').textContent()) ===
                `Used by Launcher for “${bar.label}”.`,
            "the bar's error"
        );
    } else {
        await until(async () => (await caps(pause)) === 'Alt+Space', 'Alt+Space stored');
        await roundTrip();
        assert.equal(stored().watcher.pauseKey, 'Alt+Space');
    }
    // The page ends the pause with a call of its own after it shows the chord.
    await until(async () => !(await paused()), 'the pause ended');
    assert.deepEqual(failures, []);
});

test('closing the window while a chord is recorded ends the pause', async () => {
    await load();
    await nav('Shortcuts').click();
    await chordOf(page.locator('#pauseKey-slot')).click();
    await until(async () => await paused(), 'paused');
    await closeWindow();
    await openWindow('settings');
    // The new window's key-menu handler answers from the same pause flag.
    assert.equal(await paused(), false);
    await load();
    assert.deepEqual(failures, []);
});

test("path mappings: saved once both sides are filled, without losing another writer's mappings", async () => {
    await resetSettings({ watcher: { pathMappings: [{ from: '\\\\nas\\old', to: 'O:\\' }] } });
    await load();
    await nav('Path mappings').click();
    const rows = page.locator('.mapping');
    assert.equal(await rows.count(), 1);
    await page.locator('#add-mapping').click();
    assert.equal(await rows.count(), 2);
    await rows.nth(1).locator('input').nth(0).fill('\\\\nas\\media');
    await rows.nth(1).locator('input').nth(0).press('Tab');
    await roundTrip();
    assert.deepEqual(stored().watcher.pathMappings, [{ from: '\\\\nas\\old', to: 'O:\\' }]);

    // The Watcher's plug-in adds a mapping while the page is open.
    const watcher = await channel.value('settings', 'settings_get', { section: 'watcher' });
    watcher.pathMappings.push({ from: 'D:\\cards', to: 'E:\\cards' });
    await channel.value('settings', 'settings_set', { section: 'watcher', value: watcher });

    await rows.nth(1).locator('input').nth(1).fill('M:\\media');
    await rows.nth(1).locator('input').nth(1).press('Tab');
    await roundTrip();
    assert.deepEqual(stored().watcher.pathMappings, [
        { from: '\\\\nas\\old', to: 'O:\\' },
        { from: 'D:\\cards', to: 'E:\\cards' },
        { from: '\\\\nas\\media', to: 'M:\\media' },
    ]);

    await rows.nth(0).locator('button', { hasText: 'Remove' }).click();
    await roundTrip();
    assert.equal(await rows.count(), 1);
    assert.equal(
        settingsFile().slice(settingsFile().indexOf('"watcher"')),
        '"watcher": {\n    "pathMappings": [\n      {\n        "from": "D:\\\\cards",\n' +
            '        "to": "E:\\\\cards"\n      },\n      {\n        "from": "\\\\\\\\nas\\\\media",\n' +
            '        "to": "M:\\\\media"\n      }\n    ]\n  }\n}'
    );
    fs.writeFileSync(path.join(shots, 'zilk-settings-mappings.png'), await page.screenshot());
    assert.deepEqual(failures, []);
});

// The mappings the page shows as saved: the rows with both sides filled, in order.
const shownMappings = () =>
    page.locator('.mapping').evaluateAll((rows) =>
        rows
            .map((row) => [...row.querySelectorAll('input')].map((input) => input.value))
            .filter(([from, to]) => from.trim() !== '' && to.trim() !== '')
            .map(([from, to]) => ({ from, to }))
    );

test('path mappings: equal rows are each stored, through adds, changes, removes and another writer', async () => {
    const ab = { from: 'A:\\', to: 'B:\\' };
    const de = { from: 'D:\\', to: 'E:\\' };
    await resetSettings({ watcher: { pathMappings: [ab] } });
    await load();
    await nav('Path mappings').click();
    const rows = page.locator('.mapping');
    const fill = async (row, side, text) => {
        const input = rows.nth(row).locator('input').nth(side);
        await input.fill(text);
        await input.press('Tab');
    };
    const add = async ({ from, to }) => {
        await page.locator('#add-mapping').click();
        const row = (await rows.count()) - 1;
        await fill(row, 0, from);
        await fill(row, 1, to);
    };
    const remove = (row) => rows.nth(row).locator('button', { hasText: 'Remove' }).click();
    // After each step the store holds what the page shows, after `others`.
    const storedAsShown = async (expected, others = []) => {
        await roundTrip();
        assert.deepEqual(await shownMappings(), expected);
        assert.deepEqual(stored().watcher.pathMappings, [...others, ...expected]);
    };

    await add(ab);
    await storedAsShown([ab, ab]);
    await add(ab);
    await fill(1, 1, 'C:\\');
    await storedAsShown([ab, { from: 'A:\\', to: 'C:\\' }, ab]);
    fs.writeFileSync(path.join(shots, 'zilk-settings-mappings-equal.png'), await page.screenshot());
    await remove(2);
    await storedAsShown([ab, { from: 'A:\\', to: 'C:\\' }]);
    await fill(1, 1, 'B:\\');
    await remove(0);
    await storedAsShown([ab]);
    await load();
    await nav('Path mappings').click();
    await storedAsShown([ab]);

    // The Watcher's plug-in sets its mappings while the page is open; the page's edits keep them.
    const watcherPlugin = await plugin(home.ports.bridge);
    try {
        watcherPlugin.send({ ...hello, product: 'zilk.watcher' });
        watcherPlugin.send({ type: 'setPathMappings', mappings: [de, ab] });
        await until(() => stored().watcher.pathMappings.length === 2, "the plug-in's mappings");
    } finally {
        await watcherPlugin.close();
    }
    await add(ab);
    await storedAsShown([ab, ab], [de]);
    await remove(0);
    await storedAsShown([ab], [de]);
    assert.deepEqual(failures, []);
});

test('path mappings: one with a blank side from another writer stays removed once removed', async () => {
    const ab = { from: 'A:\\', to: 'B:\\' };
    const half = { from: '\\\\nas\\half', to: '' };
    await resetSettings({ watcher: { pathMappings: [half, ab] } });
    await load();
    await nav('Path mappings').click();
    const rows = page.locator('.mapping');
    assert.equal(await rows.count(), 2);

    // The first edit moves the blank one aside: shown, and no longer stored.
    const to = rows.nth(1).locator('input').nth(1);
    await to.fill('C:\\');
    await to.press('Tab');
    await roundTrip();
    assert.equal(await rows.count(), 2);
    assert.deepEqual(stored().watcher.pathMappings, [{ from: 'A:\\', to: 'C:\\' }]);

    await rows.nth(0).locator('button', { hasText: 'Remove' }).click();
    await roundTrip();
    assert.deepEqual(await shownMappings(), [{ from: 'A:\\', to: 'C:\\' }]);
    await load();
    await nav('Path mappings').click();
    assert.equal(await rows.count(), 1);
    assert.deepEqual(stored().watcher.pathMappings, [{ from: 'A:\\', to: 'C:\\' }]);
    assert.deepEqual(failures, []);
});

const launcherSection = () => stored().launcher;
// The text of settings.json from the launcher section to the one after it.
const launcherText = () => {
    const text = settingsFile();
    return text.slice(text.indexOf('"launcher"'), text.indexOf('"watcher"'));
};

test('Bar: the bar chord through the chord rules, recents, and Reset of the size', async () => {
    await resetSettings({ launcher: { barSize: { width: 600, height: 300 }, presets: { x: 1 } } });
    await load();
    const bar = chordOf(page.locator('#bar-key-slot'));
    const message = page.locator('#bar-key-message');
    await nav('Bar').click();
    assert.equal(await caps(bar), 'Alt+Space');
    assert.equal(await page.locator('#recents-value').textContent(), '8');
    assert.equal(await page.locator('#size-reset').isEnabled(), true);
    fs.writeFileSync(path.join(shots, 'zilk-settings-bar.png'), await page.screenshot());

    await bar.click();
    await until(async () => await paused(), 'paused');
    await press('KeyK');
    await until(
        async () => (await message.textContent()) === 'Needs Ctrl, Alt or an F key.',
        'error'
    );
    assert.equal(await message.getAttribute('class'), 'message error');
    assert.equal(await caps(bar), 'Alt+Space');
    await bar.click();
    await until(async () => await paused(), 'paused');
    await press('F7');
    await until(async () => (await caps(bar)) === 'F7', 'F7');
    assert.equal(await message.textContent(), '');
    await page.locator('#recents').fill('12');
    await roundTrip();
    assert.equal(await page.locator('#recents-value').textContent(), '12');

    await page.locator('#size-reset').click();
    await until(async () => !(await page.locator('#size-reset').isEnabled()), 'Reset disabled');
    // The bar stores its size again: the window gaining the focus enables Reset.
    await channel.value('settings', 'settings_change', {
        section: 'launcher',
        changes: [{ op: 'set', key: 'barSize', value: { width: 640, height: 320 } }],
    });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until(async () => await page.locator('#size-reset').isEnabled(), 'Reset enabled');
    assert.equal(
        launcherText(),
        `"launcher": {
    "barKey": "F7",
    "barSize": {
      "height": 320,
      "width": 640
    },
    "favourites": [],
    "presets": {
      "x": 1
    },
    "recents": 12,
    "toast": {
      "duration": 2,
      "enabled": true,
      "failures": true,
      "opacity": 85,
      "position": "top",
      "size": 100
    }
  },
  `
    );
    assert.deepEqual(failures, []);
});

// Adds a hotkey entry through the search field; the recording starts at once.
async function addHotkey(text, pick) {
    const field = page.locator('#hotkey-search input');
    await field.fill(text);
    const result = page.locator('#hotkey-search .result', { hasText: pick }).first();
    await result.waitFor();
    await result.dispatchEvent('mousedown');
    await until(async () => await paused(), 'recording the new hotkey');
}

test("Hotkeys: picked with the bar's search, recorded, refused, removed", async () => {
    await resetSettings({ launcher: {} });
    await load();
    await nav('Hotkeys').click();
    const rows = page.locator('#hotkey-list .hotkey');

    // Typed values are offered, and at most six results.
    await page.locator('#hotkey-search input').fill('e');
    await until(async () => (await page.locator('#hotkey-search .result').count()) > 0, 'results');
    assert.ok((await page.locator('#hotkey-search .result').count()) <= 6);
    await page.locator('#hotkey-search input').press('Escape');
    assert.equal(await page.locator('#hotkey-search .result').count(), 0);

    // A new entry whose recording is cancelled goes away.
    await addHotkey('scale 110', 'Set Scale to 110%');
    assert.equal(await rows.count(), 1);
    await press('Escape');
    await until(async () => (await rows.count()) === 0, 'entry removed');

    // One whose chord is refused stays with "Set key" and the error.
    await addHotkey('scale 110', 'Set Scale to 110%');
    assert.equal(
        (await channel.send({ op: 'key-menu', window: 'settings', space: true })).value,
        true
    );
    await until(
        async () =>
            (await rows.nth(0).locator('.message').textContent()) === 'Already opens the bar.',
        'refusal'
    );
    assert.equal(await caps(rows.nth(0).locator('.chord')), 'Set key');
    await rows.nth(0).locator('.chord').click();
    await until(async () => await paused(), 'paused');
    await press('Control+Alt+KeyS');
    await until(async () => (await caps(rows.nth(0).locator('.chord'))) === 'Ctrl+Alt+S', 'stored');
    assert.equal(await rows.nth(0).locator('.name').textContent(), 'Set Scale to 110%');

    // A second item may not take the same chord where both can run.
    await addHotkey('ripple', 'Ripple Delete');
    await press('Control+Alt+KeyS');
    await until(
        async () =>
            (await rows.nth(1).locator('.message').textContent()) ===
            'Already used for “Set Scale to 110%”.',
        'taken'
    );
    await rows.nth(1).locator('.chord').click();
    await until(async () => await paused(), 'paused');
    await press('Control+Shift+KeyR');
    await until(
        async () => (await caps(rows.nth(1).locator('.chord'))) === 'Ctrl+Shift+R',
        'stored'
    );
    await roundTrip();
    assert.deepEqual(launcherSection().hotkeys, [
        {
            key: 'Ctrl+Alt+S',
            item: {
                id: 'param:scale',
                kind: 'param',
                name: 'Set Scale to 110%',
                matchName: 'scale',
                value: '110',
            },
        },
        {
            key: 'Ctrl+Shift+R',
            item: {
                id: 'command:rippleDelete',
                kind: 'command',
                name: 'Ripple Delete',
                matchName: 'rippleDelete',
            },
        },
    ]);
    fs.writeFileSync(path.join(shots, 'zilk-settings-hotkeys.png'), await page.screenshot());

    await rows.nth(0).locator('button[title="Remove"]').click();
    await roundTrip();
    assert.equal(await rows.count(), 1);
    assert.deepEqual(
        launcherSection().hotkeys.map((h) => h.key),
        ['Ctrl+Shift+R']
    );
    assert.deepEqual(failures, []);
});

const commands = (page) => page.locator('#command-list .command');

test('Custom commands: new, rename, steps of each kind, a hotkey, and a delete confirmed within 3 s', async () => {
    await resetSettings({ launcher: {} });
    await load();
    await nav('Custom commands').click();
    await page.locator('#new-command').click();
    const command = commands(page).nth(0);
    const name = command.locator('input.command-name');
    assert.equal(await name.inputValue(), 'New command');
    assert.equal(
        await page.evaluate(() => document.activeElement.classList.contains('command-name')),
        true
    );
    await roundTrip();
    const id = launcherSection().commands[0].id;
    assert.match(id, /^c[0-9a-z]+$/);
    assert.deepEqual(launcherSection().commands, [{ id, name: 'New command', steps: [] }]);

    await name.fill('   ');
    await name.press('Enter');
    await roundTrip();
    assert.equal(launcherSection().commands[0].name, 'Untitled command');
    await name.fill('Intro marker');
    await name.press('Enter');

    // Steps: a typed marker, its colour, a wait clamped to 60 s then 0.25 s, a key press.
    const stepField = page.locator('.step-search input');
    await stepField.fill('marker Intro');
    await page.locator('.step-search .result', { hasText: 'Add Marker “Intro”' }).first().waitFor();
    await stepField.press('Enter');
    const steps = command.locator('.step');
    await until(async () => (await steps.count()) === 1, 'the marker step');
    await steps.nth(0).locator('select[aria-label="Colour"]').selectOption({ label: 'Red' });
    await until(
        async () =>
            (await steps.nth(0).locator('.name').textContent()) === 'Add Marker “Intro” (Red)',
        'marker name'
    );
    await command.locator('button', { hasText: 'Add wait' }).click();
    const seconds = steps.nth(1).locator('input[aria-label="Seconds"]');
    // The new step is drawn with its default first; a fill before that draw would be lost.
    await until(
        async () => (await steps.count()) === 2 && (await seconds.inputValue()) !== '',
        'the wait step'
    );
    await seconds.fill('75');
    await seconds.press('Tab');
    await until(async () => (await seconds.inputValue()) === '60', 'the wait clamped to 60 s');
    await seconds.fill('0.25');
    await seconds.press('Tab');
    await command.locator('button', { hasText: 'Add key press' }).click();
    await until(async () => await paused(), 'paused');
    assert.equal(
        await command.locator('button[title="Record keys to send to the app"]').textContent(),
        'Press keys…'
    );
    await press('Delete');
    await until(async () => (await steps.count()) === 3, 'the key step');
    await steps.nth(2).locator('input[type="checkbox"]').check();
    await steps.nth(2).locator('button[title="Move up"]').click();
    await roundTrip();
    assert.deepEqual(launcherSection().commands, [
        {
            id,
            name: 'Intro marker',
            steps: [
                {
                    item: {
                        id: 'command:marker',
                        kind: 'command',
                        name: 'Add Marker “Intro” (Red)',
                        matchName: 'marker',
                        value: 'Intro',
                        options: { name: 'Intro', colour: 1 },
                    },
                },
                {
                    item: {
                        id: 'keys:Delete',
                        kind: 'keys',
                        name: 'Press Delete',
                        matchName: 'Delete',
                    },
                    continueOnFail: true,
                },
                { item: { id: 'wait:250', kind: 'wait', name: 'Wait 0.25 s', matchName: '250' } },
            ],
        },
    ]);
    assert.equal(await command.locator('.step-count').textContent(), '3 steps');
    fs.writeFileSync(path.join(shots, 'zilk-settings-commands.png'), await page.screenshot());

    // The command's hotkey, and a favourite of it in the bar.
    await command.locator('button[title="Hotkey for this command"]').click();
    await until(async () => await paused(), 'paused');
    await press('Control+Alt+KeyI');
    await roundTrip();
    assert.deepEqual(launcherSection().hotkeys, [
        {
            key: 'Ctrl+Alt+I',
            item: {
                id: `userCommand:${id}`,
                kind: 'userCommand',
                name: 'Intro marker',
                matchName: id,
            },
        },
    ]);
    await channel.value('bar', 'bar_set_favourites', {
        items: [
            { id: `userCommand:${id}`, kind: 'userCommand', name: 'Intro marker', matchName: id },
            { id: 'fx:blur', kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'blur' },
        ],
    });

    // "Delete?" for 3 s: after it only asks again; a second click within it deletes.
    const del = command.locator('button[title="Delete this command"]');
    await pauseClock();
    await del.click();
    assert.equal(await del.textContent(), 'Delete?');
    await page.clock.runFor(3000);
    assert.equal(await del.locator('svg').count(), 1);
    await del.click();
    await page.clock.runFor(2999);
    await del.click();
    await page.clock.resume();
    await until(async () => (await commands(page).count()) === 0, 'deleted');
    await roundTrip();
    assert.equal(
        launcherText(),
        `"launcher": {
    "commands": [],
    "favourites": [
      {
        "id": "fx:blur",
        "kind": "videoEffect",
        "matchName": "blur",
        "name": "Gaussian Blur"
      }
    ],
    "hotkeys": [],
    "toast": {
      "duration": 2,
      "enabled": true,
      "failures": true,
      "opacity": 85,
      "position": "top",
      "size": 100
    }
  },
  `
    );
    assert.deepEqual(failures, []);
});

// The name field counts characters as the agent does (an emoji is one, not two UTF-16 units):
// 200 emoji are taken and saved whole, and what would make a name longer is refused or cut.
test('Custom commands: a name takes 200 characters as the agent counts them, emoji too', async () => {
    const emoji = '\u{1F600}';
    await resetSettings({ launcher: { commands: [{ id: 'c1', name: 'Look', steps: [] }] } });
    await load();
    await nav('Custom commands').click();
    const name = commands(page).nth(0).locator('input.command-name');
    await name.fill(emoji.repeat(200));
    assert.equal(await name.inputValue(), emoji.repeat(200));
    await name.press('Enter');
    await roundTrip();
    assert.equal(launcherSection().commands[0].name, emoji.repeat(200));

    // One more typed at the end is refused, and typed at the start too.
    await name.focus();
    await page.keyboard.press('End');
    await page.keyboard.insertText(emoji);
    assert.equal(await name.inputValue(), emoji.repeat(200));
    await page.keyboard.press('Home');
    await page.keyboard.type('a');
    assert.equal(await name.inputValue(), emoji.repeat(200));
    // Put in at once, 201 keep their first 200.
    await name.fill('a' + emoji.repeat(200));
    assert.equal(await name.inputValue(), 'a' + emoji.repeat(199));
    await name.press('Enter');
    await roundTrip();
    assert.equal(launcherSection().commands[0].name, 'a' + emoji.repeat(199));
    assert.deepEqual(failures, []);
});

test('a new index from a plug-in while a wait is being typed keeps what is typed', async () => {
    await resetSettings({
        launcher: {
            commands: [
                {
                    id: 'ckeep',
                    name: 'Keep',
                    steps: [
                        {
                            item: {
                                id: 'wait:500',
                                kind: 'wait',
                                name: 'Wait 0.5 s',
                                matchName: '500',
                            },
                        },
                    ],
                },
            ],
        },
    });
    await load();
    await nav('Custom commands').click();
    const command = commands(page).nth(0);
    await command.locator('.step-count').click();
    // The step search's results are drawn anew when the catalogue is loaded again: they show
    // when the page has taken the new index.
    await page.locator('.step-search input').fill('zilk halo');
    const seconds = command.locator('input[aria-label="Seconds"]');
    await seconds.fill('7');
    const ae = await afterEffectsWithIndex([
        { kind: 'effect', name: 'Zilk Halo', matchName: 'ZILK Halo' },
    ]);
    try {
        await until(
            async () =>
                (await page.locator('.step-search .result', { hasText: 'Zilk Halo' }).count()) ===
                1,
            'the new item'
        );
        assert.equal(await seconds.inputValue(), '7');
        await seconds.press('Tab');
        await roundTrip();
        assert.deepEqual(launcherSection().commands[0].steps, [
            { item: { id: 'wait:7000', kind: 'wait', name: 'Wait 7 s', matchName: '7000' } },
        ]);
    } finally {
        await ae.close();
    }
    assert.deepEqual(failures, []);
});

test('a save writes the lists the page shows and keeps a custom command that another writer stored meanwhile', async () => {
    const blur = { id: 'fx:blur', kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'blur' };
    // Entries the page cannot show: a hotkey without a key or an item, a command without an
    // id or steps.
    await resetSettings({
        launcher: {
            hotkeys: [
                { key: '', item: blur },
                { key: 'Ctrl+Alt+J' },
                { key: 'Ctrl+Alt+K', item: blur },
            ],
            commands: [
                { name: 'No id', steps: [] },
                { id: 'cpage', name: 'Mine', steps: [] },
                { id: 'cbare', name: 'No steps' },
            ],
        },
    });
    await load();
    await nav('Hotkeys').click();
    assert.deepEqual(await page.locator('#hotkey-list .hotkey .name').allTextContents(), [
        'Gaussian Blur',
    ]);
    await nav('Custom commands').click();
    assert.equal(await commands(page).count(), 1);
    // Saved through MCP meanwhile, and made a favourite in the bar.
    await channel.value('settings', 'settings_change', {
        section: 'launcher',
        changes: [
            {
                op: 'put',
                key: 'commands',
                match: { id: 'cmcp' },
                value: { id: 'cmcp', name: 'From MCP', steps: [] },
            },
            {
                op: 'set',
                key: 'favourites',
                value: [
                    {
                        id: 'userCommand:cmcp',
                        kind: 'userCommand',
                        name: 'From MCP',
                        matchName: 'cmcp',
                    },
                ],
            },
        ],
    });
    const name = commands(page).nth(0).locator('input.command-name');
    await name.fill('Mine, renamed');
    await name.press('Enter');
    await roundTrip();
    const section = launcherSection();
    assert.deepEqual(section.commands, [
        { id: 'cpage', name: 'Mine, renamed', steps: [] },
        { id: 'cmcp', name: 'From MCP', steps: [] },
    ]);
    assert.deepEqual(section.hotkeys, [{ key: 'Ctrl+Alt+K', item: blur }]);
    assert.deepEqual(
        section.favourites.map((f) => f.matchName),
        ['cmcp']
    );
    assert.deepEqual(failures, []);
});

test('Notifications: stored values normalised and written whole; changes preview the toast', async () => {
    await resetSettings({
        launcher: { toast: { opacity: 10, size: 0, position: 'nowhere', enabled: true } },
    });
    await load();
    await nav('Notifications').click();
    assert.equal(await page.locator('#toast-opacity-value').textContent(), '40%');
    assert.equal(await page.locator('#toast-size-value').textContent(), '100%');
    assert.equal(await page.locator('#toast-duration-value').textContent(), '2 s');
    assert.equal(await page.locator('#toast-position').inputValue(), 'top');
    fs.writeFileSync(path.join(shots, 'zilk-settings-notifications.png'), await page.screenshot());

    const seen = channel.events.length;
    await page.locator('#toast-position').selectOption('bottomRight');
    await roundTrip();
    assert.deepEqual(launcherSection().toast, {
        enabled: true,
        position: 'bottomRight',
        opacity: 40,
        size: 100,
        duration: 2,
        failures: true,
    });
    // The preview went to the toast window's page.
    await until(
        async () => channel.events.slice(seen).some((e) => e.window === 'toast'),
        'the preview toast'
    );

    await page.locator('#toast-duration').fill('3.5');
    await page.locator('#toast-enabled').uncheck();
    assert.equal(await page.locator('.toast-rows').isVisible(), false);
    await roundTrip();
    assert.deepEqual(launcherSection().toast, {
        enabled: false,
        position: 'bottomRight',
        opacity: 40,
        size: 100,
        duration: 3.5,
        failures: true,
    });
    assert.deepEqual(failures, []);
});

test('a Launcher chord bound by the Watcher is refused for an item and for the bar', async () => {
    await resetSettings({ launcher: {}, watcher: { pathMappings: [] } });
    const bound = await channel.value('settings', 'hotkeys_bound');
    const watcher = bound.find((b) => b.owner === 'watcher');
    assert.ok(watcher, `no chord bound by the Watcher: ${JSON.stringify(bound)}`);
    await load();
    await nav('Hotkeys').click();
    await addHotkey('ripple', 'Ripple Delete');
    const keys = watcher.key
        .replace('Ctrl', 'Control')
        .split('+')
        .map((k) => (k.length === 1 ? `Key${k}` : k))
        .join('+');
    await press(keys);
    const rows = page.locator('#hotkey-list .hotkey');
    await until(
        async () =>
            (await rows.nth(0).locator('.message').textContent()) ===
            `Used by Watcher for “${watcher.label}”. Choose another key.`,
        'the refusal'
    );
    await nav('Bar').click();
    await chordOf(page.locator('#bar-key-slot')).click();
    await until(async () => await paused(), 'paused');
    await press(keys);
    await until(
        async () =>
            (await page.locator('#bar-key-message').textContent()) ===
            `Used by Watcher for “${watcher.label}”. Choose another key.`,
        "the bar's refusal"
    );
    assert.deepEqual(failures, []);
});

test("a new index from a plug-in reaches the hotkey picker, with each item's app once After Effects has items", async () => {
    await resetSettings({ launcher: {} });
    await load();
    await nav('Hotkeys').click();
    const field = page.locator('#hotkey-search input');
    await field.fill('zilk glow');
    assert.equal(await page.locator('#hotkey-search .result', { hasText: 'Zilk Glow' }).count(), 0);
    const ae = await afterEffectsWithIndex([
        { kind: 'effect', name: 'Zilk Glow', matchName: 'ZILK Glow' },
    ]);
    try {
        // "index:updated" loads the catalogue again and the open search shows its results anew.
        const result = page.locator('#hotkey-search .result', { hasText: 'Zilk Glow' }).first();
        await until(async () => (await result.count()) === 1, 'the new item');
        assert.equal(await result.locator('.kind').textContent(), 'Effect · After Effects');
    } finally {
        await ae.close();
    }
    assert.deepEqual(failures, []);
});
