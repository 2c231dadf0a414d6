import { test } from '../../../tests/support/test.mjs';
import assert from 'node:assert/strict';

import {
    builtinCommands,
    isWordStart,
    itemApp,
    kindLabel,
    matchQuery,
    parsePrefix,
    prepareCatalog,
    rankItems,
    removalItem,
    searchItems,
    typedValues,
    usageScore,
} from './search.mjs';

const DAY = 86400000;
const NOW = Date.UTC(2026, 5, 1);

const item = (kind, name, matchName = name, extra = {}) => ({
    id: `${kind}:${matchName}`,
    kind,
    name,
    matchName,
    ...extra,
});

// A small Premiere catalogue as the plug-in reports it: transitions by match
// name only, effects by display name.
const FIXTURE = [
    item('videoEffect', 'Gaussian Blur', 'AE.Impact_Blur_FX'),
    item('videoEffect', 'Gaussian Blur (Legacy)', 'AE.ADBE Gaussian Blur 2'),
    item('videoEffect', 'Lumetri Color', 'AE.ADBE Lumetri'),
    item('videoEffect', 'Transform', 'AE.ADBE Geometry2'),
    item('videoTransition', 'AE.AE_Impact_Dissolve'),
    item('videoTransition', 'AE.AE_Impact_Dip_To_Black'),
    item('audioEffect', 'Parametric Equalizer'),
    item('clip', 'Intro Interview.mov', 'clip-1', { detail: 'Footage / Day 1' }),
    item('sequence', 'Intro Edit', 'seq-1'),
    item('menu', 'Ripple Delete', '1001', { detail: 'Edit' }),
    item('menu', 'Ripple Delete (x)', '1002', { detail: 'Edit' }),
    item('menu', 'Media...', '1003', { detail: 'File › Export', shortcut: 'Ctrl+M' }),
    item('userCommand', 'Intro Look', 'c1'),
    item('preset', 'Intro Glow', 'p1'),
];

const catalog = (host = 'ppro') => prepareCatalog(FIXTURE, host);
const byId = (entries, id) => entries.find((e) => e.id === id);
const names = (rows) => rows.map((r) => r.entry.name);
const close = (actual, expected) =>
    assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} != ${expected}`);

test('word starts', () => {
    const cases = [
        ['Blur', 0, true],
        ['Gaussian Blur', 9, true], // after a space
        ['Dip-to', 4, true], // after a hyphen
        ['(Legacy)', 1, true], // after a bracket
        ['B&W', 2, true], // after an ampersand
        ['camelCase', 5, true], // lower case before a capital
        ['Glo2', 3, true], // letter before a digit
        ['3D', 1, true], // digit before a capital
        ['ABC', 1, false], // capital after a capital
        ['Blur', 1, false],
        ['120', 1, false], // digit after a digit
    ];
    for (const [text, index, expected] of cases) {
        assert.equal(isWordStart(text, index), expected, `${text} @ ${index}`);
    }
});

test('subsequence matches: positions, word starts and adjacency', () => {
    const cases = [
        // query, name, positions (null: no match)
        ['gaus', 'Gaussian Blur', [0, 1, 2, 3]],
        ['gb', 'Gaussian Blur', [0, 9]], // two word starts
        ['b', 'Tab Bar', [4]], // a later word start beats the first occurrence
        ['ab', 'Tab Bar', [1, 2]], // the adjacent letter beats the word start
        ['blur gau', 'Gaussian Blur', [0, 1, 2, 9, 10, 11, 12]], // words searched independently
        ['lr', 'Lumetri Color', [0, 5]], // one good position of two: short words are not held to 60 %
        ['lmr', 'Lumetri Color', null], // one good of three, and too short for a typo match
        ['gsb', 'Gaussian Blur', [0, 3, 9]], // two good of three
        ['gsi', 'Gaussian Blur', null], // one good of three
        ['gsib', 'Gaussian Blur', null], // two good of four: half is not enough
        ['gsnbl', 'Gaussian Blur', [0, 3, 7, 9, 10]], // three good of five: exactly 60 %
        ['gsnbr', 'Gaussian Blur', null], // two good of five, and no typo match either
        ['gaux', 'Gaussian Blur', null], // a missing letter, too short for a typo match
        ['blur x', 'Gaussian Blur', null], // every word must match
    ];
    for (const [query, name, positions] of cases) {
        const m = matchQuery(query, name);
        assert.deepEqual(m && m.positions, positions, `${query} in ${name}`);
    }
    assert.deepEqual(matchQuery('   ', 'Anything'), { score: 0, positions: [] });
});

test('subsequence scores: per letter, start, prefix and exact bonuses, gaps and name length', () => {
    // 4 letters x 16, one word start, three adjacent, starts at 0, prefix; 13 characters.
    close(matchQuery('gaus', 'Gaussian Blur').score, 64 + 10 + 24 + 8 + 12 - 1.3);
    // Two word starts, a gap of 8 counted as 6.
    close(matchQuery('gb', 'Gaussian Blur').score, 32 + 20 - 6 + 8 - 1.3);
    // The whole name gets the exact bonus too.
    close(matchQuery('blur', 'Blur').score, 64 + 10 + 24 + 8 + 12 + 40 - 0.4);
    // Inside the name: no start or prefix bonus.
    close(matchQuery('blur', 'Gaussian Blur').score, 64 + 10 + 24 - 1.3);
    // Name length counts up to 40 characters.
    close(matchQuery('x', 'x'.padEnd(60, 'y')).score, 16 + 10 + 8 + 12 - 4);
    // Several words add up.
    close(
        matchQuery('gaus blur', 'Gaussian Blur').score,
        64 + 10 + 24 + 8 + 12 - 1.3 + (64 + 10 + 24 - 1.3)
    );
});

test('typo matches for words of five characters or more', () => {
    const cases = [
        // query, name, positions, score (null: no match)
        ['gaussain', 'Gaussian Blur', [0, 1, 2, 3, 4, 5, 6, 7], 88 + 8 - 1.3], // swapped letters
        ['guassian', 'Gaussian Blur', [0, 1, 2, 3, 4, 5, 6, 7], 88 + 8 - 1.3],
        ['blurr', 'Gaussian Blur', [9, 10, 11, 12], 55 - 1.3], // one letter too many, not at the start
        ['lumatri', 'Lumetri Color', [0, 1, 2, 3, 4, 5, 6], 77 + 8 - 1.3], // one letter wrong
        ['lmue', 'Lumetri Color', null], // one swap from 'lume', but four letters: no typo match
        ['gausssain', 'Gaussian Blur', null], // two edits
        ['xxblur', 'Gaussian Blur', null],
    ];
    for (const [query, name, positions, score] of cases) {
        const m = matchQuery(query, name);
        if (positions === null) {
            assert.equal(m, null, `${query} in ${name}`);
        } else {
            assert.deepEqual(m.positions, positions, `${query} in ${name}`);
            close(m.score, score);
        }
    }
    // Letters outside ASCII split the runs; the typo is found in the second run.
    assert.deepEqual(matchQuery('effekt', 'Ä Effect').positions, [2, 3, 4, 5, 6, 7]);
});

test('positions stay in the name as written when lower-casing changes its length', () => {
    // U+0130 lower-cases to two code units.
    const m = matchQuery('blur', 'İ Blur');
    assert.deepEqual(m.positions, [2, 3, 4, 5]);
});

test('preparing the catalogue', () => {
    const entries = catalog();

    // Transitions get the names people know; others keep their match name.
    assert.equal(byId(entries, 'videoTransition:AE.AE_Impact_Dissolve').name, 'Cross Dissolve');
    const unknown = prepareCatalog([item('videoTransition', 'AE.Some New Wipe')], 'ppro')[0];
    assert.equal(unknown.name, 'AE.Some New Wipe');

    // Effect alternative names only when they differ from the name; synonyms follow.
    assert.deepEqual(byId(entries, 'videoEffect:AE.ADBE Geometry2').alt, [
        'scale',
        'position',
        'rotate',
        'zoom',
    ]);
    const localised = prepareCatalog(
        [item('videoEffect', 'Transformieren', 'AE.ADBE Geometry2')],
        'ppro'
    )[0];
    assert.deepEqual(localised.alt, ['Transform', 'scale', 'position', 'rotate', 'zoom']);

    // Synonyms by name when the match name has none.
    const byName = prepareCatalog([item('audioEffect', 'DeNoise', 'Internal DeNoise')], 'ppro')[0];
    assert.deepEqual(byName.alt, ['noise reduction']);

    // Folder and menu paths as alternative names.
    const mogrt = prepareCatalog(
        [item('mogrt', 'Lower Third', '/t/l.mogrt', { detail: 'Titles' })],
        'ppro'
    )[0];
    assert.deepEqual(mogrt.alt, ['Titles Lower Third']);
    assert.deepEqual(byId(entries, 'menu:1003').alt, ['Export Media...']);
    assert.deepEqual(byId(entries, 'clip:clip-1').alt, []);

    // Boosts: match name, audio effects by name, then the kind.
    const boosts = [
        ['videoEffect:AE.Impact_Blur_FX', 24],
        ['videoEffect:AE.ADBE Gaussian Blur 2', 0],
        ['videoTransition:AE.AE_Impact_Dissolve', 20],
        ['audioEffect:Parametric Equalizer', 10],
        ['clip:clip-1', -12],
        ['sequence:seq-1', -4],
        ['menu:1003', -4],
        ['userCommand:c1', 8],
        ['preset:p1', 0],
    ];
    for (const [id, boost] of boosts) assert.equal(byId(entries, id).boost, boost, id);
    const audioByName = prepareCatalog(
        [item('audioEffect', 'DeNoise', 'Internal DeNoise')],
        'ppro'
    )[0];
    assert.equal(audioByName.boost, 10);
    // Only own keys of the tables count.
    const odd = prepareCatalog(
        [item('videoTransition', 'toString'), item('effect', 'x', 'constructor')],
        'aeft'
    );
    assert.equal(odd[0].name, 'toString');
    assert.deepEqual([odd[0].boost, odd[1].boost, odd[1].alt], [0, 0, []]);

    // The catalogue items themselves are left as they were.
    assert.equal(FIXTURE[4].name, 'AE.AE_Impact_Dissolve');
});

test('built-in commands replace menu items of the same name and come last', () => {
    const ppro = catalog('ppro');
    assert.equal(ppro.filter((e) => e.name.toLowerCase() === 'ripple delete').length, 1);
    assert.ok(byId(ppro, 'menu:1002'), 'a longer name stays');
    assert.equal(byId(ppro, 'menu:1001'), undefined);
    const upper = prepareCatalog([item('menu', 'RIPPLE DELETE', '9')], 'ppro');
    assert.equal(byId(upper, 'menu:9'), undefined);

    assert.deepEqual(
        ppro.slice(-6).map((e) => e.id),
        ['marker', 'clearEffects', 'resetAll', 'rippleDelete', 'lift', 'exportFrame'].map(
            (m) => `command:${m}`
        )
    );
    assert.deepEqual(byId(ppro, 'command:lift'), {
        id: 'command:lift',
        kind: 'command',
        name: 'Delete (Leave Gap)',
        matchName: 'lift',
        alt: ['lift', 'remove clip'],
        boost: 0,
    });

    // After Effects has two, so its own Ripple Delete menu item stays.
    const aeft = catalog('aeft');
    assert.deepEqual(
        aeft.slice(-2).map((e) => e.name),
        ['Add Marker', 'Remove All Effects']
    );
    assert.ok(byId(aeft, 'menu:1001'));
    assert.deepEqual(builtinCommands(undefined).length, 6);
});

test('typed values', () => {
    const cases = [
        // text, host, [id, name, value] of each entry
        ['scale 110', 'ppro', [['param:scale', 'Set Scale to 110%', '110']]],
        ['  Zoom 50 %  ', 'aeft', [['param:scale', 'Set Scale to 50%', '50']]],
        ['size 010', 'ppro', [['param:scale', 'Set Scale to 010%', '010']]], // as typed
        ['opacity 50%', 'ppro', [['param:opacity', 'Set Opacity to 50%', '50']]],
        ['ALPHA 12.5', 'ppro', [['param:opacity', 'Set Opacity to 12.5%', '12.5']]],
        ['rotate -45°', 'ppro', [['param:rotation', 'Set Rotation to -45°', '-45']]],
        ['rotation 90', 'aeft', [['param:rotation', 'Set Rotation to 90°', '90']]],
        ['volume -3', 'ppro', [['param:volume', 'Set Volume to -3 dB', '-3']]],
        ['gain 6 dB', 'ppro', [['param:volume', 'Set Volume to 6 dB', '6']]],
        ['level 2db', undefined, [['param:volume', 'Set Volume to 2 dB', '2']]],
        ['volume -3', 'aeft', []],
        ['marker  Intro ', 'ppro', [['command:marker', 'Add Marker “Intro”', 'Intro']]],
        ['Marker scene 2', 'aeft', [['command:marker', 'Add Marker “scene 2”', 'scene 2']]],
        ['scale', 'ppro', []],
        ['scale 1.', 'ppro', []],
        ['scale 110px', 'ppro', []],
        ['scale110', 'ppro', []],
        ['marker', 'ppro', []],
    ];
    for (const [text, host, expected] of cases) {
        const got = typedValues(text, host).map((e) => [e.id, e.name, e.value]);
        assert.deepEqual(got, expected, text);
    }
    const [scale] = typedValues('scale 110', 'ppro');
    assert.deepEqual(
        [scale.kind, scale.matchName, scale.alt, scale.boost],
        ['param', 'scale', [], 0]
    );
});

test('query prefixes', () => {
    const cases = [
        ['  /dip ', '/', 'Transitions', 'dip'],
        ['>undo', '>', 'Commands', 'undo'],
        ['! look', '!', 'Custom commands', 'look'],
        ['#glow', '#', 'Presets', 'glow'],
        ['@ ', '@', 'Project', ''],
        ['-blur', '-', 'Remove', 'blur'],
        [' dip/x ', null, null, 'dip/x'],
        ['', null, null, ''],
    ];
    for (const [query, prefix, label, text] of cases) {
        const p = parsePrefix(query);
        assert.deepEqual([p.prefix, p.label, p.text], [prefix, label, text], query);
    }
    assert.deepEqual(parsePrefix('/x').kinds, ['videoTransition', 'audioTransition']);
});

test('each prefix keeps only its kinds', () => {
    const kinds = [
        'videoEffect',
        'audioEffect',
        'effect',
        'videoTransition',
        'audioTransition',
        'command',
        'menu',
        'userCommand',
        'preset',
        'animationPreset',
        'allowPresets',
        'sequence',
        'clip',
        'bin',
        'comp',
        'footage',
        'mogrt',
    ];
    const entries = prepareCatalog(
        kinds.map((k) => item(k, `Zed ${k}`)),
        'ppro'
    );
    const cases = [
        ['/zed', ['videoTransition', 'audioTransition']],
        ['>zed', ['command', 'menu', 'userCommand']],
        ['!zed', ['userCommand']],
        ['#zed', ['preset', 'animationPreset', 'allowPresets']],
        ['@zed', ['sequence', 'clip', 'bin', 'comp', 'footage']],
        ['-zed', ['removeEffect', 'removeEffect', 'removeEffect']],
        ['zed', kinds],
    ];
    for (const [query, expected] of cases) {
        const got = searchItems(entries, query, {}, 50, NOW, 'ppro').map((r) => r.entry.kind);
        assert.deepEqual([...got].sort(), [...expected].sort(), query);
    }
});

test('a prefix lifts negative boosts to zero', () => {
    const entries = catalog();
    const plain = searchItems(entries, 'intro interview', {}, 10, NOW, 'ppro')[0];
    const project = searchItems(entries, '@intro interview', {}, 10, NOW, 'ppro')[0];
    assert.equal(project.entry.id, 'clip:clip-1');
    close(project.score, matchQuery('intro interview', 'Intro Interview.mov').score);
    close(plain.score, project.score - 12);
    assert.equal(byId(entries, 'clip:clip-1').boost, -12, 'the catalogue is left as it was');
});

test('the remove prefix offers removal entries', () => {
    const entries = catalog();
    const rows = searchItems(entries, '- gaus', {}, 10, NOW, 'ppro');
    assert.deepEqual(names(rows), ['Remove Gaussian Blur', 'Remove Gaussian Blur (Legacy)']);
    const [row] = rows;
    assert.equal(row.entry.id, 'remove:videoEffect:AE.Impact_Blur_FX');
    assert.equal(row.entry.effectKind, 'videoEffect');
    assert.equal(row.entry.kind, 'removeEffect');
    assert.deepEqual(row.positions, []);

    const [lut] = searchItems(entries, '-lut', {}, 10, NOW, 'ppro');
    assert.equal(lut.entry.name, 'Remove Lumetri Color');
    assert.equal(lut.via, 'lut');
    assert.deepEqual(lut.entry.alt, [
        'remove lut',
        'remove grade',
        'remove color correction',
        'remove colour',
    ]);

    assert.deepEqual(
        removalItem({
            id: 'effect:x',
            kind: 'effect',
            name: 'X',
            matchName: 'x',
            alt: [],
            boost: 3,
        }),
        {
            id: 'remove:effect:x',
            kind: 'removeEffect',
            effectKind: 'effect',
            name: 'Remove X',
            matchName: 'x',
            alt: [],
            boost: 3,
        }
    );
});

test('typed values come first, only without a prefix, within the limit', () => {
    const entries = catalog();
    const rows = searchItems(entries, 'scale 110', {}, 10, NOW, 'ppro');
    assert.equal(rows[0].entry.name, 'Set Scale to 110%');
    assert.equal(rows[0].score, Infinity);
    assert.deepEqual(names(searchItems(entries, 'volume -3', {}, 10, NOW, 'aeft')), []);
    assert.deepEqual(names(searchItems(entries, 'volume -3', {}, 10, NOW)), [
        'Set Volume to -3 dB',
    ]);

    const marker = searchItems(entries, 'marker  Intro ', {}, 10, NOW, 'ppro');
    assert.equal(marker[0].entry.name, 'Add Marker “Intro”');
    assert.equal(marker[0].entry.value, 'Intro');

    assert.deepEqual(names(searchItems(entries, '>scale 110', {}, 10, NOW, 'ppro')), []);
    // 'marker x' also matches Add Marker itself; the limit cuts the whole list.
    assert.deepEqual(names(searchItems(entries, 'marker x', {}, 1, NOW, 'ppro')), [
        'Add Marker “x”',
    ]);
});

test('alternative names score 6 less and win only when better', () => {
    const entries = catalog();
    const [xfade] = searchItems(entries, 'xfade', {}, 10, NOW, 'ppro');
    assert.equal(xfade.entry.name, 'Cross Dissolve');
    assert.equal(xfade.via, 'xfade');
    assert.deepEqual(xfade.positions, []);
    close(xfade.score, matchQuery('xfade', 'xfade').score - 6 + 20);

    const named = { id: 'a', kind: 'x', name: 'Blur', matchName: 'a', alt: ['blur'], boost: 0 };
    const aliased = {
        id: 'b',
        kind: 'x',
        name: 'Blur Dissolve',
        matchName: 'b',
        alt: ['blur'],
        boost: 0,
    };
    const [a, b] = rankItems([named, aliased], 'blur', {}, 10, NOW);
    assert.equal(a.entry.id, 'a');
    assert.equal(a.via, undefined);
    assert.deepEqual(a.positions, [0, 1, 2, 3]);
    assert.equal(b.via, 'blur');
    close(b.score, a.score - 6);
    // A name match that beats the alternative even after its 6 keeps the highlight.
    const near = { id: 'c', kind: 'x', name: 'Blur', matchName: 'c', alt: ['blurs'], boost: 0 };
    assert.deepEqual(rankItems([near], 'blur', {}, 10, NOW)[0].positions, [0, 1, 2, 3]);
});

test('usage score decays with age and is capped', () => {
    const cases = [
        [undefined, 0],
        [{ count: 1, last: NOW }, 12],
        [{ count: 3, last: NOW }, 24],
        [{ count: 3, last: NOW - 14 * DAY }, 12],
        [{ count: 3, last: NOW - 42 * DAY }, 6],
        [{ count: 3, last: NOW + DAY }, 24], // a clock set back counts as now
        [{ count: 100000, last: NOW }, 40],
    ];
    for (const [usage, expected] of cases) close(usageScore(usage, NOW), expected);
});

test('ranking adds boost and usage, keeps catalogue order on ties and cuts to the limit', () => {
    const entry = (id, name, boost = 0) => ({ id, kind: 'x', name, matchName: id, alt: [], boost });
    const a = entry('a', 'Blur A');
    const b = entry('b', 'Blur B');
    const c = entry('c', 'Blur C');
    assert.deepEqual(
        rankItems([a, b, c], 'blur', {}, 10, NOW).map((r) => r.entry.id),
        ['a', 'b', 'c']
    );
    assert.deepEqual(
        rankItems([c, b, a], 'blur', {}, 10, NOW).map((r) => r.entry.id),
        ['c', 'b', 'a']
    );
    assert.deepEqual(
        rankItems([a, b, c], 'blur', {}, 2, NOW).map((r) => r.entry.id),
        ['a', 'b']
    );

    const usage = { c: { count: 1, last: NOW - 14 * DAY } };
    const rows = rankItems([a, entry('b', 'Blur B', 5), c], 'blur', usage, 10, NOW);
    assert.deepEqual(
        rows.map((r) => r.entry.id),
        ['c', 'b', 'a']
    );
    close(rows[0].score - rows[2].score, 6);
    close(rows[1].score - rows[2].score, 5);
});

test('equal scores made of different decimals are equal, so catalogue order decides', () => {
    // 'cee' scores 56.9 for both: 60.9 on the first name less the menu's 4, and
    // 66.9 on "Clip Enable" less 6 for the alternative and 4.
    const menus = prepareCatalog(
        [
            item('menu', 'Scene Edit Detection\u2026', '1103', { detail: 'Clip' }),
            item('menu', 'Enable', '1112', { detail: 'Clip' }),
        ],
        'ppro'
    ).filter((e) => e.kind === 'menu');
    const rows = searchItems(menus, 'cee', {}, 10, NOW, 'ppro');
    assert.deepEqual(names(rows), ['Scene Edit Detection\u2026', 'Enable']);
    assert.equal(rows[0].score, rows[1].score);
    assert.equal(rows[0].score, 56.9);
    // The limit cuts after the first in catalogue order, and the same holds with usage added.
    assert.deepEqual(names(searchItems(menus, 'cee', {}, 1, NOW, 'ppro')), [
        'Scene Edit Detection\u2026',
    ]);
    const usage = {
        'menu:1103': { count: 2, last: NOW - 3 * DAY },
        'menu:1112': { count: 2, last: NOW - 3 * DAY },
    };
    assert.deepEqual(names(rankItems(menus, 'cee', usage, 1, NOW)), ['Scene Edit Detection\u2026']);
});

test('the empty query lists recent items, then boosted ones', () => {
    const entries = catalog();
    const usage = {
        'videoEffect:AE.ADBE Gaussian Blur 2': { count: 1, last: NOW - 3 * DAY },
        'clip:clip-1': { count: 9, last: NOW - DAY },
        'not:in-catalogue': { count: 1, last: NOW },
    };
    const rows = searchItems(entries, '  ', usage, 6, NOW, 'ppro');
    assert.deepEqual(names(rows), [
        'Intro Interview.mov',
        'Gaussian Blur (Legacy)',
        'Gaussian Blur', // 24
        'Lumetri Color', // 24, later in the catalogue
        'Cross Dissolve', // 20
        'Dip to Black', // 16
    ]);
    assert.ok(rows.every((r) => r.score === 0 && r.positions.length === 0));
    // Never used and no boost: not listed at all.
    assert.equal(
        names(searchItems(entries, '', {}, 100, NOW, 'ppro')).includes('Intro Edit'),
        false
    );
    // A prefix alone lists what its kinds have used or boosted.
    assert.deepEqual(names(searchItems(entries, '@', usage, 10, NOW, 'ppro')), [
        'Intro Interview.mov',
    ]);
    assert.deepEqual(names(searchItems(entries, '!', {}, 10, NOW, 'ppro')), ['Intro Look']);
});

test('kind labels and the host of an item', () => {
    assert.equal(kindLabel('videoTransition'), 'Transition');
    assert.equal(kindLabel('animationPreset'), 'Preset');
    assert.equal(kindLabel('somethingNew'), 'somethingNew');

    const cases = [
        [{ id: 'menu:aeft:2', kind: 'menu' }, 'aeft'],
        [{ id: 'menu:12', kind: 'menu' }, 'ppro'],
        [{ kind: 'clip' }, 'ppro'],
        [{ kind: 'footage' }, 'aeft'],
        [{ kind: 'removeEffect', effectKind: 'effect' }, 'aeft'],
        [{ kind: 'removeEffect', effectKind: 'videoEffect' }, 'ppro'],
        [{ kind: 'removeEffect' }, null],
        [{ kind: 'command', matchName: 'rippleDelete' }, 'ppro'],
        [{ kind: 'param', matchName: 'volume' }, 'ppro'],
        [{ kind: 'command', matchName: 'marker' }, null],
        [{ kind: 'param', matchName: 'scale' }, null],
        [{ kind: 'userCommand', matchName: 'lift' }, null],
    ];
    for (const [it, expected] of cases) assert.equal(itemApp(it), expected, JSON.stringify(it));
});
