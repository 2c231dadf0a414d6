// The page interface that the Windows web view gives every page, run against a stand-in of the
// web view's message channel: calls go out as one JSON text each, answers and events come back
// the same way, in whatever order the shell sends them.
import { test } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import vm from 'node:vm';

import { createFieldLog } from '../../agent/web/launcher/field_log.mjs';
import { root } from '../support/agents.mjs';

const script = execFileSync(join(root, 'build/native/tests/print_web_view_interface'), {
    encoding: 'utf8',
});

// A window with the web view's channel: `posted` holds what the page sent, `deliver` plays the
// shell sending one message.
function pageWindow({ channel = true } = {}) {
    const posted = [];
    const listeners = [];
    const window = {};
    if (channel) {
        window.chrome = {
            webview: {
                postMessage: (text) => posted.push(JSON.parse(text)),
                addEventListener: (type, listener) =>
                    type === 'message' && listeners.push(listener),
            },
        };
    }
    vm.runInNewContext(script, { window, JSON, Map, Promise, Object });
    const deliver = (message) => listeners.forEach((l) => l({ data: JSON.stringify(message) }));
    return { shell: window.zilkShell, posted, deliver };
}

test('calls are answered by id, in any order, and rejected with the error text', async () => {
    const { shell, posted, deliver } = pageWindow();
    const first = shell.invoke('app_info');
    const second = shell.invoke('settings_get', { section: 'general' });
    assert.deepEqual(posted, [
        { id: 1, command: 'app_info', args: {} },
        { id: 2, command: 'settings_get', args: { section: 'general' } },
    ]);
    deliver({ id: 2, ok: false, error: 'Command settings_get not allowed by ACL' });
    deliver({ id: 1, ok: true, value: { version: '1.4.6' } });
    deliver({ id: 9, ok: true, value: 'an answer nobody waits for' });
    await assert.rejects(second, (error) => error === 'Command settings_get not allowed by ACL');
    assert.deepEqual(await first, { version: '1.4.6' });
});

test('a listener hears its event once subscribed, with the payload', async () => {
    const { shell, posted, deliver } = pageWindow();
    const heard = [];
    const subscribed = shell.listen('settings-tab', (event) => heard.push(event));
    assert.deepEqual(posted.at(-1), {
        id: 1,
        command: 'shell:events.listen',
        args: { event: 'settings-tab' },
    });
    deliver({ id: 1, ok: true, value: null });
    await subscribed;
    deliver({ event: 'settings-tab', payload: 'general' });
    deliver({ event: 'other', payload: 1 });
    // The page's objects are of its own realm: compared by their JSON.
    assert.deepEqual(JSON.parse(JSON.stringify(heard)), [
        { event: 'settings-tab', payload: 'general' },
    ]);
    assert.ok(Object.isFrozen(shell));
});

test("without the web view's channel every call is rejected", async () => {
    const { shell } = pageWindow({ channel: false });
    await assert.rejects(
        shell.invoke('app_info'),
        (error) => error === 'the page interface is not connected'
    );
});

// A bar's page on the Windows web view, on a clock the test moves: the browser's word of a hide
// or show (`visibilitychange`), the shell's word of each with its time, and keys, in the order
// the page meets them. The page keeps its field as the bar's page does (field_log.mjs): each key
// with its time, and what a hide's time, each time the page learns it, takes away. Each step
// happens at a time (for a key, when it was typed; for a word, when the change was) and reaches
// the page at least a millisecond later: ['type', at, keys] (one key a millisecond from `at`
// on), ['hidden', at] and ['shown', at] (the browser's word), ['told', visible, at] (the
// shell's). Answers the field and the page's `hiddenAt()`.
const epoch = 1_765_000_000_000; // the system's clock when the page's clock reads 0
function playWindow(steps) {
    let now = 0;
    let visibility = 'visible';
    const onDocument = [];
    const messages = [];
    const window = {
        chrome: {
            webview: {
                postMessage: () => {},
                addEventListener: (type, listener) => type === 'message' && messages.push(listener),
            },
        },
    };
    const document = {
        get visibilityState() {
            return visibility;
        },
        addEventListener: (type, listener) => onDocument.push({ type, listener }),
    };
    const context = {
        window,
        document,
        performance: { now: () => now },
        Date: { now: () => epoch + now },
        JSON,
        Map,
        Promise,
        Object,
        Math,
    };
    vm.runInNewContext(script, context);
    const shell = window.zilkShell;
    const log = createFieldLog();
    let text = '';
    shell.onHidden((at) => (text = log.hidden(at, text)));
    const reach = (at) => (now = Math.max(now + 1, at + 1));
    for (const [step, ...args] of steps) {
        if (step === 'type') {
            const [at, keys] = args;
            for (const [i, key] of [...keys].entries()) {
                reach(at + i);
                log.typed(at + i, (text += key));
            }
        } else if (step === 'hidden' || step === 'shown') {
            reach(args[0]);
            visibility = step === 'hidden' ? 'hidden' : 'visible';
            for (const { type, listener } of onDocument) {
                if (type === 'visibilitychange') listener({ type });
            }
        } else if (step === 'told') {
            const [visible, at] = args;
            reach(at);
            const data = JSON.stringify({ window: { visible, at: epoch + at } });
            for (const listener of messages) listener({ data });
        } else {
            throw new Error(`no step ${step}`);
        }
    }
    return { text, hiddenAt: shell.hiddenAt() };
}

// Every order of the chains that keeps each chain's own order.
function interleavings(chains) {
    const live = chains.filter((c) => c.length > 0);
    if (live.length === 0) return [[]];
    return live.flatMap((chain, i) =>
        interleavings(live.map((c, j) => (j === i ? c.slice(1) : c))).map((rest) => [
            chain[0],
            ...rest,
        ])
    );
}

test('a hide takes away only what was typed before it, in any order of its words, the next show and its keys', () => {
    // "lum" typed, the window hidden at 20 and shown again at 40, "gaus" typed from 50 on. The
    // browser tells the hide before the show, and the shell too, each in its own order; the
    // keys may reach the page before either's word. One of the shell's words may never come.
    const browser = [
        ['hidden', 20],
        ['shown', 40],
    ];
    const hide = ['told', false, 20];
    const show = ['told', true, 40];
    const keys = [['type', 50, 'gaus']];
    let played = 0;
    for (const shellWords of [[hide, show], [show], [hide]]) {
        for (const order of interleavings([browser, shellWords, keys])) {
            const steps = [['type', 10, 'lum'], ...order];
            assert.equal(playWindow(steps).text, 'gaus', JSON.stringify(steps));
            played++;
        }
    }
    assert.equal(played, 30 + 12 + 12);
});

test("a hide's time comes as told, and again with the browser's word for keys typed before it", () => {
    const cases = [
        [
            "the time before the browser's word; a key typed before the hide handled between",
            [
                ['type', 10, 'lu'],
                ['told', false, 20],
                ['type', 12, 'm'],
                ['hidden', 20],
                ['shown', 40],
                ['told', true, 40],
                ['type', 50, 'gaus'],
            ],
            { text: 'gaus', hiddenAt: 19 },
        ],
        [
            "two hides and shows, the browser's words and the keys all before the shell's",
            [
                ['type', 10, 'lum'],
                ['hidden', 20],
                ['shown', 40],
                ['type', 50, 'cr'],
                ['hidden', 60],
                ['shown', 80],
                ['type', 90, 'gaus'],
                ['told', false, 20],
                ['told', true, 40],
                ['told', false, 60],
                ['told', true, 80],
            ],
            { text: 'gaus', hiddenAt: 59 },
        ],
        [
            "the same with neither hide's time ever told: each show's stands for it",
            [
                ['type', 10, 'lum'],
                ['hidden', 20],
                ['shown', 40],
                ['type', 50, 'cr'],
                ['hidden', 60],
                ['shown', 80],
                ['type', 90, 'gaus'],
                ['told', true, 40],
                ['told', true, 80],
            ],
            { text: 'gaus', hiddenAt: 61 },
        ],
        [
            "the browser's word alone, its time still to come: nothing goes yet, as the next keys may be the next show's",
            [
                ['type', 10, 'lum'],
                ['hidden', 20],
            ],
            { text: 'lum', hiddenAt: null },
        ],
    ];
    for (const [name, steps, expected] of cases) {
        assert.deepEqual(playWindow(steps), expected, name);
    }
});
