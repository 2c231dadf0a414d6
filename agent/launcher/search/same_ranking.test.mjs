import { test } from '../../../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

import * as fast from './search.mjs';
import * as plain from './testdata/reference_search.mjs';
import { premiereCatalog, random } from './testdata/premiere_catalog.mjs';

// search.mjs prepares names once, turns names away by their letters, keeps
// only the best rows and finds typos without a table; the reference does none
// of that. Both must answer the same rows for any query over the same entries.

const NOW = Date.UTC(2026, 5, 1);
const DAY = 86400000;

// Names that exercise letter case, word starts, digits and text outside ASCII.
const ODD_ITEMS = [
    {
        id: 'mogrt:1',
        kind: 'mogrt',
        name: 'Lower Third Clean',
        matchName: '/m/1.mogrt',
        detail: 'Titles',
    },
    { id: 'preset:1', kind: 'preset', name: 'Glow Intro 2x', matchName: 'p1' },
    { id: 'userCommand:1', kind: 'userCommand', name: 'Render In to Out', matchName: 'u1' },
    { id: 'clip:odd1', kind: 'clip', name: 'İstanbul Broll 4K', matchName: 'o1' },
    { id: 'clip:odd2', kind: 'clip', name: 'Ärger Szene', matchName: 'o2' },
    { id: 'clip:odd3', kind: 'clip', name: 'camelCaseName_v2.final', matchName: 'o3' },
    { id: 'clip:odd4', kind: 'clip', name: 'Gaussian Blur', matchName: 'o4' }, // ties with the effect's name
    {
        id: 'menu:odd5',
        kind: 'menu',
        name: 'Scene Edit Detection\u2026',
        matchName: 'o5',
        detail: 'Clip',
    },
    { id: 'menu:odd6', kind: 'menu', name: 'Enable', matchName: 'o6', detail: 'Clip' },
];

// Entries the page adds that did not go through prepareCatalog.
const RESET_ITEMS = [
    {
        id: 'reset:a',
        kind: 'reset',
        name: 'Reset Lumetri Color',
        matchName: 'm',
        value: '',
        alt: [],
        boost: 0,
    },
    {
        id: 'reset:b',
        kind: 'reset',
        name: 'Reset Opacity',
        matchName: 'o',
        value: '3',
        alt: ['reset all'],
        boost: 0,
    },
];

function queryMaker(rnd, texts) {
    const pick = (list) => list[Math.floor(rnd() * list.length)];
    const letters = 'abcdefghijklmnopqrstuvwxyz0123456789';
    const slice = (text) => {
        const start = rnd() < 0.6 ? 0 : Math.floor(rnd() * text.length);
        return text.slice(start, start + 1 + Math.floor(rnd() * 10));
    };
    const initials = (text) =>
        text
            .split(/[\s\-_.()]+/)
            .map((w) => w.charAt(0))
            .join('');
    const mutate = (word) => {
        if (word.length < 2) return word;
        const i = Math.floor(rnd() * (word.length - 1));
        switch (Math.floor(rnd() * 5)) {
            case 0: // two neighbours swapped
                return word.slice(0, i) + word[i + 1] + word[i] + word.slice(i + 2);
            case 1: // a letter left out
                return word.slice(0, i) + word.slice(i + 1);
            case 2: // a letter too many
                return word.slice(0, i) + pick(letters) + word.slice(i);
            case 3: // a wrong letter
                return word.slice(0, i) + pick(letters) + word.slice(i + 1);
            default: // two edits
                return word.slice(0, i) + pick(letters) + pick(letters) + word.slice(i + 2);
        }
    };
    return () => {
        const text = pick(texts);
        let q;
        const form = rnd();
        if (form < 0.35) q = slice(text);
        else if (form < 0.6) q = mutate(slice(text).toLowerCase());
        else if (form < 0.7) q = initials(text);
        else if (form < 0.85) q = `${slice(text)} ${slice(pick(texts))}`;
        else if (form < 0.95)
            q = Array.from({ length: 1 + Math.floor(rnd() * 6) }, () => pick(letters)).join('');
        else if (form < 0.97) q = pick(['scale 110', 'marker intro', 'volume -3', 'opacity 50']);
        else q = ' '; // the empty bar, or a prefix alone
        if (rnd() < 0.15) q = pick(['/', '>', '!', '#', '@', '-']) + q;
        if (rnd() < 0.2) q = q.toUpperCase();
        return [q, text];
    };
}

function usageTable(rnd, entries) {
    const usage = {};
    for (let i = 0; i < 60; i++) {
        const e = entries[Math.floor(rnd() * entries.length)];
        usage[e.id] = { count: 1 + Math.floor(rnd() * 4), last: NOW - Math.floor(rnd() * 4) * DAY };
    }
    return usage;
}

const brief = (rows) =>
    rows.map((r) => `${r.entry.id} ${r.score} ${r.via ?? r.positions.join(',')}`);

test('the same rows as the plain reference for random queries, typos and usage', () => {
    const rnd = random(116);
    const entries = fast
        .prepareCatalog(premiereCatalog().concat(ODD_ITEMS), 'ppro')
        .concat(RESET_ITEMS);
    const texts = entries.flatMap((e) => [e.name, ...e.alt]);
    const nextQuery = queryMaker(rnd, texts);
    const usage = usageTable(rnd, entries);
    // A smaller catalogue for whole result lists, sorted rather than kept in
    // order; its tail holds the odd items, the built-ins and the reset items.
    const few = entries.filter((_, i) => i % 12 === 0 || i >= entries.length - 20);

    const differ = [];
    let matched = 0;
    for (let i = 0; i < 150; i++) {
        const [q] = nextQuery();
        // Each query typed a character at a time, as the bar sees it.
        const typed = i % 10 === 0 ? [...q].map((_, k) => q.slice(0, k + 1)) : [q];
        for (const query of typed) {
            const runs = [
                [entries, 8],
                [few, undefined],
                [few, 100],
                [few, i % 2], // none, or the best alone
            ];
            for (const [list, limit] of runs) {
                const want = plain.searchItems(list, query, usage, limit, NOW, 'ppro');
                const got = fast.searchItems(list, query, usage, limit, NOW, 'ppro');
                if (want.length > 0) matched += 1;
                if (!isDeepStrictEqual(got, want))
                    differ.push({ query, limit, got: brief(got), want: brief(want) });
            }
        }
    }
    assert.deepEqual(differ.slice(0, 3), []);
    assert.ok(matched > 200, `only ${matched} searches found anything`);
});

test('matchQuery agrees with the reference on names as written', () => {
    const rnd = random(7);
    const texts = fast
        .prepareCatalog(premiereCatalog().concat(ODD_ITEMS), 'ppro')
        .flatMap((e) => [e.name, ...e.alt]);
    const nextQuery = queryMaker(rnd, texts);
    const differ = [];
    let matched = 0;
    for (let i = 0; i < 3000; i++) {
        // Mostly against the text the query was made from, so that most pairs match.
        const [query, source] = nextQuery();
        const text = rnd() < 0.8 ? source : texts[Math.floor(rnd() * texts.length)];
        const want = plain.matchQuery(query, text);
        const got = fast.matchQuery(query, text);
        if (want) matched += 1;
        if (!isDeepStrictEqual(got, want)) differ.push({ query, text, got, want });
    }
    assert.deepEqual(differ.slice(0, 3), []);
    assert.ok(matched > 1000, `only ${matched} pairs matched`);
});

test('close contests: a rival boosted by every tenth up to 60 against each target, one row shown', () => {
    // Whenever the target scores just above the rival it must still be found:
    // the best-rows shortcut may skip only entries that cannot win.
    const contests = [
        // query, rival, target (and its alternative names)
        ['tint', 'Tint Extra', 'Tint'], // the whole-name bonus
        ['tint', 'Tint Extra', 'TINT'],
        ['är', 'Xär Rival', 'Ärger Szene'], // a word start outside ASCII
        ['ärg', 'Bärg Rival', 'Das Ärger'],
        ['cc', 'Color Correct', 'camelCase'], // a word start inside a word
        ['dip', 'Dip Extra Long Name', 'Dip'],
        ['a001', 'A001_C001_Other.mov', 'A001'], // digits
        ['gaussain', 'Gaussian Blur Extra', 'Gaussian'], // typo matches
        ['levls', 'Levels Extra', 'Levels'],
        ['xfade', 'Cross Fade', 'Cross Dissolve', ['fade']], // a typo in an alternative name
        ['dip white', 'Dip to White Extra', 'Dip to White'], // two words
        ['ab cd', 'Xab Xcd', 'Zzzz '.repeat(9), ['ab cd']], // a long name, a short alternative
    ];
    const differ = [];
    const oneSided = [];
    for (const [query, rival, target, alt = []] of contests) {
        const winners = new Set();
        for (let tenths = 0; tenths <= 600; tenths++) {
            const entries = [
                {
                    id: 'rival',
                    kind: 'x',
                    name: rival,
                    matchName: 'r',
                    alt: [],
                    boost: tenths / 10,
                },
                { id: 'target', kind: 'x', name: target, matchName: 't', alt, boost: 0 },
            ];
            const want = plain.rankItems(entries, query, {}, 1, NOW);
            const got = fast.rankItems(entries, query, {}, 1, NOW);
            if (want.length > 0) winners.add(want[0].entry.id);
            if (!isDeepStrictEqual(got, want))
                differ.push({ query, tenths, got: brief(got), want: brief(want) });
        }
        if (winners.size !== 2) oneSided.push([query, target, [...winners]]);
    }
    assert.deepEqual(differ.slice(0, 3), []);
    assert.deepEqual(oneSided, [], 'each contest is won by either side at some boost');
});
