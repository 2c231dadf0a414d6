// The two CEP extensions against the native agent over its real bridge: each packaged client
// script runs in a vm page whose script bridge reaches the host script over a fake host, and
// the test-control channel plays the bar page. The page's sockets reach the agent's test port
// in place of the fixed one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { makeHome, nativeBin, plugin, root, run, sleep } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';
import { waitFor } from '../support/targets.mjs';
import { loadHostScript } from '../../plugins/cep-testing/host_vm.mjs';
import { loadClient } from '../../plugins/cep-testing/client_vm.mjs';
import { makeAfterEffects } from '../../plugins/cep-testing/fake_aftereffects.mjs';
import { makePremiere, ticks } from '../../plugins/cep-testing/fake_premiere.mjs';

const agentBin = path.join(nativeBin, 'zilk');
const skip = fs.existsSync(agentBin) ? false : `${agentBin} is not built`;

const socketTo = (port) => class extends WebSocket {
    constructor(url) {
        super(url.replace('ws://localhost:47151', `ws://127.0.0.1:${port}`));
    }
};

async function startAgent(hosts) {
    const home = await makeHome();
    const data = path.join(home.dir, 'Zilk');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'products.json'), '["zilk.launcher"]');
    const agent = run(agentBin, ['--stay'], { ...home.env, ZILK_TEST_CONTROL: '0', ZILK_STAND_IN_HOSTS: hosts });
    const line = await agent.waitLog(/test-control: port \d+/);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    const channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
    return { agent, channel, home };
}

// Loads an extension's packaged client over `hostContext`; it connects at once.
function startExtension(folder, hostContext, port, appVersion) {
    const loaded = loadClient(path.join(root, 'plugins', folder), hostContext,
                              { appVersion, WebSocket: socketTo(port), autostart: true });
    return { ...loaded, stop: () => loaded.ZilkClient.connection.stop() };
}

// Waits until the catalogue that the bar page gets holds `text`.
async function catalogueHolds(channel, text) {
    const end = Date.now() + 5000;
    while (!JSON.stringify(await channel.value('bar', 'get_index')).includes(text)) {
        if (Date.now() > end) throw new Error(`the catalogue never held ${text}`);
        await sleep(50);
    }
}

describe('the After Effects extension with the agent', { skip }, () => {
    let r;
    let ae;
    let comp;
    let ext;
    before(async () => {
        r = await startAgent('aftereffects');
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-e2e-ae-'));
        fs.mkdirSync(path.join(dir, 'Documents'));
        ae = makeAfterEffects({ version: '26.0x12', documents: path.join(dir, 'Documents'), appPackage: path.join(dir, 'App'),
                                effects: [{ displayName: 'Gaussian Blur', matchName: 'ADBE Gaussian Blur 2', category: 'Blur & Sharpen' }] });
        comp = ae.comp('Main', undefined, { time: 2 });
        comp.addLayer('Title', {});
        comp.addLayer('Shot', {});
        ae.project.activeItem = comp;
        const host = loadHostScript(path.join(root, 'plugins/aftereffects-cep/host/host.jsx'), ae.globals);
        ext = startExtension('aftereffects-cep', host, r.home.ports.bridge, '26.0.1');
    });
    after(async () => {
        ext?.stop();
        r?.channel.close();
        await r?.agent.stop();
        r?.home.remove();
    });

    test('connects with its hello, answers getIndex, and runs bar_execute in the host', async () => {
        await r.agent.waitLog(/^bridge: cep plugin for zilk\.launcher connected \(conn \d+, protocol 2, aeft 26\.0\.1, plugin 1\.4\.6\)$/);
        await waitFor(() => ext.bridge.calls.includes('ZilkHost.index()'), 5000, 'the index call');
        await catalogueHolds(r.channel, '"matchName":"ADBE Gaussian Blur 2"');

        const item = { kind: 'effect', name: 'Gaussian Blur', matchName: 'ADBE Gaussian Blur 2', id: 'effect:blur', value: '', effectKind: '' };
        const answer = await r.channel.value('bar', 'bar_execute', { item, mods: { shift: false, ctrl: false, alt: false }, keepOpen: true });
        assert.equal(answer.ok, true);
        assert.equal(answer.applied, 1);
        assert.deepEqual(comp.list.map((l) => [l.name, l.effects.list, l.selected]),
                         [['Title', ['ADBE Gaussian Blur 2'], true], ['Shot', [], false]]);
        assert.deepEqual(ae.app.undo, ['Zilk: Gaussian Blur']);
        assert.equal(ae.app.openGroups, 0);
    });
});

describe('the Premiere Pro extension with the agent', { skip }, () => {
    let r;
    let pr;
    let clip;
    let ext;
    before(async () => {
        r = await startAgent('premiere');
        pr = makePremiere({ startup: fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-e2e-ppro-')),
                            effects: { video: [{ name: 'Gaussian Blur', matchName: 'AE.ADBE Gaussian Blur 2' }] } });
        const seq = pr.sequence('Edit');
        clip = seq.videoTracks[0].add('shot', 0, 10);
        seq.playhead = ticks(1);
        const host = loadHostScript(path.join(root, 'plugins/premiere-cep/host/host.jsx'), pr.globals);
        ext = startExtension('premiere-cep', host, r.home.ports.bridge, '24.6.2');
    });
    after(async () => {
        ext?.stop();
        r?.channel.close();
        await r?.agent.stop();
        r?.home.remove();
    });

    const item = { kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'Gaussian Blur', id: 'videoEffect:blur', value: '', effectKind: '' };
    const mods = { shift: false, ctrl: false, alt: false };

    test('connects with its hello, answers getIndex, and runs bar_execute in the host', async () => {
        await r.agent.waitLog(/^bridge: cep plugin for zilk\.launcher connected \(conn \d+, protocol 2, ppro 24\.6\.2, plugin 1\.4\.6\)$/);
        await waitFor(() => ext.bridge.calls.includes('ZilkHost.index()'), 5000, 'the index call');
        await catalogueHolds(r.channel, '"matchName":"Gaussian Blur"');

        const answer = await r.channel.value('bar', 'bar_execute', { item, mods, keepOpen: true });
        assert.equal(answer.ok, true);
        assert.equal(answer.applied, 1);
        assert.deepEqual(clip.components.map((c) => c.matchName), ['AE.ADBE Gaussian Blur 2']);
        assert.equal(clip.selected, true);
    });

    test('with the UXP plug-in connected as well, runs go to the UXP plug-in', async () => {
        const uxp = await plugin(r.home.ports.bridge);
        uxp.send({ type: 'hello', product: 'zilk.launcher', protocol: 2, app: 'ppro', host: 'uxp', hostVersion: '25.6.1',
                   pluginVersion: '1.4.6', probes: false });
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
