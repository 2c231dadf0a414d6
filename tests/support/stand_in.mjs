// The native agent over the stand-in desktop, as the page suites, the MCP suites and the
// benchmarks start it: a home of its own (tests/support/bridge.mjs), the test-control channel
// open, and on request the page host and a `ws` client as the Launcher's UXP plug-in. Also the
// headless browser the page suites look at the pages with.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { hello, makeHome, nativeBin, plugin, run } from './bridge.mjs';
import { openChannel } from './channel.mjs';

// The hello of the Launcher's UXP plug-in in Premiere Pro.
export { hello };

// The next message of a type that the plug-in received.
export async function nextOfType(p, type) {
    for (;;) {
        const message = JSON.parse(await p.next(30000, `a ${type} message`));
        if (message.type === type) return message;
    }
}

const portOf = (line) => Number(/port (\d+)/.exec(line)[1]);

// Starts `program` (the native agent unless named) with --stay in a home of its own (`home`, from
// bridge.mjs's makeHome, when the caller has put things in it first), whose data folder holds
// `files` (name -> text), with the stand-in `hosts` (ZILK_STAND_IN_HOSTS; null for none) and
// `env` on top. `pageHost` starts the page host on a port of its own; `bridge` waits
// until the bridge listens. Answers { home, agent, channel, pageUrl(path), launcherPlugin(),
// stop() }; `stop` ends what it started, the plug-ins included.
export async function startStandIn({
    home: given,
    program = path.join(nativeBin, 'zilk'),
    files = {},
    hosts = 'premiere',
    env = {},
    pageHost = false,
    bridge = false,
} = {}) {
    const home = given ?? (await makeHome());
    fs.mkdirSync(home.dataFolder, { recursive: true });
    for (const [name, text] of Object.entries(files))
        fs.writeFileSync(path.join(home.dataFolder, name), text);
    const agent = run(program, ['--stay'], {
        ...home.env,
        ZILK_TEST_CONTROL: '0',
        ...(pageHost ? { ZILK_PAGE_HOST: '0' } : {}),
        ...(hosts ? { ZILK_STAND_IN_HOSTS: hosts } : {}),
        ...env,
    });
    let channel = null;
    const plugins = [];
    const stop = async () => {
        channel?.close();
        for (const p of plugins.splice(0)) await p.close();
        await agent.stop();
        home.remove();
    };
    try {
        const control = await agent.waitLog(/test-control: port \d+/);
        const host = pageHost ? portOf(await agent.waitLog(/page-host: port \d+/)) : null;
        if (bridge) await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
        channel = await openChannel(portOf(control));
        return {
            home,
            agent,
            channel,
            pageUrl: (page) => `http://127.0.0.1:${host}/${page}`,
            // The Launcher's UXP plug-in, connected with its hello (`fields` on top); with
            // `items`, it answers the agent's index request with them and is answered once the
            // agent has the index.
            async launcherPlugin({ items, fields = {} } = {}) {
                const uxp = await plugin(home.ports.bridge);
                plugins.push(uxp);
                uxp.send({ ...hello, ...fields });
                if (!items) {
                    await agent.waitLog(/^bridge: \S+ plugin for zilk\.launcher connected/);
                    return uxp;
                }
                const ask = await nextOfType(uxp, 'getIndex');
                uxp.send({ type: 'index', id: ask.id, items });
                await agent.waitLog(/^bridge: index from conn \d+ \(Premiere uxp\): \d+ items/);
                return uxp;
            },
            stop,
        };
    } catch (error) {
        await stop();
        throw error;
    }
}

// The headless Chromium the page suites and benchmarks use (CHROMIUM names another); `options`
// go to playwright's launch.
export const launchBrowser = (options = {}) =>
    chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', ...options });

// Collects in `failures` what goes wrong in `page`: its uncaught errors and, with `responses`,
// every request answered with an error (but the favicon, which the pages do not have).
export function watchFailures(page, failures, { responses = true } = {}) {
    page.on('pageerror', (error) => failures.push(String(error)));
    if (!responses) return;
    page.on(
        'response',
        (r) =>
            r.status() >= 400 &&
            !r.url().endsWith('/favicon.ico') &&
            failures.push(`${r.status()} ${r.url()}`)
    );
}
