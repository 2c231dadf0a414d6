// The two CEP client scripts as the agent's peer, without an agent: their hellos, their answers
// to each request (failures included), and starting the agent through the page's Node runtime.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from '../../tests/support/test.mjs';
import { loadHostScript, tempDir } from '../cep-testing/host_vm.mjs';
import { loadClient } from '../cep-testing/client_vm.mjs';
import { makeAfterEffects } from '../cep-testing/fake_aftereffects.mjs';
import { makePremiere } from '../cep-testing/fake_premiere.mjs';
import { productVersion } from '../../tests/support/version.mjs';

const plugins = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const plain = (v) => JSON.parse(JSON.stringify(v));

function premiere() {
    const dir = tempDir('zilk-cep-');
    const pr = makePremiere({ startup: dir, effects: { video: ['Blur'] } });
    fs.mkdirSync(path.join(dir, 'Essential Graphics'));
    const host = loadHostScript(path.join(plugins, 'premiere-cep/host/host.jsx'), pr.globals);
    const loaded = loadClient(path.join(plugins, 'premiere-cep'), host, { appVersion: '24.6.2' });
    return { pr, dir, ...loaded, client: loaded.ZilkClient.create(loaded.page) };
}

function aftereffects() {
    const dir = tempDir('zilk-cep-');
    fs.mkdirSync(path.join(dir, 'Documents'));
    const ae = makeAfterEffects({
        documents: path.join(dir, 'Documents'),
        appPackage: path.join(dir, 'App'),
        effects: [{ displayName: 'Blur', matchName: 'ADBE Blur', category: 'Blur' }],
    });
    const host = loadHostScript(path.join(plugins, 'aftereffects-cep/host/host.jsx'), ae.globals);
    const loaded = loadClient(path.join(plugins, 'aftereffects-cep'), host, {
        appVersion: '26.0.1',
    });
    return { ae, host, ...loaded, client: loaded.ZilkClient.create(loaded.page) };
}

// The answers that `onMessage` sends for one message.
async function answers(client, message) {
    const sent = [];
    await client.onMessage(message, (m) => sent.push(plain(m)));
    return sent;
}

describe('the CEP hellos', () => {
    test('Premiere: its host version and template folder, or [] when the host fails', async () => {
        const p = premiere();
        assert.equal(
            JSON.stringify(await p.client.hello(p.ZilkCep.hostVersion(p.page))),
            '{"type":"hello","product":"zilk.launcher","protocol":2,"app":"ppro","host":"cep","hostVersion":"24.6.2",' +
                `"pluginVersion":"${productVersion}","mogrtPaths":[${JSON.stringify(path.join(p.dir, 'Essential Graphics'))}]}`
        );
        p.pr.globals.Folder.startup = null;
        assert.deepEqual(plain(await p.client.hello('?')).mogrtPaths, []);
    });

    test('After Effects: no template folders; "?" when the host environment cannot be read', async () => {
        const a = aftereffects();
        assert.equal(
            JSON.stringify(await a.client.hello(a.ZilkCep.hostVersion(a.page))),
            `{"type":"hello","product":"zilk.launcher","protocol":2,"app":"aeft","host":"cep","hostVersion":"26.0.1","pluginVersion":"${productVersion}"}`
        );
        a.page.__adobe_cep__.getHostEnvironment = () => 'not json';
        assert.equal(a.ZilkCep.hostVersion(a.page), '?');
    });
});

describe('the CEP answers', () => {
    test('Premiere: index, project index (empty on failure), exec of any action kind', async () => {
        const p = premiere();
        assert.deepEqual(await answers(p.client, { type: 'getIndex', id: 4 }), [
            {
                type: 'index',
                id: 4,
                items: [{ kind: 'videoEffect', name: 'Blur', matchName: 'Blur' }],
            },
        ]);
        p.pr.clipItem('a.mov');
        assert.deepEqual(await answers(p.client, { type: 'getProjectIndex', id: 5 }), [
            {
                type: 'projectIndex',
                id: 5,
                items: [{ kind: 'clip', name: 'a.mov', matchName: '2', detail: '' }],
            },
        ]);
        assert.equal(p.bridge.calls.at(-1), 'ZilkHost.projectIndex(5000)');
        p.pr.project.rootItem = null;
        assert.deepEqual(await answers(p.client, { type: 'getProjectIndex', id: 6 }), [
            { type: 'projectIndex', id: 6, items: [] },
        ]);
        assert.deepEqual(
            await answers(p.client, {
                type: 'exec',
                id: 7,
                action: { kind: 'dev', item: { kind: 'clip' } },
            }),
            [{ type: 'result', id: 7, ok: true, applied: 0 }]
        );
        p.pr.sequence('Edit');
        assert.deepEqual(
            await answers(p.client, {
                type: 'exec',
                id: 8,
                action: { kind: 'apply', item: { kind: 'x' } },
            }),
            [{ type: 'result', id: 8, ok: false, error: 'unknown item kind x' }]
        );
        assert.deepEqual(await answers(p.client, { type: 'probe', sent: 1 }), []);
        p.pr.app.enableQE = () => {
            throw new Error('QE is gone');
        };
        assert.deepEqual(await answers(p.client, { type: 'getIndex', id: 9 }), [
            { type: 'log', msg: 'index failed: QE is gone' },
        ]);
    });

    test('After Effects: the seven texts of apply, dev refused, failures logged', async () => {
        const a = aftereffects();
        const comp = a.ae.comp('Main');
        comp.addLayer('solid', { selected: true });
        a.ae.project.activeItem = comp;
        const exec = (id, action) => answers(a.client, { type: 'exec', id, action });
        assert.deepEqual(
            await exec(1, {
                kind: 'apply',
                item: { kind: 'effect', matchName: 'ADBE Blur', name: 'Blur', value: 3 },
                mods: { shift: false, ctrl: true, alt: false },
            }),
            [{ type: 'result', id: 1, ok: true, applied: 1 }]
        );
        assert.equal(
            a.bridge.calls.at(-1),
            'ZilkHost.apply("effect","ADBE Blur","3","","Blur","","")'
        );
        await exec(2, {
            kind: 'apply',
            item: { kind: 'command', matchName: 'marker' },
            mods: { shift: true, alt: true },
        });
        assert.equal(a.bridge.calls.at(-1), 'ZilkHost.apply("command","marker","","","","1","1")');
        assert.deepEqual(await exec(3, { kind: 'dev', item: { kind: 'effect' } }), [
            { type: 'result', id: 3, ok: false, error: 'dev ops are disabled' },
        ]);
        assert.deepEqual(await exec(4, { kind: 'apply', item: { kind: 'mogrt', name: 'T' } }), [
            { type: 'result', id: 4, ok: false, error: "After Effects can't run a mogrt" },
        ]);
        assert.deepEqual(await answers(a.client, { type: 'getIndex', id: 5 }), [
            {
                type: 'index',
                id: 5,
                items: [{ kind: 'effect', name: 'Blur', matchName: 'ADBE Blur', detail: 'Blur' }],
            },
        ]);
        a.ae.app.project = null;
        const [logged] = await answers(a.client, { type: 'getProjectIndex', id: 6 });
        assert.equal(logged.type, 'log');
        assert.match(logged.msg, /^project index failed: .*null/);
        a.page.__adobe_cep__.evalScript = (script, callback) =>
            setImmediate(() => callback('EvalScript error.'));
        assert.deepEqual(await answers(a.client, { type: 'getIndex', id: 7 }), [
            { type: 'log', msg: 'index failed: host error: EvalScript error.' },
        ]);
        assert.deepEqual(await answers(a.client, { type: 'getProjectIndex', id: 8 }), [
            { type: 'log', msg: 'project index failed: host error: EvalScript error.' },
        ]);
    });
});

describe('starting the agent from a CEP page', () => {
    test('rundll32 opens the start link, detached and hidden; without Node the attempt fails', () => {
        const p = premiere();
        p.ZilkCep.openAgent(p.page);
        assert.deepEqual(plain(p.spawned), [
            {
                program: 'rundll32.exe',
                args: ['url.dll,FileProtocolHandler', 'zilk://start'],
                options: { detached: true, stdio: 'ignore', windowsHide: true },
            },
        ]);
        p.page.require = undefined;
        assert.throws(
            () => p.ZilkCep.openAgent(p.page),
            /^Error: Node.js isn't enabled in this CEP extension$/
        );
    });

    test('the alert in the host names the host and how to fix it', async () => {
        const a = aftereffects();
        const shown = [];
        a.host.alert = (text, title) => shown.push([text, title]);
        a.ZilkCep.alertMissing(a.page, 'After Effects');
        await new Promise((resolve) => setImmediate(resolve));
        assert.equal(shown.length, 1);
        const [text, title] = shown[0];
        assert.equal(title, 'ZILK Launcher');
        assert.ok(
            text.startsWith(
                "ZILK Launcher can't start ZILK Agent, which it needs to work in After Effects.\n\nTo fix it, download ZILK Agent from "
            )
        );
        assert.ok(text.endsWith('restart After Effects.'));
    });
});
