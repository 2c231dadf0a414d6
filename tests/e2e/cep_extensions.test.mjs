// The two CEP extensions against the native agent over its real bridge: each packaged client
// script runs in a vm page whose script bridge reaches the host script over a fake host, and
// the test-control channel plays the bar page. The page's sockets reach the agent's test port
// in place of the fixed one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import WebSocket from 'ws';
import { makeHome, nativeBin, plugin, root, run } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';
import { callTool } from '../support/mcp.mjs';
import { hello } from '../support/stand_in.mjs';
import { until } from '../support/wait.mjs';
import { loadHostScript, tempDir } from '../../plugins/cep-testing/host_vm.mjs';
import { loadClient } from '../../plugins/cep-testing/client_vm.mjs';
import { makeAfterEffects } from '../../plugins/cep-testing/fake_aftereffects.mjs';
import { makePremiere, ticks } from '../../plugins/cep-testing/fake_premiere.mjs';
import { missing } from '../support/prerequisites.mjs';

const agentBin = path.join(nativeBin, 'zilk');
const skip = missing(!fs.existsSync(agentBin) && `${agentBin} is not built`);

const socketTo = (port) =>
    class extends WebSocket {
        constructor(url) {
            super(url.replace('ws://localhost:47151', `ws://127.0.0.1:${port}`));
        }
    };

async function startAgent(hosts, settings) {
    const home = await makeHome();
    const data = path.join(home.dir, 'Zilk');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'products.json'), '["zilk.launcher"]');
    if (settings) fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify(settings));
    const agent = run(agentBin, ['--stay'], {
        ...home.env,
        ZILK_TEST_CONTROL: '0',
        ZILK_STAND_IN_HOSTS: hosts,
    });
    const line = await agent.waitLog(/test-control: port \d+/);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    const channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
    return { agent, channel, home };
}

// Loads an extension's packaged client over `hostContext`; it connects at once.
function startExtension(folder, hostContext, port, appVersion) {
    const loaded = loadClient(path.join(root, 'plugins', folder), hostContext, {
        appVersion,
        WebSocket: socketTo(port),
        autostart: true,
    });
    return { ...loaded, stop: () => loaded.ZilkClient.connection.stop() };
}

// Waits until the Launcher's catalogue holds `text`.
async function catalogueHolds(channel, text) {
    const catalogue = async () =>
        JSON.stringify(await channel.value('settings', 'launcher_catalog'));
    await until(
        async () => (await catalogue()).includes(text),
        async () => `the catalogue never held ${text}: ${await catalogue()}`,
        5000
    );
}

// A fake After Effects with a composition of two layers, the host script loaded.
function afterEffects() {
    const dir = tempDir('zilk-e2e-ae-');
    fs.mkdirSync(path.join(dir, 'Documents'));
    const ae = makeAfterEffects({
        version: '26.0x12',
        documents: path.join(dir, 'Documents'),
        appPackage: path.join(dir, 'App'),
        effects: [
            {
                displayName: 'Gaussian Blur',
                matchName: 'ADBE Gaussian Blur 2',
                category: 'Blur & Sharpen',
            },
        ],
    });
    const comp = ae.comp('Main', undefined, { time: 2 });
    comp.addLayer('Title', {});
    comp.addLayer('Shot', {});
    ae.project.activeItem = comp;
    return {
        ae,
        comp,
        host: loadHostScript(path.join(root, 'plugins/aftereffects-cep/host/host.jsx'), ae.globals),
    };
}

describe('the After Effects extension with the agent', { skip }, () => {
    let r;
    let ext;
    let fake;
    before(async () => {
        // The MCP endpoint on, for the AI apps' road into After Effects.
        r = await startAgent('aftereffects', { general: { aiApps: true } });
        fake = afterEffects();
        ext = startExtension('aftereffects-cep', fake.host, r.home.ports.bridge, '26.0.1');
    });
    after(async () => {
        ext?.stop();
        r?.channel.close();
        await r?.agent.stop();
        r?.home.remove();
    });

    test('connects with its hello and answers getIndex through the host script', async () => {
        await r.agent.waitLog(
            /^bridge: cep plugin for zilk\.launcher connected \(conn \d+, protocol 2, After Effects 26\.0\.1, plugin 1\.4\.6\)$/
        );
        await catalogueHolds(r.channel, '"matchName":"ADBE Gaussian Blur 2"');
        const catalog = await r.channel.value('settings', 'launcher_catalog');
        assert.deepEqual(
            catalog.apps.aeft.filter((i) => i.kind === 'effect').map((i) => [i.name, i.matchName]),
            [['Gaussian Blur', 'ADBE Gaussian Blur 2']]
        );
    });

    test('the bar opened over After Effects runs an effect there through the extension', async () => {
        await catalogueHolds(r.channel, '"matchName":"ADBE Gaussian Blur 2"');
        const from = r.agent.logCount();
        // The bar's chord (Alt+Space) through the keyboard hook, with After Effects in front.
        const press = r.channel.send({ op: 'desktop-key', vk: 0x20, alt: true });
        r.channel.send({ op: 'desktop-key', vk: 0x20, alt: true, up: true });
        r.channel.send({ op: 'desktop-key', vk: 0x12, up: true });
        assert.equal((await press).value, 'swallow');
        await r.agent.waitLog(/^hotkey: bar shown/, { from });
        assert.equal((await r.channel.send({ op: 'window', window: 'bar' })).value.visible, true);

        const catalog = await r.channel.value('settings', 'launcher_catalog');
        const item = catalog.apps.aeft.find((i) => i.matchName === 'ADBE Gaussian Blur 2');
        const calls = ext.bridge.calls.length;
        const answer = await r.channel.value('bar', 'bar_execute', {
            item,
            mods: { shift: false, ctrl: false, alt: false },
            keepOpen: true,
        });
        assert.deepEqual([answer.ok, answer.applied], [true, 1]);
        // The client script asked the host script, which changed the composition in one undo step.
        assert.ok(
            ext.bridge.calls.slice(calls).some((c) => c.startsWith('ZilkHost.apply(')),
            JSON.stringify(ext.bridge.calls.slice(calls))
        );
        assert.deepEqual(
            fake.comp.list.map((l) => [l.name, l.effects.list]),
            [
                ['Title', ['ADBE Gaussian Blur 2']],
                ['Shot', []],
            ]
        );
        assert.deepEqual(fake.ae.app.undo, ['Zilk: Gaussian Blur']);
        await r.channel.invoke('bar', 'bar_close', { restore: true });
    });

    test('MCP run_action with After Effects the only host connected runs there through the extension', async () => {
        await catalogueHolds(r.channel, '"matchName":"ADBE Gaussian Blur 2"');
        const port = r.home.ports.mcp;
        const status = JSON.parse((await callTool(port, 'get_status', {})).text);
        assert.equal(status.defaultApp, 'aftereffects');
        assert.deepEqual(
            status.apps.map((a) => a.app),
            ['aftereffects']
        );
        const found = JSON.parse(
            (await callTool(port, 'search_actions', { query: 'gaussian blur', kinds: ['effect'] }))
                .text
        );
        assert.equal(found.app, 'aftereffects');
        const { id } = found.results[0];
        const undo = fake.ae.app.undo.length;
        const calls = ext.bridge.calls.length;
        assert.deepEqual(await callTool(port, 'run_action', { id }), {
            text: 'Gaussian Blur: done in After Effects (1 changed).',
            isError: false,
        });
        assert.ok(
            ext.bridge.calls.slice(calls).some((c) => c.startsWith('ZilkHost.apply(')),
            JSON.stringify(ext.bridge.calls.slice(calls))
        );
        assert.deepEqual(fake.ae.app.undo.slice(undo), ['Zilk: Gaussian Blur']);
        assert.equal(fake.comp.list.flatMap((l) => l.effects.list).length, 2);
        await r.agent.waitLog('mcp: run Gaussian Blur in After Effects');
    });
});

// The agent's runs reach After Effects only once the bar has made it the target; the bridge's
// own exec requests, through the test program over the same bridge code, reach it now.
describe('the After Effects extension answering exec requests', { skip }, () => {
    let home;
    let harness;
    let fake;
    let ext;
    before(async () => {
        home = await makeHome();
        harness = run(
            path.join(nativeBin, 'bridge_harness'),
            ['--product', 'zilk.launcher'],
            home.env
        );
        await harness.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
        fake = afterEffects();
        ext = startExtension('aftereffects-cep', fake.host, home.ports.bridge, '26.0.1');
        await harness.waitLog(/^bridge: cep plugin for zilk\.launcher connected /);
    });
    after(async () => {
        ext?.stop();
        await harness?.stop();
        home?.remove();
    });

    let tag = 0;
    const exec = async (action) => {
        const t = ++tag;
        harness.child.stdin.write(
            JSON.stringify({ tag: t, exec: { app: 'aeft', timeout: 60000, action } }) + '\n'
        );
        const line = JSON.parse(
            await harness.out.wait((l) => JSON.parse(l).tag === t, { timeout: 90000 })
        );
        assert.equal(line.error, undefined);
        return line.answer;
    };

    test('an effect goes to the top layer, as one undo step; dev actions and errors come back failed', async () => {
        const item = {
            kind: 'effect',
            name: 'Gaussian Blur',
            matchName: 'ADBE Gaussian Blur 2',
            id: 'effect:blur',
            value: '',
            effectKind: '',
        };
        const answer = await exec({
            kind: 'apply',
            item,
            mods: { shift: false, ctrl: false, alt: false },
        });
        assert.deepEqual([answer.ok, answer.applied], [true, 1]);
        assert.deepEqual(
            fake.comp.list.map((l) => [l.name, l.effects.list, l.selected]),
            [
                ['Title', ['ADBE Gaussian Blur 2'], true],
                ['Shot', [], false],
            ]
        );
        assert.deepEqual(fake.ae.app.undo, ['Zilk: Gaussian Blur']);
        assert.equal(fake.ae.app.openGroups, 0);

        assert.equal((await exec({ kind: 'dev', item })).error, 'dev ops are disabled');
        const failed = await exec({
            kind: 'apply',
            item: { kind: 'param', matchName: 'position', value: '1' },
            mods: {},
        });
        assert.deepEqual([failed.ok, failed.error], [false, "can't set position"]);
        assert.equal(fake.ae.app.openGroups, 0);
    });
});

describe('the Premiere Pro extension with the agent', { skip }, () => {
    let r;
    let pr;
    let clip;
    let ext;
    before(async () => {
        r = await startAgent('premiere');
        pr = makePremiere({
            startup: tempDir('zilk-e2e-ppro-'),
            effects: { video: [{ name: 'Gaussian Blur', matchName: 'AE.ADBE Gaussian Blur 2' }] },
        });
        const seq = pr.sequence('Edit');
        clip = seq.videoTracks[0].add('shot', 0, 10);
        seq.playhead = ticks(1);
        const host = loadHostScript(
            path.join(root, 'plugins/premiere-cep/host/host.jsx'),
            pr.globals
        );
        ext = startExtension('premiere-cep', host, r.home.ports.bridge, '24.6.2');
    });
    after(async () => {
        ext?.stop();
        r?.channel.close();
        await r?.agent.stop();
        r?.home.remove();
    });

    const item = {
        kind: 'videoEffect',
        name: 'Gaussian Blur',
        matchName: 'Gaussian Blur',
        id: 'videoEffect:blur',
        value: '',
        effectKind: '',
    };
    const mods = { shift: false, ctrl: false, alt: false };

    test('connects with its hello, answers getIndex, and runs bar_execute in the host', async () => {
        await r.agent.waitLog(
            /^bridge: cep plugin for zilk\.launcher connected \(conn \d+, protocol 2, Premiere 24\.6\.2, plugin 1\.4\.6\)$/
        );
        await until(() => ext.bridge.calls.includes('ZilkHost.index()'), 'the index call');
        await catalogueHolds(r.channel, '"matchName":"Gaussian Blur"');

        const answer = await r.channel.value('bar', 'bar_execute', { item, mods, keepOpen: true });
        assert.equal(answer.ok, true);
        assert.equal(answer.applied, 1);
        assert.deepEqual(
            clip.components.map((c) => c.matchName),
            ['AE.ADBE Gaussian Blur 2']
        );
        assert.equal(clip.selected, true);
    });

    test('with the UXP plug-in connected as well, runs go to the UXP plug-in', async () => {
        const uxp = await plugin(r.home.ports.bridge);
        uxp.send(hello);
        await r.agent.waitLog(/^bridge: uxp plugin for zilk\.launcher connected /);
        const calls = ext.bridge.calls.length;
        const answer = r.channel.value('bar', 'bar_execute', { item, mods, keepOpen: true });
        let exec;
        while (!exec) {
            const message = JSON.parse(await uxp.next());
            if (message.type === 'exec') exec = message;
        }
        uxp.send({ type: 'result', id: exec.id, ok: true, applied: 7 });
        assert.equal((await answer).applied, 7);
        // The CEP extension saw nothing of the run: no host call, no new component.
        assert.equal(ext.bridge.calls.length, calls);
        assert.equal(clip.components.length, 1);
        await uxp.close();
    });
});
