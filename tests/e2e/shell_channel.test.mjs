// The agent on the stand-in shell, driven through its test-control channel as its pages and
// its user would drive it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';

import { makeHome, nativeBin as bin } from '../support/agents.mjs';

// Starts `zilk --stay` with its own data folder and connects to its channel.
async function startAgent() {
  const { dir: home, env, remove } = await makeHome({ extra: { ZILK_TEST_CONTROL: '0' } });
  const agent = spawn(join(bin, 'zilk'), ['--stay'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((resolve) => agent.on('exit', (code) => resolve(code)));
  let stderr = '';
  const port = await new Promise((resolve, reject) => {
    agent.stderr.on('data', (chunk) => {
      stderr += chunk;
      const found = /test-control: port (\d+)/.exec(stderr);
      if (found) resolve(Number(found[1]));
    });
    exited.then((code) => reject(new Error(`agent ended with ${code}: ${stderr}`)));
  });
  const channel = await openChannel(port);
  return {
    home,
    channel,
    exited,
    stderr: () => stderr,
    async stop() {
      channel.close();
      if (agent.exitCode === null) agent.kill();
      await exited;
      remove();
    },
  };
}

function openChannel(port) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    const waiting = new Map();
    const events = [];
    let next = 1;
    let buffer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        if ('event' in message) events.push(message);
        else waiting.get(message.id)?.(message);
      }
    });
    socket.on('error', reject);
    socket.on('connect', () =>
      resolve({
        events,
        // `rawArgs` is JSON text, for numbers JavaScript would not keep as written (560.0).
        send(message, rawArgs) {
          const id = next++;
          let line = JSON.stringify({ id, ...message });
          if (rawArgs !== undefined) line = line.slice(0, -1) + `,"args":${rawArgs}}`;
          return new Promise((done) => {
            waiting.set(id, done);
            socket.write(line + '\n');
          });
        },
        invoke(window, command, args = {}) {
          return this.send({ op: 'invoke', window, command, args });
        },
        close() {
          socket.destroy();
        },
      }),
    );
  });
}

const missing = (key, command) =>
  `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;

test('settings commands write the exact file and reject bad calls with the exact texts', async () => {
  const agent = await startAgent();
  try {
    const { channel } = agent;
    const saved = await channel.send({ op: 'invoke', window: 'settings', command: 'settings_set' },
      '{"section":"launcher","value":{"barSize":{"width":560.0,"height":416},"barKey":"Alt+Space"}}');
    assert.deepEqual(saved, { id: 1, ok: true, value: null });
    await channel.invoke('toast', 'settings_set', { section: 'general', value: { aiApps: true } });
    assert.equal(
      readFileSync(join(agent.home, 'Zilk', 'settings.json'), 'utf8'),
      '{\n  "general": {\n    "aiApps": true\n  },\n  "launcher": {\n    "barKey": "Alt+Space",\n' +
        '    "barSize": {\n      "height": 416,\n      "width": 560.0\n    }\n  }\n}',
    );
    const got = await channel.invoke('bar', 'settings_get', { section: 'launcher' });
    assert.deepEqual(got.value, { barKey: 'Alt+Space', barSize: { height: 416, width: 560 } });

    const rejections = [
      ['settings_get', {}, missing('section', 'settings_get')],
      ['settings_set', { section: 'general' }, missing('value', 'settings_set')],
      ['settings_get', { section: 5 },
        'invalid args `section` for command `settings_get`: invalid type: integer `5`, expected a string'],
      ['settings_Get', { section: 'general' }, 'Command settings_Get not found'],
      ['shell:window.set_title', { title: 'x' }, 'Command shell:window.set_title not allowed by ACL'],
    ];
    for (const [command, args, error] of rejections) {
      const answer = await channel.invoke('settings', command, args);
      assert.equal(answer.ok, false, command);
      assert.equal(answer.error, error);
    }
    const listen = await channel.invoke('settings', 'shell:events.listen', { event: 'settings-tab' });
    assert.equal(listen.ok, true);

    const info = await channel.invoke('settings', 'app_info');
    assert.deepEqual(info.value, { version: '1.4.6', dataDir: join(agent.home, 'Zilk'), products: [] });
  } finally {
    await agent.stop();
  }
});

test('one settings window at a time; the agent outlives its windows and quits from the tray', async () => {
  const agent = await startAgent();
  const { channel } = agent;
  try {
    await channel.send({ op: 'subscribe' });
    assert.deepEqual((await channel.invoke('bar', 'settings_open')).value, null);
    await channel.invoke('bar', 'settings_open');
    const windows = (await channel.send({ op: 'windows' })).value;
    assert.equal(windows.length, 1);
    const [settings] = windows;
    assert.equal(settings.label, 'settings');
    assert.equal(settings.page, 'settings/index.html');
    assert.equal(settings.title, 'ZILK Agent');
    assert.deepEqual([settings.innerWidth, settings.innerHeight, settings.minWidth, settings.minHeight],
      [820, 640, 640, 420]);
    assert.equal(settings.initializationScript, 'window.__zilkTab = null;');
    assert.ok(settings.visible && settings.focused && settings.squareCorners && settings.decorations);
    // Without a section the second request only brings the window forward.
    assert.deepEqual(settings.events, []);

    // The tray's uninstall request names a section, which the open page switches to.
    await channel.send({ op: 'click', tray: 'zilk', item: 'uninstall' });
    const record = (await channel.send({ op: 'window', window: 'settings' })).value;
    assert.deepEqual(record.events, [{ event: 'settings-tab', payload: 'general' }]);
    assert.deepEqual(channel.events, [{ window: 'settings', event: 'settings-tab', payload: 'general' }]);

    const [tray] = (await channel.send({ op: 'trays' })).value;
    assert.deepEqual(tray, {
      id: 'zilk', tooltip: 'ZILK Agent', hasIcon: false,
      menu: [
        { id: 'premiere', text: 'Not connected to Premiere or After Effects', enabled: false },
        { separator: true },
        { id: 'settings', text: 'Settings…', enabled: true },
        { id: 'quit', text: 'Quit ZILK Agent', enabled: true },
      ],
    });

    await channel.send({ op: 'close', window: 'settings' });
    assert.deepEqual((await channel.send({ op: 'windows' })).value, []);
    // Still serving after its last window closed.
    assert.equal((await channel.invoke('bar', 'app_info')).ok, true);

    // The loop ends before the channel could answer the click.
    channel.send({ op: 'click', tray: 'zilk', item: 'quit' });
    assert.equal(await agent.exited, 0, agent.stderr());
  } finally {
    await agent.stop();
  }
});
