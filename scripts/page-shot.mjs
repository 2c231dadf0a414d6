#!/usr/bin/env node
// Takes a picture of one of the agent's pages as a browser shows it from the page host (README,
// "The page host"): headless Chromium opens the page, waits until it shows what SELECTOR names
// (its rows, its ready mark) and its fonts are loaded, and writes the PNG.
//
//   scripts/page-shot.mjs URL SELECTOR WIDTHxHEIGHT FILE
//
// For example the bar with its rows, once an agent runs with ZILK_PAGE_HOST=47160:
//   scripts/page-shot.mjs http://127.0.0.1:47160/bar/launcher/index.html '#results .row' \
//     772x372 bar.png
// A page that does not show SELECTOR within 30 s ends it with 1, saying so.
import { launchBrowser } from '../tests/support/stand_in.mjs';

const WAIT_MS = 30000;

async function main([url, selector, size, file, ...rest]) {
    const m = /^(\d+)x(\d+)$/.exec(size ?? '');
    if (!file || rest.length > 0 || !m) {
        process.stderr.write('usage: scripts/page-shot.mjs URL SELECTOR WIDTHxHEIGHT FILE\n');
        return 2;
    }
    const browser = await launchBrowser();
    try {
        const page = await browser.newPage({
            viewport: { width: Number(m[1]), height: Number(m[2]) },
        });
        await page.goto(url);
        try {
            await page.waitForSelector(selector, { timeout: WAIT_MS });
        } catch {
            process.stderr.write(`page-shot: ${url} showed no ${selector} within 30 s\n`);
            return 1;
        }
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: file });
        return 0;
    } catch (e) {
        process.stderr.write(`page-shot: ${url}: ${e.message}\n`);
        return 1;
    } finally {
        await browser.close();
    }
}

process.exitCode = await main(process.argv.slice(2));
