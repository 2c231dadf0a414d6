// The page interface that the Windows web view gives every page, run against a stand-in of the
// web view's message channel: calls go out as one JSON text each, answers and events come back
// the same way, in whatever order the shell sends them.
import { test } from '../support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import vm from 'node:vm';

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
