// The settings page's Updates page in headless Chromium, driven by the updater's own
// `update:state` events: the tests' build of the agent (zilk_update_agent) checks a local HTTPS
// site with a test certificate authority and signing key, as the updater's suite does.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from '../support/test.mjs';
import { nativeBin } from '../support/bridge.mjs';
import { signedRelease, startReleaseSite } from '../support/release_site.mjs';
import { missing } from '../support/prerequisites.mjs';
import { launchBrowser, startStandIn, watchFailures } from '../support/stand_in.mjs';
import { productVersion } from '../support/version.mjs';
import { until } from '../support/wait.mjs';

const bin = path.join(nativeBin, 'zilk_update_agent');
const skip = missing(!fs.existsSync(bin) && `${bin} is not built`);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-settings-updates-'));
const key = crypto.generateKeyPairSync('ed25519');
let routes = new Map();
let server, site, standIn, channel, browser, page;
const failures = [];

// Serves zilk.agent's release `version`; its installer (unsigned, so that installing it fails)
// stops half-way until `finish` is called.
function serveRelease(version) {
    const bytes = Buffer.alloc(200000, 0x41);
    bytes.write('MZ', 0);
    const url = `https://${site}/files/ZILK-Agent-${version}.exe`;
    const list = signedRelease({
        product: 'zilk.agent',
        version,
        url,
        bytes,
        privateKey: key.privateKey,
    });
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    routes = new Map([
        ['/agent/latest.json', (req, res) => res.end(JSON.stringify(list))],
        [
            `/files/ZILK-Agent-${version}.exe`,
            async (req, res) => {
                res.writeHead(200, { 'content-length': bytes.length });
                res.write(bytes.subarray(0, bytes.length / 2));
                await finished;
                res.end(bytes.subarray(bytes.length / 2));
            },
        ],
    ]);
    return { finish };
}

before(async () => {
    if (skip) return;
    server = await startReleaseSite(work, (url) => routes.get(url));
    site = server.address;

    const keyText = key.publicKey.export({ format: 'jwk' }).x;
    standIn = await startStandIn({
        program: bin,
        hosts: null,
        env: {
            CURL_CA_BUNDLE: server.ca,
            ZILK_TEST_UPDATE_HOST: site,
            ZILK_TEST_UPDATE_KEY1: keyText,
            ZILK_TEST_UPDATE_KEY2: keyText,
            ZILK_TEST_INSTALLS: path.join(work, 'installs.jsonl'),
        },
        pageHost: true,
    });
    ({ channel } = standIn);
    await channel.send({ op: 'click', tray: 'zilk', item: 'settings' });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 820, height: 640 } });
    watchFailures(page, failures, { responses: false });
    await page.goto(standIn.pageUrl('settings/settings/index.html'));
    await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
    await browser?.close();
    await standIn?.stop();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
});

test(
    'every state of an update shows its text and button as the updater reports it',
    { skip },
    async () => {
        await page.locator('#nav .entry', { hasText: 'Updates' }).click();
        const row = page.locator('.update-row[data-product="zilk.agent"]');
        const state = row.locator('.state');
        const button = row.locator('button');
        assert.equal(await row.locator('.name').textContent(), `ZILK Agent ${productVersion}`);
        assert.equal(await state.textContent(), 'Not checked yet');
        assert.equal(await button.isVisible(), false);
        // Every text the row shows, the short-lived ones included.
        await page.evaluate(() => {
            window.shown = [];
            const node = document.querySelector('.update-row[data-product="zilk.agent"] .state');
            new MutationObserver(() => window.shown.push(node.textContent)).observe(node, {
                childList: true,
                characterData: true,
                subtree: true,
            });
        });
        const shown = () => page.evaluate(() => window.shown);
        const showing = (text, label) =>
            until(
                async () =>
                    (await state.textContent()) === text &&
                    ((await button.isVisible()) ? await button.textContent() : null) === label,
                `“${text}” with ${label ?? 'no button'}`
            );

        await page.locator('#auto-update').uncheck();
        serveRelease(productVersion);
        await page.locator('#check-now').click();
        await showing('Up to date', null);
        assert.match(
            await page.locator('#checked-line').textContent(),
            /^Last checked today at \d{1,2}:\d\d/
        );

        const release = serveRelease('1.5.0');
        await page.locator('#check-now').click();
        await showing('1.5.0 is available', 'Update');

        await page.locator('#auto-update').check();
        await until(
            async () => /^Downloading 1\.5\.0… (\d|[1-9]\d)%$/.test(await state.textContent()),
            'a download under way'
        );
        assert.equal(await button.isVisible(), false);
        release.finish();
        await showing('1.5.0 installs when Premiere and After Effects close', 'Update now');
        await page.locator('#auto-update').uncheck();
        await showing('1.5.0 is ready', 'Update now');

        await button.click();
        await showing("The update isn't signed by ZILK, so it wasn't installed.", 'Try again');
        const texts = await shown();
        for (const text of [
            'Checking…',
            'Up to date',
            '1.5.0 is available',
            'Downloading 1.5.0… 0%',
            'Downloading 1.5.0… 100%',
            '1.5.0 installs when Premiere and After Effects close',
            '1.5.0 is ready',
            'Installing 1.5.0…',
        ]) {
            assert.ok(texts.includes(text), `${text} not among ${JSON.stringify(texts)}`);
        }
        fs.writeFileSync(
            path.join(
                process.env.ZILK_SCREENSHOTS ?? os.tmpdir(),
                'zilk-settings-update-failed.png'
            ),
            await page.screenshot()
        );
        assert.deepEqual(failures, []);
    }
);
