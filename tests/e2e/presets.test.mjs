// Effect presets and motion graphics templates end to end: the native agent with a Documents
// folder and a roaming folder of the test's own, a `ws` client as Premiere's UXP plug-in, and
// the test-control channel as the bar page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { makeHome } from '../support/bridge.mjs';
import { startStandIn } from '../support/stand_in.mjs';

const presetFile = `<?xml version="1.0" encoding="UTF-8"?>
<PremiereData>
  <Tree ObjectID="1"><RootBin ObjectRef="2"/></Tree>
  <BinTreeItem ObjectID="2"><TreeItemBase><Name>Root</Name></TreeItemBase><Items><I ObjectRef="3"/></Items></BinTreeItem>
  <BinTreeItem ObjectID="3"><TreeItemBase><Name>Looks</Name></TreeItemBase><Items><I ObjectRef="4"/><I ObjectRef="2"/></Items></BinTreeItem>
  <PresetTreeItem ObjectID="4"><TreeItemBase><Name>Soft Glow</Name><MZ.EffectPresets.PresetUID>uid-1</MZ.EffectPresets.PresetUID></TreeItemBase>
    <Data ObjectRef="5"/></PresetTreeItem>
  <FilterPresetItem ObjectID="5"><FilterPresets><F ObjectRef="6"/></FilterPresets></FilterPresetItem>
  <VideoFilter ObjectID="6"><Component ObjectRef="7"/><AnchorInPoint>9000000000000000000</AnchorInPoint>
    <AnchorOutPoint>9000000254016000000</AnchorOutPoint><Type>1</Type><FilterMatchName>AE.ADBE Glo2</FilterMatchName></VideoFilter>
  <VideoFilterComponent ObjectID="7"><Component><DisplayName>Glow</DisplayName>
    <Params><P Index="2" ObjectRef="8"/></Params></Component></VideoFilterComponent>
  <Param ObjectID="8"><Name>Radius</Name><ParameterControlType>2</ParameterControlType><StartKeyframe>0,50.,0</StartKeyframe>
    <IsTimeVarying>true</IsTimeVarying><Keyframes>9000000000000000000,1,4;9000000127008000000,2,5</Keyframes></Param>
</PremiereData>`;

async function startAgent({ denied = false } = {}) {
    const home = await makeHome();
    const documents = path.join(home.dir, 'Documents');
    const profile = path.join(documents, 'Adobe', 'Premiere Pro', '25.6', 'Profile-test');
    fs.mkdirSync(profile, { recursive: true });
    const file = path.join(profile, 'Effect Presets and Custom Items.prfpset');
    fs.writeFileSync(file, presetFile);
    const common = path.join(home.dir, 'Adobe', 'Common', 'Motion Graphics Templates');
    fs.mkdirSync(path.join(common, 'Titles'), { recursive: true });
    fs.writeFileSync(path.join(common, 'Titles', 'Lower Third.MOGRT'), 'x');
    const essential = path.join(home.dir, 'Essential Graphics');
    fs.mkdirSync(path.join(essential, 'titles'), { recursive: true });
    fs.writeFileSync(path.join(essential, 'titles', 'lower third.mogrt'), 'x');
    const env = { ZILK_STAND_IN_DOCUMENTS: documents };
    if (denied) env.ZILK_STAND_IN_DENIED = path.join(documents, 'Adobe');
    const standIn = await startStandIn({
        home,
        files: { 'products.json': '["zilk.launcher"]' },
        env,
        bridge: true,
    });
    try {
        await standIn.agent.waitLog('mogrt: 1 templates in 1 folders');
        const uxp = await standIn.launcherPlugin({ fields: { mogrtPaths: [essential] } });
        return { ...standIn, uxp, file, data: home.dataFolder };
    } catch (error) {
        await standIn.stop();
        throw error;
    }
}

async function nextExec(p) {
    for (;;) {
        const frame = JSON.parse(await p.next());
        if (frame.type === 'exec') return frame;
    }
}

describe('presets and templates', () => {
    let r;
    before(async () => {
        r = await startAgent();
    });
    after(async () => {
        await r.stop();
    });

    test('the hello scans its folders and reads the presets into the catalogue', async () => {
        // The same relative file under the plug-in's folder is listed once, from the common one.
        await r.agent.waitLog('mogrt: 1 templates in 2 folders');
        await r.agent.waitLog(`presets: 1 in ${r.file.replaceAll('/', '\\')}`);
        await r.agent.waitLog('presets: bin "Root" is inside itself; not read again');
        const index = await r.channel.value('bar', 'get_index');
        const preset = index.items.find((item) => item.kind === 'preset');
        assert.deepEqual(preset, {
            id: 'preset:uid-1',
            kind: 'preset',
            name: 'Soft Glow',
            matchName: 'uid-1',
            detail: 'Looks',
        });
        const mogrt = index.items.filter((item) => item.kind === 'mogrt');
        assert.equal(mogrt.length, 1);
        assert.equal(mogrt[0].name, 'Lower Third');
        assert.equal(mogrt[0].detail, 'Titles');
        assert.equal(await r.channel.value('bar', 'launcher_presets_state'), 'on');
    });

    test('running a preset hands the plug-in its record, times as decimal texts', async () => {
        const item = { id: 'preset:uid-1', kind: 'preset', name: 'Soft Glow', matchName: 'uid-1' };
        const answer = r.channel.invoke('bar', 'bar_execute', { item, mods: {}, keepOpen: true });
        const frame = await nextExec(r.uxp);
        assert.deepEqual(frame.action.item.preset, {
            media: 'video',
            effects: [
                {
                    matchName: 'AE.ADBE Glo2',
                    displayName: 'Glow',
                    intrinsic: false,
                    anchor: 'in',
                    span: '254016000000',
                    params: [
                        {
                            index: 2,
                            name: 'Radius',
                            value: 50,
                            keys: [
                                { t: '0', v: 1, interp: 'hold' },
                                { t: '127008000000', v: 2, interp: 'bezier' },
                            ],
                        },
                    ],
                },
            ],
        });
        r.uxp.send({ type: 'result', id: frame.id, ok: true, applied: 1 });
        assert.equal((await answer).value.applied, 1);

        const missing = await r.channel.invoke('bar', 'bar_execute', {
            item: { ...item, matchName: 'uid-gone' },
            mods: {},
            keepOpen: true,
        });
        assert.deepEqual(missing, { id: missing.id, ok: false, error: 'preset not found' });
    });

    test('a file that no longer parses leaves the presets offered', async () => {
        fs.writeFileSync(r.file, '<PremiereData><Tree ObjectID="1"/></PremiereData>');
        fs.utimesSync(r.file, new Date(), new Date(Date.now() + 5000));
        assert.equal(await r.channel.value('bar', 'launcher_presets_allow'), null);
        await r.agent.waitLog(`presets: cannot read ${r.file.replaceAll('/', '\\')}: no root bin`);
        const index = await r.channel.value('bar', 'get_index');
        assert.ok(index.items.some((item) => item.id === 'preset:uid-1'));
    });
});

describe('no access to Documents', () => {
    let r;
    before(async () => {
        r = await startAgent({ denied: true });
    });
    after(async () => {
        await r.stop();
    });

    test('the bar offers to show the presets, and allowing changes nothing while refused', async () => {
        await r.agent.waitLog('presets: no access to Documents');
        await r.agent.waitLog('mogrt: 1 templates in 2 folders');
        const index = await r.channel.value('bar', 'get_index');
        const allow = index.items.filter(
            (item) => item.kind === 'allowPresets' || item.kind === 'preset'
        );
        assert.deepEqual(allow, [
            {
                id: 'presets:allow',
                kind: 'allowPresets',
                name: 'Show my effect presets',
                matchName: 'allowPresets',
                detail: 'Allow ZILK to read Documents in System Settings',
            },
        ]);
        assert.equal(await r.channel.value('bar', 'launcher_presets_state'), 'denied');
        const catalog = await r.channel.value('settings', 'launcher_catalog');
        assert.ok(!catalog.apps.ppro.some((item) => item.kind === 'allowPresets'));

        assert.equal(
            await r.channel.value('bar', 'bar_execute', {
                item: index.items.find((item) => item.id === 'presets:allow'),
                mods: {},
                keepOpen: true,
            }),
            null
        );
        assert.equal(await r.channel.value('bar', 'launcher_presets_allow'), null);
        const settings = path.join(r.data, 'settings.json');
        const saved = fs.existsSync(settings) ? JSON.parse(fs.readFileSync(settings, 'utf8')) : {};
        assert.equal(saved.launcher?.presets, undefined);
        assert.equal((await r.channel.value('bar', 'get_index')).version, index.version);
    });
});
