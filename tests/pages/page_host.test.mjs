// A page served by the stand-in shell's page host runs in headless Chromium with the page
// interface, against the agent's own command dispatcher and permissions.
import { awaiting, test, testLimitMs } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { join } from 'node:path';

import { makeHome, nativeBin as bin, root } from '../support/agents.mjs';
import { run } from '../support/bridge.mjs';
import { launchBrowser, watchFailures } from '../support/stand_in.mjs';
import { productVersion } from '../support/version.mjs';

async function startFixture(home) {
    const fixture = run(join(bin, 'page_host_fixture'), [], {
        ...home.env,
        ZILK_TEST_CONTROL: '0',
        ZILK_PAGE_HOST: '0',
        ZILK_FIXTURE_PAGES: join(root, 'tests/pages'),
    });
    const port = async (what) => {
        const line = await awaiting(
            fixture.waitLog(new RegExp(`${what}: port \\d+`), { timeout: testLimitMs }),
            () => `the fixture's ${what} port; it said: ${fixture.stderr()}`
        );
        return Number(/port (\d+)/.exec(line)[1]);
    };
    try {
        return {
            fixture,
            ports: { channel: await port('test-control'), host: await port('page-host') },
        };
    } catch (error) {
        await fixture.stop();
        throw error;
    }
}

// One request on the test-control channel.
function control(port, message) {
    return new Promise((resolve, reject) => {
        const socket = connect(port, '127.0.0.1', () =>
            socket.write(JSON.stringify({ id: 1, ...message }) + '\n')
        );
        let buffer = '';
        socket.setEncoding('utf8');
        socket.on('data', (chunk) => {
            buffer += chunk;
            if (buffer.includes('\n')) {
                socket.destroy();
                resolve(JSON.parse(buffer.slice(0, buffer.indexOf('\n'))));
            }
        });
        socket.on('error', reject);
    });
}

async function lines(page) {
    const text = await page.locator('#out').textContent();
    return text
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line));
}

// A WebSocket to the page host that names no Origin, once the window's page is there: the
// fixture prints its ports before its windows exist, and until then the page is not found.
// It is asked again for as long as the test may take.
function openPlainSocket(url) {
    return awaiting(connectPlainSocket(url), `the window's page at ${url}`);
}

async function connectPlainSocket(url) {
    const { default: WebSocket } = await import('ws');
    for (;;) {
        const socket = new WebSocket(url);
        const outcome = await new Promise((resolve) => {
            socket.once('open', () => resolve('open'));
            socket.once('unexpected-response', (_request, response) =>
                resolve(response.statusCode)
            );
            socket.once('error', (error) => resolve(error.message));
        });
        if (outcome === 'open') return socket;
        socket.terminate();
        if (outcome !== 404) throw new Error(`the page host answered ${outcome}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

test("a page invokes agent commands, hears its window's events and is refused other shell commands", async () => {
    const home = await makeHome();
    const { fixture, ports } = await startFixture(home);
    const browser = await launchBrowser();
    try {
        const page = await browser.newPage();
        const failures = [];
        // The browser's own favicon request has no window to go to.
        watchFailures(page, failures);
        await page.goto(`http://127.0.0.1:${ports.host}/settings/fixture/index.html`);
        await page.waitForFunction(() =>
            document.getElementById('out').textContent.includes('setTitle')
        );
        assert.deepEqual(await lines(page), [
            { tab: 'general' },
            { listening: true },
            { appInfo: { version: productVersion, dataDir: home.dataFolder, products: [] } },
            { setTitleError: 'Command shell:window.set_title not allowed by ACL' },
        ]);
        assert.deepEqual(failures, [], 'the page ran under its policy without errors');

        const emitted = await control(ports.channel, {
            op: 'invoke',
            window: 'settings',
            command: 'shell:events.emit_to',
            args: { target: 'settings', event: 'ping', payload: { n: 1 } },
        });
        assert.equal(emitted.ok, true);
        await page.waitForFunction(() =>
            document.getElementById('out').textContent.includes('ping')
        );
        assert.deepEqual((await lines(page)).at(-1), { event: 'ping', payload: { n: 1 } });
    } finally {
        await browser.close();
        await fixture.stop();
        home.remove();
    }
});

test('a page of another origin is refused at the handshake', async () => {
    const home = await makeHome();
    const { fixture, ports } = await startFixture(home);
    try {
        const { default: WebSocket } = await import('ws');
        // The page is there before the foreign origins knock.
        (await openPlainSocket(`ws://127.0.0.1:${ports.host}/settings/__zilk/ws`)).terminate();
        const foreign = [
            'http://example.com',
            `http://127.0.0.1:${ports.host + 1}`,
            'null',
            `http://localhost:${ports.host}`,
        ];
        for (const origin of foreign) {
            const socket = new WebSocket(`ws://127.0.0.1:${ports.host}/settings/__zilk/ws`, {
                origin,
            });
            const status = await new Promise((resolve, reject) => {
                socket.on('unexpected-response', (_request, response) =>
                    resolve(response.statusCode)
                );
                socket.on('open', () => reject(new Error(`${origin} was let in`)));
                socket.on('error', reject);
            });
            assert.equal(status, 403, origin);
            socket.terminate();
        }
        // The fixture still answers.
        const emitted = await control(ports.channel, {
            op: 'invoke',
            window: 'settings',
            command: 'shell:events.emit_to',
            args: { target: 'settings', event: 'ping', payload: {} },
        });
        assert.equal(emitted.ok, true);
    } finally {
        await fixture.stop();
        home.remove();
    }
});

test('a client that names no origin may invoke nothing', async () => {
    const home = await makeHome();
    const { fixture, ports } = await startFixture(home);
    try {
        const socket = await openPlainSocket(`ws://127.0.0.1:${ports.host}/settings/__zilk/ws`);
        const answer = new Promise((resolve) =>
            socket.on('message', (m) => resolve(JSON.parse(m)))
        );
        socket.send(JSON.stringify({ id: 7, command: 'app_info', args: {} }));
        assert.deepEqual(await answer, {
            id: 7,
            ok: false,
            error: 'Command app_info not allowed by ACL',
        });
        socket.close();
    } finally {
        await fixture.stop();
        home.remove();
    }
});

test('a call nested too deeply is refused, and one with text after a NUL gets no answer', async () => {
    const home = await makeHome();
    const { fixture, ports } = await startFixture(home);
    try {
        // No Origin: let in, but may invoke nothing; the too deep call is refused before that.
        const socket = await openPlainSocket(`ws://127.0.0.1:${ports.host}/settings/__zilk/ws`);
        const answers = [];
        const two = new Promise((resolve) =>
            socket.on('message', (m) => {
                answers.push(JSON.parse(m));
                if (answers.length === 2) resolve();
            })
        );
        socket.send(
            `{"id":1,"command":"app_info","args":${'['.repeat(100000)}${']'.repeat(100000)}}`
        );
        socket.send('{"id":2,"command":"app_info","args":{}}\0 garbage');
        socket.send(JSON.stringify({ id: 3, command: 'app_info', args: {} }));
        await awaiting(
            two,
            () =>
                'the answers to call 1 (nested too deeply) and call 3 (after the one with a ' +
                `NUL); came: ${JSON.stringify(answers)}`
        );
        assert.deepEqual(answers, [
            {
                id: 1,
                ok: false,
                error: 'invalid args for command `app_info`: the JSON text nests deeper than 512 levels',
            },
            { id: 3, ok: false, error: 'Command app_info not allowed by ACL' },
        ]);
        socket.close();
    } finally {
        await fixture.stop();
        home.remove();
    }
});

test("a page hears its window lose and regain the focus, as the web view's browser tells it", async () => {
    const home = await makeHome();
    const { fixture, ports } = await startFixture(home);
    const browser = await launchBrowser();
    try {
        const page = await browser.newPage();
        await page.goto(`http://127.0.0.1:${ports.host}/settings/fixture/index.html`);
        await page.waitForFunction(() =>
            document.getElementById('out').textContent.includes('setTitle')
        );
        // The window was made with the focus: the page loads knowing it, and hears each change.
        assert.equal(
            (await control(ports.channel, { op: 'window', window: 'settings' })).value.focused,
            true
        );
        await page.evaluate(() => {
            window.heard = [];
            for (const type of ['focus', 'blur']) {
                window.addEventListener(type, () => window.heard.push(type));
            }
            document.addEventListener('visibilitychange', () =>
                window.heard.push(document.visibilityState)
            );
        });
        // A change to the state it has is none; the last change marks the end of what it hears.
        for (const focused of [false, true, true, false, false, true]) {
            await control(ports.channel, { op: 'focus', window: 'settings', focused });
        }
        await page.waitForFunction(() => window.heard.length >= 4);
        assert.deepEqual(await page.evaluate(() => window.heard), [
            'blur',
            'focus',
            'blur',
            'focus',
        ]);
        assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
    } finally {
        await browser.close();
        await fixture.stop();
        home.remove();
    }
});
