// The Premiere Pro client script's runs, through the real host script over a fake Premiere:
// targets by modifier, each kind and built-in command, presets, defaults and the reset list.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from '../../../tests/support/test.mjs';
import { loadHostScript, tempDir } from '../../cep-testing/host_vm.mjs';
import { fakeStorage, loadClient } from '../../cep-testing/client_vm.mjs';
import { makePremiere, TICKS, ticks } from '../../cep-testing/fake_premiere.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.join(here, '..');
const July = new Date(2026, 6, 9, 14, 5, 7).getTime();

const motion = (pr) =>
    pr.component('AE.ADBE Motion', 'Motion', [
        ['Position', [0.5, 0.5]],
        ['Scale', 100],
        ['Scale Width', 100],
        ['Scale Uniformly', true],
        ['Rotation', 0],
        ['Anchor Point', [0.5, 0.5]],
        ['Anti-flicker Filter', 0],
        ['Crop Left', 0],
        ['Crop Top', 0],
        ['Crop Right', 0],
        ['Crop Bottom', 0],
    ]);
const opacity = (pr) =>
    pr.component('AE.ADBE Opacity', 'Opacity', [
        ['Opacity', 100],
        ['Blend Mode', 18],
    ]);
const volume = (pr, layout = 'Stereo') =>
    pr.component(`Internal Volume ${layout}`, 'Volume', [
        ['Bypass', false],
        ['Level', 0.17],
    ]);

const effects = {
    video: [
        {
            name: 'Gaussian Blur',
            matchName: 'AE.ADBE Gaussian Blur 2',
            params: [
                ['Blurriness', 0],
                ['Blur Dimensions', 1],
                ['Repeat Edge Pixels', false],
            ],
        },
        {
            name: 'Glow FX',
            matchName: 'Glow FX',
            params: [
                ['Amount', 3],
                ['Colour', [1, 0, 0, 1]],
            ],
        },
    ],
    audio: [{ name: 'Reverb', matchName: 'Internal Reverb', params: [['Mix', 0.5]] }],
    transitions: ['Cross Dissolve'],
};

// A fake Premiere with the host script, and the client over it. The sequence has three video
// and two audio tracks; `clips` are [track ("v1", "a2"), name, start s, end s, options].
function setUp(clips = [], { playhead = 3, storage = fakeStorage(), sequence = true } = {}) {
    const dir = tempDir('zilk-ppro-client-');
    const pr = makePremiere({ startup: dir, effects });
    const seq = sequence ? pr.sequence('Edit', { videoTracks: 3, audioTracks: 2 }) : null;
    const made = {};
    for (const [track, name, start, end, options = {}] of clips) {
        const video = track[0] === 'v';
        const list = video ? seq.videoTracks : seq.audioTracks;
        made[name] = list[Number(track.slice(1)) - 1].add(name, start, end, {
            components: video ? [motion(pr), opacity(pr)] : [volume(pr, options.layout)],
            ...options,
        });
    }
    if (seq) seq.playhead = ticks(playhead);
    const hostContext = loadHostScript(path.join(source, 'host/host.jsx'), pr.globals);
    const { ZilkClient, page, bridge } = loadClient(source, hostContext, { storage });
    const client = ZilkClient.create(page, { clock: { now: () => July } });
    // Answers come from the page's realm: compared as plain JSON.
    const apply = async (item, mods = {}) =>
        JSON.parse(JSON.stringify(await client.apply(item, mods)));
    return { pr, seq, clips: made, client, storage, bridge, apply };
}
const effectNames = (clip) => clip.components.map((c) => c.displayName);
const selected = (h) =>
    Object.values(h.clips)
        .filter((c) => c.selected)
        .map((c) => c.name);
const blur = { kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'AE.ADBE Gaussian Blur 2' };

describe('targets', () => {
    test('no active sequence: every item answers 0 and the reset list is empty', async () => {
        const h = setUp([], { sequence: false });
        for (const kind of ['videoEffect', 'command', 'mogrt', 'nonsense']) {
            assert.deepEqual(await h.apply({ kind, name: 'x', matchName: 'marker' }), {
                applied: 0,
            });
        }
        assert.deepEqual(await h.apply({ kind: 'resetTargets' }), { applied: 0, targets: [] });
    });

    test('nothing selected: the top clip under the playhead takes the effect and becomes the selection', async () => {
        const h = setUp([
            ['v1', 'low', 0, 10],
            ['v3', 'high', 2, 6],
            ['v2', 'later', 4, 9],
            ['a1', 'music', 0, 10],
        ]);
        assert.deepEqual(await h.apply(blur), { applied: 1 });
        assert.deepEqual(effectNames(h.clips.high), ['Motion', 'Opacity', 'Gaussian Blur']);
        assert.deepEqual(effectNames(h.clips.low), ['Motion', 'Opacity']);
        assert.deepEqual(selected(h), ['high']);
    });

    test('a selection of audio clips only: a video effect changes nothing and selects nothing', async () => {
        const h = setUp([
            ['v1', 'pic', 0, 10],
            ['a1', 'music', 0, 10, { selected: true }],
        ]);
        assert.deepEqual(await h.apply(blur), { applied: 0 });
        assert.deepEqual(effectNames(h.clips.pic), ['Motion', 'Opacity']);
        assert.deepEqual(selected(h), ['music']);
    });

    test('Alt: the top video clip, and every audio clip under the playhead', async () => {
        const h = setUp([
            ['v1', 'v1', 0, 10],
            ['v2', 'v2', 0, 10],
            ['a1', 'a1', 0, 10],
            ['a2', 'a2', 0, 10],
        ]);
        assert.deepEqual(await h.apply(blur, { alt: true }), { applied: 1 });
        assert.deepEqual(
            await h.apply(
                { kind: 'audioEffect', name: 'Reverb', matchName: 'Reverb' },
                { alt: true }
            ),
            { applied: 2 }
        );
        assert.deepEqual(
            ['v1', 'v2', 'a1', 'a2'].map((n) => effectNames(h.clips[n]).length),
            [2, 3, 2, 2]
        );
        assert.deepEqual(effectNames(h.clips.a2), ['Volume', 'Reverb']);
        assert.deepEqual(selected(h), []);
    });

    test('Shift: the adjustment layer above the selection, else under the playhead, else nothing', async () => {
        const h = setUp([
            ['v1', 'pick', 0, 5, { selected: true }],
            ['v2', 'adj', 4, 8, { adjustment: true }],
            ['v3', 'adjTop', 6, 9, { adjustment: true }],
        ]);
        assert.deepEqual(await h.apply(blur, { shift: true }), { applied: 1 });
        assert.deepEqual(effectNames(h.clips.adj).slice(2), ['Gaussian Blur']);

        const none = setUp([
            ['v1', 'pick', 0, 5, { selected: true }],
            ['v2', 'plain', 0, 5],
        ]);
        assert.deepEqual(await none.apply(blur, { shift: true }), { applied: 0 });

        const playhead = setUp([
            ['v1', 'pick', 0, 2, { selected: true }],
            ['v2', 'adj', 2, 5, { adjustment: true }],
        ]);
        assert.deepEqual(await playhead.apply(blur, { shift: true }), { applied: 1 });
        assert.equal(effectNames(playhead.clips.adj).length, 3);
    });
});

describe('effects, transitions and parameters', () => {
    test('an effect QE knows only by its match name is added by it; defaults are learned once', async () => {
        const h = setUp([['v1', 'a', 0, 10, { selected: true }]]);
        const item = { kind: 'videoEffect', name: 'Glow', matchName: 'Glow FX' };
        assert.deepEqual(await h.apply(item), { applied: 1 });
        assert.deepEqual(effectNames(h.clips.a), ['Motion', 'Opacity', 'Glow FX']);
        assert.deepEqual(JSON.parse(h.storage.getItem('zilk.launcher.defaults')), {
            'Glow FX': { 0: 3 },
        });
        await assert.rejects(
            h.apply({ kind: 'videoEffect', name: 'Nope', matchName: 'Nope' }),
            /^Error: Premiere has no Nope$/
        );
    });

    test('an effect that stops part-way is not tried again: the first clip keeps one, the host says why', async () => {
        for (const matchName of ['Glow FX', 'AE.ADBE Gaussian Blur 2']) {
            const h = setUp([
                ['v1', 'a', 0, 10, { selected: true }],
                ['v2', 'b', 0, 10, { selected: true, qeDrift: 1 }],
            ]);
            await assert.rejects(
                h.apply({ kind: 'videoEffect', name: 'Gaussian Blur', matchName }),
                /^Error: Premiere's QE has no item for v:1:0$/,
                matchName
            );
            assert.deepEqual(
                effectNames(h.clips.a),
                ['Motion', 'Opacity', 'Gaussian Blur'],
                matchName
            );
            assert.equal(h.storage.getItem('zilk.launcher.defaults'), null);
        }
    });

    test('a transition at both ends of the video targets', async () => {
        const h = setUp([
            ['v1', 'a', 0, 10, { selected: true }],
            ['a1', 'm', 0, 10, { selected: true }],
        ]);
        assert.deepEqual(
            await h.apply({ kind: 'videoTransition', name: 'Cross Dissolve', matchName: 'x' }),
            { applied: 1 }
        );
        assert.deepEqual(h.clips.a.transitions, [
            ['Cross Dissolve', true],
            ['Cross Dissolve', false],
        ]);
    });

    test('remove effect by match or display name, never a fixed one; clear effects', async () => {
        const h = setUp([
            ['v1', 'a', 0, 10, { selected: true }],
            ['v2', 'b', 0, 10, { selected: true }],
        ]);
        h.clips.a.components.push(
            h.pr.component('AE.ADBE Gaussian Blur 2', 'Gaussian Blur'),
            h.pr.component('X', 'Gaussian Blur')
        );
        h.clips.b.components.push(h.pr.component('Y', 'Other'));
        assert.deepEqual(
            await h.apply({
                kind: 'removeEffect',
                name: 'Gaussian Blur',
                matchName: 'AE.ADBE Gaussian Blur 2',
            }),
            { applied: 1 }
        );
        assert.deepEqual(effectNames(h.clips.a), ['Motion', 'Opacity']);
        assert.deepEqual(
            await h.apply({ kind: 'removeEffect', name: 'Opacity', matchName: 'AE.ADBE Opacity' }),
            { applied: 0 }
        );
        assert.deepEqual(await h.apply({ kind: 'command', matchName: 'clearEffects' }), {
            applied: 1,
        });
        assert.deepEqual(effectNames(h.clips.b), ['Motion', 'Opacity']);
    });

    test('param: scale on video, volume in dB on audio, non-numbers and unknown keys do nothing', async () => {
        const h = setUp([
            ['v1', 'a', 0, 10, { selected: true }],
            ['a1', 'm', 0, 10, { selected: true }],
        ]);
        assert.deepEqual(await h.apply({ kind: 'param', matchName: 'scale', value: '150' }), {
            applied: 1,
        });
        assert.equal(h.clips.a.components[0].properties[1].value, 150);
        assert.deepEqual(await h.apply({ kind: 'param', matchName: 'volume', value: '0' }), {
            applied: 1,
        });
        assert.ok(
            Math.abs(h.clips.m.components[0].properties[1].value - 0.1778279410038923) < 1e-12
        );
        assert.deepEqual(await h.apply({ kind: 'param', matchName: 'volume', value: '15' }), {
            applied: 1,
        });
        assert.equal(h.clips.m.components[0].properties[1].value, 1);
        for (const [matchName, value] of [
            ['volume', 'loud'],
            ['volume', ''],
            ['skew', '3'],
        ]) {
            assert.deepEqual(await h.apply({ kind: 'param', matchName, value }), { applied: 0 });
        }
    });

    test('reset restores defaults with keyframes off; a parameter index limits it; resetAll', async () => {
        const h = setUp([['v1', 'a', 0, 10, { selected: true }]]);
        const [position, scale] = h.clips.a.components[0].properties;
        scale.value = 300;
        scale.varying = true;
        position.value = [0.1, 0.1];
        assert.deepEqual(
            await h.apply({ kind: 'reset', matchName: 'AE.ADBE Motion', value: '1' }),
            { applied: 1 }
        );
        assert.deepEqual(
            [scale.value, scale.varying, [...position.value]],
            [100, false, [0.1, 0.1]]
        );
        h.clips.a.components[1].properties[0].value = 20;
        assert.deepEqual(await h.apply({ kind: 'command', matchName: 'resetAll' }), { applied: 1 });
        assert.deepEqual(
            [[...position.value], h.clips.a.components[1].properties[0].value],
            [[0.5, 0.5], 100]
        );
        assert.deepEqual(await h.apply({ kind: 'reset', matchName: 'Never Added' }), {
            applied: 0,
        });
    });

    test('the reset list: components with defaults, once each, with their parameter names', async () => {
        const h = setUp([
            ['v1', 'a', 0, 10],
            ['v2', 'b', 0, 10],
        ]);
        h.clips.b.components.push(
            h.pr.component('AE.ADBE Posterize', 'Posterize', [[' Level ', 7]]),
            h.pr.component('Unknown', 'Unknown', [['x', 1]])
        );
        const { targets } = await h.apply({ kind: 'resetTargets' });
        assert.deepEqual(
            targets.map((t) => [t.matchName, t.name, t.media]),
            [
                ['AE.ADBE Motion', 'Motion', 'video'],
                ['AE.ADBE Opacity', 'Opacity', 'video'],
                ['AE.ADBE Posterize', 'Posterize', 'video'],
            ]
        );
        assert.deepEqual(targets[0].params.slice(2, 5), [
            { index: 2, name: 'Scale Width' },
            { index: 3, name: 'Uniform Scale' },
            { index: 4, name: 'Rotation' },
        ]);
        assert.deepEqual(targets[2].params, [{ index: 0, name: 'Level' }]);
        assert.deepEqual(selected(h), []);

        // Requests with the same modifiers that overlap share one reading of the timeline.
        const states = () => h.bridge.calls.filter((c) => c === 'ZilkHost.state()').length;
        const before = states();
        const [one, two, alt] = await Promise.all([
            h.apply({ kind: 'resetTargets' }),
            h.apply({ kind: 'resetTargets' }),
            h.apply({ kind: 'resetTargets' }, { alt: true }),
        ]);
        assert.equal(states() - before, 2);
        assert.deepEqual(
            [one, two],
            [
                { applied: 0, targets },
                { applied: 0, targets },
            ]
        );
        assert.equal(alt.targets.length, 3);
    });
});

describe('presets', () => {
    test('effects added by display name, intrinsic ones found, parameters and anchored keys set', async () => {
        const h = setUp([['v1', 'a', 2, 12, { selected: true }]]);
        const preset = {
            media: 'video',
            effects: [
                {
                    matchName: 'AE.ADBE Motion',
                    displayName: 'Motion',
                    intrinsic: true,
                    anchor: 'scale',
                    span: '0',
                    params: [{ index: 1, name: 'Scale', value: 80 }],
                },
                {
                    matchName: 'AE.ADBE Gaussian Blur 2',
                    displayName: 'Gaussian Blur',
                    intrinsic: false,
                    anchor: 'scale',
                    span: String(5 * TICKS),
                    params: [
                        {
                            index: 0,
                            name: 'Blurriness',
                            value: 0,
                            keys: [
                                { t: '0', v: 0, interp: 'linear' },
                                { t: String(5 * TICKS), v: 40, interp: 'hold' },
                            ],
                        },
                        { index: 9, name: 'Missing', value: 1 },
                    ],
                },
                {
                    matchName: 'Glow FX',
                    displayName: 'Glow FX',
                    intrinsic: false,
                    anchor: 'out',
                    span: '0',
                    params: [
                        {
                            index: 0,
                            name: 'Amount',
                            value: 3,
                            keys: [{ t: String(-TICKS), v: 9, interp: 'bezier' }],
                        },
                    ],
                },
            ],
        };
        assert.deepEqual(await h.apply({ kind: 'preset', name: 'Look', preset }), { applied: 1 });
        const comps = h.clips.a.components;
        assert.deepEqual(
            comps.map((c) => c.displayName),
            ['Motion', 'Opacity', 'Gaussian Blur', 'Glow FX']
        );
        assert.equal(comps[0].properties[1].value, 80);
        // Scaled from the preset's 5 s onto the clip's 10 s.
        assert.deepEqual(comps[2].properties[0].keys, [
            { s: 0, v: 0, interp: 0 },
            { s: 10, v: 40, interp: 4 },
        ]);
        assert.deepEqual(comps[3].properties[0].keys, [{ s: 9, v: 9, interp: 5 }]);
        await assert.rejects(
            h.apply({ kind: 'preset', name: 'Empty' }),
            /preset without its contents/
        );
    });

    test("an audio preset for several layouts applies those of the clip's own layout", async () => {
        const h = setUp([
            ['a1', 'mono', 0, 10, { selected: true, layout: 'Mono' }],
            ['a2', 'surround', 0, 10, { selected: true, layout: '5.1' }],
        ]);
        const effect = (channelType) => ({
            matchName: 'Internal Reverb',
            displayName: 'Reverb',
            intrinsic: false,
            anchor: 'scale',
            span: '0',
            channelType,
            params: [{ index: 0, value: channelType / 10 }],
        });
        const preset = { media: 'audio', effects: [effect(0), effect(1), effect(2)] };
        assert.deepEqual(await h.apply({ kind: 'preset', name: 'Room', preset }), { applied: 2 });
        assert.deepEqual(
            h.clips.mono.components.map((c) => c.properties[0].value),
            [false, 0]
        );
        assert.deepEqual(
            h.clips.surround.components.map((c) => c.properties[0].value),
            [false, 0.2]
        );
    });
});

describe('built-in commands', () => {
    test('marker: expanded name and comment, colour only as an integer', async () => {
        const h = setUp([['v1', 'shot 1', 0, 10, { selected: true }]]);
        const marker = (options, value) =>
            h.apply({ kind: 'command', matchName: 'marker', options, value });
        assert.deepEqual(
            await marker({
                name: '#SEQ take #MM',
                comment: '#CLIP #YYYY#YY-#DD #HR:#MIN:#SEC #PROJ',
                colour: 2,
            }),
            { applied: 1 }
        );
        assert.deepEqual(await marker({ colour: '3' }, 'from value'), { applied: 1 });
        assert.deepEqual(
            h.seq.markerList.map(({ start, name, comments, colour }) => [
                start,
                name,
                comments,
                colour,
            ]),
            [
                [3, 'Edit take 07', 'shot 1 202626-09 14:05:07 Film', 2],
                [3, 'from value', '', null],
            ]
        );
    });

    const playheadCases = [
        [{ mode: 'frames', frames: -1000 }, 0],
        [{}, ticks(3) + 10584000000],
        [{ frames: 2.9 }, ticks(3) + 2 * 10584000000],
        [{ mode: 'nextEdit' }, ticks(4)],
        [{ mode: 'prevEdit' }, ticks(1)],
        [{ mode: 'clipStart' }, ticks(1)],
        [{ mode: 'clipEnd' }, ticks(4)],
        [{ mode: 'sideways' }, null],
    ];
    for (const [options, want] of playheadCases) {
        test(`playhead ${JSON.stringify(options)}`, async () => {
            const h = setUp([
                ['v1', 'a', 1, 4],
                ['a1', 'm', 3.0004, 9],
            ]);
            assert.deepEqual(await h.apply({ kind: 'command', matchName: 'playhead', options }), {
                applied: want === null ? 0 : 1,
            });
            assert.equal(h.seq.playhead, want ?? ticks(3));
        });
    }

    test('tracks: selected audio toggles; a number past the last matches nothing; on and off', async () => {
        const h = setUp([
            ['v1', 'a', 0, 10],
            ['a2', 'm', 0, 10, { selected: true }],
        ]);
        const tracks = (options) => h.apply({ kind: 'command', matchName: 'tracks', options });
        assert.deepEqual(await tracks({ which: 'selected', media: 'audio' }), { applied: 1 });
        assert.deepEqual(h.seq.muteCalls, [[false, 1, 1]]);
        assert.deepEqual(await tracks({ which: 3 }), { applied: 0 });
        assert.deepEqual(await tracks({ media: 'both', state: 'on' }), { applied: 1 });
        assert.deepEqual(h.seq.muteCalls.slice(1), [
            [true, 0, 1],
            [true, 1, 1],
            [true, 2, 1],
            [false, 0, 1],
        ]);
        assert.deepEqual(await tracks({ which: '2', state: 'off' }), { applied: 1 });
        assert.deepEqual(h.seq.muteCalls.slice(5), [[false, 1, 0]]);
    });

    test('ripple delete and lift remove the selection, last first', async () => {
        const h = setUp([
            ['v1', 'a', 0, 2, { selected: true }],
            ['v1', 'b', 3, 5, { selected: true }],
            ['v2', 'c', 0, 5, { selected: true }],
        ]);
        assert.deepEqual(await h.apply({ kind: 'command', matchName: 'rippleDelete' }), {
            applied: 3,
        });
        assert.deepEqual(h.seq.removed, [
            { name: 'c', ripple: true },
            { name: 'b', ripple: true },
            { name: 'a', ripple: true },
        ]);
        assert.deepEqual(await h.apply({ kind: 'command', matchName: 'lift' }), { applied: 0 });
    });

    test('export frame: folder, format and file name rules', async () => {
        // Here a folder named with a backslash is a sibling: both stay in the temporary folder.
        const dir = path.join(tempDir('zilk-frames-'), 'p');
        fs.mkdirSync(dir);
        const h = setUp([['v1', 'a', 0, 10]]);
        h.pr.project.path = '\\\\?\\' + path.join(dir, 'Film.prproj');
        const run = (options) => h.apply({ kind: 'command', matchName: 'exportFrame', options });
        assert.deepEqual(await run({ folder: 'frames', name: 'a:b?', format: 'webp' }), {
            applied: 1,
        });
        assert.deepEqual(await run({ name: '   ', format: 'jpg' }), { applied: 1 });
        assert.deepEqual(await run({ format: 'tif' }), { applied: 1 });
        assert.deepEqual(
            h.pr.exported.map((e) => [e[0], e[2]]),
            [
                ['PNG', `${dir}\\frames/a-b-.png`],
                ['JPEG', `${dir}/Edit.jpg`],
                ['TIFF', `${dir}/Edit 2026-07-09 14.05.07.tif`],
            ]
        );
        // A folder with a drive or a server is taken as it stands, its slashes turned.
        await assert.rejects(
            run({ folder: 'D:/shots/', format: 'tif' }),
            /^Error: cannot make D:\\shots$/
        );
        await assert.rejects(
            run({ folder: '\\\\nas\\shots' }),
            /^Error: cannot make \\\\nas\\shots$/
        );
        h.pr.project.path = 'Film.prproj';
        assert.deepEqual(await run({}), { applied: 0 });
    });

    test('export frame: names from the project cannot lead the frame out of its folder', async () => {
        const dir = path.join(tempDir('zilk-frames-'), 'p');
        fs.mkdirSync(dir);
        const cases = [
            {
                clip: '..\\..\\..\\Windows',
                options: { folder: '#CLIP', name: '#CLIP' },
                file: `${dir}\\..-..-..-Windows/..-..-..-Windows.png`,
            },
            // Blanks at the end of the folder go, and would leave ".." behind.
            {
                clip: '.. ',
                options: { folder: 'shots\\#CLIP', name: 'f' },
                file: `${dir}\\shots\\--/f.png`,
            },
            {
                sequence: 'C:/Windows',
                options: { folder: '#SEQ', name: ' ' },
                file: `${dir}\\C--Windows/C--Windows.png`,
            },
            {
                project: '..\\x.prproj',
                options: { folder: '#PROJ', name: 'f' },
                file: `${dir}\\..-x/f.png`,
            },
        ];
        for (const c of cases) {
            const h = setUp([['v1', c.clip ?? 'a', 0, 10]]);
            h.pr.project.path = path.join(dir, 'Film.prproj');
            if (c.sequence) h.seq.name = c.sequence;
            if (c.project) h.pr.project.name = c.project;
            assert.deepEqual(
                await h.apply({ kind: 'command', matchName: 'exportFrame', options: c.options }),
                { applied: 1 },
                JSON.stringify(c)
            );
            assert.deepEqual(
                h.pr.exported.map((e) => e[2]),
                [c.file]
            );
        }
    });

    test('unknown commands and kinds fail', async () => {
        const h = setUp([['v1', 'a', 0, 10]]);
        await assert.rejects(
            h.apply({ kind: 'command', matchName: 'dance' }),
            /^Error: unknown command dance$/
        );
        await assert.rejects(
            h.apply({ kind: 'spell', matchName: 'x' }),
            /^Error: unknown item kind spell$/
        );
    });
});

describe('sequences, clips and templates', () => {
    test('open a sequence, insert or overwrite a clip, and a template on the first free track', async () => {
        const h = setUp([
            ['v2', 'b', 0, 10],
            ['v3', 'c', 0, 10],
        ]);
        const other = h.pr.sequence('Other');
        const item = h.pr.clipItem('shot.mov');
        assert.deepEqual(await h.apply({ kind: 'sequence', matchName: other.projectItem.nodeId }), {
            applied: 1,
        });
        assert.deepEqual(await h.apply({ kind: 'sequence', matchName: 'none' }), { applied: 0 });
        assert.deepEqual(await h.apply({ kind: 'clip', matchName: item.nodeId }, { shift: true }), {
            applied: 1,
        });
        assert.deepEqual(await h.apply({ kind: 'mogrt', matchName: 'C:\\t.mogrt' }), {
            applied: 1,
        });
        assert.deepEqual(h.seq.inserted, [
            ['overwrite', 'shot.mov', String(ticks(3)), 0, 0],
            ['mogrt', 'C:\\t.mogrt', String(ticks(3)), 3, 0],
        ]);
        h.seq.videoTracks[2].clips.length = 0;
        assert.deepEqual(await h.apply({ kind: 'mogrt', matchName: 'C:\\t.mogrt' }), {
            applied: 1,
        });
        assert.equal(h.seq.inserted[2][3], 2);
    });
});
