// From a key press in the bar's search field to its rows painted, in headless Chromium, with
// the bar page as the agent carries it (bar.js inlined with its search module) over a
// catalogue of 12,000 entries and an editor's usage table. The agent is played by a page
// interface that answers the bar's commands at once. The baseline is the same key press in a
// bare field whose input handler does nothing: what the browser's input and frame take alone.
//
//   node bench/bar_page_bench.mjs [--rounds N]
//
// A sample runs from the key event's time stamp to the first task after the next frame that
// follows the redraw (a frame callback, then a zero-delay task: the paint has happened by then).
// Goal: p95 under 16 ms at 12,000 entries.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { inlinePage } from '../cmake/inline_modules.mjs';
import { prepareCatalog } from '../agent/launcher/search/search.mjs';
import { premiereCatalog, random } from '../agent/launcher/search/testdata/premiere_catalog.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const WEB = path.join(ROOT, 'agent/web');
const SIZE = 12000;
const GOAL_P95 = 16;
const NOW = Date.now();
const TYPED = ['gaussain blur', 'lumetri', 'cross dissolve', 'warp stab', 'ripple delete',
               'interview sarah', 'a003_c0', '@dji', 'scale 110', 'levls'];

const args = process.argv.slice(2);
const ROUNDS = (args.includes('--rounds') && Number(args[args.indexOf('--rounds') + 1])) || 3;

function catalogOfSize(size) {
    const hostOnly = prepareCatalog(premiereCatalog(0), 'ppro').length;
    return premiereCatalog(size - hostOnly);
}

function usageTable(items) {
    const rnd = random(3);
    const usage = {};
    for (let i = 0; i < 200; i++) {
        const item = items[Math.floor(rnd() * items.length)];
        usage[item.id] = { count: 1 + Math.floor(rnd() * 30), last: NOW - Math.floor(rnd() * 60 * 86400000) };
    }
    return usage;
}

// The page interface, answering as the agent would; runs in the page before its scripts.
function fakeShell({ items, usage }) {
    const listeners = new Map();
    const answers = {
        get_index: { version: 1, app: 'ppro', items, hotkeys: {}, barKey: 'Alt+Space', favourites: [], recents: 8 },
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
    document.addEventListener('keydown', (e) => {
        const stamp = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.__samples.push(performance.now() - stamp), 0));
    }, true);
}

async function measure(page, rounds) {
    const samples = [];
    for (let round = 0; round < rounds + 1; round++) {
        for (const query of TYPED) {
            await page.evaluate(() => {
                const q = document.getElementById('q');
                q.value = '';
                q.dispatchEvent(new Event('input'));
                q.focus();
                window.__samples = [];
            });
            for (const ch of query) {
                const before = await page.evaluate(() => window.__samples.length);
                await page.keyboard.type(ch);
                await page.waitForFunction((n) => window.__samples.length > n, before, { polling: 'raf' });
            }
            const taken = await page.evaluate(() => window.__samples);
            if (round > 0) samples.push(...taken); // the first round warms up
        }
    }
    return samples;
}

function stats(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { n: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const show = (s) => `n ${s.n}  p50 ${s.p50.toFixed(2)}  p95 ${s.p95.toFixed(2)}  max ${s.max.toFixed(2)}`;

const items = catalogOfSize(SIZE);
const usage = usageTable(items);
const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu-vsync', '--disable-frame-rate-limit', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
try {
    const page = await browser.newPage({ viewport: { width: 632, height: 488 } });
    const files = {
        '/launcher/index.html': ['text/html', fs.readFileSync(path.join(WEB, 'launcher/index.html'))],
        '/launcher/style.css': ['text/css', fs.readFileSync(path.join(WEB, 'launcher/style.css'))],
        '/launcher/bar.js': ['text/javascript',
                             inlinePage(fs.readFileSync(path.join(WEB, 'launcher/bar.js'), 'utf8'))],
        '/fonts/inter.css': ['text/css', fs.readFileSync(path.join(WEB, 'fonts/inter.css'))],
        '/fonts/inter.woff2': ['font/woff2', fs.readFileSync(path.join(WEB, 'fonts/inter.woff2'))],
        '/bare.html': ['text/html', '<!doctype html><meta charset="utf-8"><input id="q">'],
    };
    await page.route('http://localhost:9/**', (route) => {
        const file = files[new URL(route.request().url()).pathname];
        if (!file) return route.fulfill({ status: 404, body: '' });
        return route.fulfill({ status: 200, contentType: file[0], body: file[1],
                               headers: { 'Cross-Origin-Opener-Policy': 'same-origin',
                                          'Cross-Origin-Embedder-Policy': 'require-corp' } });
    });
    await page.addInitScript(fakeShell, { items, usage });
    await page.addInitScript(sampler);

    await page.goto('http://localhost:9/bare.html');
    const baseline = stats(await measure(page, ROUNDS));

    await page.goto('http://localhost:9/launcher/index.html');
    await page.waitForSelector('body[data-ready="1"]');
    await page.evaluate(() => window.__open());
    await page.waitForFunction(() => document.getElementById('empty').hidden);
    const entries = await page.evaluate(() => document.querySelectorAll('#results .row').length);
    const bar = stats(await measure(page, ROUNDS));
    const rows = await page.evaluate(() => document.querySelectorAll('#results .row').length);

    console.log(`key press to rows painted, ${SIZE} entries, ${ROUNDS} rounds after a warm-up; in ms`);
    console.log(`  bare field   ${show(baseline)}`);
    console.log(`  bar page     ${show(bar)}   (${entries} rows in the empty bar, ${rows} after the last query)`);
    console.log(`goal p95 < ${GOAL_P95} ms: ${bar.p95 < GOAL_P95 ? 'met' : 'NOT met'}`);
} finally {
    await browser.close();
}
