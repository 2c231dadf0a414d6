// The Launcher end to end: the native agent with `zilk.launcher` installed, `ws` clients as its
// host plug-ins on the real bridge, and the test-control channel as its pages and its desktop.
// Run serially: the bridge's port is fixed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { makeHome, nativeBin, plugin, run } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';
import { productVersion } from '../support/version.mjs';
import { until } from '../support/wait.mjs';

const hello = (host, app = 'ppro') => ({
    type: 'hello',
    product: 'zilk.launcher',
    protocol: 2,
    app,
    host,
    hostVersion: '25.6.1',
    pluginVersion: '1.4.6',
    probes: false,
});

async function startAgent({ hosts = '', usage, update } = {}) {
    const home = await makeHome();
    const data = path.join(home.dir, 'Zilk');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'products.json'), '["zilk.launcher"]');
    if (usage !== undefined) fs.writeFileSync(path.join(data, 'usage.json'), usage);
    if (update !== undefined) fs.writeFileSync(path.join(data, 'update.json'), update);
    const agent = run(path.join(nativeBin, 'zilk'), ['--stay'], {
        ...home.env,
        ZILK_TEST_CONTROL: '0',
        ZILK_STAND_IN_HOSTS: hosts,
    });
    const line = await agent.waitLog(/test-control: port \d+/);
    await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`);
    agent.bridgePort = home.ports.bridge;
    const channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
    return {
        agent,
        channel,
        data,
        async stop() {
            channel.close();
            await agent.stop();
            home.remove();
        },
    };
}

// A plug-in after its hello, with the connection id the bridge logged for it.
async function connect(agent, host, app = 'ppro') {
    const from = agent.logCount();
    const p = await plugin(agent.bridgePort);
    p.send(hello(host, app));
    const line = await agent.waitLog(
        /^bridge: \S+ plugin for zilk\.launcher connected \(conn \d+/,
        { from }
    );
    p.conn = Number(/conn (\d+)/.exec(line)[1]);
    return p;
}

async function nextOfType(p, type) {
    for (;;) {
        const message = JSON.parse(await p.next());
        if (message.type === type) return message;
    }
}

const ids = (index) => index.items.map((item) => item.id);

// The catalogue once its version has passed `version`, as a plug-in's index or its going
// leaves it.
function indexAfter(channel, version) {
    return until(
        async () => {
            const index = await channel.value('settings', 'get_index');
            return index.version > version && index;
        },
        () => `the catalogue stayed at version ${version}`
    );
}

describe('launcher', () => {
    let run;
    before(async () => {
        run = await startAgent({ hosts: 'premiere' });
    });
    after(async () => {
        await run.stop();
    });

    test('the preferred plug-in fills the catalogue and the next one takes over', async () => {
        const { agent, channel, data } = run;
        const uxp = await connect(agent, 'uxp');
        const ask = await nextOfType(uxp, 'getIndex');
        assert.equal(typeof ask.id, 'number');
        const items = [
            { kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'AE.ADBE Gaussian Blur 2' },
            { kind: 'audioEffect', name: 'Reverb', detail: '' },
            { kind: 'videoTransition', name: 'Cross Dissolve', detail: 'Dissolve' },
        ];
        const from = agent.logCount();
        const start = (await channel.value('settings', 'get_index')).version;
        uxp.send({ type: 'index', id: ask.id, items });
        await agent.waitLog(`bridge: index from conn ${uxp.conn} (Premiere uxp): 3 items`, {
            from,
        });
        await indexAfter(channel, start);
        // The raw list as received, keys in the order the agent writes every generic value.
        const raw = fs.readFileSync(path.join(data, 'index-uxp.json'), 'utf8');
        assert.deepEqual(JSON.parse(raw), items);
        assert.match(raw, /^\[\n  \{\n    "kind": "videoEffect",\n/);

        await channel.value('settings', 'settings_set', {
            section: 'launcher',
            value: {
                commands: [
                    { id: 'c1', name: ' Grade ', steps: [{ item: { name: 'Gaussian Blur' } }] },
                ],
                recents: 12,
            },
        });
        await channel.value('settings', 'bar_set_favourites', {
            items: [{ id: 'audioEffect:Reverb', kind: 'audioEffect' }],
        });
        const index = await channel.value('settings', 'get_index');
        assert.deepEqual(index.items, [
            {
                id: 'videoEffect:AE.ADBE Gaussian Blur 2',
                kind: 'videoEffect',
                name: 'Gaussian Blur',
                matchName: 'AE.ADBE Gaussian Blur 2',
            },
            { id: 'audioEffect:Reverb', kind: 'audioEffect', name: 'Reverb', matchName: 'Reverb' },
            {
                id: 'videoTransition:Cross Dissolve',
                kind: 'videoTransition',
                name: 'Cross Dissolve',
                matchName: 'Cross Dissolve',
                detail: 'Dissolve',
            },
            {
                id: 'userCommand:c1',
                kind: 'userCommand',
                name: 'Grade',
                matchName: 'c1',
                detail: 'Gaussian Blur',
            },
        ]);
        assert.equal(index.app, 'ppro');
        assert.deepEqual(index.hotkeys, {});
        assert.equal(index.barKey, 'Alt+Space');
        assert.deepEqual(index.favourites, [{ id: 'audioEffect:Reverb', kind: 'audioEffect' }]);
        assert.equal(index.recents, 12);
        // The favourites went into the section beside what was there.
        const settings = JSON.parse(fs.readFileSync(path.join(data, 'settings.json'), 'utf8'));
        assert.deepEqual(Object.keys(settings.launcher).sort(), [
            'commands',
            'favourites',
            'recents',
        ]);

        // A CEP plug-in of the same host is asked too, but its list is not used.
        const cep = await connect(agent, 'cep');
        await nextOfType(cep, 'getIndex');
        cep.send({ type: 'index', items: [{ kind: 'videoEffect', name: 'From CEP' }] });
        const written = path.join(data, 'index-cep.json');
        await until(
            () => fs.existsSync(written),
            () => `${written} was never written`
        );
        const same = await channel.value('settings', 'get_index');
        assert.equal(same.version, index.version);
        assert.deepEqual(ids(same), ids(index));

        // The UXP plug-in goes: the CEP plug-in is asked, and its answer replaces the list.
        await uxp.close();
        await nextOfType(cep, 'getIndex');
        assert.deepEqual(ids(await channel.value('settings', 'get_index')), ids(index));
        const before = agent.logCount();
        cep.send({ type: 'index', items: [{ kind: 'videoEffect', name: 'From CEP' }] });
        await agent.waitLog(`bridge: index from conn ${cep.conn} (Premiere cep): 1 items`, {
            from: before,
        });
        const taken = await indexAfter(channel, index.version);
        assert.deepEqual(ids(taken), ['videoEffect:From CEP', 'userCommand:c1']);

        // The last one goes: the host's lists are emptied and the version moves on.
        await cep.close();
        const emptied = await indexAfter(channel, taken.version);
        assert.equal(emptied.version, taken.version + 1);
        assert.deepEqual(ids(emptied), ['userCommand:c1']);
    });

    test('bad lists from a plug-in: skipped items, emptied lists, the connection kept', async () => {
        const { agent, channel } = run;
        await channel.value('settings', 'settings_set', { section: 'launcher', value: {} });
        const ae = await connect(agent, 'cep', 'aeft');
        await nextOfType(ae, 'getIndex');
        const ppro = await connect(agent, 'uxp');
        await nextOfType(ppro, 'getIndex');
        let from = agent.logCount();
        let version = (await channel.value('settings', 'get_index')).version;
        ae.send({
            type: 'index',
            items: [{ kind: 'effect', name: 'Glow', matchName: 'ADBE Glo2' }],
        });
        await agent.waitLog(`bridge: index from conn ${ae.conn} (After Effects cep): 1 items`, {
            from,
        });
        version = (await indexAfter(channel, version)).version;

        const many = [];
        const long = 'n'.repeat(10000);
        for (let i = 0; i < 5200; i++)
            many.push({ kind: 'videoEffect', name: i === 7 ? long : `Effect ${i}` });
        many.push(
            5,
            'x',
            null,
            [],
            { kind: 'videoEffect' },
            { name: 'no kind' },
            { kind: 1, name: 'n' }
        );
        from = agent.logCount();
        ppro.send({ type: 'index', items: many });
        await agent.waitLog(`bridge: index from conn ${ppro.conn} (Premiere uxp): 5200 items`, {
            from,
        });
        const index = await indexAfter(channel, version);
        assert.deepEqual(ids(index).slice(-2), [
            'videoEffect:Effect 5198',
            'videoEffect:Effect 5199',
        ]);
        assert.equal(index.items.length, 5200);
        assert.equal(index.items[7].name, long);

        // A frame that is not UTF-8, and an escape that names no character, are dropped; the
        // connection stays. (A text frame that is not UTF-8 breaks the websocket protocol
        // itself, and the websocket layer closes that connection.)
        from = agent.logCount();
        ppro.ws.send(
            Buffer.from('{"type":"index","items":[{"kind":"a","name":"\xff"}]}', 'latin1'),
            { binary: true }
        );
        ppro.send('{"type":"index","items":[{"kind":"a","name":"\\ud800"}]}');
        await agent.waitLog(`bridge: bad json from ${ppro.conn}`, { from });
        from = agent.logCount();
        ppro.send({ type: 'index', items: 3 });
        await agent.waitLog(`bridge: index from conn ${ppro.conn} (Premiere uxp): 0 items`, {
            from,
        });
        assert.deepEqual(ids(await indexAfter(channel, index.version)), []);
        ppro.send({ type: 'ping' });
        assert.deepEqual(JSON.parse(await ppro.next()), { type: 'pong' });

        // The other host lost nothing.
        const { value: catalog } = await channel.send({
            op: 'invoke',
            window: 'settings',
            command: 'launcher_catalog',
        });
        assert.deepEqual(
            catalog.apps.aeft.map((i) => i.id),
            ['effect:ADBE Glo2']
        );
        await ae.close();
        await ppro.close();
    });

    test('host menus join the catalogue once read, and the desktop is reachable', async () => {
        const { channel } = run;
        const windows = (await channel.send({ op: 'desktop-windows' })).value;
        assert.equal(windows.length, 1);
        assert.match(windows[0].image, /\\Adobe Premiere Pro\.exe$/);
        assert.deepEqual(
            [windows[0].front, windows[0].visible, windows[0].enabled, windows[0].hasMenu],
            [true, true, true, true]
        );
        assert.deepEqual(windows[0].bounds, { x: 0, y: 0, width: 1920, height: 1080 });

        const prepared = await channel.value('settings', 'launcher_prepare_settings');
        assert.deepEqual(prepared, { defaultBarKey: 'Alt+Space' });
        const menus = (await channel.value('settings', 'get_index')).items.filter(
            (i) => i.kind === 'menu'
        );
        assert.deepEqual(menus, [
            {
                id: 'menu:101',
                kind: 'menu',
                name: 'Open Project…',
                matchName: '101',
                detail: 'File',
                shortcut: 'Ctrl+O',
            },
            {
                id: 'menu:recent:C:\\Projects\\Film.prproj',
                kind: 'menu',
                name: 'Open Film',
                matchName: '102',
                detail: 'Recent project',
            },
            {
                id: 'menu:201',
                kind: 'menu',
                name: 'Undo',
                matchName: '201',
                detail: 'Edit',
                shortcut: 'Ctrl+Z',
            },
            {
                id: 'menu:301',
                kind: 'menu',
                name: 'Workspaces: Editing',
                matchName: '301',
                detail: 'Window › Workspaces',
            },
        ]);
        const { version } = await channel.value('settings', 'get_index');
        await channel.value('settings', 'launcher_prepare_settings');
        assert.equal(
            (await channel.value('settings', 'get_index')).version,
            version,
            'the same menus change nothing'
        );

        // An After Effects window added from outside is read the same way, with its own ids.
        const added = await channel.send({ op: 'desktop-add', host: 'aftereffects', front: true });
        assert.equal(typeof added.value, 'number');
        await channel.value('settings', 'launcher_prepare_settings');
        const { value: catalog } = await channel.send({
            op: 'invoke',
            window: 'settings',
            command: 'launcher_catalog',
        });
        assert.deepEqual(
            catalog.apps.aeft.filter((i) => i.kind === 'menu').map((i) => i.id),
            [
                'menu:aeft:101',
                'menu:aeft:recent:C:\\Projects\\Film.prproj',
                'menu:aeft:201',
                'menu:aeft:301',
            ]
        );
        const front = (await channel.send({ op: 'desktop-windows' })).value.filter((w) => w.front);
        assert.deepEqual(
            front.map((w) => w.handle),
            [added.value]
        );
        assert.equal(
            (await channel.send({ op: 'desktop-front', handle: windows[0].handle })).ok,
            true
        );
        assert.deepEqual(
            (await channel.send({ op: 'desktop-windows' })).value.map((w) => w.front),
            [true, false]
        );
        assert.deepEqual(
            (await channel.send({ op: 'desktop-posted', handle: added.value })).value,
            []
        );
        assert.deepEqual((await channel.send({ op: 'desktop-injected' })).value, []);

        // A host that quits keeps the menus last read.
        assert.equal((await channel.send({ op: 'desktop-close', handle: added.value })).ok, true);
        const gone = await channel.send({ op: 'desktop-posted', handle: added.value });
        assert.deepEqual([gone.ok, gone.error], [false, 'no such window']);
        await channel.value('settings', 'launcher_prepare_settings');
        const kept = await channel.send({
            op: 'invoke',
            window: 'settings',
            command: 'launcher_catalog',
        });
        assert.equal(kept.value.apps.aeft.filter((i) => i.kind === 'menu').length, 4);
        assert.deepEqual(
            (await channel.send({ op: 'desktop-add', host: 'notepad' })).error,
            'unknown host "notepad"'
        );
    });
});

describe('usage counts', () => {
    test('a usage file with a two-element record is read; forgetting saves only a removal', async () => {
        const run = await startAgent({
            usage: '{"param:scale":[2,1700000000000],"menu:5":{"count":1,"last":9,"x":0}}',
        });
        try {
            const { channel, data } = run;
            const file = path.join(data, 'usage.json');
            assert.deepEqual(await channel.value('settings', 'get_usage'), {
                'param:scale': { count: 2, last: 1700000000000 },
                'menu:5': { count: 1, last: 9 },
            });
            assert.equal(
                await channel.value('settings', 'bar_forget_recent', { id: 'nothing' }),
                null
            );
            assert.equal(
                fs.readFileSync(file, 'utf8'),
                '{"param:scale":[2,1700000000000],"menu:5":{"count":1,"last":9,"x":0}}'
            );
            await channel.value('settings', 'bar_forget_recent', { id: 'param:scale' });
            assert.equal(fs.readFileSync(file, 'utf8'), '{"menu:5":{"count":1,"last":9}}');
            const refused = await channel.send({
                op: 'invoke',
                window: 'settings',
                command: 'bar_forget_recent',
                args: {},
            });
            assert.equal(
                refused.error,
                'invalid args `id` for command `bar_forget_recent`: command bar_forget_recent missing required key id'
            );
        } finally {
            await run.stop();
        }
    });

    test('a damaged usage file gives an empty table and stays as it was', async () => {
        for (const usage of [
            '{"a":{"count":1,"count":2,"last":3}}',
            '{"a":{"count":1,"la',
            'not json',
        ]) {
            const run = await startAgent({ usage });
            try {
                assert.deepEqual(await run.channel.value('settings', 'get_usage'), {});
                assert.equal(fs.readFileSync(path.join(run.data, 'usage.json'), 'utf8'), usage);
            } finally {
                await run.stop();
            }
        }
    });

    test('the notice of an update since the last run shows as a toast once a plug-in connects', async () => {
        const run = await startAgent({
            hosts: 'premiere',
            update: '{"seen":{"zilk.agent":"1.4.5"}}',
        });
        try {
            await run.agent.waitLog(
                `update: will say "ZILK Agent updated to ${productVersion}" when a plugin connects`
            );
            await run.channel.send({ op: 'subscribe' });
            const p = await connect(run.agent, 'uxp');
            const shown = await until(
                () =>
                    run.channel.events.find(
                        (e) => e.window === 'toast' && e.event === 'toast:show'
                    ),
                () => 'no toast'
            );
            assert.equal(shown.payload.text, `ZILK Agent updated to ${productVersion}`);
            assert.equal(shown.payload.duration, 5);
            await p.close();
        } finally {
            await run.stop();
        }
    });
});
