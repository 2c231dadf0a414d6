// The settings page with a large Launcher section, in headless Chromium against the agent: 200
// custom commands of five steps each, 60 item hotkeys, and a Premiere catalogue of 12,000 items
// sent by a plug-in. Measured against the same page over empty settings and no catalogue, in
// the same run:
//
//   - time to first paint (first-contentful-paint) and to the page's "ready" mark (every
//     section set up, the catalogue loaded and rendered), over several loads;
//   - each keystroke in the Hotkeys page's picker (the bar's search, at most 6 rows, and the
//     rows built), typed a character at a time, timed in the page, each followed by the bare
//     search call over the same catalogue for the same text, timed alone; a warm-up round,
//     then three measured rounds, as bench/search_bench.mjs does.
//
// Goals: the large page ready within 1,000 ms and first paint within 500 ms; a keystroke at
// p95 within 8 ms and none over 16 ms (one frame).
//
//   node bench/settings_page_bench.mjs [loads]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: the agent's answers are slower there).
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { makeHome, plugin, root, run } from '../tests/support/bridge.mjs';
import { openChannel } from '../tests/support/channel.mjs';
import { inlinePage } from '../cmake/inline_modules.mjs';
import { prepareCatalog } from '../agent/launcher/search/search.mjs';
import { premiereCatalog } from '../agent/launcher/search/testdata/premiere_catalog.mjs';

const LOADS = Number(process.argv[2] ?? 5);
const CATALOGUE = 12000;
const GOAL = { ready: 1000, paint: 500, p95: 8, max: 16 };
const TYPED = ['gaussian blur', 'cross dissolve', 'lumetri', 'warp stab', 'scale 110', 'A001C003',
               'export frame', 'ripple', 'drone wide', 'add marker'];
const benchBin = path.join(root, 'build/bench/bin/zilk');
const program = existsSync(benchBin) ? benchBin : path.join(root, 'build/native/bin/zilk');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

function largeLauncher(items) {
    const commands = [];
    for (let i = 0; i < 200; i++) {
        const steps = [];
        for (let s = 0; s < 5; s++) {
            const item = items[(i * 7 + s * 13) % items.length];
            steps.push({ item: { id: item.id, kind: item.kind, name: item.name, matchName: item.matchName } });
        }
        commands.push({ id: `c${i.toString(36)}bench`, name: `Command ${i + 1}`, steps });
    }
    const hotkeys = [];
    for (let i = 0; i < 60; i++) {
        const item = items[(i * 31) % items.length];
        hotkeys.push({ key: `Ctrl+Alt+F${(i % 12) + 1}`, item: { id: item.id, kind: item.kind, name: item.name, matchName: item.matchName } });
    }
    return { commands, hotkeys, toast: { enabled: true, position: 'top', opacity: 85, size: 100, duration: 2, failures: true } };
}

async function startAgent({ items, launcher }) {
    const home = await makeHome();
    const data = path.join(home.dir, 'Zilk');
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(data, 'products.json'), '["zilk.launcher","zilk.watcher"]');
    writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ launcher }));
    const agent = run(program, ['--stay'], { ...home.env, ZILK_TEST_CONTROL: '0', ZILK_PAGE_HOST: '0',
                                             ZILK_STAND_IN_HOSTS: 'premiere' });
    const control = await agent.waitLog(/test-control: port \d+/);
    const host = await agent.waitLog(/page-host: port \d+/);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    const channel = await openChannel(Number(/port (\d+)/.exec(control)[1]));
    const uxp = await plugin(home.ports.bridge);
    uxp.send({ type: 'hello', product: 'zilk.launcher', protocol: 2, app: 'ppro', host: 'uxp',
               hostVersion: '25.6.1', pluginVersion: '1.4.6', probes: false });
    for (;;) {
        const message = JSON.parse(await uxp.next());
        if (message.type === 'getIndex') {
            uxp.send({ type: 'index', id: message.id, items });
            break;
        }
    }
    await agent.waitLog(new RegExp(`index from conn \\d+ \\(Premiere uxp\\): ${items.length} items`), { timeout: 30000 });
    await channel.send({ op: 'click', tray: 'zilk', item: 'settings' });
    const url = `http://127.0.0.1:${/port (\d+)/.exec(host)[1]}/settings/settings/index.html`;
    return {
        url,
        async stop() {
            channel.close();
            await uxp.close();
            await agent.stop();
            home.remove();
        },
    };
}

async function measureLoads(browser, url) {
    const ready = [];
    const paint = [];
    for (let i = 0; i < LOADS + 1; i++) {
        // Without the page's policy, so that the bench can add the bare search beside it.
        const page = await browser.newPage({ viewport: { width: 820, height: 640 }, bypassCSP: true });
        await page.goto(url);
        await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
        const times = await page.evaluate(() => ({
            ready: performance.getEntriesByName('zilk-ready')[0]?.startTime ?? performance.now(),
            paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        }));
        if (i > 0) { // the first load warms the browser's caches
            ready.push(times.ready);
            paint.push(times.paint);
        }
        if (i < LOADS) await page.close();
        else return { ready, paint, page };
    }
    throw new Error('unreachable');
}

// Types each text into the Hotkeys picker a character at a time; each keystroke is timed in
// the page from the input event to its rows built, then the bare search for the same text.
async function measureKeystrokes(page) {
    await page.locator('#nav .entry', { hasText: 'Hotkeys' }).click();
    // The bare search, over the catalogue prepared as the page prepares it, in the same page.
    await page.addScriptTag({ content: inlinePage('(() => {\n// @inline search\nwindow.benchSearch = search;\n})();') });
    return page.evaluate(async (typed) => {
        const search = window.benchSearch;
        const answer = await window.zilkShell.invoke('launcher_catalog');
        const seen = new Set();
        const items = [];
        for (const app of ['ppro', 'aeft']) {
            for (const item of search.prepareCatalog(answer.apps[app] || [], app)) {
                if (!seen.has(item.id)) {
                    seen.add(item.id);
                    items.push(item);
                }
            }
        }
        items.push(...search.prepareCatalog(answer.commands, 'ppro').filter((i) => i.kind === 'userCommand'));
        const input = document.querySelector('#hotkey-search input');
        const picker = [];
        // A warm-up round, then three measured ones.
        for (let round = 0; round < 4; round++) for (const text of typed) {
            for (let n = 1; n <= text.length; n++) {
                input.value = text.slice(0, n);
                let start = performance.now();
                input.dispatchEvent(new Event('input'));
                const ms = performance.now() - start;
                if (document.querySelectorAll('#hotkey-search .result').length > 6) throw new Error('more than 6 rows');
                start = performance.now();
                search.searchItems(items, input.value, null, 6, Date.now(), 'ppro');
                if (round > 0) picker.push({ ms, bare: performance.now() - start, text: input.value });
            }
            input.value = '';
            input.dispatchEvent(new Event('input'));
        }
        return picker;
    }, TYPED);
}

const hostOnly = prepareCatalog(premiereCatalog(0), 'ppro').length;
const items = premiereCatalog(CATALOGUE - hostOnly);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' });
const results = {};
try {
    for (const [name, setup] of [['empty', { items: [], launcher: {} }],
                                 ['large', { items, launcher: largeLauncher(items) }]]) {
        const agent = await startAgent(setup);
        try {
            const loads = await measureLoads(browser, agent.url);
            const rows = await loads.page.locator('#command-list .command').count();
            const typed = await measureKeystrokes(loads.page);
            const keystrokes = typed.map((k) => k.ms);
            const bare = typed.map((k) => k.bare);
            const worst = typed.reduce((a, b) => (b.ms > a.ms ? b : a));
            results[name] = { ...loads, rows, keystrokes, bare, worst };
            await loads.page.close();
        } finally {
            await agent.stop();
        }
    }
} finally {
    await browser.close();
}

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`agent: ${path.relative(root, program)}; ${items.length} items sent, a prepared catalogue of ${CATALOGUE}; ${LOADS} loads each`);
for (const [name, r] of Object.entries(results)) {
    console.log(`${name}: ${r.rows} commands; first paint median ${ms(median(r.paint))}, ready median ${ms(median(r.ready))}` +
                ` (max ${ms(Math.max(...r.ready))}); keystroke p50 ${ms(pct(r.keystrokes, 0.5))}, p95 ${ms(pct(r.keystrokes, 0.95))},` +
                ` max ${ms(Math.max(...r.keystrokes))} (“${r.worst.text}”) over ${r.keystrokes.length};` +
                ` the bare search p50 ${ms(pct(r.bare, 0.5))}, p95 ${ms(pct(r.bare, 0.95))}, max ${ms(Math.max(...r.bare))}`);
}
const large = results.large;
const verdict = median(large.ready) <= GOAL.ready && median(large.paint) <= GOAL.paint &&
    pct(large.keystrokes, 0.95) <= GOAL.p95 && Math.max(...large.keystrokes) <= GOAL.max;
console.log(`ratio large/empty: ready ${(median(large.ready) / median(results.empty.ready)).toFixed(2)},` +
            ` keystroke p95 ${(pct(large.keystrokes, 0.95) / Math.max(0.1, pct(results.empty.keystrokes, 0.95))).toFixed(2)}`);
console.log(`goal (ready ≤ ${GOAL.ready} ms, first paint ≤ ${GOAL.paint} ms, keystroke p95 ≤ ${GOAL.p95} ms, max ≤ ${GOAL.max} ms): ${verdict ? 'met' : 'NOT met'}`);
process.exitCode = verdict ? 0 : 1;
