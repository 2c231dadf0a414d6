// The Premiere Pro host script over a fake Premiere: each operation, every error text and the
// exact output of its JSON writer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from '../../../tests/support/test.mjs';
import { call, callRaw, loadHostScript, tempDir } from '../../cep-testing/host_vm.mjs';
import { makePremiere, TICKS, ticks } from '../../cep-testing/fake_premiere.mjs';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '../host/host.jsx');

function setUp(options = {}) {
    const dir = tempDir('zilk-ppro-');
    const pr = makePremiere({ startup: path.join(dir, 'Premiere'), ...options });
    const context = loadHostScript(script, pr.globals);
    return {
        ...pr,
        dir,
        context,
        call: (op, ...args) => call(context, op, ...args),
        raw: (op, ...args) => callRaw(context, op, ...args),
    };
}

// A sequence with clips: V1 [a 0-4] [b 6-10], V2 [top 2-8], A1 [music 0-10].
function withTimeline(h) {
    const seq = h.sequence('Edit');
    const [v1, v2] = seq.videoTracks;
    const a = v1.add('a', 0, 4, {
        components: [
            h.component('AE.ADBE Motion', 'Motion', [
                ['Position', [0.5, 0.5]],
                ['Scale', 100],
            ]),
            h.component('AE.ADBE Opacity', 'Opacity', [['Opacity', 100]]),
        ],
    });
    const b = v1.add('b', 6, 10);
    const top = v2.add('top', 2, 8, { adjustment: true });
    const music = seq.audioTracks[0].add('music', 0, 10);
    seq.playhead = ticks(3);
    return { seq, a, b, top, music };
}
const value = (answer) => {
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
};

describe('the Premiere index and template folder', () => {
    test('QE lists, as lists or comma-separated texts, empty names left out', () => {
        const h = setUp({
            effects: {
                videoList: 'Blur,,Mosaic',
                audio: ['Reverb'],
                transitions: ['Cross Dissolve', ''],
            },
        });
        assert.deepEqual(value(h.call('index')), [
            { kind: 'videoEffect', name: 'Blur', matchName: 'Blur' },
            { kind: 'videoEffect', name: 'Mosaic', matchName: 'Mosaic' },
            { kind: 'audioEffect', name: 'Reverb', matchName: 'Reverb' },
            { kind: 'videoTransition', name: 'Cross Dissolve', matchName: 'Cross Dissolve' },
        ]);
        assert.equal(h.app.qeEnabled, true);
    });

    test('the Essential Graphics folder when it exists', () => {
        const h = setUp();
        assert.deepEqual(value(h.call('mogrtPaths')), []);
        fs.mkdirSync(path.join(h.dir, 'Premiere/Essential Graphics'), { recursive: true });
        assert.deepEqual(value(h.call('mogrtPaths')), [
            path.join(h.dir, 'Premiere/Essential Graphics'),
        ]);
    });
});

describe('the Premiere project index', () => {
    test('bins first in, first out, with their paths; sequences told apart; the limit holds', () => {
        const h = setUp();
        const shots = h.bin('Shots');
        const day = h.bin('Day 1', shots);
        h.clipItem('deep.mov', day);
        h.clipItem('shot.mov', shots, 4);
        h.bin('Empty');
        const seq = h.sequence('Edit');
        h.clipItem('odd', undefined, 1).seqFails = true;
        h.clipItem('graphic', undefined, 5);
        const all = value(h.call('projectIndex', 100));
        assert.deepEqual(all, [
            { kind: 'sequence', name: 'Edit', matchName: seq.projectItem.nodeId, detail: '' },
            { kind: 'clip', name: 'odd', matchName: all[1].matchName, detail: '' },
            { kind: 'clip', name: 'shot.mov', matchName: all[2].matchName, detail: 'Shots' },
            {
                kind: 'clip',
                name: 'deep.mov',
                matchName: all[3].matchName,
                detail: 'Shots / Day 1',
            },
        ]);
        assert.deepEqual(
            value(h.call('projectIndex', 3)).map((i) => i.name),
            ['Edit', 'odd', 'shot.mov']
        );
    });
});

describe('the Premiere state and components', () => {
    test('tracks and clips in order, with references, ticks, selection and adjustment layers', () => {
        const h = setUp();
        const { seq, b, music } = withTimeline(h);
        b.selected = true;
        b.adjustmentFails = true;
        music.adjustment = true; // an audio clip is never an adjustment layer
        seq.audioTracks[1].muted = true;
        seq.videoTracks[1].muteFails = true;
        assert.deepEqual(value(h.call('state')), {
            sequence: 'Edit',
            project: 'Film.prproj',
            projectPath: 'D:\\p\\Film.prproj',
            now: String(ticks(3)),
            timebase: '10584000000',
            width: 1920,
            height: 1080,
            tracks: [
                { v: true, t: 0, muted: false },
                { v: true, t: 1, muted: false },
                { v: false, t: 0, muted: false },
                { v: false, t: 1, muted: true },
            ],
            clips: [
                {
                    ref: 'v:0:0',
                    v: true,
                    t: 0,
                    name: 'a',
                    start: '0',
                    end: String(4 * TICKS),
                    inPoint: '0',
                    outPoint: String(4 * TICKS),
                    sel: false,
                    adj: false,
                },
                {
                    ref: 'v:0:1',
                    v: true,
                    t: 0,
                    name: 'b',
                    start: String(6 * TICKS),
                    end: String(10 * TICKS),
                    inPoint: '0',
                    outPoint: String(4 * TICKS),
                    sel: true,
                    adj: false,
                },
                {
                    ref: 'v:1:0',
                    v: true,
                    t: 1,
                    name: 'top',
                    start: String(2 * TICKS),
                    end: String(8 * TICKS),
                    inPoint: '0',
                    outPoint: String(6 * TICKS),
                    sel: false,
                    adj: true,
                },
                {
                    ref: 'a:0:0',
                    v: false,
                    t: 0,
                    name: 'music',
                    start: '0',
                    end: String(10 * TICKS),
                    inPoint: '0',
                    outPoint: String(10 * TICKS),
                    sel: false,
                    adj: false,
                },
            ],
        });
    });

    test('components with plain values: numbers, booleans and pairs; anything else and failures null', () => {
        const h = setUp();
        const { a } = withTimeline(h);
        a.components.push(
            h.component('AE.ADBE Color', '', [
                ['', [1, 0, 0, 1]],
                ['On', true],
                ['Far', Infinity],
                ['Bad', 1, { unreadable: true }],
                [undefined, 'text'],
            ])
        );
        a.components[0].properties[1].varying = true;
        const answer = value(h.call('components', 'v:0:0,v:1:0'));
        assert.deepEqual(Object.keys(answer), ['v:0:0', 'v:1:0']);
        assert.deepEqual(answer['v:1:0'], []);
        assert.deepEqual(answer['v:0:0'], [
            {
                matchName: 'AE.ADBE Motion',
                name: 'Motion',
                params: [
                    { name: 'Position', value: [0.5, 0.5], keyed: false },
                    { name: 'Scale', value: 100, keyed: true },
                ],
            },
            {
                matchName: 'AE.ADBE Opacity',
                name: 'Opacity',
                params: [{ name: 'Opacity', value: 100, keyed: false }],
            },
            {
                matchName: 'AE.ADBE Color',
                name: '',
                params: [
                    { name: '', value: null, keyed: false },
                    { name: 'On', value: true, keyed: false },
                    { name: 'Far', value: null, keyed: false },
                    { name: 'Bad', value: null, keyed: false },
                    { name: '', value: null, keyed: false },
                ],
            },
        ]);
    });
});

describe('the JSON writer', () => {
    test('texts with quotes, backslashes and characters below 32; numbers; nested values', () => {
        const h = setUp();
        const { a } = withTimeline(h);
        a.name = 'q"b\\\n\t\u0000\u001fé\u007f';
        a.components.push(
            h.component('x', 'X', [
                ['n', -1.5e-7],
                ['nan', NaN],
            ])
        );
        assert.ok(
            h
                .raw('components', 'v:0:0')
                .endsWith(
                    '},{"matchName":"x","name":"X","params":[{"name":"n","value":-1.5e-7,"keyed":false},' +
                        '{"name":"nan","value":null,"keyed":false}]}]}}'
                )
        );
        const state = h.raw('state');
        assert.ok(
            state.startsWith(
                '{"ok":true,"value":{"sequence":"Edit","project":"Film.prproj","projectPath":"D:\\\\p\\\\Film.prproj","now":"'
            )
        );
        assert.ok(
            state.includes('"name":"q\\"b\\\\\\u000a\\u0009\\u0000\\u001fé\u007f","start":"0"')
        );
        assert.ok(state.includes('"tracks":[{"v":true,"t":0,"muted":false},'));
    });

    test('errors as the error form, with the message or the thrown text', () => {
        const h = setUp();
        assert.equal(h.raw('state'), '{"ok":false,"error":"no sequence"}');
        withTimeline(h);
        h.app.project.activeSequence.getPlayerPosition = () => {
            throw 'said "no"\n';
        };
        assert.equal(h.raw('state'), '{"ok":false,"error":"said \\"no\\"\\u000a"}');
    });
});

describe('Premiere errors', () => {
    const cases = [
        ['no sequence', (h) => h.call('components', 'v:0:0'), 'no sequence'],
        [
            'a track past the last',
            (h) => (withTimeline(h), h.call('components', 'v:2:0')),
            'no track for v:2:0',
        ],
        [
            'a reference of another kind',
            (h) => (withTimeline(h), h.call('select', 'x:0:0')),
            'no track for x:0:0',
        ],
        [
            'a clip past the last',
            (h) => (withTimeline(h), h.call('addEffect', 'a:0:1', 'audioEffect', 'Reverb')),
            'no clip for a:0:1',
        ],
        [
            'an unknown effect',
            (h) => (withTimeline(h), h.call('addEffect', 'v:0:0', 'videoEffect', 'Glow')),
            'Premiere has no Glow',
        ],
        [
            'an unknown transition',
            (h) => (withTimeline(h), h.call('addTransition', 'v:0:0', 'Wipe')),
            'Premiere has no Wipe',
        ],
        [
            'a clip QE cannot find',
            (h) => {
                withTimeline(h).a.qeDrift = 1;
                return h.call('addEffect', 'v:0:0', 'videoEffect', 'Blur');
            },
            "Premiere's QE has no item for v:0:0",
        ],
        [
            'a track to mute past the last',
            (h) => (withTimeline(h), h.call('muteTracks', '[{"v":false,"t":5,"mute":true}]')),
            'no track for a:5',
        ],
    ];
    for (const [what, act, error] of cases) {
        test(what, () => {
            const h = setUp({ effects: { video: ['Blur'], audio: ['Reverb'] } });
            assert.deepEqual(act(h), { ok: false, error });
        });
    }
});

describe('Premiere effects, components and transitions', () => {
    test('an effect goes to the bottom of each clip through QE; audio ones by the audio list', () => {
        const h = setUp({
            effects: {
                video: [{ name: 'Gaussian Blur', matchName: 'AE.ADBE Gaussian Blur 2' }],
                audio: ['Reverb'],
            },
        });
        const { a, top, music } = withTimeline(h);
        assert.deepEqual(h.call('addEffect', 'v:0:0,v:1:0', 'videoEffect', 'Gaussian Blur'), {
            ok: true,
            value: 2,
        });
        assert.deepEqual(
            a.components.map((c) => c.matchName),
            ['AE.ADBE Motion', 'AE.ADBE Opacity', 'AE.ADBE Gaussian Blur 2']
        );
        assert.deepEqual(
            top.components.map((c) => c.displayName),
            ['Gaussian Blur']
        );
        assert.deepEqual(h.call('addEffect', 'a:0:0', 'audioEffect', 'Reverb'), {
            ok: true,
            value: 1,
        });
        assert.deepEqual(
            music.components.map((c) => c.displayName),
            ['Reverb']
        );
        // A video effect of that name is not an audio one.
        assert.deepEqual(h.call('addEffect', 'v:0:0', 'audioEffect', 'Gaussian Blur'), {
            ok: false,
            error: 'Premiere has no Gaussian Blur',
        });
    });

    test('components removed from high to low, whatever the order given', () => {
        const h = setUp();
        const { a } = withTimeline(h);
        a.components.push(h.component('x', 'X'), h.component('y', 'Y'));
        assert.deepEqual(h.call('removeComponents', 'v:0:0', '2,3'), { ok: true, value: 2 });
        assert.deepEqual(
            a.components.map((c) => c.matchName),
            ['AE.ADBE Motion', 'AE.ADBE Opacity']
        );
    });

    test('a transition at both ends of each clip, the start first', () => {
        const h = setUp({ effects: { transitions: ['Cross Dissolve'] } });
        const { a, b } = withTimeline(h);
        assert.deepEqual(h.call('addTransition', 'v:0:0,v:0:1', 'Cross Dissolve'), {
            ok: true,
            value: 2,
        });
        assert.deepEqual(
            [a.transitions, b.transitions],
            [
                [
                    ['Cross Dissolve', true],
                    ['Cross Dissolve', false],
                ],
                [
                    ['Cross Dissolve', true],
                    ['Cross Dissolve', false],
                ],
            ]
        );
    });
});

describe('Premiere parameters', () => {
    const ops = (list) => JSON.stringify(list);

    test("keys replace the old ones; Premiere's own start key goes; interpolation failures are ignored", () => {
        const h = setUp();
        const { a } = withTimeline(h);
        const scale = a.components[0].properties[1];
        scale.varying = true;
        scale.keys = [
            { s: 0.5, v: 1, interp: 0 },
            { s: 2, v: 2, interp: 0 },
        ];
        const keys = [
            { s: 1, v: 50, interp: 5 },
            { s: 3.0004, v: 80, interp: 4 },
        ];
        assert.deepEqual(h.call('setParams', ops([{ ref: 'v:0:0', c: 0, p: 1, keys }])), {
            ok: true,
            value: 1,
        });
        assert.deepEqual(scale.removed, [2, 0.5, 0]);
        assert.equal(scale.varying, true);
        assert.deepEqual(scale.keys, [
            { s: 1, v: 50, interp: 5 },
            { s: 3.0004, v: 80, interp: 4 },
        ]);

        // Keys that Premiere keeps within 0.0005 s of the time asked are the wanted ones.
        const opacity = a.components[1].properties[0];
        opacity.keyDrift = 0.0004;
        assert.deepEqual(
            h.call(
                'setParams',
                ops([{ ref: 'v:0:0', c: 1, p: 0, keys: [{ s: 2, v: 10, interp: 0 }] }])
            ),
            { ok: true, value: 1 }
        );
        assert.deepEqual(opacity.keys, [{ s: 2.0004, v: 10, interp: 0 }]);

        const position = a.components[0].properties[0];
        position.refuseInterpolation = true;
        assert.deepEqual(
            h.call(
                'setParams',
                ops([{ ref: 'v:0:0', c: 0, p: 0, keys: [{ s: 0, v: [0.2, 0.3], interp: 4 }] }])
            ),
            { ok: true, value: 1 }
        );
        assert.deepEqual(
            position.keys.map((k) => [k.s, [...k.v], k.interp]),
            [[0, [0.2, 0.3], 0]]
        );
    });

    test('values, with still turning keyframes off first', () => {
        const h = setUp();
        const { a } = withTimeline(h);
        const [position, scale] = a.components[0].properties;
        const opacity = a.components[1].properties[0];
        for (const p of [scale, opacity]) {
            p.varying = true;
            p.keys = [{ s: 1, v: 5, interp: 0 }];
        }
        assert.deepEqual(
            h.call(
                'setParams',
                ops([
                    { ref: 'v:0:0', c: 0, p: 1, value: 70, still: true },
                    { ref: 'v:0:0', c: 1, p: 0, value: 30 },
                    { ref: 'v:0:0', c: 0, p: 0, value: [0.1, 0.9] },
                ])
            ),
            { ok: true, value: 3 }
        );
        assert.deepEqual([scale.value, scale.varying, scale.keys], [70, false, []]);
        assert.deepEqual([opacity.value, opacity.varying], [30, true]);
        assert.deepEqual([...position.value], [0.1, 0.9]);
    });
});

describe('Premiere selection, removal, markers, playhead and tracks', () => {
    test('select makes exactly the listed clips selected, touching only those that differ', () => {
        const h = setUp();
        const { seq, a, b, top, music } = withTimeline(h);
        a.selected = true;
        b.selected = true;
        assert.deepEqual(h.call('select', 'v:0:1,a:0:0'), { ok: true, value: 2 });
        assert.deepEqual(
            [a, b, top, music].map((c) => c.selected),
            [false, true, false, true]
        );
        assert.equal(seq.selectionChanges, 2);
    });

    test('remove selected: ripple, last first; nothing selected is 0', () => {
        const h = setUp();
        const { seq, a, b, top } = withTimeline(h);
        assert.deepEqual(h.call('removeSelected', '1'), { ok: true, value: 0 });
        a.selected = b.selected = top.selected = true;
        assert.deepEqual(h.call('removeSelected', '1'), { ok: true, value: 3 });
        assert.deepEqual(seq.removed, [
            { name: 'top', ripple: true },
            { name: 'b', ripple: true },
            { name: 'a', ripple: true },
        ]);
        seq.videoTracks[0].add('c', 0, 1).selected = true;
        assert.deepEqual(h.call('removeSelected', '0'), { ok: true, value: 1 });
        assert.equal(seq.removed[3].ripple, false);
    });

    test('a marker at the playhead with name, comments and a colour index when 0 or more', () => {
        const h = setUp();
        const { seq } = withTimeline(h);
        assert.deepEqual(h.call('marker', 'Take', 'good', 0), { ok: true, value: 1 });
        assert.deepEqual(h.call('marker', 'Plain', '', -1), { ok: true, value: 1 });
        seq.colourFails = true;
        assert.deepEqual(h.call('marker', 'Old', 'x', 3), { ok: true, value: 1 });
        assert.deepEqual(
            seq.markerList.map(({ start, name, comments, colour }) => [
                start,
                name,
                comments,
                colour,
            ]),
            [
                [3, 'Take', 'good', 0],
                [3, 'Plain', '', null],
                [3, 'Old', 'x', null],
            ]
        );
    });

    test('the playhead is set in ticks', () => {
        const h = setUp();
        const { seq } = withTimeline(h);
        assert.deepEqual(h.call('setPlayhead', String(ticks(7))), { ok: true, value: 1 });
        assert.equal(seq.playhead, ticks(7));
    });

    test('tracks muted, hidden and undone', () => {
        const h = setUp();
        const { seq } = withTimeline(h);
        const list = [
            { v: false, t: 1, mute: true },
            { v: true, t: 0, mute: true },
            { v: false, t: 1, mute: false },
        ];
        assert.deepEqual(h.call('muteTracks', JSON.stringify(list)), { ok: true, value: 3 });
        assert.deepEqual(seq.muteCalls, [
            [false, 1, 1],
            [true, 0, 1],
            [false, 1, 0],
        ]);
    });
});

describe('Premiere frame export', () => {
    const cases = [
        { format: 'png', writer: 'PNG', file: 'shot.png' },
        { format: 'jpg', writer: 'JPEG', file: 'shot.jpg' },
        { format: 'tif', writer: 'TIFF', file: 'shot.tif' },
        { format: 'bmp', writer: 'BMP', file: 'shot.bmp' },
        { format: 'tga', writer: 'Targa', file: 'shot.tga' },
        { format: 'dpx', writer: 'DPX', file: 'shot.dpx' },
        { format: 'exr', writer: 'OpenEXR', file: 'shot.exr' },
        { format: 'gif', writer: 'GIF', file: 'shot.gif' },
        { format: 'webp', writer: 'PNG', file: 'shot.png' },
        { format: 'toString', writer: 'PNG', file: 'shot.png' },
        { format: 'gif', writer: 'PNG', file: 'shot.png', lacks: ['GIF'] },
    ];
    for (const c of cases) {
        test(`${c.format}${c.lacks ? ' without its writer' : ''}: ${c.file}`, () => {
            const h = setUp();
            withTimeline(h);
            h.qe.lacks = c.lacks ?? [];
            const folder = path.join(h.dir, 'frames/new');
            assert.deepEqual(h.call('exportFrame', folder, 'shot', c.format), {
                ok: true,
                value: `${folder}/${c.file}`,
            });
            assert.deepEqual(h.exported, [[c.writer, `tc@${ticks(3)}`, `${folder}/${c.file}`]]);
            assert.equal(fs.readFileSync(path.join(folder, c.file), 'utf8'), c.writer);
        });
    }

    test('a doubled extension is renamed away; nothing written is the empty text', () => {
        const h = setUp();
        withTimeline(h);
        h.qe.writes = 'doubled';
        assert.deepEqual(h.call('exportFrame', h.dir, 'shot', 'png'), {
            ok: true,
            value: `${h.dir}/shot.png`,
        });
        assert.deepEqual(
            fs.readdirSync(h.dir).filter((n) => n.startsWith('shot')),
            ['shot.png']
        );
        h.qe.writes = 'nothing';
        assert.deepEqual(h.call('exportFrame', h.dir, 'other', 'jpg'), { ok: true, value: '' });
    });

    test('only a file that this export wrote is its frame; files of earlier runs are kept', async () => {
        const h = setUp();
        withTimeline(h);
        const folder = path.join(h.dir, 'frames');
        fs.mkdirSync(folder);
        const files = () =>
            Object.fromEntries(
                fs
                    .readdirSync(folder)
                    .sort()
                    .map((n) => [n, fs.readFileSync(path.join(folder, n), 'utf8')])
            );
        const cases = [
            // Premiere writes, the files there before; the answer and the folder afterwards.
            {
                writes: 'nothing',
                before: { 'shot.png': 'old' },
                value: '',
                after: { 'shot.png': 'old' },
            },
            {
                writes: 'nothing',
                before: { 'shot.png.png': 'stale' },
                value: '',
                after: { 'shot.png.png': 'stale' },
            },
            {
                writes: 'file',
                before: { 'shot.png': 'old', 'shot.png.png': 'stale' },
                value: `${folder}/shot.png`,
                after: { 'shot.png': 'PNG', 'shot.png.png': 'stale' },
            },
            {
                writes: 'doubled',
                before: { 'shot.png': 'old', 'shot.png.png': 'stale' },
                value: `${folder}/shot.png`,
                after: { 'shot.png': 'PNG', 'shot.png.png': 'stale' },
            },
        ];
        for (const c of cases) {
            fs.rmSync(folder, { recursive: true });
            fs.mkdirSync(folder);
            for (const [name, text] of Object.entries(c.before))
                fs.writeFileSync(path.join(folder, name), text);
            h.qe.writes = c.writes;
            assert.deepEqual(
                h.call('exportFrame', folder, 'shot', 'png'),
                { ok: true, value: c.value },
                JSON.stringify(c)
            );
            assert.deepEqual(files(), c.after, JSON.stringify(c));
        }
    });
});

describe('Premiere sequences, clips and templates', () => {
    test('open a sequence by its node id; 0 when none has it, also without an active sequence', () => {
        const h = setUp();
        h.sequence('One');
        const two = h.sequence('Two');
        const loose = h.clipItem('loose.mov');
        h.project.activeSequence = null;
        assert.deepEqual(h.call('openSequence', two.projectItem.nodeId), { ok: true, value: 1 });
        assert.deepEqual(h.project.opened, [two.sequenceID]);
        assert.deepEqual(h.call('openSequence', loose.nodeId), { ok: true, value: 0 });
    });

    test('insert or overwrite a project item found anywhere in the bins, at the playhead on track 0', () => {
        const h = setUp();
        const { seq } = withTimeline(h);
        const deep = h.clipItem('deep.mov', h.bin('In', h.bin('Out')));
        assert.deepEqual(h.call('insertClip', deep.nodeId, '0'), { ok: true, value: 1 });
        assert.deepEqual(h.call('insertClip', deep.nodeId, '1'), { ok: true, value: 1 });
        assert.deepEqual(h.call('insertClip', 'nothing', '0'), { ok: true, value: 0 });
        assert.deepEqual(seq.inserted, [
            ['insert', 'deep.mov', String(ticks(3)), 0, 0],
            ['overwrite', 'deep.mov', String(ticks(3)), 0, 0],
        ]);
    });

    test('a template at the playhead on the given track; 1 only when Premiere answers something', () => {
        const h = setUp();
        const { seq } = withTimeline(h);
        assert.deepEqual(h.call('insertMogrt', 'C:\\t\\Title.mogrt', 2), { ok: true, value: 1 });
        seq.mogrtAnswer = null;
        assert.deepEqual(h.call('insertMogrt', 'C:\\t\\Title.mogrt', '1'), { ok: true, value: 0 });
        assert.deepEqual(seq.inserted, [
            ['mogrt', 'C:\\t\\Title.mogrt', String(ticks(3)), 2, 0],
            ['mogrt', 'C:\\t\\Title.mogrt', String(ticks(3)), 1, 0],
        ]);
    });
});
