// From a key press in the bar's search field to its rows painted, in headless Chromium, with
// the bar page as the agent carries it (bar.js inlined with its search module) over a
// catalogue of 12,000 entries and an editor's usage table. The agent is played by a page
// interface that answers the bar's commands at once. The reference is the same key press in a
// bare field whose input handler does nothing, in a second page of the same browser: what the
// browser's input and frame take alone. The two take turns key press by key press (which of
// them goes first alternates), so both see the machine's load of the moment; the ratio of
// their p95 is the figure, the ratio of the medians is shown beside it.
//
//   node bench/bar_page_bench.mjs [--rounds N]
//
// A sample runs from the key event's time stamp to the first task after the next frame that
// follows the redraw (a frame callback, then a zero-delay task: the paint has happened by then).
// Goal: the bar's p95 at most 1.5 times the bare field's.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { inlinePage } from '../cmake/inline_modules.mjs';
import { launchBrowser } from '../tests/support/stand_in.mjs';
import { catalogOfSize, usageTable } from './catalogue.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const WEB = path.join(ROOT, 'agent/web');
const SIZE = 12000;
const GOAL_RATIO = 1.5;
const NOW = Date.now();
const TYPED = [
    'gaussain blur',
    'lumetri',
    'cross dissolve',
    'warp stab',
    'ripple delete',
    'interview sarah',
    'a003_c0',
    '@dji',
    'scale 110',
    'levls',
];

const args = process.argv.slice(2);
const ROUNDS = (args.includes('--rounds') && Number(args[args.indexOf('--rounds') + 1])) || 3;

// The page interface, answering as the agent would; runs in the page before its scripts.
function fakeShell({ items, usage }) {
    const listeners = new Map();
    const answers = {
        get_index: {
            version: 1,
            app: 'ppro',
            items,
            hotkeys: {},
            barKey: 'Alt+Space',
            favourites: [],
            recents: 8,
        },
        get_usage: usage,
        bar_reset_targets: [],
        update_status: { auto: true, checked: null, supported: true, products: [] },
    };
    window.zilkShell = {
        invoke: async (command) => (command in answers ? answers[command] : null),
        listen: async (event, handler) => listeners.set(event, handler),
    };
    window.__open = () => listeners.get('bar:open')?.({ event: 'bar:open', payload: 1 });
}

// Installed in the page: one sample per key press, taken after the frame that follows it.
function sampler() {
    window.__samples = [];
    document.addEventListener(
        'keydown',
        (e) => {
            const stamp = e.timeStamp;
            requestAnimationFrame(() =>
                setTimeout(() => window.__samples.push(performance.now() - stamp), 0)
            );
        },
        true
    );
}

// Empties the field and gives it the focus; the samples taken so far are dropped.
const resetField = (page) =>
    page.evaluate(() => {
        const q = document.getElementById('q');
        q.value = '';
        q.dispatchEvent(new Event('input'));
        q.focus();
        window.__samples = [];
    });

// Types one character and answers its sample once it is taken.
async function press(page, ch) {
    const before = await page.evaluate(() => window.__samples.length);
    await page.keyboard.type(ch);
    await page.waitForFunction((n) => window.__samples.length > n, before, { polling: 'raf' });
    return page.evaluate((n) => window.__samples[n], before);
}

// Every query typed in both pages, key press by key press; the first round warms up.
async function measure(bare, bar, rounds) {
    const samples = { bare: [], bar: [] };
    let turn = 0;
    for (let round = 0; round < rounds + 1; round++) {
        for (const query of TYPED) {
            await resetField(bare);
            await resetField(bar);
            for (const ch of query) {
                const order =
                    turn++ % 2 === 0
                        ? [
                              ['bare', bare],
                              ['bar', bar],
                          ]
                        : [
                              ['bar', bar],
                              ['bare', bare],
                          ];
                for (const [name, page] of order) {
                    const ms = await press(page, ch);
                    if (round > 0) samples[name].push(ms);
                }
            }
        }
    }
    return samples;
}

function stats(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { n: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const show = (s) =>
    `n ${s.n}  p50 ${s.p50.toFixed(2)}  p95 ${s.p95.toFixed(2)}  max ${s.max.toFixed(2)}`;

const items = catalogOfSize(SIZE);
const usage = usageTable(items, NOW);
const browser = await launchBrowser({
    args: [
        '--no-sandbox',
        '--disable-gpu-vsync',
        '--disable-frame-rate-limit',
        '--disable-background-networking',
        '--disable-component-update',
        '--no-first-run',
    ],
});
try {
    // The two pages come from two sites, so that each has a renderer process of its own and
    // the bar's work does not hold up the bare field's key presses.
    const open = async (site) => {
        const page = await browser.newPage({ viewport: { width: 632, height: 488 } });
        await page.route(`${site}/**`, (route) => {
            const file = files[new URL(route.request().url()).pathname];
            if (!file) return route.fulfill({ status: 404, body: '' });
            return route.fulfill({
                status: 200,
                contentType: file[0],
                body: file[1],
                headers: {
                    'Cross-Origin-Opener-Policy': 'same-origin',
                    'Cross-Origin-Embedder-Policy': 'require-corp',
                },
            });
        });
        await page.addInitScript(fakeShell, { items, usage });
        await page.addInitScript(sampler);
        return page;
    };
    const files = {
        '/launcher/index.html': [
            'text/html',
            fs.readFileSync(path.join(WEB, 'launcher/index.html')),
        ],
        '/launcher/style.css': ['text/css', fs.readFileSync(path.join(WEB, 'launcher/style.css'))],
        '/launcher/bar.js': [
            'text/javascript',
            inlinePage(fs.readFileSync(path.join(WEB, 'launcher/bar.js'), 'utf8')),
        ],
        '/fonts/inter.css': ['text/css', fs.readFileSync(path.join(WEB, 'fonts/inter.css'))],
        '/fonts/inter.woff2': ['font/woff2', fs.readFileSync(path.join(WEB, 'fonts/inter.woff2'))],
        '/bare.html': ['text/html', '<!doctype html><meta charset="utf-8"><input id="q">'],
    };
    const bare = await open('http://127.0.0.1:9');
    await bare.goto('http://127.0.0.1:9/bare.html');
    const bar = await open('http://localhost:9');
    await bar.goto('http://localhost:9/launcher/index.html');
    await bar.waitForSelector('body[data-ready="1"]');
    await bar.evaluate(() => window.__open());
    await bar.waitForFunction(() => document.getElementById('empty').hidden);
    const entries = await bar.evaluate(() => document.querySelectorAll('#results .row').length);
    const samples = await measure(bare, bar, ROUNDS);
    const rows = await bar.evaluate(() => document.querySelectorAll('#results .row').length);
    const base = stats(samples.bare);
    const ours = stats(samples.bar);
    const ratio = ours.p95 / base.p95;

    console.log(
        `key press to rows painted, ${SIZE} entries, ${ROUNDS} rounds after a warm-up, the two pages taking turns; in ms`
    );
    console.log(`  bare field   ${show(base)}`);
    console.log(
        `  bar page     ${show(ours)}   (${entries} rows in the empty bar, ${rows} after the last query)`
    );
    console.log(`ratio bar/bare: p95 ${ratio.toFixed(2)}, p50 ${(ours.p50 / base.p50).toFixed(2)}`);
    console.log(`goal p95 ratio at most ${GOAL_RATIO}: ${ratio <= GOAL_RATIO ? 'met' : 'NOT met'}`);
} finally {
    await browser.close();
}
