// The settings page's rules, without a page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from '../../../tests/support/test.mjs';
import { itemApp } from '../../launcher/search/search.mjs';
import * as L from './logic.mjs';

test('chord texts parse, print and are usable only with Ctrl, Alt or an F key', () => {
    const cases = [
        ['ctrl + shift + k', 'Ctrl+Shift+K', true],
        ['Option+Control+Del', 'Ctrl+Alt+Delete', true],
        ['Shift+Alt+Ctrl+Space', 'Ctrl+Alt+Shift+Space', true],
        ['F7', 'F7', true],
        ['K', 'K', false],
        ['Shift+F', 'Shift+F', false],
        ['Meta+K', null, false],
        ['', null, false],
        ['+ +', null, false],
    ];
    for (const [text, printed, usable] of cases) {
        const chord = L.parseChord(text);
        assert.equal(chord ? L.chordText(chord) : null, printed, text);
        assert.equal(L.usableChord(chord), usable, text);
    }
    assert.ok(
        L.sameChord(L.parseChord('Alt+Space'), {
            ctrl: false,
            alt: true,
            shift: false,
            key: 'Space',
        })
    );
});

test('key presses while recording: names, cancel, and presses that are ignored', () => {
    const press = (code, mods = {}) =>
        L.recordedPress({
            code,
            key: code,
            ctrlKey: false,
            altKey: false,
            shiftKey: false,
            ...mods,
        });
    assert.deepEqual(press('KeyK', { ctrlKey: true, shiftKey: true }), {
        ctrl: true,
        alt: false,
        shift: true,
        key: 'K',
    });
    assert.equal(press('Escape'), 'cancel');
    assert.equal(press('Escape', { ctrlKey: true }), null);
    for (const code of [
        'ShiftLeft',
        'ControlRight',
        'AltLeft',
        'MetaLeft',
        'OSRight',
        'CapsLock',
        'F25',
    ]) {
        assert.equal(press(code, { shiftKey: true }), null, code);
    }
    const names = [
        ['Digit4', '4'],
        ['Numpad7', 'Num7'],
        ['F24', 'F24'],
        ['ArrowLeft', 'Left'],
        ['PageDown', 'PageDown'],
        ['NumpadDivide', 'NumDivide'],
        ['Backquote', '`'],
        ['Quote', "'"],
        ['Backslash', '\\'],
    ];
    for (const [code, name] of names) assert.equal(L.keyName(code), name, code);
});

test('each update state has its text and button', () => {
    const release = { version: '1.5.0' };
    const cases = [
        [{ state: 'idle' }, true, 'Not checked yet', null],
        [{ state: 'checking' }, true, 'Checking…', null],
        [{ state: 'upToDate' }, true, 'Up to date', null],
        [{ state: 'available', release }, true, '1.5.0 is available', 'Update'],
        [
            { state: 'ready', release },
            true,
            '1.5.0 installs when Premiere and After Effects close',
            'Update now',
        ],
        [{ state: 'ready', release }, false, '1.5.0 is ready', 'Update now'],
        [{ state: 'downloading', release, done: 0, total: 0 }, true, 'Downloading 1.5.0… 0%', null],
        [
            { state: 'downloading', release, done: 999, total: 1000 },
            true,
            'Downloading 1.5.0… 99%',
            null,
        ],
        [{ state: 'installing', release }, true, 'Installing 1.5.0…', null],
        [{ state: 'failed', error: 'No connection', release }, true, 'No connection', 'Try again'],
        [{ state: 'failed', error: 'No connection', release: null }, true, 'No connection', null],
    ];
    for (const [update, auto, text, button] of cases) {
        assert.deepEqual(L.updateText({ update }, auto), { text, button }, update.state);
    }
    assert.equal(L.productLabel({ name: 'ZILK Agent', version: '1.4.6' }), 'ZILK Agent 1.4.6');
    assert.equal(L.productLabel({ name: 'ZILK Launcher', version: null }), 'ZILK Launcher');
    const now = new Date(2026, 11, 13, 18, 0);
    assert.equal(
        L.checkedText(null, now),
        'Checks when Premiere or After Effects opens or closes, and every hour.'
    );
    assert.equal(
        L.checkedText(new Date(2026, 11, 13, 9, 5).getTime() / 1000, now, 'en-GB'),
        'Last checked today at 9:05'
    );
    assert.equal(
        L.checkedText(new Date(2026, 10, 2, 14, 30).getTime() / 1000, now, 'en-GB'),
        'Last checked 2 Nov at 14:30'
    );
});

test('toast settings are normalised field by field', () => {
    assert.deepEqual(L.normaliseToast(undefined), {
        enabled: true,
        position: 'top',
        opacity: 85,
        size: 100,
        duration: 2,
        failures: true,
    });
    assert.deepEqual(
        L.normaliseToast({
            enabled: false,
            position: 'bottomLeft',
            opacity: 10,
            size: 0,
            duration: 30,
            failures: false,
        }),
        {
            enabled: false,
            position: 'bottomLeft',
            opacity: 40,
            size: 100,
            duration: 10,
            failures: false,
        }
    );
    assert.deepEqual(
        L.normaliseToast({ position: 'middle', opacity: '90', size: 200, duration: 0.2 }),
        { enabled: true, position: 'top', opacity: 85, size: 150, duration: 1, failures: true }
    );
});

// The cases the agent's tools are tested with too: both count a name's characters alike.
const nameCases = JSON.parse(
    fs.readFileSync(new URL('../../launcher/testdata/command_names.json', import.meta.url), 'utf8')
);
const nameOf = (pieces) => pieces.map(([piece, count]) => piece.repeat(count)).join('');

test("a command's name takes 200 characters, counted as the agent counts them", () => {
    assert.equal(L.COMMAND_NAME_CHARACTERS, nameCases.characters);
    for (const { what, pieces, fits } of nameCases.cases) {
        const name = nameOf(pieces);
        // Typed or pasted into an empty field: kept whole, or cut to the bound.
        const pasted = L.fitCommandName('', name).value;
        assert.equal(pasted === name, fits, what);
        assert.equal(L.characterCount(pasted), Math.min(L.characterCount(name), 200), what);
        assert.ok(name.startsWith(pasted), what);
    }
});

test('a name field keeps of an edit what there is room for, never half a character', () => {
    const emoji = '\u{1F600}';
    const full = emoji.repeat(200);
    const cases = [
        // what, before, after, the selection the edit replaced (none: read from the two), kept,
        // caret (null: the edit whole)
        ['a letter typed within the bound', 'ab', 'abc', [2, 2], 'abc', null],
        ['an emoji typed onto 200', full, full + emoji, [400, 400], full, 400],
        ['a letter typed amid 200', full, emoji + 'x' + full.slice(2), [2, 2], full, 2],
        [
            'a paste amid 199, of which one fits',
            emoji.repeat(199),
            emoji + 'xyz' + emoji.repeat(198),
            [2, 2],
            emoji + 'x' + emoji.repeat(198),
            3,
        ],
        [
            'two of 200 replaced by three',
            'a'.repeat(100) + 'bb' + 'a'.repeat(98),
            'a'.repeat(100) + 'xyz' + 'a'.repeat(98),
            [100, 102],
            'a'.repeat(100) + 'xy' + 'a'.repeat(98),
            102,
        ],
        ['all of 200 replaced by 201', full, 'a' + full, [0, 400], 'a' + full.slice(0, -2), 399],
        // Without the selection, the same edit reads as a letter put before the 200.
        ['all of 200 replaced by 201, read from the two', full, 'a' + full, null, full, 0],
        // A selection the edit does not bear out (a drop elsewhere) is passed over.
        [
            'a letter dropped after 200',
            'a'.repeat(200),
            'a'.repeat(200) + 'b',
            [0, 0],
            'a'.repeat(200),
            200,
        ],
        // What the two share at their start ends within the first unit of the emoji put in.
        [
            'an emoji put in after one much like it',
            emoji.repeat(199),
            emoji.repeat(199) + '\u{1F601}\u{1F602}',
            null,
            emoji.repeat(199) + '\u{1F601}',
            400,
        ],
        // A name stored longer than the bound may be shortened, but not lengthened.
        [
            'a letter taken from 250',
            'a'.repeat(250),
            'a'.repeat(249),
            [250, 250],
            'a'.repeat(249),
            null,
        ],
        [
            'a letter typed onto 250',
            'a'.repeat(250),
            'a'.repeat(251),
            [250, 250],
            'a'.repeat(250),
            250,
        ],
    ];
    for (const [what, before, after, selection, kept, caret] of cases) {
        assert.deepEqual(L.fitCommandName(before, after, selection), { value: kept, caret }, what);
    }
});

test('steps: key presses, waits and the names made from options', () => {
    assert.deepEqual(L.keysItem(L.parseChord('Delete')), {
        id: 'keys:Delete',
        kind: 'keys',
        name: 'Press Delete',
        matchName: 'Delete',
    });
    assert.deepEqual(L.waitItem(L.waitMs('0.25')), {
        id: 'wait:250',
        kind: 'wait',
        name: 'Wait 0.25 s',
        matchName: '250',
    });
    assert.equal(L.waitMs('75'), 60000);
    assert.equal(L.waitMs('abc'), 0);
    assert.equal(L.waitMs('-3'), 0);
    assert.equal(
        L.newCommandId(1700000000000, () => 0.5),
        'cloyw3v28iiii'
    );
    const names = [
        ['marker', L.defaultOptions('marker', 'Intro'), 'Add Marker “Intro”'],
        ['marker', { name: 'Intro', colour: 1 }, 'Add Marker “Intro” (Red)'],
        ['marker', L.defaultOptions('marker'), 'Add Marker'],
        ['exportFrame', L.defaultOptions('exportFrame'), 'Export Frame'],
        ['exportFrame', { format: 'jpg', folder: 'stills' }, 'Export Frame as JPG to stills'],
        ['playhead', L.defaultOptions('playhead'), 'Move Playhead +10 Frames'],
        ['playhead', { mode: 'frames', frames: -1 }, 'Move Playhead -1 Frame'],
        ['playhead', { mode: 'frames' }, 'Move Playhead +1 Frame'],
        ['playhead', { mode: 'clipEnd' }, 'Playhead to Clip End'],
        ['tracks', L.defaultOptions('tracks'), 'Toggle All Audio Tracks'],
        [
            'tracks',
            { state: 'on', media: 'both', which: 'selected' },
            'Mute and Hide Tracks with Selected Clips',
        ],
        ['tracks', { state: 'off', media: 'video', which: '3' }, 'Show V3'],
        ['tracks', { state: 'on', media: 'both', which: '2' }, 'Mute and Hide V2 and A2'],
    ];
    for (const [matchName, options, name] of names)
        assert.equal(L.optionsName(matchName, options), name, name);
});

test('the chord rules of the Launcher pages, first match wins', () => {
    const blur = { id: 'fx:blur', kind: 'videoEffect', name: 'Gaussian Blur', matchName: 'blur' };
    const aeBlur = {
        id: 'ae:blur',
        kind: 'effect',
        name: 'Fast Box Blur',
        matchName: 'ADBE Box Blur2',
    };
    const undo = { id: 'command:undo', kind: 'command', name: 'Undo', matchName: 'undo' };
    const ctx = {
        barChord: L.parseChord('Alt+Space'),
        others: L.otherOwners(
            [
                { owner: 'watcher', key: 'Ctrl+Alt+Shift+W', label: 'Sync now', app: 'ppro' },
                { owner: 'launcher', key: 'Ctrl+1', label: 'mine' },
                { owner: 'watcher', key: 'no chord', label: 'x' },
            ],
            'launcher'
        ),
        entries: [{ chord: L.parseChord('Ctrl+B'), item: blur }],
        menuShortcuts: [{ chord: L.parseChord('Ctrl+Z'), name: 'Undo', app: 'ppro' }],
        appOf: itemApp,
    };
    const c = L.parseChord;
    const cases = [
        [c('K'), { bar: true }, 'Needs Ctrl, Alt or an F key.'],
        [c('F7'), { bar: true }, null],
        [c('Alt+Space'), { position: 1, item: blur }, 'Already opens the bar.'],
        [
            c('Ctrl+Alt+Shift+W'),
            { position: 1, item: blur },
            'Used by Watcher for “Sync now”. Choose another key.',
        ],
        [c('Ctrl+Alt+Shift+W'), { position: 1, item: aeBlur }, null],
        [
            c('Ctrl+Alt+Shift+W'),
            { bar: true },
            'Used by Watcher for “Sync now”. Choose another key.',
        ],
        [c('Ctrl+B'), { position: 1, item: undo }, 'Already used for “Gaussian Blur”.'],
        [c('Ctrl+B'), { position: 1, item: aeBlur }, null],
        [c('Ctrl+B'), { position: 0, item: blur }, null],
        [c('Ctrl+B'), { bar: true }, 'Already used for “Gaussian Blur”.'],
        [c('Ctrl+1'), { position: 1, item: blur }, null],
    ];
    for (const [chord, slot, error] of cases) {
        assert.equal(
            L.launcherChordError(chord, slot, ctx),
            error,
            `${L.chordText(chord)} ${JSON.stringify(slot)}`
        );
    }
    assert.equal(
        L.launcherChordWarning(c('Ctrl+Alt+Shift+W'), null, ctx),
        'Used by Watcher for “Sync now”. Only one can work.'
    );
    assert.equal(
        L.launcherChordWarning(c('Ctrl+Z'), blur, ctx),
        'Premiere uses this for “Undo”. Zilk’s hotkey takes priority.'
    );
    assert.equal(L.launcherChordWarning(c('Ctrl+Z'), aeBlur, ctx), null);
    assert.equal(
        L.launcherChordWarning(c('Ctrl+Z'), null, ctx),
        'Premiere uses this for “Undo”. Zilk’s hotkey takes priority.'
    );
});

test('the Watcher shortcut rules', () => {
    const bound = [
        { owner: 'launcher', key: 'Alt+Space', label: 'Open the bar' },
        { owner: 'watcher', key: 'Ctrl+Alt+P', label: 'Pause' },
    ];
    const copy = { pauseKey: 'Ctrl+Alt+P' };
    const c = L.parseChord;
    assert.equal(
        L.watcherChordError(c('W'), 'syncKey', copy, bound),
        'Needs Ctrl, Alt or an F key.'
    );
    assert.equal(
        L.watcherChordError(c('Ctrl+Alt+P'), 'syncKey', copy, bound),
        'Already used for Watcher’s other shortcut.'
    );
    assert.equal(
        L.watcherChordError(c('Alt+Space'), 'pauseKey', copy, bound),
        'Used by Launcher for “Open the bar”.'
    );
    assert.equal(
        L.watcherChordError(c('Ctrl+Alt+Shift+W'), 'pauseKey', {}, bound),
        'Already used for Watcher’s other shortcut.'
    );
    assert.equal(L.watcherChordError(c('F9'), 'pauseKey', copy, bound), null);
    assert.equal(L.watcherKeyText({}, 'syncKey'), 'Ctrl+Alt+Shift+W');
    assert.equal(L.watcherKeyText({ syncKey: '' }, 'syncKey'), '');
});

test('a mapping edit names the stored mapping by its texts and the equal ones before it', () => {
    const m = (from, to) => ({ from, to });
    const ab = m('a', 'b');
    const saved = [ab, m('c', 'd'), ab];
    const cases = [
        ['a blank side stays on the page only', [], -1, m('a', ' '), []],
        [
            'a completed mapping goes to the end',
            [],
            -1,
            ab,
            [{ op: 'put', key: 'pathMappings', match: ab, nth: 0, value: ab }],
        ],
        [
            'a second equal one is one more',
            saved,
            -1,
            ab,
            [{ op: 'put', key: 'pathMappings', match: ab, nth: 2, value: ab }],
        ],
        ['an unchanged one', saved, 2, m('a', 'b'), []],
        [
            'the second of two equal ones changed',
            saved,
            2,
            m('a', 'c '),
            [{ op: 'put', key: 'pathMappings', match: ab, nth: 1, value: m('a', 'c ') }],
        ],
        [
            'the first of two equal ones blanked',
            saved,
            0,
            m('', 'b'),
            [{ op: 'drop', key: 'pathMappings', match: ab, nth: 0 }],
        ],
        [
            'the second of two equal ones removed',
            saved,
            2,
            null,
            [{ op: 'drop', key: 'pathMappings', match: ab, nth: 1 }],
        ],
        [
            'another one removed',
            saved,
            1,
            null,
            [{ op: 'drop', key: 'pathMappings', match: m('c', 'd'), nth: 0 }],
        ],
    ];
    for (const [what, list, index, after, changes] of cases) {
        assert.deepEqual(L.mappingChanges(list, index, after), changes, what);
    }
});

test('an edit takes the mappings with a blank side out of the store, as the page moves them aside', () => {
    const m = (from, to) => ({ from, to });
    const ab = m('a', 'b');
    const half = m('x', '');
    const spaces = m(' ', 'y');
    const drop = (match, nth = 0) => ({ op: 'drop', key: 'pathMappings', match, nth });
    const put = (match, nth, value) => ({ op: 'put', key: 'pathMappings', match, nth, value });
    const cases = [
        ['none blank: the edit alone', [ab, ab], 1, m('a', 'c'), [put(ab, 1, m('a', 'c'))]],
        [
            'the blank ones go, the last first, then the edit',
            [half, ab, spaces, ab],
            3,
            m('a', 'c'),
            [drop(spaces), drop(half), put(ab, 1, m('a', 'c'))],
        ],
        [
            'a blank one completed in its place',
            [half, ab],
            0,
            m('x', 'z'),
            [put(half, 0, m('x', 'z'))],
        ],
        ['a blank one edited and still blank', [ab, half], 1, m('', ''), [drop(half)]],
        ['two equal blank ones', [half, ab, half], 0, null, [drop(half, 1), drop(half)]],
        ['a pending one removed', [ab, half], -1, null, [drop(half)]],
        ['a pending one completed', [half], -1, ab, [drop(half), put(ab, 0, ab)]],
    ];
    for (const [what, saved, index, after, changes] of cases) {
        assert.deepEqual(L.mappingEdit(saved, index, after), changes, what);
    }
    assert.deepEqual(
        L.mappingRows([ab, null, 'a', m('a', 5), { from: 'a' }, half, { ...ab, note: 1 }]),
        [ab, half, { ...ab, note: 1 }]
    );
    assert.deepEqual(L.mappingRows({ from: 'a', to: 'b' }), []);
});

test('the launcher lists keep only the entries the page can show', () => {
    const section = {
        hotkeys: [
            { key: 'Ctrl+1', item: { id: 'x' } },
            { key: '', item: {} },
            { key: 'Ctrl+2' },
            { key: 'Ctrl+3', item: [] },
            { key: 5, item: {} },
            null,
        ],
        commands: [
            { id: 'c', steps: [] },
            { id: 'd' },
            { name: 'no id', steps: [] },
            { id: 'e', steps: {} },
            'c',
        ],
    };
    assert.deepEqual(L.launcherList(section, 'hotkeys'), [{ key: 'Ctrl+1', item: { id: 'x' } }]);
    assert.deepEqual(L.launcherList(section, 'commands'), [{ id: 'c', steps: [] }]);
    assert.deepEqual(L.launcherList({ hotkeys: 3 }, 'hotkeys'), []);
    assert.deepEqual(L.launcherList({}, 'commands'), []);
});
