// The command bar end to end: the native agent over a stand-in Premiere Pro window, a `ws`
// client as its UXP plug-in with a realistic index, the bar page in headless Chromium through
// the page host, and the bar's chord delivered through the stand-in keyboard hook.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { premiereCatalog } from '../../agent/launcher/search/testdata/premiere_catalog.mjs';
import { gatePage } from '../support/page_gate.mjs';
import { launchBrowser, nextOfType, startStandIn, watchFailures } from '../support/stand_in.mjs';
import { until } from '../support/wait.mjs';

const VK_SPACE = 0x20;
const VK_MENU = 0x12;
const VK_CONTROL = 0x11;
const VK_SHIFT = 0x10;
const shots = path.join(os.tmpdir(), 'zilk-bar');

let standIn, agent, channel, uxp, browser, page, gate;
const failures = [];

const barWindow = async () => (await channel.send({ op: 'window', window: 'bar' })).value;
const front = async () =>
    (await channel.send({ op: 'desktop-windows' })).value.find((w) => w.front);
// The bar's chord (Alt+Space) through the keyboard hook, as the system would hand it over:
// Space pressed and let go with Alt down, then Alt let go. Answers the press's verdict.
async function barChord() {
    const press = channel.send({ op: 'desktop-key', vk: VK_SPACE, alt: true });
    channel.send({ op: 'desktop-key', vk: VK_SPACE, alt: true, up: true });
    channel.send({ op: 'desktop-key', vk: VK_MENU, up: true });
    return press;
}
const rowNames = () => page.$$eval('#results .row .name', (rows) => rows.map((r) => r.textContent));

// The next run the plug-in is asked for; the bar's question for the effects under the playhead
// (asked at every `bar:open`) is answered on the way with one effect and one parameter.
async function nextRun() {
    for (;;) {
        const exec = await nextOfType(uxp, 'exec');
        if (exec.action.item.kind !== 'resetTargets') return exec;
        uxp.send({
            type: 'result',
            id: exec.id,
            ok: true,
            applied: 0,
            targets: [
                {
                    matchName: 'AE.ADBE Motion',
                    name: 'Motion',
                    params: [{ index: 1, name: 'Scale' }],
                },
            ],
        });
    }
}

// The Launcher's UXP plug-in with a realistic index, connected by the first test that needs it,
// and the page's catalogue loaded from it.
async function plugin() {
    uxp ??= await standIn.launcherPlugin({ items: premiereCatalog(2000) });
    await page.waitForFunction(
        () => !document.getElementById('empty').textContent.startsWith('Waiting for')
    );
    return uxp;
}

// Runs `item` as the bar runs a row with Ctrl held (the bar stays as it is), the plug-in applying
// it; its use is counted.
async function runItem(item) {
    const ran = channel.value('bar', 'bar_execute', { item, mods: {}, keepOpen: true });
    const exec = await nextRun();
    assert.equal(exec.action.item.id, item.id);
    uxp.send({ type: 'result', id: exec.id, ok: true, applied: 1 });
    await ran;
}

// Where row n is; the list may be drawn again while it is asked.
const rowBox = (n) => until(() => page.locator('#results .row').nth(n).boundingBox(), `row ${n}`);

// The bar hidden, and its page told so: a test that types on at the next show has the field
// empty there.
async function barHidden() {
    await until(async () => !(await barWindow()).visible, 'hidden bar');
    await page
        .waitForFunction(() => document.visibilityState === 'hidden')
        .catch((e) => {
            throw new Error(`the page was not told that the bar is hidden: ${e.message}`);
        });
}

// A test that failed may have left the bar open.
async function closeIfOpen() {
    if ((await barWindow()).visible) {
        await channel.invoke('bar', 'bar_close', { restore: true });
        await barHidden();
    }
}

// Opens the bar by its chord and waits until the page has taken the open (its own handler of
// `bar:open` runs before the one added below): keys typed before that could be cleared by it.
async function openBar() {
    await closeIfOpen();
    const from = agent.logCount();
    const opens = await page.evaluate(() => window.barOpens);
    assert.equal((await barChord()).value, 'swallow');
    await agent.waitLog(/^hotkey: bar shown/, { from });
    await until(async () => (await barWindow()).visible, 'visible bar');
    await page.waitForFunction((n) => window.barOpens > n, opens);
    await page.waitForFunction(() => document.activeElement === document.getElementById('q'));
}

async function shot(name) {
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, `${name}.png`), await page.screenshot());
}

before(async () => {
    standIn = await startStandIn({
        files: { 'products.json': '["zilk.launcher"]' },
        pageHost: true,
        bridge: true,
    });
    ({ agent, channel } = standIn);
    browser = await launchBrowser();
    page = await browser.newPage({
        viewport: { width: 632, height: 488 },
        screen: { width: 1920, height: 1080 },
    });
    watchFailures(page, failures);
    gate = await gatePage(page);
    await page.goto(standIn.pageUrl('bar/launcher/index.html'));
    await page.waitForSelector('body[data-ready="1"]');
    await page.evaluate(() => {
        window.barOpens = 0;
        // Every value the field takes from a key typed, in order.
        window.fieldValues = [];
        document
            .getElementById('q')
            .addEventListener('input', (e) => window.fieldValues.push(e.target.value));
        return window.zilkShell.listen('bar:open', () => window.barOpens++);
    });
});

after(async () => {
    await browser?.close();
    await standIn?.stop();
});

describe('the command bar', () => {
    test('before a plug-in has sent its index, the bar says what it waits for', async () => {
        await openBar();
        await page.waitForFunction(() => !document.getElementById('empty').hidden);
        assert.equal(
            await page.textContent('#empty'),
            'Waiting for Premiere… (is the Zilk plugin loaded?)'
        );
        await shot('waiting');
        await page.keyboard.press('Escape');
        await barHidden();
    });

    test('the main road: chord, type, Enter, the plug-in runs the item, the host has its focus back', async () => {
        await plugin();
        const host = await front();
        await openBar();
        const bar = await barWindow();
        // 560 x 416 and the margins, centred over the 1920 x 1080 host and a sixth down.
        assert.deepEqual([bar.x, bar.y, bar.width, bar.height], [644, 180, 632, 488]);
        await page.keyboard.type('gaus');
        await page.waitForFunction(
            () => document.querySelector('#results .row .name')?.textContent === 'Gaussian Blur'
        );
        assert.equal(await page.innerHTML('#results .row .name'), '<b>Gaus</b>sian Blur');
        assert.equal(await page.textContent('#results .row.selected .label'), 'Video effect');
        await shot('gaus');

        // Something else takes the front meanwhile; the run gives it back to the host.
        await channel.send({ op: 'desktop-add', host: 'aftereffects', front: true });
        const from = agent.logCount();
        await page.keyboard.press('Enter');
        const exec = await nextRun();
        assert.deepEqual(exec.action, {
            kind: 'apply',
            mods: { alt: false, ctrl: false, shift: false },
            item: {
                id: 'videoEffect:AE.Impact_Blur_FX',
                kind: 'videoEffect',
                name: 'Gaussian Blur',
                matchName: 'AE.Impact_Blur_FX',
            },
        });
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 1 });
        await agent.waitLog('bar: hide (restore focus: true)', { from });
        await barHidden();
        assert.equal((await front()).handle, host.handle);
        assert.equal(await page.inputValue('#q'), '');
    });

    test('Ctrl+Enter keeps the bar and marks the row; Ctrl+D keeps a favourite', async () => {
        await plugin();
        await openBar();
        await page.keyboard.type('gaus');
        await page.waitForFunction(
            () => document.querySelector('#results .row .name')?.textContent === 'Gaussian Blur'
        );
        await page.keyboard.press('Control+Enter');
        const exec = await nextRun();
        assert.equal(exec.action.mods.ctrl, true);
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 3 });
        await page.waitForFunction(
            () =>
                document.querySelector('#results .row.done .label')?.textContent === 'Applied to 3'
        );
        await shot('applied');
        assert.equal((await barWindow()).visible, true);
        // The label comes back after its time.
        await page.waitForFunction(
            () => document.querySelector('#results .row .label')?.textContent === 'Video effect'
        );

        await page.keyboard.press('Control+d');
        const saved = await until(async () => {
            const s = await channel.value('settings', 'settings_get', { section: 'launcher' });
            return s.favourites?.length === 1 && s;
        }, 'saved favourite');
        assert.deepEqual(saved.favourites, [
            {
                id: 'videoEffect:AE.Impact_Blur_FX',
                kind: 'videoEffect',
                name: 'Gaussian Blur',
                matchName: 'AE.Impact_Blur_FX',
            },
        ]);
        assert.equal(await page.textContent('#results .row.selected .star'), '★');

        // The empty bar: the favourite first, then the recent items after the line.
        await page.fill('#q', '');
        await page.waitForFunction(() => document.querySelector('#results .row.after-favourites'));
        const names = await rowNames();
        assert.equal(names[0], 'Gaussian Blur');
        assert.ok(!names.slice(1).includes('Gaussian Blur'), names.join());
        await shot('favourites');
        await page.keyboard.press('Escape');
        await barHidden();
    });

    test('no keystroke is lost between the chord and the page opening', async () => {
        await plugin();
        await closeIfOpen();
        for (const word of ['gaus', 'cross dis']) {
            // The keys go out with the chord, before the page has heard of `bar:open`.
            const chord = barChord();
            await page.keyboard.type(word);
            await chord;
            await until(async () => (await barWindow()).visible, 'visible bar');
            let typed;
            await until(
                async () => (typed = await page.inputValue('#q')) === word,
                `"${word}" typed`
            ).catch((e) => {
                throw new Error(`${e.message}: the field holds "${typed}"`);
            });
            // The page has handled `bar:open` once it asks for the effects to reset.
            const ask = await nextOfType(uxp, 'exec');
            assert.equal(ask.action.item.kind, 'resetTargets');
            uxp.send({ type: 'result', id: ask.id, ok: true, applied: 0, targets: [] });
            assert.equal(await page.inputValue('#q'), word);
            await page.keyboard.press('Escape');
            await barHidden();
        }
    });

    test("no key typed after the chord is lost and Enter runs it, however late the bar's events reach the page", async () => {
        await plugin();
        // Each row plays what the user does before the last show, and where the gate begins
        // to hold what the agent sends the page: "hold" holds the agent's events and answers
        // from there on, "hold window" the window's own changes (shown, hidden, focused) too,
        // "open n" lets the row's n-th `bar:open` through with all before it, and the rest comes
        // only after the keys of the last show. The web view's browser gives the page its
        // window's changes, but it may do so after keys typed later: the page then hears that
        // its window was hidden after the keys of the next show. Once every held message has
        // come, the field holds only what was typed at the last show, `typed`, whatever was
        // left at the show before, and Enter runs Gaussian Blur. While the window's changes
        // come, the field is empty at the last show and each key adds to it.
        const rows = [
            [
                'the chord hides the bar with "gaus" in the field; "gaussian" at the next show',
                ['chord', 'type gaus', 'chord', 'hold'],
                'gaussian',
            ],
            [
                'the same, with every event and answer late since the show before',
                ['hold', 'chord', 'type gaus', 'chord'],
                'gaussian',
            ],
            [
                'another window in front hides the bar with "lum"; "gaus" at the next show',
                ['chord', 'type lum', 'away', 'hold'],
                'gaus',
            ],
            [
                'the same, with every event and answer late since the show before',
                ['hold', 'chord', 'type lum', 'away'],
                'gaus',
            ],
            ['the chord again before the first open came', ['hold', 'chord', 'chord'], 'gaus'],
            [
                'the page closed the bar (Escape), its open after the close',
                ['hold', 'chord', 'type bl', 'escape', 'open 1'],
                'gaus',
            ],
            [
                'the page closed the bar (Escape), both opens after the keys',
                ['hold', 'chord', 'type bl', 'escape'],
                'gaus',
            ],
            [
                'Escape as soon as the bar shows, the chord again and "gaus" at once: the hide heard after the keys',
                ['hold window', 'chord', 'escape'],
                'gaus',
            ],
            [
                'the page closed the bar (Escape) with "bl" in the field, the hide heard after the keys',
                ['chord', 'type bl', 'hold window', 'escape'],
                'gaus',
            ],
            [
                'the chord hides the bar with "gaus", the hide heard after the keys of the next show',
                ['chord', 'type gaus', 'hold window', 'chord'],
                'gaussian',
            ],
            [
                'another window in front hides the bar with "lum", the hide heard after the keys',
                ['chord', 'type lum', 'hold window', 'away'],
                'gaus',
            ],
            [
                'every event, answer and change of the window late since the show before',
                ['hold window', 'chord', 'type gaus', 'chord'],
                'gaussian',
            ],
        ];
        const isOpen = ({ message }) => message.event === 'bar:open';
        // Whether the window's changes are held: the page is not told of them meanwhile.
        let windowHeld = false;
        const hidden = () =>
            windowHeld
                ? until(async () => !(await barWindow()).visible, 'hidden bar')
                : barHidden();
        // The chord through the hook, once the agent has shown or hidden the bar and the page
        // has been told so. A shown bar has the focus, as the agent's show gives it on Windows
        // (the stand-in's desktop does not), so that its page loses it again at the hide.
        const chord = async () => {
            const visible = (await barWindow()).visible;
            const from = agent.logCount();
            await barChord();
            const logged = visible ? 'bar: hide (restore focus: true)' : /^hotkey: bar shown/;
            await agent.waitLog(logged, { from });
            if (visible) return hidden();
            await until(async () => (await barWindow()).visible, 'visible bar');
            if (!windowHeld)
                await page.waitForFunction(() => document.visibilityState === 'visible');
            await channel.send({ op: 'focus', window: 'bar' });
        };
        try {
            for (const [i, [name, steps, typed]] of rows.entries()) {
                await closeIfOpen();
                const before = await page.evaluate(() => window.barOpens);
                let shows = 0;
                for (const step of steps) {
                    if (step === 'hold' || step === 'hold window') {
                        windowHeld = step === 'hold window';
                        gate.hold({ window: windowHeld });
                    } else if (step === 'chord') {
                        shows += (await barWindow()).visible ? 0 : 1;
                        await chord();
                    } else if (step === 'away') {
                        // Another window takes the focus (a click in it), and the agent hides
                        // the bar, at once or once the grace after the show is over.
                        await channel.send({ op: 'focus', window: 'bar', focused: false });
                        await hidden();
                    } else if (step === 'escape') {
                        await page.keyboard.press('Escape');
                        await hidden();
                    } else if (step.startsWith('type ')) {
                        await page.keyboard.type(step.slice(5));
                    } else {
                        const n = Number(step.slice(5));
                        await gate.deliver(isOpen, n, `bar:open ${n}`);
                        await page.waitForFunction((count) => window.barOpens >= count, before + n);
                    }
                }
                // The last show: while the page hears of its window, the user sees an empty
                // field there.
                await chord();
                shows++;
                if (!windowHeld) {
                    assert.equal(await page.inputValue('#q'), '', `${name}: the field at the show`);
                }
                await shot(`late-open-${i}-shown`);
                await page.evaluate(() => (window.fieldValues = []));
                await page.keyboard.type(typed);
                const heard = windowHeld;
                gate.open();
                windowHeld = false;
                await page.waitForFunction((count) => window.barOpens >= count, before + shows);
                await page.waitForFunction(() => document.visibilityState === 'visible');
                if (!heard) {
                    assert.deepEqual(
                        await page.evaluate(() => window.fieldValues),
                        [...typed].map((_, n) => typed.slice(0, n + 1)),
                        `${name}: the field as each key was typed`
                    );
                }
                assert.equal(await page.inputValue('#q'), typed, name);
                assert.equal(
                    await page.textContent('#results .row.selected .name'),
                    'Gaussian Blur',
                    name
                );
                await shot(`late-open-${i}`);
                await page.keyboard.press('Enter');
                // Each `bar:open` the page handled asked for the effects to reset.
                let run = null;
                for (let asks = 0; !run || asks < shows;) {
                    const exec = await nextOfType(uxp, 'exec');
                    if (exec.action.item.kind === 'resetTargets') {
                        asks++;
                        uxp.send({
                            type: 'result',
                            id: exec.id,
                            ok: true,
                            applied: 0,
                            targets: [],
                        });
                    } else {
                        run = exec;
                    }
                }
                assert.equal(run.action.item.name, 'Gaussian Blur', name);
                uxp.send({ type: 'result', id: run.id, ok: true, applied: 1 });
                await barHidden();
            }
        } finally {
            gate.open();
        }
    });

    test('a loss of the focus alone leaves the field as it is, and the next keys are typed on', async () => {
        await plugin();
        await openBar();
        await channel.send({ op: 'focus', window: 'bar' });
        await page.keyboard.type('gau');
        await page.evaluate(() => {
            window.blurs = 0;
            window.addEventListener('blur', () => window.blurs++);
        });
        // The agent hides the bar once it has lost the focus (at once, or once the grace after
        // the show is over), but the page hears only of the loss of the focus, as when the host
        // or the system hands the focus around right after a show while the bar stays.
        gate.hold({ window: true });
        try {
            await channel.send({ op: 'focus', window: 'bar', focused: false });
            await until(async () => !(await barWindow()).visible, 'hidden bar');
            const lost = ({ message }) =>
                message.window?.visible === true && message.window.focused === false;
            await gate.deliver(lost, 1, 'the loss of the focus');
            await page.waitForFunction(() => window.blurs === 1);
            assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
            assert.equal(await page.inputValue('#q'), 'gau');
            await page.keyboard.type('s');
            assert.equal(await page.inputValue('#q'), 'gaus');
            assert.equal(await page.textContent('#results .row.selected .name'), 'Gaussian Blur');
        } finally {
            gate.open();
        }
        await barHidden();
    });

    test('a loss of the focus after the grace hides the bar, and the page hears the loss, then the hide', async () => {
        await closeIfOpen();
        const from = agent.logCount();
        await openBar();
        await page.evaluate(() => {
            window.heard = [];
            for (const type of ['focus', 'blur']) {
                window.addEventListener(type, () => window.heard.push(type));
            }
            document.addEventListener('visibilitychange', () =>
                window.heard.push(document.visibilityState)
            );
        });
        await channel.send({ op: 'focus', window: 'bar' });
        // The show's line is written after the show's time is taken, on the same clock.
        const shown = Number((await agent.waitLog(/^hotkey: bar shown/, { from })).split(' ')[0]);
        await until(() => Date.now() > shown + 300, 'the grace after the show to be over');
        const lost = agent.logCount();
        await channel.send({ op: 'focus', window: 'bar', focused: false });
        await agent.waitLog(/^bar: lost focus to .*, hiding$/, { from: lost });
        // Whatever the page was told of its window before an answer to it, it has heard.
        await page.evaluate(() => window.zilkShell.invoke('get_usage'));
        assert.deepEqual(await page.evaluate(() => window.heard), ['focus', 'blur', 'hidden']);
        assert.equal((await barWindow()).pageVisible, false);
    });

    test('the bar chord closes the bar from the page and through the hook', async () => {
        await openBar();
        let from = agent.logCount();
        await page.keyboard.press('Alt+Space');
        await agent.waitLog('bar: hide (restore focus: true)', { from });
        await barHidden();

        await openBar();
        from = agent.logCount();
        await barChord();
        await agent.waitLog(/^hotkey: Host\(Premiere, \d+\) \(bar visible: true\)$/, { from });
        await agent.waitLog('bar: hide (restore focus: true)', { from });
        await barHidden();
    });

    test('Tab and Shift+Tab leave the focus in the field, so the next keys are typed there', async () => {
        await plugin();
        await openBar();
        await page.keyboard.type('gau');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.type('s');
        assert.equal(await page.inputValue('#q'), 'gaus');
        assert.ok(
            await page.evaluate(() => document.activeElement === document.getElementById('q'))
        );
        await page.waitForFunction(
            () => document.querySelector('#results .row .name')?.textContent === 'Gaussian Blur'
        );
        await shot('after-tab');
        await page.keyboard.press('Escape');
        await barHidden();
    });

    test('the caret sits between glyphs by their ink; a typed letter draws a streak to it that eases away', async () => {
        await openBar();
        // Every value the streak's transform takes from here on, in order.
        await page.evaluate(() => {
            const trail = document.getElementById('trail');
            window.trailValues = [];
            new MutationObserver((records) => {
                for (const [i, r] of records.entries()) {
                    const after = records[i + 1]?.oldValue ?? trail.getAttribute('style');
                    window.trailValues.push(/transform:\s*([^;]*)/.exec(after ?? '')?.[1] ?? '');
                }
            }).observe(trail, {
                attributes: true,
                attributeFilter: ['style'],
                attributeOldValue: true,
            });
        });
        const caretAt = () =>
            page.evaluate(
                () =>
                    document.getElementById('caret').getBoundingClientRect().left -
                    document.getElementById('input-wrap').getBoundingClientRect().left
            );
        // Types `ch` and answers the streak's values once it is at rest again.
        const typeAndSettle = async (ch) => {
            await page.evaluate(() => (window.trailValues = []));
            await page.keyboard.type(ch);
            await page.waitForFunction(
                () => window.trailValues.length > 1 && window.trailValues.at(-1) === ''
            );
            return page.evaluate(() => window.trailValues);
        };
        const streakOf = (value) => {
            const m = /translateX\((-?[\d.e-]+)px\) scaleX\(([\d.e-]+)\)/.exec(value);
            assert.ok(m, `a streak: ${value}`);
            return { tail: Number(m[1]), scale: Number(m[2]) };
        };

        // The caret of the empty field is placed first: the letter moves it.
        await page.waitForFunction(
            () => getComputedStyle(document.getElementById('caret')).display === 'block'
        );
        await typeAndSettle('a');
        const afterA = await caretAt();
        const values = await typeAndSettle('b');
        const afterB = await caretAt();
        assert.ok(afterB > afterA + 3, `${afterA} -> ${afterB}`);
        // It starts where the caret was, spans to where it is and its tail closes in on the
        // caret until it goes.
        const width = await page.evaluate(() => document.getElementById('q').clientWidth);
        const steps = values.slice(0, -1).map(streakOf);
        assert.ok(Math.abs(steps[0].tail - afterA) < 0.01, `${steps[0].tail} vs ${afterA}`);
        for (const [i, { tail, scale }] of steps.entries()) {
            assert.ok(
                Math.abs(tail + scale * width - afterB) < 0.01,
                `step ${i} ends at the caret`
            );
            if (i > 0) assert.ok(tail > steps[i - 1].tail, `step ${i} moves on`);
        }
        assert.ok(afterB - steps.at(-1).tail >= 0.5, 'it goes once within half a pixel');

        // Between the two letters the caret sits midway between their ink (the outlines' bounds
        // stand in for the scan of their pixels here), and a move left draws no streak.
        await page.evaluate(() => (window.trailValues = []));
        await page.keyboard.press('ArrowLeft');
        await page.waitForFunction((x) => {
            const caret = document.getElementById('caret');
            const wrap = document.getElementById('input-wrap');
            return caret.getBoundingClientRect().left - wrap.getBoundingClientRect().left < x;
        }, afterB);
        const expected = await page.evaluate(() => {
            const ctx = document.createElement('canvas').getContext('2d');
            ctx.font = getComputedStyle(document.getElementById('q')).font;
            const a = ctx.measureText('a');
            const b = ctx.measureText('b');
            return (a.actualBoundingBoxRight + a.width - b.actualBoundingBoxLeft) / 2 - 0.5;
        });
        const between = await caretAt();
        assert.ok(Math.abs(between - expected) < 0.75, `${between} vs ${expected}`);
        assert.deepEqual(await page.evaluate(() => window.trailValues), []);
        await shot('caret-between');

        // A selected range hides the caret.
        await page.keyboard.press('Shift+Home');
        await page.waitForFunction(
            () => getComputedStyle(document.getElementById('caret')).display === 'none'
        );
        await page.keyboard.press('End');
        await page.waitForFunction(
            () => getComputedStyle(document.getElementById('caret')).display === 'block'
        );
        await page.keyboard.press('Escape');
        await barHidden();
    });

    test('favourites of this host are dragged into a new order; a short drag runs one', async () => {
        const blur = {
            id: 'videoEffect:AE.Impact_Blur_FX',
            kind: 'videoEffect',
            name: 'Gaussian Blur',
            matchName: 'AE.Impact_Blur_FX',
        };
        const dissolve = {
            id: 'videoTransition:Cross Dissolve',
            kind: 'videoTransition',
            name: 'Cross Dissolve',
            matchName: 'Cross Dissolve',
        };
        const glow = {
            id: 'effect:ADBE Glo2',
            kind: 'effect',
            name: 'Glow',
            matchName: 'ADBE Glo2',
        };
        await plugin();
        await channel.value('bar', 'bar_set_favourites', { items: [blur, glow, dissolve] });
        await openBar();
        // The rows settle once the page has the effects to reset and the usage table.
        const ask = await nextOfType(uxp, 'exec');
        uxp.send({ type: 'result', id: ask.id, ok: true, applied: 0, targets: [] });
        await page.waitForFunction(() =>
            document.querySelectorAll('#results .row')[1]?.textContent.startsWith('Cross Dissolve')
        );
        // The After Effects favourite is kept but not shown over Premiere Pro.
        assert.deepEqual((await rowNames()).slice(0, 2), ['Gaussian Blur', 'Cross Dissolve']);
        const second = await rowBox(1);
        await page.mouse.move(second.x + 100, second.y + 19);
        await page.mouse.down();
        await page.mouse.move(second.x + 100, second.y - 30, { steps: 6 });
        await page.mouse.up();
        const saved = await until(async () => {
            const s = await channel.value('settings', 'settings_get', { section: 'launcher' });
            return s.favourites[1]?.id === dissolve.id && s.favourites;
        }, 'reordered favourites');
        assert.deepEqual(saved, [glow, dissolve, blur]);
        await page.waitForFunction(
            () => document.querySelector('#results .row .name')?.textContent === 'Cross Dissolve'
        );

        // Moved less than 4 pixels: the favourite runs, and the bar goes.
        const first = await rowBox(0);
        await page.mouse.move(first.x + 100, first.y + 19);
        await page.mouse.down();
        await page.mouse.move(first.x + 100, first.y + 21);
        await page.mouse.up();
        const exec = await nextRun();
        assert.deepEqual(exec.action.item, dissolve);
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 1 });
        await barHidden();
    });

    test('an item hotkey runs its item without showing the bar', async () => {
        await plugin();
        await closeIfOpen();
        const item = {
            id: 'videoEffect:AE.ADBE Sharpen',
            kind: 'videoEffect',
            name: 'Sharpen',
            matchName: 'AE.ADBE Sharpen',
        };
        const from = agent.logCount();
        await channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: {
                hotkeys: [{ key: 'Ctrl+Shift+1', item }],
                favourites: [],
            },
        });
        await agent.waitLog('hotkey: launcher binds Alt+Space, Ctrl+Shift+1', { from });
        const verdict = await channel.send({
            op: 'desktop-key',
            vk: 0x31,
            held: [VK_CONTROL, VK_SHIFT],
        });
        assert.equal(verdict.value, 'swallow');
        const exec = await nextRun();
        assert.deepEqual(exec.action, { kind: 'apply', mods: {}, item });
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 2 });
        await agent.waitLog('hotkey Ctrl+Shift+1 in Premiere: Sharpen', { from });
        assert.equal((await barWindow()).visible, false);
        const usage = await channel.value('bar', 'get_usage');
        assert.equal(usage[item.id].count, 1);
    });

    test('recents can be forgotten; the bar is resized by its corners and keeps its size', async () => {
        await plugin();
        // Gaussian Blur used, then Sharpen, and no favourites.
        const blur = {
            id: 'videoEffect:AE.Impact_Blur_FX',
            kind: 'videoEffect',
            name: 'Gaussian Blur',
            matchName: 'AE.Impact_Blur_FX',
        };
        const sharpen = {
            id: 'videoEffect:AE.ADBE Sharpen',
            kind: 'videoEffect',
            name: 'Sharpen',
            matchName: 'AE.ADBE Sharpen',
        };
        await channel.value('bar', 'bar_set_favourites', { items: [] });
        await runItem(blur);
        const { last } = (await channel.value('bar', 'get_usage'))[blur.id];
        await until(() => Date.now() > last, 'a clock past the use of Gaussian Blur');
        await runItem(sharpen);
        await openBar();
        // The usage table comes after the show.
        await page.waitForFunction(
            () => document.querySelector('#results .row .name')?.textContent === 'Sharpen'
        );
        const names = await rowNames();
        assert.deepEqual(names.slice(0, 2), ['Sharpen', 'Gaussian Blur']); // most recent first
        await page.click('#results .row >> nth=0', { button: 'right' });
        await page.waitForSelector('#menu:not([hidden])');
        await page.click('#forget');
        await page.waitForFunction(
            () => document.querySelector('#results .row .name')?.textContent === 'Gaussian Blur'
        );
        // The page does not wait for the agent to forget it.
        await until(
            async () => !(sharpen.id in (await channel.value('bar', 'get_usage'))),
            'Sharpen forgotten by the agent'
        );

        // Drag the right corner 50 pixels right and 40 down: 100 wider (both sides), 40 taller.
        const from = agent.logCount();
        const grip = await page.$('.grip[data-side="1"]');
        const box = await grip.boundingBox();
        await page.mouse.move(box.x + 8, box.y + 8);
        await page.mouse.down();
        await page.mouse.move(box.x + 58, box.y + 48, { steps: 5 });
        await page.mouse.up();
        await agent.waitLog('bar: resized to 660x456', { from });
        const bar = await barWindow();
        assert.deepEqual([bar.x, bar.y, bar.width, bar.height], [594, 180, 732, 528]);
        const saved = await channel.value('settings', 'settings_get', { section: 'launcher' });
        assert.deepEqual(saved.barSize, { width: 660, height: 456 });
        await page.setViewportSize({ width: 732, height: 528 });
        // Typing still goes to the field after the drag, and a taller bar shows more rows.
        await page.keyboard.type('blur');
        await page.waitForFunction(() => document.querySelectorAll('#results .row').length === 10);
        assert.equal(await page.inputValue('#q'), 'blur');
        await shot('wide');
        await page.keyboard.press('Escape');
    });

    test('the page raised no error', () => {
        assert.deepEqual(failures, []);
    });
});
