// Per-keystroke cost of the bar's search over Premiere-sized catalogues,
// against a plain lower-case substring filter over the same names, in Node and
// in headless Chromium with the module carried as the bar page carries it
// (inlined into a classic page script by cmake/inline_modules.mjs).
//
//   node bench/search_bench.mjs [--rounds N] [--node-only]
//
// Each catalogue is the host's effects, transitions and menus plus seeded
// project items (clips and sequences named as cameras, phones, drones and
// editors name them), as many as bring the prepared catalogue to the size,
// with a usage table of 200 items. Every query below is typed a character at
// a time; each keystroke is one sample, timed alone, over several rounds
// after a warm-up. The goal: in Chromium at 12,000 entries, p95 at most 2 ms
// and no keystroke over 16 ms.

import { inlinePage } from '../cmake/inline_modules.mjs';
import { prepareCatalog, searchItems } from '../agent/launcher/search/search.mjs';
import { launchBrowser } from '../tests/support/stand_in.mjs';
import { catalogOfSize, usageTable } from './catalogue.mjs';

const SIZES = [5000, 12000];
const LIMIT = 12; // the rows a bar of usual height shows
const HOST = 'ppro';
const GOAL = { p95: 2, max: 16 };
const NOW = Date.UTC(2026, 5, 1);

// What editors type: effects with and without typos, transitions, commands,
// menus, project items by camera name and by subject, prefixes, typed values.
const TYPED = [
    'gaussain blur',
    'lumetri',
    'xfade',
    'cross dissolve',
    'warp stab',
    'dip to black',
    'ripple delete',
    'export media',
    'interview sarah',
    'broll beach sunset',
    'a003_c0',
    'dji_04',
    '@dji',
    '/push',
    '-lumetri',
    'scale 110',
    'track matte',
    'denoise',
    'levls',
    'main edit v3',
];
const KEYSTROKES = TYPED.flatMap((q) => [...q].map((_, i) => q.slice(0, i + 1)));

const args = process.argv.slice(2);
const ROUNDS = (args.includes('--rounds') && Number(args[args.indexOf('--rounds') + 1])) || 10;
const NODE_ONLY = args.includes('--node-only');

// The timing loop, run as it is in Node and, as text, in the page.
function measure(search, { items, usage, keystrokes, rounds, limit, host, now }) {
    const clock = () => performance.now();
    let start = clock();
    const entries = search.prepareCatalog(items, host);
    const prepareMs = clock() - start;
    const lowerNames = entries.map((e) => e.name.toLowerCase());
    const substring = (q) => {
        const needle = q.toLowerCase();
        return lowerNames.filter((n) => n.includes(needle)).slice(0, limit);
    };
    const rows = (q) => search.searchItems(entries, q, usage, limit, now, host);
    for (let i = 0; i < 3; i++) {
        for (const q of keystrokes) {
            rows(q);
            substring(q);
        }
    }
    const samples = { search: keystrokes.map(() => []), substring: keystrokes.map(() => []) };
    for (let r = 0; r < rounds; r++) {
        keystrokes.forEach((q, k) => {
            start = clock();
            rows(q);
            samples.search[k].push(clock() - start);
        });
        keystrokes.forEach((q, k) => {
            start = clock();
            substring(q);
            samples.substring[k].push(clock() - start);
        });
    }
    const firstRows = keystrokes.map((q) =>
        rows(q)
            .map((row) => `${row.entry.id} ${row.score}`)
            .join('|')
    );
    return { entries: entries.length, prepareMs, samples, firstRows };
}

function stats(perKeystroke) {
    const all = perKeystroke.flat().sort((a, b) => a - b);
    const at = (p) => all[Math.min(all.length - 1, Math.ceil(p * all.length) - 1)];
    return {
        p50: at(0.5),
        p95: at(0.95),
        max: all[all.length - 1],
        mean: all.reduce((a, b) => a + b, 0) / all.length,
    };
}

// The keystrokes slowest by their median over the rounds (a single slow
// sample is more often the machine than the search).
function slowest(perKeystroke, n = 3) {
    const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
    return perKeystroke
        .map((times, k) => [KEYSTROKES[k], median(times)])
        .sort((a, b) => b[1] - a[1])
        .slice(0, n)
        .map(([q, ms]) => `${JSON.stringify(q)} ${ms.toFixed(2)}`)
        .join(', ');
}

const ms = (x) => x.toFixed(2).padStart(6);

function report(where, result) {
    const s = stats(result.samples.search);
    const b = stats(result.samples.substring);
    console.log(
        `${where.padEnd(9)} ${String(result.entries).padStart(6)}` +
            `  search p50 ${ms(s.p50)} p95 ${ms(s.p95)} max ${ms(s.max)}` +
            `  | substring p50 ${ms(b.p50)} p95 ${ms(b.p95)} max ${ms(b.max)}` +
            `  | mean x${(s.mean / b.mean).toFixed(1)}` +
            `  | prepare ${result.prepareMs.toFixed(1)} ms`
    );
    console.log(`${''.padEnd(17)}slowest keys (median): ${slowest(result.samples.search)}`);
    return s;
}

async function inChromium(runs) {
    const browser = await launchBrowser({
        args: [
            '--headless',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-background-networking',
            '--disable-component-update',
            '--no-first-run',
            '--disable-sync',
        ],
    });
    try {
        const page = await browser.newPage();
        // Served cross-origin isolated, so that performance.now() is fine-grained.
        const script = inlinePage(`// @inline search\nwindow.search = search;\n`);
        await page.route('http://localhost:9/**', (route) => {
            const isScript = route.request().url().endsWith('.js');
            route.fulfill({
                status: 200,
                contentType: isScript ? 'text/javascript' : 'text/html',
                headers: {
                    'Cross-Origin-Opener-Policy': 'same-origin',
                    'Cross-Origin-Embedder-Policy': 'require-corp',
                },
                body: isScript
                    ? script
                    : '<!doctype html><meta charset="utf-8"><script src="bar.js"></script>',
            });
        });
        await page.goto('http://localhost:9/index.html');
        const isolated = await page.evaluate(() => window.crossOriginIsolated);
        const results = [];
        const source = `(${measure.toString()})`;
        for (const run of runs) {
            const options = settings(run);
            const timeIt = (a) => (0, eval)(a.source)(window.search, a.options);
            results.push(await page.evaluate(timeIt, { source, options }));
        }
        return { isolated, results };
    } finally {
        await browser.close();
    }
}

const runs = SIZES.map((size) => {
    const items = catalogOfSize(size);
    return { size, items, usage: usageTable(items, NOW) };
});
const settings = ({ items, usage }) => ({
    items,
    usage,
    keystrokes: KEYSTROKES,
    rounds: ROUNDS,
    limit: LIMIT,
    host: HOST,
    now: NOW,
});
console.log(
    `${KEYSTROKES.length} keystrokes of ${TYPED.length} queries, ${ROUNDS} rounds, limit ${LIMIT}; in ms`
);

const searchModule = { prepareCatalog, searchItems };
const nodeResults = runs.map((run) => measure(searchModule, settings(run)));
nodeResults.forEach((r) => report('node', r));

if (!NODE_ONLY) {
    const { isolated, results } = await inChromium(runs);
    let goal = null;
    results.forEach((r, i) => {
        const s = report('chromium', r);
        if (SIZES[i] === 12000) goal = s;
        const same = r.firstRows.every((rows, k) => rows === nodeResults[i].firstRows[k]);
        console.log(`${''.padEnd(17)}same rows as in Node: ${same ? 'yes' : 'NO'}`);
    });
    if (!isolated) console.log('(page not cross-origin isolated: performance.now() is coarse)');
    const met = goal.p95 <= GOAL.p95 && goal.max <= GOAL.max;
    console.log(
        `goal at 12000 in Chromium (p95 <= ${GOAL.p95} ms, max <= ${GOAL.max} ms): ${met ? 'met' : 'NOT met'}` +
            ` (p95 ${goal.p95.toFixed(2)}, max ${goal.max.toFixed(2)})`
    );
}
