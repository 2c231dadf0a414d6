// The bar's update button and update row in headless Chromium, against the updater's own
// states: the tests' build of the agent (zilk_update_agent) with the Launcher over a stand-in
// Premiere Pro window checks a local HTTPS release site with a test certificate authority and
// signing key, and records the installer it would start.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from '../support/test.mjs';
import { nativeBin } from '../support/bridge.mjs';
import { missing } from '../support/prerequisites.mjs';
import { signedRelease, startReleaseSite } from '../support/release_site.mjs';
import { launchBrowser, startStandIn, watchFailures } from '../support/stand_in.mjs';
import { until } from '../support/wait.mjs';

const bin = path.join(nativeBin, 'zilk_update_agent');
const skip = missing(!fs.existsSync(bin) && `${bin} is not built`);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-bar-update-'));
const key = crypto.generateKeyPairSync('ed25519');
const installs = path.join(work, 'installs.jsonl');
let server, standIn, agent, channel, browser, page;
const failures = [];

before(async () => {
    if (skip) return;
    // The Launcher's release 1.5.0, its installer carrying the test signature.
    const bytes = Buffer.alloc(200000, 0x41);
    bytes.write('MZ', 0);
    bytes.write('ZILK-TEST-SIGNED', 1000);
    let list;
    server = await startReleaseSite(
        work,
        (url) =>
            ({
                '/launcher/latest.json': (req, res) => res.end(JSON.stringify(list)),
                '/files/ZILK-Launcher-1.5.0.exe': (req, res) => {
                    res.writeHead(200, { 'content-length': bytes.length });
                    res.end(bytes);
                },
            })[url]
    );
    list = signedRelease({
        product: 'zilk.launcher',
        version: '1.5.0',
        url: `https://${server.address}/files/ZILK-Launcher-1.5.0.exe`,
        bytes,
        privateKey: key.privateKey,
    });

    const keyText = key.publicKey.export({ format: 'jwk' }).x;
    standIn = await startStandIn({
        program: bin,
        files: {
            // The installed version is what the updater compares a release with.
            'products.json': '[{"id": "zilk.launcher", "ver": "1.4.6"}]',
            // Without automatic updates the bar offers a release as soon as it is known.
            'settings.json': '{"general": {"autoUpdate": false}}',
        },
        env: {
            CURL_CA_BUNDLE: server.ca,
            ZILK_TEST_UPDATE_HOST: server.address,
            ZILK_TEST_UPDATE_KEY1: keyText,
            ZILK_TEST_UPDATE_KEY2: keyText,
            ZILK_TEST_INSTALLS: installs,
        },
        pageHost: true,
    });
    ({ agent, channel } = standIn);
    await channel.send({ op: 'subscribe' });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 772, height: 372 } });
    watchFailures(page, failures, { responses: false });
    await page.goto(standIn.pageUrl('bar/launcher/index.html'));
    await page.waitForFunction(() => document.activeElement === document.getElementById('q'));
});

after(async () => {
    await browser?.close();
    await standIn?.stop();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
});

const launcherState = (event) =>
    event.event === 'update:state' &&
    event.payload.products.find((p) => p.product === 'zilk.launcher')?.update?.state;

test(
    "the bar offers the Launcher's release as its button and as a row, and the row installs it",
    { skip },
    async () => {
        const button = page.locator('#update');
        assert.equal(await button.isVisible(), false);
        assert.equal((await channel.invoke('bar', 'update_check', {})).ok, true);
        await until(
            () => channel.events.some((e) => launcherState(e) === 'available'),
            'the release known'
        );
        await until(
            async () =>
                (await button.isVisible()) &&
                (await button.locator('.label').textContent()) === 'Update to 1.5.0',
            'the update button'
        );

        await page.keyboard.type('update');
        const row = page.locator('#results .row', { hasText: 'Update ZILK Launcher to 1.5.0' });
        await until(async () => (await row.count()) === 1, 'the update row');
        fs.writeFileSync(
            path.join(process.env.ZILK_SCREENSHOTS ?? os.tmpdir(), 'zilk-bar-update.png'),
            await page.screenshot()
        );
        await row.click();

        // The download, then the installer started with the Launcher's switches: the agent ends.
        const ended = await agent.exited;
        assert.equal(ended.code, 0);
        const states = channel.events.map(launcherState).filter(Boolean);
        for (const state of ['checking', 'available', 'downloading', 'ready', 'installing']) {
            assert.ok(states.includes(state), `${state} not among ${states}`);
        }
        await agent.waitLog('update: installing zilk.launcher 1.5.0 now, quitting');
        const [install] = fs
            .readFileSync(installs, 'utf8')
            .trim()
            .split('\n')
            .map((l) => JSON.parse(l));
        assert.match(install.program, /ZILK-Launcher-1\.5\.0\.exe$/);
        assert.deepEqual(failures, []);
    }
);
