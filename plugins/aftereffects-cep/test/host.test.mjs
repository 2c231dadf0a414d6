// The After Effects host script over a fake After Effects: the index, the project index, the
// targets of a run, the adjustment layer of a Shift run, every kind, the undo step and every
// error text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from '../../../tests/support/test.mjs';
import { call, callRaw, loadHostScript, tempDir } from '../../cep-testing/host_vm.mjs';
import { makeAfterEffects } from '../../cep-testing/fake_aftereffects.mjs';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '../host/host.jsx');
const SEP = ' \u203A ';

function tempTree(files) {
    const dir = tempDir('zilk-ae-');
    for (const f of files) {
        const p = path.join(dir, f);
        fs.mkdirSync(f.endsWith('/') ? p : path.dirname(p), { recursive: true });
        if (!f.endsWith('/')) fs.writeFileSync(p, '');
    }
    return dir;
}

// A fake After Effects with the script loaded; `files` are made under a temporary folder that
// holds Documents/ and the program (App/Support Files/).
function setUp({ files = [], version, effects } = {}) {
    const dir = tempTree(['Documents/', 'App/Support Files/', ...files]);
    const ae = makeAfterEffects({
        version,
        effects,
        documents: path.join(dir, 'Documents'),
        appPackage: path.join(dir, 'App/Support Files'),
    });
    const context = loadHostScript(script, ae.globals);
    return { ...ae, dir, context, call: (op, ...args) => call(context, op, ...args) };
}

// apply with an item and modifiers as the client passes them.
function apply(
    h,
    { kind, matchName = '', value = '', effectKind = '', name = '' },
    { shift, alt } = {}
) {
    return h.call(
        'apply',
        kind,
        matchName,
        value,
        effectKind,
        name,
        shift ? '1' : '',
        alt ? '1' : ''
    );
}

const blur = { kind: 'effect', matchName: 'ADBE Gaussian Blur 2', name: 'Gaussian Blur' };
const effects = [
    { displayName: 'Gaussian Blur', matchName: 'ADBE Gaussian Blur 2', category: 'Blur & Sharpen' },
    { displayName: 'Old Blur', matchName: 'ADBE Old', category: '' },
];

// A composition at time 5 holding `layers` top first, each [name, options, kind].
function withComp(h, layers) {
    const comp = h.comp('Main', undefined, { time: 5 });
    for (const [name, options, kind] of layers)
        comp.addLayer(name, { inPoint: 0, outPoint: 10, ...options }, kind);
    h.project.activeItem = comp;
    return comp;
}
const names = (layers) => layers.map((l) => l.name);
const withEffect = (comp) => comp.list.filter((l) => l.effects?.list.length).map((l) => l.name);

describe('the After Effects index', () => {
    test('effects with a category, then the program presets, then the versioned user presets', () => {
        const h = setUp({
            effects,
            files: [
                'App/Support Files/Presets/Behaviors/Wiggle.ffx',
                'App/Support Files/Presets/Top.FFX',
                'App/Support Files/Presets/readme.txt',
                'Documents/Adobe/After Effects 2026/User Presets/Mine/Glow.ffx',
            ],
        });
        const answer = callRaw(h.context, 'index');
        const docs = path.join(h.dir, 'Documents/Adobe/After Effects 2026/User Presets');
        const presets = path.join(h.dir, 'App/Support Files/Presets');
        assert.deepEqual(JSON.parse(answer), {
            ok: true,
            value: [
                {
                    kind: 'effect',
                    name: 'Gaussian Blur',
                    matchName: 'ADBE Gaussian Blur 2',
                    detail: 'Blur & Sharpen',
                },
                {
                    kind: 'animationPreset',
                    name: 'Wiggle',
                    matchName: path.join(presets, 'Behaviors/Wiggle.ffx'),
                    detail: 'Behaviors',
                },
                { kind: 'animationPreset', name: 'Top', matchName: path.join(presets, 'Top.FFX') },
                {
                    kind: 'animationPreset',
                    name: 'Glow',
                    matchName: path.join(docs, 'Mine/Glow.ffx'),
                    detail: `User Presets${SEP}Mine`,
                },
            ],
        });
        // Hand-written JSON: keys in this order, detail left out when empty.
        assert.ok(
            answer.includes(
                `{"kind":"animationPreset","name":"Top","matchName":${JSON.stringify(path.join(presets, 'Top.FFX'))}}`
            )
        );
    });

    test('program presets beside the program folder; user presets from the last older folder that has them', () => {
        const h = setUp({
            version: '26.1x2',
            files: [
                'App/Presets/Side.ffx',
                'Documents/Adobe/After Effects 2024/User Presets/Old.ffx',
                'Documents/Adobe/After Effects 2025/User Presets/Last.ffx',
                'Documents/Adobe/After Effects 2026/',
                'Documents/Adobe/After Effects 2027 Beta/',
            ],
        });
        assert.deepEqual(
            h.call('index').value.map((i) => i.name),
            ['Side', 'Last']
        );
    });

    test('no user presets when no versioned folder has them', () => {
        const h = setUp({ files: ['Documents/Adobe/After Effects 2025/'] });
        assert.deepEqual(h.call('index'), { ok: true, value: [] });
    });

    test('preset folders are walked six levels deep', () => {
        const deep = (n) =>
            `App/Support Files/Presets/${Array.from({ length: n }, (_, i) => `d${i + 1}`).join('/')}/at${n}.ffx`;
        const h = setUp({ files: [deep(6), deep(7)] });
        const value = h.call('index').value;
        assert.deepEqual(
            value.map((i) => i.name),
            ['at6']
        );
        assert.equal(value[0].detail, ['d1', 'd2', 'd3', 'd4', 'd5', 'd6'].join(SEP));
    });

    test('texts are written with quotes, backslashes and control characters escaped', () => {
        const h = setUp({
            effects: [{ displayName: 'Say "hi"\\\n\u0001é', matchName: 'm', category: 'c' }],
        });
        assert.equal(
            callRaw(h.context, 'index'),
            '{"ok":true,"value":[{"kind":"effect","name":"Say \\"hi\\"\\\\\\u000a\\u0001é","matchName":"m","detail":"c"}]}'
        );
    });
});

describe('the After Effects project index', () => {
    test('compositions and file footage with their folder paths, in project order', () => {
        const h = setUp();
        const bin = h.folder('Shots');
        const inner = h.folder('Day 1', bin);
        const c = h.comp('Main');
        const f = h.footage('a.mov', inner, {});
        h.solidFootage('Red Solid', bin);
        assert.deepEqual(h.call('projectIndex'), {
            ok: true,
            value: [
                { kind: 'comp', name: 'Main', matchName: String(c.id) },
                {
                    kind: 'footage',
                    name: 'a.mov',
                    matchName: String(f.id),
                    detail: `Shots${SEP}Day 1`,
                },
            ],
        });
    });

    test('stops at 5000 items', () => {
        const h = setUp();
        for (let i = 0; i < 5003; i++) h.comp(`c${i}`);
        assert.equal(h.call('projectIndex').value.length, 5000);
    });
});

describe('the targets of a run', () => {
    const cases = [
        {
            what: 'nothing selected: the top visual layer under the playhead that is no null or adjustment layer, then selected',
            layers: [
                ['cam', {}, 'camera'],
                ['null', { nullLayer: true }],
                ['adj', { adjustmentLayer: true }],
                ['solid', {}],
            ],
            want: ['solid'],
            selected: ['solid'],
        },
        {
            what: 'nothing selected: disabled, guide, and layers off the playhead are passed over',
            layers: [
                ['off', { enabled: false }],
                ['guide', { guideLayer: true }],
                ['later', { inPoint: 6 }],
                ['reversed', { inPoint: 8, outPoint: 2 }],
                ['low', {}],
            ],
            want: ['reversed'],
            selected: ['reversed'],
        },
        {
            what: 'only a camera selected: no targets, though layers lie under the playhead',
            layers: [
                ['cam', { selected: true }, 'camera'],
                ['solid', {}],
            ],
            want: [],
            selected: ['cam'],
        },
        {
            what: 'the selected visual layers, on or off the playhead',
            layers: [
                ['a', { selected: true, inPoint: 7 }],
                ['light', { selected: true }, 'light'],
                ['b', {}],
                ['c', { selected: true }],
            ],
            want: ['a', 'c'],
            selected: ['a', 'light', 'c'],
        },
        {
            what: 'Alt: every visual layer under the playhead but nulls, adjustment layers included, top first',
            alt: true,
            layers: [
                ['a', {}],
                ['null', { nullLayer: true }],
                ['adj', { adjustmentLayer: true }],
                ['cam', {}, 'camera'],
                ['gone', { outPoint: 5 }],
                ['b', { selected: true }],
            ],
            want: ['a', 'adj', 'b'],
            selected: ['b'],
        },
        {
            what: 'nothing under the playhead: no targets',
            layers: [['a', { inPoint: 6 }]],
            want: [],
            selected: [],
        },
    ];
    for (const c of cases) {
        test(c.what, () => {
            const h = setUp({ effects });
            const comp = withComp(h, c.layers);
            assert.deepEqual(apply(h, blur, { alt: c.alt }), { ok: true, value: c.want.length });
            assert.deepEqual(withEffect(comp), c.want);
            assert.deepEqual(names(comp.selectedLayers), c.selected);
        });
    }

    test('no active composition: 0 and nothing done', () => {
        const h = setUp({ effects });
        h.project.activeItem = h.footage('a.mov', undefined, {});
        assert.deepEqual(apply(h, blur), { ok: true, value: 0 });
        assert.deepEqual(apply(h, { kind: 'command', matchName: 'nope' }), { ok: true, value: 0 });
    });
});

describe('Shift: one adjustment layer for the targets', () => {
    test('a new one above the top target, spanning the targets; a second run reuses it', () => {
        const h = setUp({ effects });
        const comp = withComp(h, [
            ['x', {}],
            ['y', {}],
            ['a', { selected: true, inPoint: 2, outPoint: 7 }],
            ['z', {}],
            ['b', { selected: true, inPoint: 1, outPoint: 6 }],
        ]);
        assert.deepEqual(apply(h, blur, { shift: true }), { ok: true, value: 1 });
        assert.deepEqual(names(comp.list), ['x', 'y', 'Adjustment Layer', 'a', 'z', 'b']);
        const adj = comp.layer(3);
        assert.equal(adj.adjustmentLayer, true);
        assert.deepEqual([adj.inPoint, adj.outPoint], [1, 7]);
        assert.deepEqual(adj.solid, {
            color: [1, 1, 1],
            width: 1920,
            height: 1080,
            pixelAspect: 1,
            duration: 30,
        });
        assert.deepEqual(withEffect(comp), ['Adjustment Layer']);

        assert.deepEqual(apply(h, blur, { shift: true }), { ok: true, value: 1 });
        assert.equal(comp.numLayers, 6);
        assert.deepEqual(adj.effects.list, ['ADBE Gaussian Blur 2', 'ADBE Gaussian Blur 2']);
    });

    test('the nearest adjustment layer above under the playhead is taken', () => {
        const h = setUp({ effects });
        const comp = withComp(h, [
            ['far', { adjustmentLayer: true }],
            ['near', { adjustmentLayer: true }],
            ['offPlayhead', { adjustmentLayer: true, inPoint: 6 }],
            ['t', { selected: true }],
        ]);
        assert.deepEqual(apply(h, blur, { shift: true }), { ok: true, value: 1 });
        assert.deepEqual(withEffect(comp), ['near']);
    });

    test('other kinds keep their targets', () => {
        const h = setUp();
        const comp = withComp(h, [['t', { selected: true }]]);
        assert.deepEqual(
            apply(h, { kind: 'param', matchName: 'opacity', value: '40' }, { shift: true }),
            { ok: true, value: 1 }
        );
        assert.equal(comp.numLayers, 1);
    });
});

describe('the kinds', () => {
    test('effect: counts the targets that took it', () => {
        const h = setUp({ effects });
        const comp = withComp(h, [
            ['a', { selected: true }],
            ['b', { selected: true }],
        ]);
        h.app.canTake = (layer) => layer.name === 'b';
        assert.deepEqual(apply(h, blur), { ok: true, value: 1 });
        assert.deepEqual(withEffect(comp), ['b']);
    });

    test('animation preset: the targets alone selected, applied through the first', () => {
        const h = setUp({ files: ['Documents/p.ffx'] });
        const comp = withComp(h, [
            ['a', {}],
            ['b', {}],
            ['c', { selected: true }],
        ]);
        const file = path.join(h.dir, 'Documents/p.ffx');
        assert.deepEqual(apply(h, { kind: 'animationPreset', matchName: file }, { alt: true }), {
            ok: true,
            value: 3,
        });
        assert.deepEqual(comp.presetRuns, [{ file, through: 'a', selected: ['a', 'b', 'c'] }]);
    });

    test('remove effect: by match name, or all, last first; counts the layers that lost one', () => {
        const h = setUp();
        const comp = withComp(h, [
            ['a', { selected: true }],
            ['b', { selected: true }],
        ]);
        comp.layer(1).effects.list.push('X', 'Y', 'X');
        comp.layer(2).effects.list.push('Y');
        assert.deepEqual(apply(h, { kind: 'removeEffect', matchName: 'X' }), {
            ok: true,
            value: 1,
        });
        assert.deepEqual(comp.layer(1).effects.list, ['Y']);
        assert.deepEqual(apply(h, { kind: 'removeEffect' }), { ok: true, value: 2 });
        assert.deepEqual(withEffect(comp), []);
    });

    test('clear effects: every effect of each target', () => {
        const h = setUp();
        const comp = withComp(h, [
            ['a', { selected: true }],
            ['b', { selected: true }],
        ]);
        comp.layer(2).effects.list.push('X', 'Y');
        assert.deepEqual(apply(h, { kind: 'command', matchName: 'clearEffects', name: 'Clear' }), {
            ok: true,
            value: 1,
        });
        assert.deepEqual(withEffect(comp), []);
    });

    test('param: scale in every dimension, keyed properties at the composition time', () => {
        const h = setUp();
        const comp = withComp(h, [
            ['flat', { selected: true }],
            ['deep', { selected: true, threeD: true }],
        ]);
        assert.deepEqual(apply(h, { kind: 'param', matchName: 'scale', value: '50' }), {
            ok: true,
            value: 2,
        });
        assert.deepEqual([...comp.layer(1).transform['ADBE Scale'].value], [50, 50]);
        assert.deepEqual([...comp.layer(2).transform['ADBE Scale'].value], [50, 50, 50]);

        comp.layer(1).transform['ADBE Rotate Z'].keys.push({ time: 0, value: 0 });
        assert.deepEqual(apply(h, { kind: 'param', matchName: 'rotation', value: '45.5deg' }), {
            ok: true,
            value: 2,
        });
        assert.deepEqual(comp.layer(1).transform['ADBE Rotate Z'].keys, [
            { time: 0, value: 0 },
            { time: 5, value: 45.5 },
        ]);
        assert.equal(comp.layer(1).transform['ADBE Rotate Z'].value, 0);
        assert.equal(comp.layer(2).transform['ADBE Rotate Z'].value, 45.5);
    });

    test('comp opens a composition; an id of footage or nothing is 0, without an active composition too', () => {
        const h = setUp();
        const c = h.comp('Other');
        const f = h.footage('a.mov', undefined, {});
        assert.deepEqual(apply(h, { kind: 'comp', matchName: String(c.id) }), {
            ok: true,
            value: 1,
        });
        assert.equal(c.opened, 1);
        assert.deepEqual(apply(h, { kind: 'comp', matchName: String(f.id) }), {
            ok: true,
            value: 0,
        });
        assert.deepEqual(apply(h, { kind: 'comp', matchName: '999' }), { ok: true, value: 0 });
    });

    test('footage becomes a new layer starting at the composition time', () => {
        const h = setUp();
        const comp = withComp(h, [['a', {}]]);
        const f = h.footage('a.mov', undefined, {});
        assert.deepEqual(apply(h, { kind: 'footage', matchName: String(f.id) }), {
            ok: true,
            value: 1,
        });
        assert.equal(comp.layer(1).source, f);
        assert.equal(comp.layer(1).startTime, 5);
        assert.deepEqual(apply(h, { kind: 'footage', matchName: '999' }), { ok: true, value: 0 });
    });

    test('marker: on each selected layer, or on the composition, with the text unchanged', () => {
        const h = setUp();
        const comp = withComp(h, [
            ['a', { selected: true }],
            ['b', {}],
            ['c', { selected: true }],
        ]);
        assert.deepEqual(apply(h, { kind: 'command', matchName: 'marker', value: '#SEQ' }), {
            ok: true,
            value: 2,
        });
        assert.deepEqual(
            [comp.layer(1).markers, comp.layer(2).markers, comp.layer(3).markers],
            [[{ time: 5, comment: '#SEQ' }], [], [{ time: 5, comment: '#SEQ' }]]
        );
        comp.list.forEach((l) => (l.selected = false));
        assert.deepEqual(apply(h, { kind: 'command', matchName: 'marker', value: 'x' }), {
            ok: true,
            value: 1,
        });
        assert.deepEqual(comp.markers, [{ time: 5, comment: 'x' }]);
    });
});

describe('undo steps and errors', () => {
    const cases = [
        { item: { kind: 'param', matchName: 'position', value: '3' }, error: "can't set position" },
        {
            item: { kind: 'param', matchName: 'opacity', value: 'half' },
            error: "can't set opacity",
        },
        {
            item: { kind: 'animationPreset', matchName: '/gone/p.ffx', name: 'P' },
            error: 'the preset file is gone: /gone/p.ffx',
        },
        { item: { kind: 'mogrt', name: 'T' }, error: "After Effects can't run a mogrt" },
        {
            item: { kind: 'command', matchName: 'precompose', name: 'Pre-compose' },
            error: 'After Effects has no command Pre-compose',
        },
    ];
    for (const c of cases) {
        test(`${c.error}: the error form, and the undo group closed`, () => {
            const h = setUp();
            withComp(h, [['a', { selected: true }]]);
            assert.deepEqual(apply(h, c.item), { ok: false, error: c.error });
            assert.equal(h.app.openGroups, 0);
        });
    }

    test('every run is one undo step named after the item, or its kind', () => {
        const h = setUp({ effects });
        withComp(h, [['a', { selected: true }]]);
        apply(h, blur);
        apply(h, { kind: 'removeEffect' });
        assert.deepEqual(h.app.undo, ['Zilk: Gaussian Blur', 'Zilk: removeEffect']);
        assert.equal(h.app.openGroups, 0);
    });

    test("After Effects' own errors and thrown values pass as their texts; the group still closes", () => {
        const h = setUp({ effects });
        const comp = withComp(h, [['a', { selected: true }]]);
        comp.layer(1).effects.canAddProperty = () => true;
        h.app.canTake = () => false;
        assert.deepEqual(apply(h, blur), {
            ok: false,
            error: "After Effects error: can't add ADBE Gaussian Blur 2",
        });
        comp.layer(1).props['ADBE Effect Parade'] = {
            canAddProperty: () => {
                throw 'plain "text"';
            },
        };
        assert.deepEqual(apply(h, blur), { ok: false, error: 'plain "text"' });
        assert.equal(h.app.openGroups, 0);
        h.app.project = null;
        assert.deepEqual(h.call('projectIndex').ok, false);
    });
});
