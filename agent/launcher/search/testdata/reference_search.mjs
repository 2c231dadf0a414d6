// The bar's matching and ranking written the plain way: every name
// lower-cased and matched in full for every entry on every search, every
// match sorted. search.mjs must rank exactly as this does; the tests compare
// the two on many queries. Preparing the catalogue, prefixes, typed values
// and word starts are search.mjs's own.

import { isWordStart, parsePrefix, removalItem, typedValues, usageScore } from '../search.mjs';

// In tenths, like every score below.
const ALT_PENALTY = 60;

// Lower case with one code unit per code unit of the input, so that matched
// positions stay valid in the name as written.
function lowerSameLength(text) {
    const lower = text.toLowerCase();
    if (lower.length === text.length) return lower;
    let out = '';
    for (const ch of text) {
        const l = ch.toLowerCase();
        out += l.length === ch.length ? l : ch;
    }
    return out;
}

// In tenths, like every score below.
function nameLengthPenalty(name) {
    return Math.min(name.length, 40);
}

function subsequenceMatch(word, name, lower) {
    const positions = [];
    let prev = -1;
    // By code unit, like the positions.
    for (let k = 0; k < word.length; k++) {
        const ch = word[k];
        const from = prev + 1;
        let at = -1;
        if (lower[from] === ch) {
            at = from;
        } else {
            let first = -1;
            for (let i = lower.indexOf(ch, from); i !== -1; i = lower.indexOf(ch, i + 1)) {
                if (first === -1) first = i;
                if (isWordStart(name, i)) {
                    at = i;
                    break;
                }
            }
            if (at === -1) at = first;
        }
        if (at === -1) return null;
        positions.push(at);
        prev = at;
    }

    let score = 0;
    let good = 0;
    positions.forEach((p, k) => {
        score += 160;
        const wordStart = isWordStart(name, p);
        const adjacent = k > 0 && p === positions[k - 1] + 1;
        if (wordStart) score += 100;
        if (adjacent) score += 80;
        if (wordStart || adjacent) good += 1;
        if (k > 0 && !adjacent) score -= 10 * Math.min(p - positions[k - 1] - 1, 6);
    });
    if (word.length >= 3 && 10 * good < 6 * word.length) return null;
    if (positions[0] === 0) score += 80;
    if (lower.startsWith(word)) score += 120;
    if (lower === word) score += 400;
    return { score: score - nameLengthPenalty(name), positions };
}

// Whether the optimal string alignment distance (insertions, deletions,
// substitutions and adjacent transpositions, each costing 1) is exactly 1.
// Three rolling rows; stops once two rows in a row exceed 1, since no later
// cell can come back below that.
const rows = [new Int32Array(64), new Int32Array(64), new Int32Array(64)];

function editDistanceIsOne(a, b) {
    if (a === b) return false;
    if (b.length + 1 > rows[0].length) {
        for (let r = 0; r < 3; r++) rows[r] = new Int32Array(2 * (b.length + 1));
    }
    let [before, prev, cur] = rows;
    for (let j = 0; j <= b.length; j++) prev[j] = j;
    let prevMin = 0;
    for (let i = 1; i <= a.length; i++) {
        cur[0] = i;
        let rowMin = i;
        for (let j = 1; j <= b.length; j++) {
            const ai = a.charCodeAt(i - 1);
            const bj = b.charCodeAt(j - 1);
            let d = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ai === bj ? 0 : 1));
            if (i > 1 && j > 1 && ai === b.charCodeAt(j - 2) && a.charCodeAt(i - 2) === bj) {
                d = Math.min(d, before[j - 2] + 1);
            }
            cur[j] = d;
            if (d < rowMin) rowMin = d;
        }
        if (rowMin > 1 && prevMin > 1) return false;
        prevMin = rowMin;
        [before, prev, cur] = [prev, cur, before];
    }
    return prev[b.length] === 1;
}

const RUN = /[a-z0-9]+/g;

function typoMatch(word, name, lower) {
    const n = word.length;
    // The score does not depend on the run or prefix length beyond the run
    // starting the name, so the first run that matches wins. Within a run the
    // prefix as long as the word is tried first, so the highlight covers what
    // was meant, then one longer (a letter left out), then one shorter.
    for (const run of lower.matchAll(RUN)) {
        const text = run[0];
        for (const len of [n, n + 1, n - 1]) {
            if (len < 3 || len > text.length) continue;
            if (!editDistanceIsOne(word, text.slice(0, len))) continue;
            const positions = [];
            for (let i = 0; i < len; i++) positions.push(run.index + i);
            const score = 110 * n + (run.index === 0 ? 80 : 0) - nameLengthPenalty(name);
            return { score, positions };
        }
    }
    return null;
}

function matchWord(word, name, lower) {
    const sub = subsequenceMatch(word, name, lower);
    if (sub) return sub;
    if (word.length >= 5) return typoMatch(word, name, lower);
    return null;
}

function queryWords(query) {
    return String(query)
        .toLowerCase()
        .split(/\s+/)
        .filter((w) => w.length > 0);
}

function matchWords(words, text) {
    if (words.length === 0) return { score: 0, positions: [] };
    const lower = lowerSameLength(text);
    let score = 0;
    const positions = new Set();
    for (const word of words) {
        const m = matchWord(word, text, lower);
        if (!m) return null;
        score += m.score;
        for (const p of m.positions) positions.add(p);
    }
    return { score, positions: [...positions].sort((a, b) => a - b) };
}

export function matchQuery(query, text) {
    const m = matchWords(queryWords(query), String(text));
    return m && { score: m.score / 10, positions: m.positions };
}

function usageOf(usage, id) {
    return usage && Object.hasOwn(usage, id) ? usage[id] : undefined;
}

function cut(rows, limit) {
    return typeof limit === 'number' ? rows.slice(0, Math.max(0, limit)) : rows;
}

function rankEmpty(entries, usage, limit) {
    const used = entries.filter((e) => usageOf(usage, e.id));
    used.sort((a, b) => usageOf(usage, b.id).last - usageOf(usage, a.id).last);
    const boosted = entries.filter((e) => e.boost > 0 && !usageOf(usage, e.id));
    boosted.sort((a, b) => b.boost - a.boost);
    return cut(used.concat(boosted), limit).map((entry) => ({ entry, score: 0, positions: [] }));
}

export function rankItems(entries, text, usage, limit, now) {
    const words = queryWords(text);
    if (words.length === 0) return rankEmpty(entries, usage, limit);
    const rows = [];
    for (const entry of entries) {
        let best = null;
        const m = matchWords(words, entry.name);
        if (m) best = { entry, score: m.score, positions: m.positions };
        for (const alt of entry.alt || []) {
            const am = matchWords(words, alt);
            if (am && (!best || am.score - ALT_PENALTY > best.score)) {
                best = { entry, score: am.score - ALT_PENALTY, positions: [], via: alt };
            }
        }
        if (!best) continue;
        // Still in tenths: the usage score is the only inexact part, and two
        // entries with the same match, boost and usage get the same sum.
        best.score += 10 * entry.boost + 10 * usageScore(usageOf(usage, entry.id), now);
        rows.push(best);
    }
    rows.sort((a, b) => b.score - a.score);
    const out = cut(rows, limit);
    for (const row of out) row.score /= 10;
    return out;
}

export function searchItems(entries, query, usage, limit, now, host) {
    const parsed = parsePrefix(query);
    let kept = entries;
    if (parsed.prefix) {
        kept = entries
            .filter((e) => parsed.kinds.includes(e.kind))
            .map((e) => (e.boost < 0 ? { ...e, boost: 0 } : e));
    }
    if (parsed.prefix === '-') {
        return rankItems(kept, parsed.text, usage, limit, now).map((row) => {
            const out = { entry: removalItem(row.entry), score: row.score, positions: [] };
            if (row.via !== undefined) out.via = row.via;
            return out;
        });
    }
    const typed = parsed.prefix
        ? []
        : typedValues(parsed.text, host).map((entry) => ({
              entry,
              score: Infinity,
              positions: [],
          }));
    return cut(typed.concat(rankItems(kept, parsed.text, usage, limit, now)), limit);
}
