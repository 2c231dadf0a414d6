// The setup page in headless Chromium, served by zilk_setup's own page host on the stand-in
// shell, with a registry seeded for each mode and the build's test installer behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from '../support/test.mjs';
import { makeHome, nativeBin } from '../support/agents.mjs';
import { run } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';
import { launchBrowser } from '../support/stand_in.mjs';
import { productVersion } from '../support/version.mjs';
import { until } from '../support/wait.mjs';

const runtime = 'Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const product =
    'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A7E2D915-6B3F-4C08-9D71-E5F0B2C8A634}_is1';
const machineApps = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
const shots = path.join(os.tmpdir(), 'zilk-setup-shots');

let browser;
const started = [];
const resizes = [];

before(async () => {
    fs.mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    for (const { program, home } of started) {
        await program.stop();
        home.remove();
    }
});

// Starts zilk_setup with these registry values and arguments, and opens its page in a browser
// tab whose clock the test may drive (`clock`: installed before the page loads).
async function openSetup({ registry = {}, args = [], env = {}, clock = false } = {}) {
    const home = await makeHome();
    fs.mkdirSync(home.dataFolder, { recursive: true });
    fs.writeFileSync(
        path.join(home.dataFolder, 'registry.json'),
        JSON.stringify({ [runtime]: { pv: '121.0.2277.83' }, ...registry })
    );
    const record = path.join(home.dir, 'record.json');
    const program = run(path.join(nativeBin, 'zilk_setup'), args, {
        ...home.env,
        ZILK_TEST_CONTROL: '0',
        ZILK_PAGE_HOST: '0',
        ZILK_TEST_INSTALLER_RECORD: record,
        ...env,
    });
    started.push({ program, home });
    const port = async (what) =>
        Number(/port (\d+)/.exec(await program.waitLog(new RegExp(`${what}: port \\d+`)))[1]);
    const ports = { control: await port('test-control'), host: await port('page-host') };
    const channel = await openChannel(ports.control);
    const page = await browser.newPage({ viewport: { width: 560, height: 720 } });
    const failures = [];
    const sent = [];
    page.on('pageerror', (error) => failures.push(String(error)));
    page.on('response', (r) => r.status() >= 400 && failures.push(`${r.status()} ${r.url()}`));
    page.on('websocket', (socket) =>
        socket.on('framesent', ({ payload }) => {
            const message = JSON.parse(payload);
            sent.push(message.command);
            if (message.command === 'setup_resize') resizes.push(message.args.height);
        })
    );
    if (clock) {
        // The page's time stands still until the test moves it.
        await page.clock.install({ time: new Date('2026-12-13T00:00:00Z') });
        await page.clock.pauseAt(new Date('2026-12-13T00:00:01Z'));
    }
    await page.goto(`http://127.0.0.1:${ports.host}/setup/index.html`);
    await until(
        () => page.evaluate(() => document.getElementById('welcome').hidden === false),
        'welcome'
    );
    const window = async () => (await channel.send({ op: 'window', window: 'setup' })).value;
    // A picture at the window's size once every movement has ended.
    const shot = async (name) => {
        await until(
            () =>
                page.evaluate(() =>
                    document.getAnimations().every((a) => a.playState !== 'running')
                ),
            'still page'
        );
        const { width, height } = await window();
        await page.setViewportSize({ width, height });
        fs.writeFileSync(path.join(shots, `${name}.png`), await page.screenshot());
        await page.setViewportSize({ width: 560, height: 720 });
    };
    return { program, home, channel, page, failures, sent, record, window, shot };
}

const text = (page, selector) => page.locator(selector).innerText();
const visible = (page, selector) => page.locator(selector).isVisible();

test('a first install: the hosts found, the custom folder, the progress and the done screen', async () => {
    const s = await openSetup({
        registry: {
            [`${machineApps}\\PPRO_25`]: {
                DisplayName: 'Adobe Premiere Pro 2025',
                DisplayVersion: '25.1',
            },
            [`${machineApps}\\PPROBETA_26`]: {
                DisplayName: 'Adobe Premiere Pro (Beta)',
                DisplayVersion: '26.0',
            },
            [`${machineApps}\\AEFT_22`]: {
                DisplayName: 'Adobe After Effects 2022',
                DisplayVersion: '22.6',
            },
        },
    });
    const { page } = s;
    assert.equal(await page.title(), 'ZILK Launcher Setup');
    assert.equal(await text(page, '#window-title'), 'ZILK Launcher Setup');
    assert.equal(await text(page, '#name'), 'ZILK Launcher');
    assert.equal(await text(page, '#tagline'), 'A command bar for Premiere Pro and After Effects.');
    assert.equal(await text(page, '#card-title'), 'Found on this PC');
    assert.deepEqual(await page.locator('#apps .found').allInnerTexts(), [
        'Beta (26.0), 2025 (25.1)',
        '2022 (22.6, needs 2023 or later)',
    ]);
    assert.equal(
        await text(page, '#footer-note'),
        `Version ${productVersion}. For this Windows user; no admin needed.`
    );
    assert.equal(await text(page, '#primary'), 'Install');
    assert.equal(await visible(page, '#secondary'), false);
    // The page showed its window once it had drawn itself.
    await until(async () => (await s.window()).visible, 'shown window');
    await s.shot('welcome');

    // Unticking every host disables Install.
    await page.locator('#apps input').nth(0).uncheck();
    await page.locator('#apps input').nth(1).uncheck();
    assert.equal(await page.locator('#primary').isDisabled(), true);
    await page.locator('#apps input').nth(1).check();
    assert.equal(await page.locator('#primary').isDisabled(), false);

    await page.click('#advanced');
    assert.equal(await text(page, '#advanced'), 'Hide advanced');
    await until(
        async () =>
            (await text(page, '#apps-note')).startsWith('The plugins go in your Adobe folder'),
        'note'
    );
    // A host's own folder is not a place for copies; without a version it counts as too old.
    const aeFolder = path.join(s.home.dir, 'After Effects');
    fs.mkdirSync(path.join(aeFolder, 'Support Files'), { recursive: true });
    fs.writeFileSync(path.join(aeFolder, 'Support Files', 'AfterFX.exe'), '');
    await page.fill('#custom-folder', aeFolder);
    await page.press('#custom-folder', 'Enter');
    await until(
        async () => (await text(page, '#folder-result')).startsWith("That's After Effects"),
        'host folder line'
    );
    assert.equal(
        await text(page, '#folder-result'),
        "That's After Effects , which is too old: ZILK Launcher needs 2023 or later."
    );
    assert.match(await page.locator('#folder-result').getAttribute('class'), /\berror\b/);

    const folder = path.join(s.home.dir, 'Plugins');
    await page.fill('#custom-folder', folder);
    await page.press('#custom-folder', 'Enter');
    await until(
        async () =>
            (await text(page, '#folder-result')) ===
            'The plugins will also be installed here (a new folder).',
        'folder line'
    );
    assert.equal(await page.locator('#welcome').isHidden(), false); // Enter in the field installs nothing
    // The window follows the taller card at the page's full width.
    await until(async () => (await s.window()).height === resizes.at(-1), 'fitted window');
    assert.ok(resizes.at(-1) > 448, String(resizes.at(-1)));
    assert.equal((await s.window()).width, 560);
    await s.shot('advanced');

    // After Effects runs while the installer ends.
    const host = path.join(s.home.dir, 'AfterFX.exe');
    fs.copyFileSync('/bin/sleep', host);
    fs.chmodSync(host, 0o755);
    const running = run(host, ['60'], process.env);
    after(() => running.stop());
    // Every text the step label shows, in order.
    await page.evaluate(() => {
        window.labelsShown = [];
        const label = document.getElementById('step-label');
        new MutationObserver(() => window.labelsShown.push(label.textContent)).observe(label, {
            childList: true,
            characterData: true,
            subtree: true,
        });
    });
    await page.click('#primary');
    await page.waitForFunction(() => document.getElementById('installing').hidden === false);
    assert.equal(await text(page, '#primary'), 'Installing…');
    assert.equal(await page.locator('#primary').isDisabled(), true);
    assert.equal(await page.locator('#close').isDisabled(), true);
    // Escape does nothing while the install runs.
    await page.keyboard.press('Escape');
    await s.shot('installing');
    await page.waitForFunction(() => document.getElementById('done').hidden === false, null, {
        timeout: 30000,
    });
    assert.deepEqual(
        (await page.evaluate(() => window.labelsShown)).filter((l) => l !== 'Preparing'),
        [
            'Closing ZILK Agent',
            'Copying files',
            'Installing ZILK Agent',
            'Adding the Premiere Pro plugin',
            'Finishing',
            'Done',
        ]
    );
    assert.equal(s.sent.includes('setup_close'), false);
    assert.equal(await text(page, '#done-title'), 'ZILK Launcher is installed');
    assert.equal(
        await text(page, '#done-text'),
        `Open Premiere Pro or After Effects and press Alt+Space. Copies of the plugins are also in ${folder}.`
    );
    assert.deepEqual(await page.locator('#done-notices li').allTextContents(), [
        'Premiere Pro or After Effects is open: restart it to load ZILK Launcher.',
        '',
        'Premiere Pro 25.6 was not found: the UXP plugin is kept for later.',
    ]);
    assert.equal(await text(page, '#footer-note'), `Version ${productVersion}`);
    assert.equal(await text(page, '#primary'), 'Done');
    assert.equal(await page.locator('#bar').evaluate((bar) => bar.style.width), '100%');
    assert.equal(await text(page, '#percent'), '100%');
    assert.deepEqual(JSON.parse(fs.readFileSync(s.record, 'utf8')).args.slice(5), [
        '/COMPONENTS=aftereffects',
        `/CUSTOMDIR=${folder}`,
    ]);
    await s.shot('done');

    await page.click('#primary');
    assert.equal((await s.program.exited).code, 0);
    assert.deepEqual(s.failures, []);
});

test('an update starts by itself 400 ms after the page is up, and a failure offers the log', async () => {
    const kept = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-setup-kept-'));
    after(() => fs.rmSync(kept, { recursive: true, force: true }));
    const s = await openSetup({
        registry: {
            [product]: {
                DisplayVersion: '1.4.5',
                'Inno Setup: Selected Components': 'premiere',
                'Inno Setup CodeFile: CustomDir': kept,
            },
        },
        args: ['--update'],
        env: { ZILK_TEST_INSTALLER_EXIT: '1' },
        clock: true,
    });
    const { page } = s;
    assert.equal(await text(page, '#footer-note'), `Updates version 1.4.5 to ${productVersion}.`);
    assert.equal(await text(page, '#primary'), 'Update');
    assert.deepEqual(
        await page.locator('#apps input').evaluateAll((boxes) => boxes.map((b) => b.checked)),
        [true, false]
    );
    // The earlier install's folder is kept: the advanced part is open with it.
    assert.equal(await page.inputValue('#custom-folder'), kept);
    assert.equal(await text(page, '#advanced'), 'Hide advanced');
    await page.clock.runFor(399);
    // A round trip through the core: had the install been asked for, it would be seen by now.
    await page.evaluate(() => window.zilkShell.invoke('setup_info'));
    assert.equal(s.sent.includes('setup_install'), false);
    await page.clock.runFor(1);
    await until(async () => s.sent.includes('setup_install'), 'install request');
    await page.clock.resume();
    await until(async () => (await text(page, '#primary')) === 'Updating…', 'the installing state');
    await page.waitForFunction(() => document.getElementById('failed').hidden === false, null, {
        timeout: 30000,
    });
    assert.equal(await text(page, '#failed h2'), 'The installation didn’t finish');
    assert.equal(await text(page, '#failed-text'), 'The installation stopped with error 1.');
    assert.equal(await text(page, '#primary'), 'Try again');
    assert.equal(await text(page, '#secondary'), 'Show log');
    assert.equal(await page.locator('#close').isDisabled(), false);
    assert.deepEqual(JSON.parse(fs.readFileSync(s.record, 'utf8')).args.slice(5), [
        '/COMPONENTS=premiere',
        `/CUSTOMDIR=${kept}`,
    ]);
    await s.shot('failed');
    assert.deepEqual(s.failures, []);
});

test('the same version with --update waits; a newer one installed only offers Close', async () => {
    const same = await openSetup({
        registry: { [product]: { DisplayVersion: `${productVersion}.0` } },
        args: ['--update'],
        clock: true,
    });
    assert.equal(
        await text(same.page, '#footer-note'),
        `Version ${productVersion}.0 is already installed.`
    );
    assert.equal(await text(same.page, '#primary'), 'Reinstall');
    await same.page.clock.runFor(2000);
    await same.page.evaluate(() => window.zilkShell.invoke('setup_info'));
    assert.equal(same.sent.includes('setup_install'), false);

    const newer = await openSetup({ registry: { [product]: { DisplayVersion: '1.10' } } });
    assert.equal(
        await text(newer.page, '#footer-note'),
        'Version 1.10 is installed, which is newer.'
    );
    assert.equal(await text(newer.page, '#primary'), 'Close');
    await newer.shot('newer');
    await newer.page.keyboard.press('Escape');
    assert.equal((await newer.program.exited).code, 0);
    assert.deepEqual([...same.failures, ...newer.failures], []);
});

test('pressing the title strip moves the window; pressing its close button does not', async () => {
    const s = await openSetup();
    const { page } = s;
    await until(async () => (await s.window()).visible, 'shown window');
    const press = async (selector, release) => {
        const box = await page.locator(selector).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        if (release) await page.mouse.move(release.x, release.y);
        await page.mouse.up();
    };
    await press('#window-title');
    await until(async () => (await s.window()).drags === 1, 'a move from the title');
    // Let go away from the button, so that it is not clicked.
    await press('#close', { x: 280, y: 300 });
    await press('#titlebar');
    await until(async () => (await s.window()).drags >= 2, 'a move from the strip');
    assert.equal((await s.window()).drags, 2, 'the close button started no move');
    assert.deepEqual(s.failures, []);
});

test('every height the page asks for is at least 380', () => {
    assert.ok(resizes.length > 0);
    for (const height of resizes)
        assert.ok(Number.isInteger(height) && height >= 380, String(height));
});

// The same page against a stand-in of the core in the page itself, for descriptions other than
// the one the program carries.
async function openWithFakeCore(info, answers) {
    const page = await browser.newPage({ viewport: { width: 560, height: 720 } });
    const failures = [];
    page.on('pageerror', (error) => failures.push(String(error)));
    const web = path.join(path.dirname(new URL(import.meta.url).pathname), '../../setup/web');
    await page.route('http://setup.test/**', (route) => {
        const file = path.join(web, new URL(route.request().url()).pathname);
        const types = {
            '.html': 'text/html',
            '.js': 'text/javascript',
            '.css': 'text/css',
            '.woff2': 'font/woff2',
        };
        route.fulfill({
            body: fs.readFileSync(file),
            contentType: types[path.extname(file)] ?? 'text/plain',
        });
    });
    await page.exposeFunction('fakeCore', (command, args) => answers(command, args));
    await page.addInitScript((description) => {
        const listeners = new Map();
        window.emitStep = (id) =>
            (listeners.get('setup:step') ?? []).forEach((h) => h({ payload: id }));
        window.zilkShell = {
            async invoke(command, args = {}) {
                if (command === 'setup_info') return description;
                const answer = await window.fakeCore(command, args);
                if (answer && answer.error) throw answer.error;
                return answer ?? null;
            },
            async listen(event, handler) {
                listeners.set(event, [...(listeners.get(event) ?? []), handler]);
            },
        };
    }, info);
    await page.goto('http://setup.test/index.html');
    await until(
        () => page.evaluate(() => document.getElementById('welcome').hidden === false),
        'welcome'
    );
    return { page, failures };
}

test('a description without apps; unknown steps; a failure, then Try again', async () => {
    const description = {
        name: 'ZILK Other',
        version: '2.0',
        installs: ['One thing', 'Another thing'],
        steps: [
            { id: 'a', label: 'First', weight: 0 },
            { id: 'b', label: 'Second' },
        ],
        done: 'All set.',
        installed: null,
        found: {},
        selected: null,
        customDir: null,
        start: false,
    };
    const calls = [];
    let release;
    let runs = 0;
    const { page, failures } = await openWithFakeCore(description, (command, args) => {
        calls.push({ command, args });
        if (command !== 'setup_install') return null;
        runs += 1;
        if (runs === 1) return { error: 'The installation stopped with error 1.' };
        return new Promise(
            (resolve) => (release = () => resolve({ warnings: ['second run'], hostsOpen: false }))
        );
    });
    assert.equal(await text(page, '#card-title'), 'Installs');
    assert.deepEqual(await page.locator('#installs li').allInnerTexts(), [
        'One thing',
        'Another thing',
    ]);
    assert.equal(await visible(page, '#advanced'), false);
    assert.equal(await visible(page, '#apps'), false);
    assert.equal(
        await text(page, '#footer-note'),
        'Version 2.0. For this Windows user; no admin needed.'
    );

    await page.click('#primary');
    await page.waitForFunction(() => document.getElementById('failed').hidden === false);
    assert.deepEqual(calls.find((c) => c.command === 'setup_install').args, {
        components: null,
        customDir: null,
    });

    await page.click('#primary'); // Try again
    await until(() => release, 'second install');
    await page.evaluate(() => window.emitStep('b'));
    await until(async () => (await text(page, '#step-label')) === 'Second', 'second step');
    // Steps of equal weight (0 counts as 1): "b" starts half way.
    await until(
        async () => parseInt(await text(page, '#percent'), 10) >= 50,
        'bar at the second step'
    );
    // A step the description does not know changes nothing (the handler runs at once).
    const label = await page.evaluate(() => {
        window.emitStep('unknown');
        const element = document.getElementById('step-label');
        return { text: element.textContent, fading: element.classList.contains('fading') };
    });
    assert.deepEqual(label, { text: 'Second', fading: false });
    release();
    await page.waitForFunction(() => document.getElementById('done').hidden === false);
    assert.equal(await text(page, '#done-title'), 'ZILK Other is installed');
    assert.equal(await text(page, '#done-text'), 'All set.');
    assert.deepEqual(await page.locator('#done-notices li').allInnerTexts(), ['second run']);
    assert.deepEqual(failures, []);
});
