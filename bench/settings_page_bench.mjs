// The settings page with a large Launcher section, in headless Chromium against the agent: 200
// custom commands of five steps each, 60 item hotkeys, and a Premiere catalogue of 12,000 items
// sent by a plug-in. Measured against the same page over empty settings and no catalogue, in
// the same run, with a second agent: the two pages are loaded in turn (which goes first
// alternates), so both see the machine's load of the moment.
//
//   - time to first paint (first-contentful-paint), to the page's "ready" mark (every section
//     set up and drawn) and to its "catalogue" mark (the catalogue, which the page asks for
//     once it is ready, taken and its part of the pages drawn), over several loads;
//   - each keystroke in the Hotkeys page's picker (the bar's search, at most 6 rows, and the
//     rows built), typed a character at a time, timed in the page, each followed by the bare
//     search call over the same catalogue for the same text, timed alone; a warm-up round,
//     then three measured rounds, as bench/search_bench.mjs does.
//
// Goals: the large page ready within 1.5 times the empty one (the ratio of the medians); a
// keystroke at p95 within 8 ms and none over 16 ms (one frame). The time to the catalogue is
// shown, not judged.
//
//   node bench/settings_page_bench.mjs [loads]
//
// Uses build/bench/bin/zilk when it exists (cmake --preset bench), else build/native/bin/zilk
// (a debug build with sanitizers: the agent's answers are slower there).
import path from 'node:path';
import { root } from '../tests/support/agents.mjs';
import { launchBrowser, startStandIn } from '../tests/support/stand_in.mjs';
import { benchProgram } from './programs.mjs';
import { inlinePage } from '../cmake/inline_modules.mjs';
import { catalogOfSize } from './catalogue.mjs';

const LOADS = Number(process.argv[2] ?? 9);
const CATALOGUE = 12000;
const GOAL = { ratio: 1.5, p95: 8, max: 16 };
const TYPED = [
    'gaussian blur',
    'cross dissolve',
    'lumetri',
    'warp stab',
    'scale 110',
    'A001C003',
    'export frame',
    'ripple',
    'drone wide',
    'add marker',
];
const program = benchProgram('zilk');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) =>
    [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

function largeLauncher(items) {
    const commands = [];
    for (let i = 0; i < 200; i++) {
        const steps = [];
        for (let s = 0; s < 5; s++) {
            const item = items[(i * 7 + s * 13) % items.length];
            steps.push({
                item: { id: item.id, kind: item.kind, name: item.name, matchName: item.matchName },
            });
        }
        commands.push({ id: `c${i.toString(36)}bench`, name: `Command ${i + 1}`, steps });
    }
    const hotkeys = [];
    for (let i = 0; i < 60; i++) {
        const item = items[(i * 31) % items.length];
        hotkeys.push({
            key: `Ctrl+Alt+F${(i % 12) + 1}`,
            item: { id: item.id, kind: item.kind, name: item.name, matchName: item.matchName },
        });
    }
    return {
        commands,
        hotkeys,
        toast: {
            enabled: true,
            position: 'top',
            opacity: 85,
            size: 100,
            duration: 2,
            failures: true,
        },
    };
}

async function startAgent({ items, launcher }) {
    const standIn = await startStandIn({
        program,
        files: {
            'products.json': '["zilk.launcher","zilk.watcher"]',
            'settings.json': JSON.stringify({ launcher }),
        },
        pageHost: true,
        bridge: true,
    });
    try {
        await standIn.launcherPlugin({ items });
        await standIn.agent.waitLog(
            new RegExp(`index from conn \\d+ \\(Premiere uxp\\): ${items.length} items`),
            { timeout: 30000 }
        );
        await standIn.channel.send({ op: 'click', tray: 'zilk', item: 'settings' });
    } catch (error) {
        await standIn.stop();
        throw error;
    }
    return { url: standIn.pageUrl('settings/settings/index.html'), stop: standIn.stop };
}

// One load of the page: its first paint and its ready mark, in ms from the navigation.
async function loadOnce(browser, url, keep = false) {
    // Without the page's policy, so that the bench can add the bare search beside it.
    const page = await browser.newPage({ viewport: { width: 820, height: 640 }, bypassCSP: true });
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
    await page.waitForFunction(
        () => performance.getEntriesByName('zilk-catalogue').length > 0,
        null,
        { timeout: 60000 }
    );
    const times = await page.evaluate(() => ({
        ready: performance.getEntriesByName('zilk-ready')[0]?.startTime ?? performance.now(),
        catalogue: performance.getEntriesByName('zilk-catalogue')[0].startTime,
        paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    }));
    if (keep) return { ...times, page };
    await page.close();
    return times;
}

// Types each text into the Hotkeys picker a character at a time; each keystroke is timed in
// the page from the input event to its rows built, then the bare search for the same text.
async function measureKeystrokes(page) {
    await page.locator('#nav .entry', { hasText: 'Hotkeys' }).click();
    // The bare search, over the catalogue prepared as the page prepares it, in the same page.
    await page.addScriptTag({
        content: inlinePage('(() => {\n// @inline search\nwindow.benchSearch = search;\n})();'),
    });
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
        items.push(
            ...search
                .prepareCatalog(answer.commands, 'ppro')
                .filter((i) => i.kind === 'userCommand')
        );
        const input = document.querySelector('#hotkey-search input');
        const picker = [];
        // A warm-up round, then three measured ones.
        for (let round = 0; round < 4; round++)
            for (const text of typed) {
                for (let n = 1; n <= text.length; n++) {
                    input.value = text.slice(0, n);
                    let start = performance.now();
                    input.dispatchEvent(new Event('input'));
                    const ms = performance.now() - start;
                    if (document.querySelectorAll('#hotkey-search .result').length > 6)
                        throw new Error('more than 6 rows');
                    start = performance.now();
                    search.searchItems(items, input.value, null, 6, Date.now(), 'ppro');
                    if (round > 0)
                        picker.push({ ms, bare: performance.now() - start, text: input.value });
                }
                input.value = '';
                input.dispatchEvent(new Event('input'));
            }
        return picker;
    }, TYPED);
}

const items = catalogOfSize(CATALOGUE);
const browser = await launchBrowser();
const setups = {
    empty: { items: [], launcher: {} },
    large: { items, launcher: largeLauncher(items) },
};
const agents = {};
const results = {};
try {
    for (const [name, setup] of Object.entries(setups)) agents[name] = await startAgent(setup);
    const loads = {
        empty: { ready: [], paint: [], catalogue: [] },
        large: { ready: [], paint: [], catalogue: [] },
    };
    // The first load of each warms the browser's caches.
    for (let i = 0; i < LOADS + 1; i++) {
        for (const name of i % 2 === 0 ? ['empty', 'large'] : ['large', 'empty']) {
            const times = await loadOnce(browser, agents[name].url);
            if (i === 0) continue;
            for (const key of ['ready', 'paint', 'catalogue']) loads[name][key].push(times[key]);
        }
    }
    for (const name of Object.keys(setups)) {
        const { page } = await loadOnce(browser, agents[name].url, true);
        const rows = await page.locator('#command-list .command').count();
        const typed = await measureKeystrokes(page);
        const keystrokes = typed.map((k) => k.ms);
        const bare = typed.map((k) => k.bare);
        const worst = typed.reduce((a, b) => (b.ms > a.ms ? b : a));
        results[name] = { ...loads[name], rows, keystrokes, bare, worst };
        await page.close();
    }
} finally {
    for (const agent of Object.values(agents)) await agent.stop();
    await browser.close();
}

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(
    `agent: ${path.relative(root, program)}; ${items.length} items sent, a prepared catalogue of ${CATALOGUE}; ${LOADS} loads each, in turn`
);
for (const [name, r] of Object.entries(results)) {
    console.log(
        `${name}: ${r.rows} commands; first paint median ${ms(median(r.paint))}, ready median ${ms(median(r.ready))}` +
            ` (max ${ms(Math.max(...r.ready))}), catalogue median ${ms(median(r.catalogue))}; keystroke p50 ${ms(pct(r.keystrokes, 0.5))}, p95 ${ms(pct(r.keystrokes, 0.95))},` +
            ` max ${ms(Math.max(...r.keystrokes))} (“${r.worst.text}”) over ${r.keystrokes.length};` +
            ` the bare search p50 ${ms(pct(r.bare, 0.5))}, p95 ${ms(pct(r.bare, 0.95))}, max ${ms(Math.max(...r.bare))}`
    );
}
const large = results.large;
const ratio = median(large.ready) / median(results.empty.ready);
const paired = median(large.ready.map((r, i) => r / results.empty.ready[i]));
const ready = ratio <= GOAL.ratio;
const typing = pct(large.keystrokes, 0.95) <= GOAL.p95 && Math.max(...large.keystrokes) <= GOAL.max;
const verdict = ready && typing;
console.log(
    `ratio large/empty: ready ${ratio.toFixed(2)} (median of the loads' ratios ${paired.toFixed(2)}),` +
        ` catalogue ${(median(large.catalogue) / median(results.empty.catalogue)).toFixed(2)},` +
        ` first paint ${(median(large.paint) / median(results.empty.paint)).toFixed(2)},` +
        ` keystroke p95 ${(pct(large.keystrokes, 0.95) / Math.max(0.1, pct(results.empty.keystrokes, 0.95))).toFixed(2)}`
);
console.log(
    `goal ready ratio ≤ ${GOAL.ratio}: ${ready ? 'met' : 'NOT met'}; goal keystroke p95 ≤ ${GOAL.p95} ms and max ≤ ${GOAL.max} ms: ${typing ? 'met' : 'NOT met'}`
);
process.exitCode = verdict ? 0 : 1;
