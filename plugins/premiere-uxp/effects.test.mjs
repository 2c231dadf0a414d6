// Running effect, transition, parameter, reset and preset items over the fake Premiere host:
// the targets of each mode, the transactions and their undo labels, and the selection after a
// run on the top clip.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from '../../tests/support/test.mjs';

const require = createRequire(import.meta.url);
const { makePlugin } = require('./fake/harness.js');
const { TICKS_PER_SECOND } = require('./fake/host.js');

const blur = { kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'AE.ADBE Gaussian Blur 2' };
const bass = { kind: 'audioEffect', name: 'Bass', matchName: 'Bass' };
const names = (items) =>
    items.map((i) => `${i.track.media === 'video' ? 'V' : 'A'}${i.track.index + 1}/${i.name}`);
// The clips that gained `matchName`.
const holding = (host, matchName) => {
    const seq = host.sequence();
    return names(
        [...seq.videoTracks, ...seq.audioTracks]
            .flatMap((t) => t.items)
            .filter((c) => c.chain.components.some((k) => k.matchName === matchName))
    );
};
const ticks = (seconds) => String(BigInt(seconds) * TICKS_PER_SECOND);

describe('targets', () => {
    const adjustment = (start, end) => ({ name: 'Adjust', start, end, adjustment: true });
    const cases = [
        {
            name: 'nothing selected: the top clip under the playhead, which becomes the selection',
            item: blur,
            want: ['V3/Title'],
            selection: ['V3/Title'],
        },
        {
            name: 'nothing selected, audio effect: the lowest audio clip under the playhead',
            tweak: (s, q) => q.audio[1].push({ name: 'Music', start: 0, end: 20 }),
            item: bass,
            want: ['A1/Interview'],
            selection: ['A1/Interview'],
        },
        {
            name: 'only audio selected, video effect: nothing, and the selection stays',
            tweak: (s, q) => {
                q.selected = ['A1/Interview'];
            },
            item: blur,
            want: [],
            selection: ['A1/Interview'],
        },
        {
            name: "the selection's clips of the effect's media",
            tweak: (s, q) => {
                q.selected = ['V1/Interview', 'A1/Interview', 'V2/B-roll'];
            },
            item: blur,
            want: ['V1/Interview', 'V2/B-roll'],
            selection: ['V1/Interview', 'A1/Interview', 'V2/B-roll'],
        },
        {
            name: 'shift: the adjustment layer above the selection',
            tweak: (s, q) => {
                q.selected = ['V1/Interview'];
                q.video[1] = [adjustment(9, 11)];
            },
            mods: { shift: true },
            item: blur,
            want: ['V2/Adjust'],
            selection: ['V1/Interview'],
        },
        {
            name: 'shift: an adjustment layer not over the selection does not count',
            tweak: (s, q) => {
                q.selected = ['V3/Title'];
                q.video[1] = [adjustment(1, 2)];
            },
            mods: { shift: true },
            item: blur,
            want: [],
            selection: ['V3/Title'],
        },
        {
            name: 'shift, nothing selected: the highest adjustment layer under the playhead',
            tweak: (s, q) => {
                q.video[1] = [adjustment(4, 6)];
            },
            mods: { shift: true },
            item: blur,
            want: ['V2/Adjust'],
            selection: [],
        },
        {
            name: 'shift without any adjustment layer: nothing',
            mods: { shift: true },
            item: blur,
            want: [],
            selection: [],
        },
        {
            name: 'alt, video effect: the top clip under the playhead only',
            tweak: (s, q) => {
                q.video = [[{ name: 'A', start: 0, end: 9 }], [{ name: 'B', start: 4, end: 6 }]];
                q.audio = [[{ name: 'C', start: 0, end: 9 }], [{ name: 'D', start: 5, end: 6 }]];
            },
            mods: { alt: true },
            item: blur,
            want: ['V2/B'],
            selection: [],
        },
        {
            name: 'alt, audio effect: every audio clip under the playhead',
            tweak: (s, q) => {
                q.video = [[{ name: 'A', start: 0, end: 9 }], [{ name: 'B', start: 4, end: 6 }]];
                q.audio = [[{ name: 'C', start: 0, end: 9 }], [{ name: 'D', start: 5, end: 6 }]];
            },
            mods: { alt: true },
            item: bass,
            want: ['A1/C', 'A2/D'],
            selection: [],
        },
        {
            name: 'a clip ending at the playhead is not under it',
            tweak: (s, q) => {
                q.video = [[{ name: 'Ends', start: 0, end: 5 }]];
            },
            item: blur,
            want: [],
            selection: [],
        },
    ];
    for (const c of cases) {
        test(c.name, async () => {
            const { host, plugin } = makePlugin(c.tweak);
            const answer = await plugin.apply(c.item, c.mods ?? {});
            assert.deepEqual(answer, { applied: c.want.length });
            assert.deepEqual(
                holding(host, c.item.kind === 'videoEffect' ? c.item.matchName : 'Internal Bass'),
                c.want
            );
            assert.deepEqual(
                host.transactions.map((t) => t.label),
                c.want.length ? [`Zilk: ${c.item.name}`] : []
            );
            assert.deepEqual(names(host.sequence().selection.items), c.selection);
        });
    }

    test('a selection Premiere does not take is tried three times, 300 ms apart, and the run still counts', async () => {
        const noClips = (host) => {
            host.premierepro.TrackItemSelection = {
                createEmptySelection: async () => ({ addItem: async () => false }),
            };
        };
        for (const [refuse, sleeps, selection] of [
            [
                (h) => {
                    h.refuse.selection = 2;
                },
                [300],
                ['V3/Title'],
            ],
            [
                (h) => {
                    h.refuse.selection = 6;
                },
                [300, 300, 300],
                [],
            ],
            [noClips, [300, 300, 300], []],
        ]) {
            const { host, plugin, sleeps: slept } = makePlugin();
            refuse(host);
            assert.deepEqual(await plugin.apply(blur, {}), { applied: 1 });
            assert.deepEqual(slept, sleeps);
            assert.deepEqual(names(host.sequence().selection.items), selection);
        }
    });

    test('without an active project or sequence every kind answers 0', async () => {
        for (const tweak of [
            (s) => {
                s.project = null;
            },
            (s) => {
                s.project.sequences = [];
            },
        ]) {
            const { host, plugin } = makePlugin(tweak);
            assert.deepEqual(await plugin.apply({ kind: 'nonsense' }, {}), { applied: 0 });
            assert.deepEqual(await plugin.apply({ kind: 'resetTargets' }, {}), {
                applied: 0,
                targets: [],
            });
            assert.deepEqual(host.transactions, []);
        }
    });
});

describe('effects and transitions', () => {
    const withEffects = (s, q) => {
        q.video[2][0].components = [
            {
                matchName: 'AE.ADBE Mosaic',
                displayName: 'Mosaic',
                params: [['Horizontal Blocks', 40]],
            },
        ];
        q.audio[0][0].components = [
            { matchName: 'Internal DeNoise', displayName: 'DeNoise', params: [['Bypass', false]] },
        ];
    };

    test("a video effect comes first among the clip's own, an audio effect last", async () => {
        const { host, plugin } = makePlugin(withEffects);
        await plugin.apply(blur, {});
        assert.deepEqual(
            host.clip('V3/Title').chain.components.map((c) => c.matchName),
            [
                'AE.ADBE Motion',
                'AE.ADBE Opacity',
                'AE.ADBE Time Remapping',
                'AE.ADBE Gaussian Blur 2',
                'AE.ADBE Mosaic',
            ]
        );
        await plugin.apply(bass, { alt: true });
        assert.deepEqual(
            host.clip('A1/Interview').chain.components.map((c) => c.matchName),
            ['Internal Volume Stereo', 'Internal DeNoise', 'Internal Bass']
        );
    });

    test('a transition goes to both ends of each video clip in one transaction', async () => {
        const { host, plugin } = makePlugin((s, q) => {
            q.selected = ['V1/Interview', 'V3/Title', 'A1/Interview'];
        });
        const item = {
            kind: 'videoTransition',
            name: 'AE.ADBE Cross Dissolve New',
            matchName: 'AE.ADBE Cross Dissolve New',
        };
        assert.deepEqual(await plugin.apply(item, {}), { applied: 2 });
        assert.deepEqual(host.transactions, [
            {
                label: 'Zilk: AE.ADBE Cross Dissolve New',
                actions: [
                    'transition AE.ADBE Cross Dissolve New at start of Interview',
                    'transition AE.ADBE Cross Dissolve New at end of Interview',
                    'transition AE.ADBE Cross Dissolve New at start of Title',
                    'transition AE.ADBE Cross Dissolve New at end of Title',
                ],
            },
        ]);
    });

    test('remove effect: by match or display name, never a fixed component, last first', async () => {
        const { host, plugin } = makePlugin((s, q) => {
            withEffects(s, q);
            q.video[2][0].components.push({
                matchName: 'AE.ADBE Mosaic',
                displayName: 'Mosaic',
                params: [],
            });
            q.selected = ['V1/Interview', 'V3/Title'];
        });
        const remove = {
            kind: 'removeEffect',
            name: 'Mosaic',
            matchName: 'Mosaic',
            effectKind: 'videoEffect',
        };
        assert.deepEqual(await plugin.apply(remove, {}), { applied: 1 });
        assert.deepEqual(host.transactions, [
            {
                label: 'Zilk: Remove Mosaic',
                actions: ['remove AE.ADBE Mosaic from Title', 'remove AE.ADBE Mosaic from Title'],
            },
        ]);
        const [second, first] = host.transactions[0].actions;
        assert.equal(first, second);
        assert.deepEqual(
            await plugin.apply(
                { kind: 'removeEffect', name: 'Motion', matchName: 'AE.ADBE Motion' },
                {}
            ),
            { applied: 0 }
        );
        assert.equal(host.transactions.length, 1);
    });

    test('a change Premiere rejects fails the run; an unknown kind fails with its name', async () => {
        const { host, plugin } = makePlugin();
        host.refuse.transaction = true;
        await assert.rejects(plugin.apply(blur, {}), { message: 'Premiere rejected the change' });
        assert.equal(host.selectionCalls, 0);
        await assert.rejects(plugin.apply({ kind: 'wobble' }, {}), {
            message: 'unknown item kind wobble',
        });
    });

    test('errors raised by Premiere pass through with their own message', async () => {
        const { plugin } = makePlugin();
        await assert.rejects(plugin.apply({ ...blur, matchName: 'AE.Nope' }, {}), {
            message: 'no effect AE.Nope',
        });
    });
});

describe('parameters', () => {
    const param = (matchName, value) => ({ kind: 'param', name: matchName, matchName, value });
    const cases = [
        { item: param('scale', '150'), clip: 'V3/Title', component: 0, index: 1, want: 150 },
        { item: param('rotation', '-45.5'), clip: 'V3/Title', component: 0, index: 4, want: -45.5 },
        { item: param('opacity', '20'), clip: 'V3/Title', component: 1, index: 0, want: 20 },
        {
            item: param('volume', '0'),
            clip: 'A1/Interview',
            component: 0,
            index: 1,
            want: 0.17782793939113617,
        },
        { item: param('volume', '15'), clip: 'A1/Interview', component: 0, index: 1, want: 1 },
        { item: param('volume', 'loud'), want: null },
        { item: param('volume', ''), want: null },
        { item: param('opacity', 'Infinity'), want: null },
        { item: param('brightness', '10'), want: null },
    ];
    for (const c of cases) {
        test(`${c.item.matchName} ${JSON.stringify(c.item.value)}`, async () => {
            const { host, plugin } = makePlugin();
            const answer = await plugin.apply(c.item, {});
            if (c.want === null) {
                assert.deepEqual(answer, { applied: 0 });
                assert.deepEqual(host.transactions, []);
                return;
            }
            assert.deepEqual(answer, { applied: 1 });
            assert.equal(
                host.clip(c.clip).chain.components[c.component].params[c.index].value,
                c.want
            );
            assert.deepEqual(
                host.transactions.map((t) => t.label),
                [`Zilk: ${c.item.matchName}`]
            );
        });
    }
});

describe('defaults and resets', () => {
    const lumetri = { kind: 'videoEffect', name: 'Lumetri Color', matchName: 'AE.ADBE Lumetri' };
    const reset = (matchName, value = '') => ({
        kind: 'reset',
        name: `Reset ${matchName}`,
        matchName,
        value,
    });

    test('an effect added the first time teaches its plain start values, which a reset restores', async () => {
        const { host, plugin } = makePlugin();
        assert.deepEqual(await plugin.apply(reset('AE.ADBE Lumetri'), {}), { applied: 0 });
        await plugin.apply(lumetri, {});
        // The colour-less curve is left out; a point becomes [x, y].
        assert.deepEqual(JSON.parse(host.storage.get('zilk.launcher.defaults')), {
            'AE.ADBE Lumetri': { 0: 0, 1: 0, 2: [0.5, 0.5] },
        });
        const params = host.clip('V3/Title').chain.components[3].params;
        params[0].value = 2;
        params[2].value = { x: 0.1, y: 0.9 };
        params[2].timeVarying = true;
        params[2].keyframes.set('0', { value: 1 });
        assert.deepEqual(await plugin.apply(reset('AE.ADBE Lumetri'), {}), { applied: 1 });
        assert.equal(params[0].value, 0);
        assert.deepEqual({ ...params[2].value }, { x: 0.5, y: 0.5 });
        assert.equal(params[2].timeVarying, false);
        assert.deepEqual(host.transactions.at(-1), {
            label: 'Zilk: Reset AE.ADBE Lumetri',
            actions: [
                'set Exposure 0',
                'set Contrast 0',
                'keys Vignette Midpoint off',
                'set Vignette Midpoint [0.5,0.5]',
            ],
        });
    });

    test('known effects are not learned, a storage failure does not fail the run, learned values load once', async () => {
        const { host, plugin } = makePlugin();
        await plugin.apply(blur, {});
        assert.equal(host.storage.size, 0);
        host.refuse.storage = true;
        assert.deepEqual(
            await plugin.apply(
                { kind: 'videoEffect', name: 'Lumetri', matchName: 'AE.ADBE Lumetri' },
                {}
            ),
            { applied: 1 }
        );

        const stored = makePlugin();
        stored.host.storage.set(
            'zilk.launcher.defaults',
            JSON.stringify({ 'AE.ADBE Fill': { 0: 7 } })
        );
        stored.host
            .clip('V3/Title')
            .chain.components.push(
                await stored.host.premierepro.VideoFilterFactory.createComponent('AE.ADBE Fill')
            );
        assert.deepEqual(await stored.plugin.apply(reset('AE.ADBE Fill'), {}), { applied: 1 });
        stored.host.storage.set('zilk.launcher.defaults', '{}');
        assert.deepEqual(await stored.plugin.apply(reset('AE.ADBE Fill'), {}), { applied: 1 });
    });

    test('a reset limited to one parameter index; the built-in rows and the fixed components', async () => {
        const { host, plugin } = makePlugin();
        await plugin.apply(blur, {});
        const [motion, opacity, , gauss] = host.clip('V3/Title').chain.components;
        gauss.params[0].value = 3;
        gauss.params[2].value = false;
        assert.deepEqual(await plugin.apply(reset('AE.ADBE Gaussian Blur 2', '2'), {}), {
            applied: 1,
        });
        assert.deepEqual([gauss.params[0].value, gauss.params[2].value], [3, true]);
        motion.params[1].value = 50;
        opacity.params[0].value = 10;
        assert.deepEqual(
            await plugin.apply({ kind: 'command', name: 'Reset All', matchName: 'resetAll' }, {}),
            { applied: 1 }
        );
        assert.deepEqual(
            [motion.params[1].value, opacity.params[0].value, gauss.params[0].value],
            [100, 100, 25]
        );
    });

    test('the reset list names what a reset can restore, and overlapping asks share one reading', async () => {
        const { host, plugin } = makePlugin((s, q) => {
            q.selected = ['V3/Title', 'A1/Interview'];
        });
        await plugin.apply(blur, {});
        await plugin.apply({ kind: 'videoEffect', name: 'Fill', matchName: 'AE.ADBE Fill' }, {});
        let reads = 0;
        const original = host.sequence().getSelection.bind(host.sequence());
        host.sequence().getSelection = async () => {
            reads++;
            return original();
        };
        const [a, b] = await Promise.all([
            plugin.apply({ kind: 'resetTargets' }, {}),
            plugin.apply({ kind: 'resetTargets' }, {}),
        ]);
        assert.equal(a.targets, b.targets);
        assert.equal(reads, 2); // the mode, then the targets: once for both
        assert.deepEqual(
            a.targets.map((t) => [
                t.matchName,
                t.name,
                t.media,
                t.params.map((p) => `${p.index} ${p.name}`).join(', '),
            ]),
            [
                [
                    'AE.ADBE Motion',
                    'Motion',
                    'video',
                    '0 Position, 1 Scale, 2 Scale Width, 3 Uniform Scale, 4 Rotation, 5 Anchor Point, 6 Anti-flicker Filter, 7 Crop Left, 8 Crop Top, 9 Crop Right, 10 Crop Bottom',
                ],
                ['AE.ADBE Opacity', 'Opacity', 'video', '0 Opacity, 1 Blend Mode'],
                [
                    'AE.ADBE Gaussian Blur 2',
                    'Gaussian Blur',
                    'video',
                    '0 Blurriness, 1 Blur Dimensions, 2 Repeat Edge Pixels',
                ],
                ['Internal Volume Stereo', 'Volume', 'audio', '0 Bypass, 1 Level'],
            ]
        );
    });
});

describe('presets', () => {
    const second = 254016000000n;
    const preset = (effects, media = 'video') => ({
        kind: 'preset',
        name: 'Soft',
        matchName: 'soft',
        preset: { media, effects },
    });

    test("keyframes land where the anchor puts them, with their interpolation; Premiere's own start key goes", async () => {
        const { host, plugin } = makePlugin((s, q) => {
            q.video[2][0].in = 2;
            q.video[2][0].out = 7;
        });
        const effects = [
            {
                matchName: 'AE.ADBE Gaussian Blur 2',
                displayName: 'Gaussian Blur',
                intrinsic: false,
                anchor: 'scale',
                span: String(10n * second),
                params: [
                    {
                        index: 0,
                        value: 0,
                        keys: [
                            { t: '0', v: 0, interp: 'linear' },
                            { t: String(10n * second), v: 40, interp: 'hold' },
                        ],
                    },
                    { index: 2, value: false },
                ],
            },
            {
                matchName: 'AE.ADBE Motion',
                displayName: 'Motion',
                intrinsic: true,
                anchor: 'out',
                span: '0',
                params: [
                    {
                        index: 0,
                        value: [0.5, 0.5],
                        keys: [{ t: String(-second), v: [0.25, 0.75], interp: 'bezier' }],
                    },
                ],
            },
            {
                matchName: 'AE.ADBE Mosaic',
                displayName: 'Mosaic',
                intrinsic: false,
                anchor: 'in',
                span: '0',
                params: [
                    { index: 1, value: 3, keys: [{ t: String(second), v: 3 }] },
                    { index: 99, value: 1 },
                ],
            },
        ];
        assert.deepEqual(await plugin.apply(preset(effects), {}), { applied: 1 });
        const chain = host.clip('V3/Title').chain.components;
        // Each new effect went in at the same place, so the last of the preset comes first.
        assert.deepEqual(
            chain.map((c) => c.matchName),
            [
                'AE.ADBE Motion',
                'AE.ADBE Opacity',
                'AE.ADBE Time Remapping',
                'AE.ADBE Mosaic',
                'AE.ADBE Gaussian Blur 2',
            ]
        );
        const keysOf = (param) =>
            [...param.keyframes].map(([t, k]) => [
                BigInt(t) / (second / 10n),
                k.value instanceof Object && 'x' in k.value ? [k.value.x, k.value.y] : k.value,
                k.interpolation,
            ]);
        // In 2 s and out 7 s: a span of 10 s scales onto 5 s; "out" counts back from 7 s; "in" on from 2 s.
        assert.deepEqual(keysOf(chain[4].params[0]), [
            [20n, 0, 'linear'],
            [70n, 40, 'hold'],
        ]);
        assert.equal(chain[4].params[2].value, false);
        assert.deepEqual(keysOf(chain[0].params[0]), [[60n, [0.25, 0.75], 'bezier']]);
        assert.deepEqual(keysOf(chain[3].params[1]), [[30n, 3, 'linear']]);
        assert.deepEqual(
            host.transactions.map((t) => t.label),
            ['Zilk: Soft', 'Zilk: Soft', 'Zilk: Soft']
        );
        // Premiere's key at the in point went in the last one, for the parameters whose keys start later.
        assert.deepEqual(host.transactions[2].actions, [
            `unkey Position ${2n * second}`,
            `unkey Vertical Blocks ${2n * second}`,
        ]);
    });

    test("the effects of the clip's channel layout when a preset carries several", async () => {
        const effects = [
            { matchName: 'Internal Bass', displayName: 'Bass', channelType: 0, params: [] },
            { matchName: 'Internal DeNoise', displayName: 'DeNoise', channelType: 1, params: [] },
            { matchName: 'Internal Bass', displayName: 'Bass', params: [{ index: 1, value: 0.9 }] },
        ];
        for (const [layout, want] of [
            ['Mono', ['Internal Bass', 'Internal Bass']],
            ['Stereo', ['Internal DeNoise', 'Internal Bass']],
            ['5.1', ['Internal DeNoise', 'Internal Bass']],
        ]) {
            const { host, plugin } = makePlugin((s, q) => {
                q.audio[0][0].layout = layout;
            });
            assert.deepEqual(
                await plugin.apply(preset(effects, 'audio'), {}),
                { applied: 1 },
                layout
            );
            const chain = host.clip('A1/Interview').chain.components;
            assert.deepEqual(
                chain.slice(1).map((c) => c.matchName),
                want,
                layout
            );
            assert.equal(chain.at(-1).params[1].value, 0.9);
        }
    });

    test('a preset without its contents fails; one without targets or parameters answers as it should', async () => {
        const { host, plugin } = makePlugin();
        await assert.rejects(
            plugin.apply({ kind: 'preset', name: 'Lost', matchName: 'lost' }, {}),
            { message: 'preset without its contents' }
        );
        assert.deepEqual(
            await plugin.apply(preset([{ matchName: 'AE.ADBE Mosaic', params: [] }]), {}),
            { applied: 1 }
        );
        assert.deepEqual(
            await plugin.apply(
                preset([{ matchName: 'AE.ADBE Motion', intrinsic: true, params: [] }]),
                {}
            ),
            { applied: 0 }
        );
        assert.deepEqual(
            await plugin.apply(preset([{ matchName: 'AE.ADBE Mosaic', params: [] }]), {
                shift: true,
            }),
            { applied: 0 }
        );
        assert.equal(host.transactions.length, 1);
    });
});
