// The built-in commands, placeholders, frame export and the project items over the fake
// Premiere host, with the clock injected.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from '../../tests/support/test.mjs';

const require = createRequire(import.meta.url);
const { makePlugin } = require('./fake/harness.js');
const { TICKS_PER_SECOND } = require('./fake/host.js');

const july = new Date(2026, 6, 4, 9, 5, 3).getTime(); // local time
const command = (matchName, options, extra = {}) => ({
    kind: 'command',
    name: matchName,
    matchName,
    options,
    ...extra,
});
const seconds = (ticks) => Number(BigInt(ticks)) / Number(TICKS_PER_SECOND);
const frameTicks = 10584000000n; // 24 frames a second

describe('placeholders', () => {
    const cases = [
        ['#YYYY-#MM-#DD #HR:#MIN:#SEC', '2026-07-04 09:05:03'],
        ['#YY#YYYY', '262026'],
        ['#SEQ take #MM', 'Edit take 07'],
        ['#PROJ/#CLIP', 'Film/Title'],
        ['# #X #seq ##DD', '# #X #seq #04'],
        ['no marks', 'no marks'],
    ];
    for (const [name, want] of cases) {
        test(`${name} → ${want}`, async () => {
            const { host, plugin } = makePlugin(null, { now: july });
            assert.deepEqual(await plugin.apply(command('marker', { name }), {}), { applied: 1 });
            assert.equal(host.sequence().markers[0].name, want);
        });
    }

    test('#CLIP is the first selected item, else the top clip, else empty; #PROJ drops .prproj in any case', async () => {
        for (const [tweak, want] of [
            [
                (s, q) => {
                    q.selected = ['A1/Interview', 'V3/Title'];
                    s.project.name = 'Cut.PRPROJ';
                },
                'Cut Interview',
            ],
            [
                (s, q) => {
                    q.playhead = 100;
                    s.project.name = 'Cut.prproj.bak';
                },
                'Cut.prproj.bak ',
            ],
        ]) {
            const { host, plugin } = makePlugin(tweak);
            await plugin.apply(command('marker', { name: '#PROJ #CLIP' }), { alt: true });
            assert.equal(host.sequence().markers[0].name, want);
        }
    });
});

describe('markers', () => {
    test('a comment marker at the playhead in one undo step, then its colour', async () => {
        const { host, plugin, lines } = makePlugin();
        assert.deepEqual(
            await plugin.apply(
                command('marker', { comment: 'check #SEQ', colour: 3 }, { value: 'From value' }),
                {}
            ),
            { applied: 1 }
        );
        const [marker] = host.sequence().markers;
        assert.deepEqual(
            [marker.name, marker.comment, seconds(marker.start.ticks), marker.colour],
            ['From value', 'check Edit', 5, 3]
        );
        assert.deepEqual(host.transactions, [
            {
                label: 'Zilk: Add Marker',
                actions: [`marker "From value" Comment ${5n * TICKS_PER_SECOND} 0 "check Edit"`],
            },
            { label: 'Zilk: Marker Colour', actions: ['colour From value 3'] },
        ]);
        assert.deepEqual(lines, []);
    });

    test('a colour Premiere refuses is logged and the marker still counts; a refused marker answers 0', async () => {
        const { host, plugin, lines } = makePlugin();
        await plugin.apply(command('marker', {}), {});
        host.refuse.transaction = (label) => label === 'Zilk: Marker Colour';
        assert.deepEqual(await plugin.apply(command('marker', { colour: 2 }), {}), { applied: 1 });
        assert.deepEqual(lines, ['marker colour 2: Premiere refused (2 at the playhead)']);
        host.refuse.transaction = true;
        assert.deepEqual(await plugin.apply(command('marker', { name: 'x' }), {}), { applied: 0 });
        assert.equal(host.sequence().markers.length, 2);

        // Premiere took the marker but it is not to be found.
        host.refuse.transaction = false;
        const getMarkers = host.premierepro.Markers.getMarkers;
        host.premierepro.Markers.getMarkers = async (sequence) => {
            const markers = await getMarkers(sequence);
            markers.createAddMarkerAction = () => ({ text: 'nothing', run: () => {} });
            return markers;
        };
        assert.deepEqual(await plugin.apply(command('marker', { name: 'y', colour: 5 }), {}), {
            applied: 1,
        });
        assert.equal(lines[1], 'marker colour 5: new marker not found (0 at the playhead)');
    });
});

describe('playhead', () => {
    const cases = [
        { options: {}, at: 5, want: 5 + 1 / 24 },
        { options: { frames: 48.9 }, at: 5, want: 7 },
        { options: { frames: -1000 }, at: 0, want: 0 },
        { options: { frames: -1 }, at: 5 + 0.4 / 24, want: 5 - 1 / 24 }, // from the nearest frame
        { options: { mode: 'nextEdit' }, at: 5, want: 8 },
        { options: { mode: 'nextEdit' }, at: 7.9999, want: 10 }, // within half a millisecond is not after
        { options: { mode: 'prevEdit' }, at: 5, want: 3 },
        { options: { mode: 'prevEdit' }, at: 0, want: null },
        { options: { mode: 'nextEdit' }, at: 15, want: null },
        { options: { mode: 'clipStart' }, at: 5, want: 3 },
        { options: { mode: 'clipEnd' }, at: 5, want: 8 },
        { options: { mode: 'clipEnd' }, at: 5, selected: ['V1/Interview', 'V2/B-roll'], want: 15 },
        { options: { mode: 'clipStart' }, at: 11, want: null },
        { options: { mode: 'sideways' }, at: 5, want: null },
    ];
    for (const c of cases) {
        test(`${JSON.stringify(c.options)} from ${c.at.toFixed(3)} s`, async () => {
            const { host, plugin } = makePlugin((s, q) => {
                q.playhead = c.at;
                q.selected = c.selected ?? [];
            });
            const answer = await plugin.apply(command('playhead', c.options), {});
            if (c.want === null) {
                assert.deepEqual(answer, { applied: 0 });
                return;
            }
            assert.deepEqual(answer, { applied: 1 });
            assert.ok(
                Math.abs(seconds(host.sequence().playhead) - c.want) < 1e-9,
                `${seconds(host.sequence().playhead)}`
            );
        });
    }

    test('a move Premiere refuses answers 0', async () => {
        const { host, plugin } = makePlugin();
        host.refuse.playhead = true;
        assert.deepEqual(await plugin.apply(command('playhead', {}), {}), { applied: 0 });
    });
});

describe('tracks', () => {
    const cases = [
        {
            options: {},
            before: [[], [false, false]],
            after: [
                [false, false, false],
                [true, true],
            ],
            applied: 2,
        },
        {
            options: {},
            before: [[], [true, true]],
            after: [
                [false, false, false],
                [false, false],
            ],
            applied: 2,
        },
        {
            options: {},
            before: [[], [true, false]],
            after: [
                [false, false, false],
                [true, true],
            ],
            applied: 1,
        },
        {
            options: { state: 'on' },
            before: [[], [true, true]],
            after: [
                [false, false, false],
                [true, true],
            ],
            applied: 1,
        },
        {
            options: { media: 'both', which: 2, state: 'on' },
            before: [[], []],
            after: [
                [false, true, false],
                [false, true],
            ],
            applied: 2,
        },
        {
            options: { which: 3 },
            before: [[], []],
            after: [
                [false, false, false],
                [false, false],
            ],
            applied: 0,
        },
        {
            options: { media: 'video', which: '3', state: 'off' },
            before: [[false, false, true]],
            after: [
                [false, false, false],
                [false, false],
            ],
            applied: 1,
        },
        {
            options: { media: 'both', which: 'selected' },
            selected: ['V2/B-roll', 'A1/Interview'],
            before: [[]],
            after: [
                [false, true, false],
                [true, false],
            ],
            applied: 2,
        },
    ];
    for (const c of cases) {
        test(JSON.stringify(c.options) + ` over ${JSON.stringify(c.before)}`, async () => {
            const { host, plugin } = makePlugin((s, q) => {
                q.selected = c.selected ?? [];
            });
            const seq = host.sequence();
            c.before[0].forEach((m, i) => {
                seq.videoTracks[i].muted = m;
            });
            (c.before[1] ?? []).forEach((m, i) => {
                seq.audioTracks[i].muted = m;
            });
            assert.deepEqual(await plugin.apply(command('tracks', c.options), {}), {
                applied: c.applied,
            });
            assert.deepEqual(
                [seq.videoTracks.map((t) => t.muted), seq.audioTracks.map((t) => t.muted)],
                c.after
            );
        });
    }
});

describe('clear, ripple delete and lift', () => {
    test('clear effects removes every effect of the targets but the fixed ones, last first', async () => {
        const { host, plugin } = makePlugin((s, q) => {
            q.video[2][0].components = [
                ['AE.ADBE Mosaic', 'Mosaic', []],
                ['AE.ADBE Fill', 'Fill', []],
            ];
        });
        assert.deepEqual(await plugin.apply(command('clearEffects'), {}), { applied: 1 });
        assert.deepEqual(host.transactions, [
            {
                label: 'Zilk: Remove All Effects',
                actions: ['remove AE.ADBE Fill from Title', 'remove AE.ADBE Mosaic from Title'],
            },
        ]);
        assert.deepEqual(await plugin.apply(command('clearEffects'), {}), { applied: 0 });
    });

    test('ripple delete and lift remove the selection; nothing selected or refused answers 0', async () => {
        for (const [name, text] of [
            ['rippleDelete', 'ripple delete'],
            ['lift', 'lift'],
        ]) {
            const { host, plugin } = makePlugin((s, q) => {
                q.selected = ['V2/B-roll'];
            });
            assert.deepEqual(await plugin.apply(command(name), {}), { applied: 1 });
            assert.deepEqual(host.transactions, [
                { label: `Zilk: ${name}`, actions: [`${text} B-roll any`] },
            ]);
            assert.deepEqual(await plugin.apply(command(name), {}), { applied: 0 });
        }
        const { host, plugin } = makePlugin((s, q) => {
            q.selected = ['V2/B-roll'];
        });
        host.refuse.transaction = true;
        assert.deepEqual(await plugin.apply(command('lift'), {}), { applied: 0 });
    });

    test('an unknown command fails with its name', async () => {
        const { plugin } = makePlugin();
        await assert.rejects(plugin.apply(command('dance'), {}), {
            message: 'unknown command dance',
        });
        await assert.rejects(plugin.apply(command('toString'), {}), {
            message: 'unknown command toString',
        });
    });
});

describe('export frame', () => {
    const saved = (s) => {
        s.project.path = '\\\\?\\D:\\p\\a.prproj';
    };

    test('a folder that may not exist yet is asked for first, then the frame is written there', async () => {
        const { host, plugin } = makePlugin(saved, { now: july });
        assert.deepEqual(await plugin.apply(command('exportFrame', { folder: ' frames/ ' }), {}), {
            applied: 0,
            needsFolder: 'D:\\p\\frames',
        });
        assert.deepEqual(host.exported, []);
        assert.deepEqual(
            await plugin.apply(
                command('exportFrame', {
                    folder: 'frames',
                    folderReady: 'D:\\p\\frames',
                    format: 'jpg',
                }),
                {}
            ),
            {
                applied: 1,
                followUps: [
                    { renameDoubleExtension: 'D:\\p\\frames\\Edit 2026-07-04 09.05.03.jpg' },
                ],
            }
        );
        assert.deepEqual(host.exported, [
            {
                sequence: 'Edit',
                time: String(5n * TICKS_PER_SECOND),
                fileName: 'Edit 2026-07-04 09.05.03.jpg',
                folder: 'D:\\p\\frames',
                width: 1920,
                height: 1080,
            },
        ]);
    });

    const cases = [
        { options: { name: 'a:b?' }, folder: 'D:\\p', file: 'a-b-.png' },
        { options: { name: '   ', format: 'webp' }, folder: 'D:\\p', file: 'Edit.png' },
        {
            options: { name: '<#CLIP>|"x"*', format: 'exr' },
            folder: 'D:\\p',
            file: '-Title---x--.exr',
        },
        {
            options: { folder: 'E:/stills/', folderReady: 'E:\\stills', name: 'f' },
            folder: 'E:\\stills',
            file: 'f.png',
        },
        {
            options: { folder: '\\\\nas\\share', folderReady: '\\\\nas\\share', name: 'f' },
            folder: '\\\\nas\\share',
            file: 'f.png',
        },
        // The clip's name cannot lead the frame out of its folder.
        {
            clip: '..\\..\\x',
            options: { folder: 'shots\\#CLIP', name: '#CLIP' },
            needs: 'D:\\p\\shots\\..-..-x',
        },
        { clip: '..', options: { folder: '#CLIP', name: 'f' }, needs: 'D:\\p\\--' },
        // Blanks at the end of the folder go, and would leave ".." behind.
        { clip: '.. ', options: { folder: 'shots\\#CLIP', name: 'f' }, needs: 'D:\\p\\shots\\--' },
        {
            sequence: 'C:/Windows',
            options: { folder: '#SEQ #YYYY' },
            needs: 'D:\\p\\C--Windows 2026',
        },
    ];
    for (const c of cases) {
        test(JSON.stringify(c), async () => {
            const { host, plugin } = makePlugin(
                (s, q) => {
                    saved(s);
                    if (c.clip) q.video[2][0].name = c.clip;
                    if (c.sequence) q.name = c.sequence;
                },
                { now: july }
            );
            const answer = await plugin.apply(command('exportFrame', c.options), {});
            if (c.needs) {
                assert.deepEqual(answer, { applied: 0, needsFolder: c.needs });
                return;
            }
            assert.deepEqual(answer, {
                applied: 1,
                followUps: [{ renameDoubleExtension: `${c.folder}\\${c.file}` }],
            });
            assert.deepEqual(
                [host.exported[0].folder, host.exported[0].fileName],
                [c.folder, c.file]
            );
        });
    }

    test('runs at the same time keep their own follow-ups and folders', async () => {
        const { plugin } = makePlugin(saved, { now: july });
        const answers = await Promise.all([
            plugin.apply(command('exportFrame', { name: 'one' }), {}),
            plugin.apply(command('exportFrame', { folder: 'two' }), {}),
            plugin.apply(command('exportFrame', { name: 'three' }), {}),
        ]);
        assert.deepEqual(answers, [
            { applied: 1, followUps: [{ renameDoubleExtension: 'D:\\p\\one.png' }] },
            { applied: 0, needsFolder: 'D:\\p\\two' },
            { applied: 1, followUps: [{ renameDoubleExtension: 'D:\\p\\three.png' }] },
        ]);
    });

    test('an unsaved project exports nothing; a frame Premiere does not write answers 0', async () => {
        const unsaved = makePlugin((s) => {
            s.project.path = 'a.prproj';
        });
        assert.deepEqual(await unsaved.plugin.apply(command('exportFrame', {}), {}), {
            applied: 0,
        });
        const refused = makePlugin(saved);
        refused.host.refuse.export = true;
        assert.deepEqual(await refused.plugin.apply(command('exportFrame', {}), {}), {
            applied: 0,
        });
    });
});

describe('sequences, clips, templates and the project index', () => {
    const twoSequences = (s) => {
        s.project.items.push({ name: 'Alt', kind: 'sequence', id: 'seq-alt' });
        s.project.sequences.push({ name: 'Alt', video: [[]], audio: [[]] });
    };

    test('a sequence by its project item id becomes the active one', async () => {
        const { host, plugin } = makePlugin(twoSequences);
        assert.deepEqual(
            await plugin.apply({ kind: 'sequence', name: 'Alt', matchName: 'seq-alt' }, {}),
            { applied: 1 }
        );
        assert.equal(host.sequence().name, 'Alt');
        assert.deepEqual(
            await plugin.apply({ kind: 'sequence', name: 'Gone', matchName: 'seq-gone' }, {}),
            { applied: 0 }
        );
    });

    test('a clip is found once the project index listed it, and is inserted or overwritten at the playhead', async () => {
        const { host, plugin } = makePlugin();
        const beach = { kind: 'clip', name: 'Beach.mov', matchName: 'clip-beach' };
        assert.deepEqual(await plugin.apply(beach, {}), { applied: 0 });
        await plugin.projectIndex();
        assert.deepEqual(await plugin.apply(beach, {}), { applied: 1 });
        assert.deepEqual(await plugin.apply(beach, { shift: true }), { applied: 1 });
        const at = 5n * TICKS_PER_SECOND;
        assert.deepEqual(host.transactions, [
            { label: 'Zilk: Insert Beach.mov', actions: [`insert Beach.mov at ${at} on V1/A1`] },
            {
                label: 'Zilk: Overwrite Beach.mov',
                actions: [`overwrite Beach.mov at ${at} on V1/A1`],
            },
        ]);
        host.refuse.transaction = true;
        assert.deepEqual(await plugin.apply(beach, {}), { applied: 0 });
    });

    test('a template goes on the lowest free video track above the first, or on a new one', async () => {
        const mogrt = { kind: 'mogrt', name: 'Lower Third', matchName: 'C:\\m\\Lower Third.mogrt' };
        const free = makePlugin();
        assert.deepEqual(await free.plugin.apply(mogrt, {}), { applied: 1 });
        assert.deepEqual(
            free.host.mogrts.map((m) => m.videoTrack),
            [1]
        );
        const full = makePlugin((s, q) => {
            q.video[1] = [{ name: 'Cover', start: 4, end: 6 }];
        });
        assert.deepEqual(await full.plugin.apply(mogrt, {}), { applied: 1 });
        assert.equal(full.host.sequence().videoTracks.length, 4);
        assert.deepEqual(
            full.host.sequence().videoTracks[3].items.map((i) => i.name),
            ['Lower Third.mogrt']
        );
        full.host.refuse.mogrt = true;
        assert.deepEqual(await full.plugin.apply(mogrt, {}), { applied: 0 });
    });

    test('the project index lists clips and sequences breadth first with their bin paths, 5000 at most', async () => {
        const { plugin } = makePlugin();
        const [a, b] = await Promise.all([plugin.projectIndex(), plugin.projectIndex()]);
        assert.equal(a, b);
        assert.deepEqual(a, [
            { kind: 'sequence', name: 'Edit', matchName: 'seq-edit', detail: '' },
            { kind: 'clip', name: 'Interview.mp4', matchName: 'clip-interview', detail: '' },
            { kind: 'clip', name: 'Music.wav', matchName: 'clip-music', detail: '' },
            { kind: 'clip', name: 'Drone.mp4', matchName: 'clip-drone', detail: 'Footage' },
            { kind: 'clip', name: 'Beach.mov', matchName: 'clip-beach', detail: 'Footage / Day 2' },
        ]);
        const many = makePlugin((s) => {
            s.project.items = [
                {
                    name: 'Bin',
                    kind: 'folder',
                    items: Array.from({ length: 5003 }, (_, i) => ({
                        name: `c${i}`,
                        kind: 'clip',
                        id: `c${i}`,
                    })),
                },
            ];
        });
        const listed = await many.plugin.projectIndex();
        assert.equal(listed.length, 5000);
        assert.deepEqual(listed.at(-1), {
            kind: 'clip',
            name: 'c4999',
            matchName: 'c4999',
            detail: 'Bin',
        });
        assert.deepEqual(
            await makePlugin((s) => {
                s.project = null;
            }).plugin.projectIndex(),
            []
        );
    });
});
