// The command bar's search: turns the catalogue into searchable entries, reads
// query prefixes, offers typed values and ranks entries by match quality, boost
// and usage. Pure functions only; the bar page and the settings page both carry
// this file (cmake/inline_modules.mjs builds it into their scripts), and the
// agent reads effect_names.json for its own MCP search.

import EFFECT_NAMES from './effect_names.json' with { type: 'json' };

// Own-key maps, so that a match name such as "constructor" finds nothing.
const tableMap = (object) => new Map(Object.entries(object || {}));

const TRANSITION_NAMES = tableMap(EFFECT_NAMES.transitionNames);
const EFFECT_ALT_NAMES = tableMap(EFFECT_NAMES.effectAltNames);

const KIND_BOOSTS = tableMap({
    clip: -12,
    footage: -12,
    sequence: -4,
    comp: -4,
    menu: -4,
    userCommand: 8,
});

// By match name; audio effects are also looked up by name.
const BOOSTS = tableMap({
    'AE.ADBE Lumetri': 24,
    'AE.Impact_Blur_FX': 24,
    'AE.ADBE SubspaceStabilizer': 18,
    'AE.ADBE Geometry2': 14,
    'AE.ADBE AECrop': 14,
    'AE.ADBE Ultra Key': 14,
    'AE.ADBE Legacy Key Track Matte': 8,
    'AE.ADBE Unsharp Mask': 8,
    'AE.ADBE Sharpen': 6,
    'AE.ADBE Tint': 6,
    'AE.ADBE Black & White': 8,
    'AE.ADBE Brightness & Contrast 2': 6,
    'AE.ADBE Drop Shadow': 8,
    'AE.ADBE Horizontal Flip': 8,
    'AE.ADBE Mirror': 5,
    'AE.Impact_Mosaic_FX': 6,
    'AE.Impact_Directional_Blur_FX': 6,
    'AE.ADBE PPro Metadata': 5,
    'PR.ADBE Lens Distortion': 5,
    'AE.AE_Impact_Dissolve': 20,
    'AE.ADBE Cross Dissolve New': 10,
    'AE.AE_Impact_Dip_To_Black': 16,
    'AE.ADBE Dip To Black': 8,
    'AE.AE_Impact_Dip_To_White': 10,
    'AE.ADBE MorphCut': 10,
    'AE.Impact_Film_Dissolve': 8,
    'AE.AE_Impact_Push': 6,
    'AE.Impact_Whip': 6,
    'Parametric Equalizer': 10,
    'DeNoise': 10,
    'DeReverb': 8,
    'Hard Limiter': 8,
    'Dynamics': 6,
    'Multiband Compressor': 6,
    'Studio Reverb': 6,
    'Amplify': 6,
    'Vocal Enhancer': 5,
    'DeEsser': 5,
    'Loudness Radar': 4,
    'ADBE Gaussian Blur 2': 24,
    'ADBE Glo2': 16,
    'ADBE Fill': 14,
    'ADBE CurvesCustom': 14,
    'ADBE Lumetri': 12,
    'ADBE Easy Levels2': 12,
    'ADBE Drop Shadow': 10,
    'ADBE Ramp': 10,
    'ADBE Fractal Noise': 10,
    'ADBE Tint': 8,
    'ADBE HUE SATURATION': 8,
    'ADBE Turbulent Displace': 8,
    'ADBE Exposure2': 6,
    'ADBE Linear Wipe': 6,
    'ADBE Simple Choker': 5,
    'ADBE Invert': 5,
    'ADBE Tile': 5,
    'ADBE Displacement Map': 4,
});

// Extra names people type for an effect, by match name (else by name).
const SYNONYMS = tableMap({
    'AE.ADBE Lumetri': ['lut', 'grade', 'color correction', 'colour'],
    'ADBE Lumetri': ['lut', 'grade', 'color correction', 'colour'],
    'AE.ADBE SubspaceStabilizer': ['stabilize', 'stabilise', 'shake'],
    'AE.ADBE Ultra Key': ['green screen', 'chroma key', 'keyer'],
    'AE.ADBE Black & White': [
        'bw',
        'b&w',
        'black and white',
        'greyscale',
        'grayscale',
        'monochrome',
    ],
    'AE.ADBE Geometry2': ['scale', 'position', 'rotate', 'zoom'],
    'AE.ADBE Horizontal Flip': ['mirror flip'],
    'AE.ADBE PPro Metadata': ['timecode', 'burn in'],
    'AE.AE_Impact_Dissolve': ['fade', 'xfade', 'crossfade'],
    'AE.AE_Impact_Dip_To_Black': ['fade to black', 'ftb'],
    'AE.AE_Impact_Dip_To_White': ['fade to white'],
    'Parametric Equalizer': ['eq'],
    'DeNoise': ['noise reduction'],
    'Hard Limiter': ['limiter'],
    'ADBE Gaussian Blur 2': ['blur'],
    'ADBE Glo2': ['bloom'],
    'ADBE Fill': ['colour', 'color'],
    'ADBE CurvesCustom': ['grade'],
    'ADBE Easy Levels2': ['levels'],
    'ADBE Ramp': ['gradient'],
    'ADBE Fractal Noise': ['noise'],
    'ADBE HUE SATURATION': ['saturation', 'desaturate'],
    'ADBE Tile': ['motion tile'],
});

const KIND_LABELS = tableMap({
    videoEffect: 'Video effect',
    audioEffect: 'Audio effect',
    videoTransition: 'Transition',
    command: 'Command',
    param: 'Set value',
    removeEffect: 'Remove',
    reset: 'Reset',
    sequence: 'Sequence',
    clip: 'Clip',
    mogrt: 'Graphic',
    menu: 'Menu',
    preset: 'Preset',
    allowPresets: 'Presets',
    userCommand: 'Custom command',
    keys: 'Key press',
    wait: 'Wait',
    update: 'Update',
    effect: 'Effect',
    animationPreset: 'Preset',
    comp: 'Comp',
    footage: 'Footage',
});

const PREFIXES = tableMap({
    '/': { label: 'Transitions', kinds: ['videoTransition', 'audioTransition'] },
    '>': { label: 'Commands', kinds: ['command', 'menu', 'userCommand'] },
    '!': { label: 'Custom commands', kinds: ['userCommand'] },
    '#': { label: 'Presets', kinds: ['preset', 'animationPreset', 'allowPresets'] },
    '@': { label: 'Project', kinds: ['sequence', 'clip', 'bin', 'comp', 'footage'] },
    '-': { label: 'Remove', kinds: ['videoEffect', 'audioEffect', 'effect'] },
});

const BUILTIN_COMMANDS = [
    { matchName: 'marker', name: 'Add Marker', alt: ['marker'], boost: 10, premiereOnly: false },
    {
        matchName: 'clearEffects',
        name: 'Remove All Effects',
        alt: ['clear effects', 'reset effects', 'strip effects'],
        boost: 6,
        premiereOnly: false,
    },
    {
        matchName: 'resetAll',
        name: 'Reset All Parameters',
        alt: ['reset all', 'reset clip', 'reset everything', 'defaults'],
        boost: 6,
        premiereOnly: true,
    },
    {
        matchName: 'rippleDelete',
        name: 'Ripple Delete',
        alt: ['delete gap'],
        boost: 4,
        premiereOnly: true,
    },
    {
        matchName: 'lift',
        name: 'Delete (Leave Gap)',
        alt: ['lift', 'remove clip'],
        boost: 0,
        premiereOnly: true,
    },
    {
        matchName: 'exportFrame',
        name: 'Export Frame',
        alt: ['screenshot', 'still', 'snapshot', 'grab frame'],
        boost: 6,
        premiereOnly: true,
    },
];

const NUM = '(-?\\d+(?:\\.\\d+)?)';

// A whole query of words, white space, a number and optionally its unit.
const valueRule = (words, unit) => new RegExp(`^(?:${words})\\s+${NUM}(?:\\s*${unit})?$`, 'i');

const PARAM_RULES = [
    { re: valueRule('scale|size|zoom', '%'), matchName: 'scale', label: 'Scale', unit: '%' },
    { re: valueRule('opacity|alpha', '%'), matchName: 'opacity', label: 'Opacity', unit: '%' },
    { re: valueRule('rotation|rotate', '°'), matchName: 'rotation', label: 'Rotation', unit: '°' },
    {
        re: valueRule('volume|vol|gain|level', 'db'),
        matchName: 'volume',
        label: 'Volume',
        unit: ' dB',
        premiereOnly: true,
    },
];

const MARKER_RULE = /^marker\s+([\s\S]*)$/i;

const SEPARATORS = new Set([' ', '-', '_', '.', '/', '(', ')', '[', ']', '&', '+', ':', ',']);

const PREMIERE_KINDS = new Set([
    'videoEffect',
    'audioEffect',
    'videoTransition',
    'sequence',
    'clip',
    'mogrt',
    'preset',
    'reset',
    'allowPresets',
]);
const AFTER_EFFECTS_KINDS = new Set(['effect', 'animationPreset', 'comp', 'footage']);
const PREMIERE_COMMANDS = new Set([
    'rippleDelete',
    'lift',
    'exportFrame',
    'playhead',
    'tracks',
    'volume',
    'resetAll',
]);

const DAY_MS = 86400000;

const isPremiere = (host) => host !== 'aeft';

export function builtinCommands(host) {
    return BUILTIN_COMMANDS.filter((c) => isPremiere(host) || !c.premiereOnly).map((c) => ({
        id: `command:${c.matchName}`,
        kind: 'command',
        name: c.name,
        matchName: c.matchName,
        alt: [...c.alt],
        boost: c.boost,
    }));
}

function entryBoost(item) {
    if (BOOSTS.has(item.matchName)) return BOOSTS.get(item.matchName);
    if (item.kind === 'audioEffect') return BOOSTS.get(item.name) ?? 0;
    return KIND_BOOSTS.get(item.kind) ?? 0;
}

function prepareItem(item) {
    let name = item.name;
    const alt = [];
    if (item.kind === 'videoTransition' && TRANSITION_NAMES.has(item.matchName)) {
        name = TRANSITION_NAMES.get(item.matchName);
    }
    if (item.kind === 'videoEffect' && EFFECT_ALT_NAMES.has(item.matchName)) {
        const second = EFFECT_ALT_NAMES.get(item.matchName);
        if (second !== name) alt.push(second);
    }
    const synonyms = SYNONYMS.get(item.matchName) ?? SYNONYMS.get(name);
    if (synonyms) alt.push(...synonyms);
    if ((item.kind === 'mogrt' || item.kind === 'animationPreset') && item.detail) {
        alt.push(`${item.detail} ${name}`);
    } else if (item.kind === 'menu' && item.detail) {
        const parts = item.detail.split(' › ');
        alt.push(`${parts[parts.length - 1]} ${name}`);
    }
    return { ...item, name, alt, boost: entryBoost(item) };
}

export function typedValues(text, host) {
    const query = String(text).trim();
    const entries = [];
    for (const rule of PARAM_RULES) {
        if (rule.premiereOnly && !isPremiere(host)) continue;
        const m = rule.re.exec(query);
        if (!m) continue;
        entries.push({
            id: `param:${rule.matchName}`,
            kind: 'param',
            name: `Set ${rule.label} to ${m[1]}${rule.unit}`,
            matchName: rule.matchName,
            value: m[1],
            alt: [],
            boost: 0,
        });
    }
    const marker = MARKER_RULE.exec(query);
    if (marker) {
        const label = marker[1].trim();
        entries.push({
            id: 'command:marker',
            kind: 'command',
            name: `Add Marker “${label}”`,
            matchName: 'marker',
            value: label,
            alt: [],
            boost: 0,
        });
    }
    return entries;
}

export function parsePrefix(query) {
    const rest = String(query).trimStart();
    const prefix = PREFIXES.get(rest.charAt(0));
    if (!prefix) return { text: rest.trim(), prefix: null, label: null, kinds: null };
    const text = rest.slice(1).trim();
    return { text, prefix: rest.charAt(0), label: prefix.label, kinds: [...prefix.kinds] };
}

export function removalItem(entry) {
    return {
        ...entry,
        id: `remove:${entry.id}`,
        kind: 'removeEffect',
        effectKind: entry.kind,
        name: `Remove ${entry.name}`,
        alt: (entry.alt || []).map((a) => `remove ${a}`),
    };
}

export function kindLabel(kind) {
    return KIND_LABELS.get(kind) ?? kind;
}

// Which host an item runs in: 'ppro', 'aeft', or null for both.
export function itemApp(item) {
    const kind = item.kind === 'removeEffect' ? item.effectKind || '' : item.kind;
    if (kind === 'menu') return String(item.id || '').startsWith('menu:aeft:') ? 'aeft' : 'ppro';
    if (PREMIERE_KINDS.has(kind)) return 'ppro';
    if (AFTER_EFFECTS_KINDS.has(kind)) return 'aeft';
    if ((kind === 'command' || kind === 'param') && PREMIERE_COMMANDS.has(item.matchName))
        return 'ppro';
    return null;
}

const isLower = (ch) => ch === ch.toLowerCase();
const isDigit = (ch) => ch >= '0' && ch <= '9';

// isWordStart for two ASCII characters given by their codes, which is most
// of what preparing the catalogue looks at.
const SEPARATOR_CODES = new Uint8Array(128);
for (const ch of SEPARATORS) SEPARATOR_CODES[ch.charCodeAt(0)] = 1;

function asciiWordStart(prev, cur) {
    if (SEPARATOR_CODES[prev] === 1) return true;
    const prevLower = !(prev >= 65 && prev <= 90);
    const curUpper = cur >= 65 && cur <= 90;
    if (prevLower && curUpper) return true;
    return !(prev >= 48 && prev <= 57) && cur >= 48 && cur <= 57;
}

export function isWordStart(text, index) {
    if (index === 0) return true;
    const prev = text[index - 1];
    const cur = text[index];
    if (SEPARATORS.has(prev)) return true;
    if (isLower(prev) && !isLower(cur)) return true;
    return !isDigit(prev) && isDigit(cur);
}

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

// Scores are kept in whole tenths (every part of a match score is a multiple
// of 0.1), so that equal scores compare equal and ties keep catalogue order;
// decimals summed in floating point can differ in the last bit.
const ALT_PENALTY = 60;
const NO_MATCH = -Infinity;

// One bit per letter a-z, and the digits folded onto four more bits (30 bits
// in all, so that masks stay small integers in the engine). A word can only
// match a name holding its letters (a typo match may miss one), so comparing
// the two masks turns most names away before any matching.
function charBit(code) {
    if (code >= 97 && code <= 122) return 1 << (code - 97);
    if (code >= 48 && code <= 57) return 1 << (26 + ((code - 48) % 4));
    return 0;
}

const oneBitAtMost = (mask) => (mask & (mask - 1)) === 0;

function maskOf(lower) {
    let mask = 0;
    for (let i = 0; i < lower.length; i++) mask |= charBit(lower.charCodeAt(i));
    return mask;
}

// One of 30 bits for a pair of neighbouring characters.
const pairBit = (a, b) => 1 << ((Math.imul((a << 16) | b, 0x9e3779b1) >>> 0) % 30);

function pairMaskOf(lower) {
    let mask = 0;
    for (let i = 1; i < lower.length; i++)
        mask |= pairBit(lower.charCodeAt(i - 1), lower.charCodeAt(i));
    return mask;
}

const isAlnum = (code) => (code >= 97 && code <= 122) || (code >= 48 && code <= 57);

const NONE = Object.freeze([]);

// What matching needs of one name, worked out once: the lower-cased text, its
// word starts (one character each, 1 at a start), its letter mask, the mask
// of its letters at word starts, its runs
// of ASCII letters and digits long enough for a typo match (start and length
// pairs) and its length penalty.
function prepareText(value) {
    const text = String(value);
    const lower = lowerSameLength(text);
    const marks = new Array(text.length);
    for (let i = 0; i < text.length; i++) {
        const prev = i > 0 ? text.charCodeAt(i - 1) : 0;
        const cur = text.charCodeAt(i);
        const ascii = i > 0 && prev < 128 && cur < 128;
        marks[i] = (ascii ? asciiWordStart(prev, cur) : isWordStart(text, i)) ? '\x01' : '\x00';
    }
    const starts = marks.join('');
    let runs = NONE;
    let longestRun = 0;
    for (let i = 0; i < lower.length;) {
        if (!isAlnum(lower.charCodeAt(i))) {
            i++;
            continue;
        }
        const start = i;
        while (i < lower.length && isAlnum(lower.charCodeAt(i))) i++;
        // A typo match needs a word of 5 and a run of 4 at least.
        if (i - start < 4) continue;
        if (runs === NONE) runs = [];
        runs.push(start, i - start);
        longestRun = Math.max(longestRun, i - start);
    }
    let startMask = 0;
    for (let i = 0; i < lower.length; i++)
        if (starts.charCodeAt(i) === 1) startMask |= charBit(lower.charCodeAt(i));
    return {
        lower,
        starts,
        mask: maskOf(lower),
        startMask,
        runs,
        longestRun,
        penalty: Math.min(text.length, 40),
    };
}

// What ranking reads of an entry, prepared once: its texts, summaries of
// their letters, the query prefixes that keep it, its id and boost.
// prepareCatalog stores this on the entries it makes, which are not changed
// afterwards, under a key that copies, JSON and comparisons skip; other
// entries (reset items, the update row) are prepared for each search.
// Reading the entries' own fields, whose shapes vary, for every entry on every
// keystroke would cost more than the matching.
const PREPARED = Symbol('prepared');

// One bit per query prefix, and for each kind the bits of the prefixes keeping it.
const PREFIX_BIT = new Map([...PREFIXES.keys()].map((prefix, i) => [prefix, 1 << i]));
const KIND_PREFIXES = new Map();
for (const [prefix, { kinds }] of PREFIXES) {
    for (const kind of kinds)
        KIND_PREFIXES.set(kind, (KIND_PREFIXES.get(kind) ?? 0) | PREFIX_BIT.get(prefix));
}

function prepareEntry(entry) {
    const texts = [prepareText(entry.name)];
    for (const alt of entry.alt || []) texts.push(prepareText(alt));
    let mask = 0;
    let startMask = 0; // letters at word starts
    let pairMask = 0; // neighbouring pairs
    let firsts = 0; // first letters
    let altPenalty = Infinity; // the smallest among the alternative names
    let lengths = 0; // bit n set when a text is n < 30 characters long
    // For typo matches: each run, as its length, its letters and its first two letters.
    let typoRuns = NONE;
    texts.forEach((t, i) => {
        const lower = t.lower;
        mask |= t.mask;
        startMask |= t.startMask;
        pairMask |= pairMaskOf(lower);
        if (lower.length > 0) firsts |= charBit(lower.charCodeAt(0));
        if (i > 0) altPenalty = Math.min(altPenalty, t.penalty);
        if (lower.length < 30) lengths |= 1 << lower.length;
        for (let r = 0; r < t.runs.length; r += 2) {
            const start = t.runs[r];
            const length = t.runs[r + 1];
            let runMask = 0;
            for (let k = start; k < start + length; k++) runMask |= charBit(lower.charCodeAt(k));
            if (typoRuns === NONE) typoRuns = [];
            typoRuns.push(
                length,
                runMask,
                charBit(lower.charCodeAt(start)) | charBit(lower.charCodeAt(start + 1))
            );
        }
    });
    return {
        texts,
        mask,
        startMask,
        pairMask,
        firsts,
        namePenalty: texts[0].penalty,
        altPenalty,
        lengths,
        typoRuns,
        prefixes: KIND_PREFIXES.get(entry.kind) ?? 0,
        id: entry.id,
        boost: entry.boost,
    };
}

function preparedOf(entry) {
    return entry[PREPARED] ?? prepareEntry(entry);
}

// Prepares for ranking the entries that are not prepared yet; answers the entries.
export function prepareEntries(entries) {
    for (const entry of entries) {
        if (!Object.hasOwn(entry, PREPARED))
            Object.defineProperty(entry, PREPARED, { value: prepareEntry(entry) });
    }
    return entries;
}

// The entries of prepareCatalog before prepareEntries: they rank the same, each worked out
// again for every search until prepareEntries has prepared it. For a page that shows the
// catalogue before anyone searches it.
export function catalogEntries(items, host) {
    const builtins = builtinCommands(host);
    const builtinNames = new Set(builtins.map((b) => b.name.toLowerCase()));
    const entries = [];
    for (const item of items || []) {
        if (item.kind === 'menu' && builtinNames.has(String(item.name).toLowerCase())) continue;
        entries.push(prepareItem(item));
    }
    return entries.concat(builtins);
}

export function prepareCatalog(items, host) {
    return prepareEntries(catalogEntries(items, host));
}

// Subsequence match of one lower-case word: its score in tenths, or NO_MATCH.
// The matched positions are pushed to `out` when it is given.
function subsequence(word, t, out) {
    const lower = t.lower;
    const starts = t.starts;
    const n = lower.length;
    const m = word.length;
    let prev = -1;
    let first = -1;
    let score = 0;
    let good = 0;
    for (let k = 0; k < m; k++) {
        const ch = word.charCodeAt(k);
        const from = prev + 1;
        let at = -1;
        if (from < n && lower.charCodeAt(from) === ch) {
            at = from;
        } else {
            // The first later occurrence at a word start, else the first one;
            // just the first one when no word start holds this letter.
            const bit = charBit(ch);
            const anyStart = bit === 0 || (t.startMask & bit) !== 0;
            let any = -1;
            for (let i = from; i < n; i++) {
                if (lower.charCodeAt(i) !== ch) continue;
                if (starts.charCodeAt(i) === 1 || !anyStart) {
                    at = i;
                    break;
                }
                if (any === -1) any = i;
            }
            if (at === -1) at = any;
            if (at === -1) return NO_MATCH;
        }
        const wordStart = starts.charCodeAt(at) === 1;
        const adjacent = k > 0 && at === prev + 1;
        score += 160;
        if (wordStart) score += 100;
        if (adjacent) score += 80;
        if (wordStart || adjacent) good += 1;
        if (k > 0 && !adjacent) score -= 10 * Math.min(at - prev - 1, 6);
        if (k === 0) first = at;
        if (out) out.push(at);
        prev = at;
        // Too few good letters even if all the rest were good.
        if (m >= 3 && 10 * (good + m - k - 1) < 6 * m) return NO_MATCH;
    }
    if (first === 0) score += 80;
    if (lower.startsWith(word)) score += 120;
    if (lower === word) score += 400;
    return score - t.penalty;
}

// Whether `word` becomes `text[start, start + len)` with exactly one
// insertion, deletion, substitution or swap of two neighbours: an optimal
// string alignment distance of 1, found in one pass instead of a table.
function oneEdit(word, text, start, len) {
    const n = word.length;
    const shorter = Math.min(n, len);
    let i = 0;
    while (i < shorter && word.charCodeAt(i) === text.charCodeAt(start + i)) i++;
    if (n === len) {
        if (i === n) return false; // equal: no edit at all
        if (same(word, i + 1, text, start + i + 1, n - i - 1)) return true; // one substitution
        return (
            i + 1 < n &&
            word.charCodeAt(i) === text.charCodeAt(start + i + 1) &&
            word.charCodeAt(i + 1) === text.charCodeAt(start + i) &&
            same(word, i + 2, text, start + i + 2, n - i - 2)
        );
    }
    if (len === n + 1) return same(word, i, text, start + i + 1, n - i); // a letter left out of the word
    if (len === n - 1) return same(word, i + 1, text, start + i, len - i); // a letter too many in the word
    return false;
}

function same(a, from, b, at, count) {
    for (let k = 0; k < count; k++) {
        if (a.charCodeAt(from + k) !== b.charCodeAt(at + k)) return false;
    }
    return true;
}

// Typo match of a word of 5 or more characters against the prefixes of the
// name's letter-and-digit runs, in tenths, or NO_MATCH. The score does not
// depend on the run or prefix length beyond the run starting the name, so the
// first run that matches wins. Within a run the prefix as long as the word is
// tried first, so the highlight covers what was meant, then one longer (a
// letter left out), then one shorter.
function typo(word, t, out) {
    const n = word.length;
    if (t.longestRun < n - 1) return NO_MATCH;
    const runs = t.runs;
    const lower = t.lower;
    const w0 = word.charCodeAt(0);
    const w1 = word.charCodeAt(1);
    for (let r = 0; r < runs.length; r += 2) {
        const start = runs[r];
        const runLength = runs[r + 1];
        // One edit leaves one of the first two letters where it was or
        // moves it by one place.
        const c0 = lower.charCodeAt(start);
        const c1 = lower.charCodeAt(start + 1);
        if (c0 !== w0 && c0 !== w1 && c1 !== w0 && c1 !== w1) continue;
        for (let step = 0; step < 3; step++) {
            const len = step === 0 ? n : step === 1 ? n + 1 : n - 1;
            if (len < 3 || len > runLength) continue;
            if (!oneEdit(word, lower, start, len)) continue;
            if (out) for (let i = 0; i < len; i++) out.push(start + i);
            return 110 * n + (start === 0 ? 80 : 0) - t.penalty;
        }
    }
    return NO_MATCH;
}

function queryWords(query) {
    return String(query)
        .toLowerCase()
        .split(/\s+/)
        .filter((w) => w.length > 0)
        .map((word) => ({
            word,
            mask: maskOf(word),
            typo: word.length >= 5,
            heads: charBit(word.charCodeAt(0)) | charBit(word.charCodeAt(1)),
            bits: Array.from(word, (_, i) => charBit(word.charCodeAt(i))),
            pairs: Array.from(word, (_, i) =>
                i > 0 ? pairBit(word.charCodeAt(i - 1), word.charCodeAt(i)) : 0
            ),
        }));
}

// What ranking checks each entry against before matching it.
function queryFilter(words) {
    let strictMask = 0; // letters of the words too short for a typo match
    for (const w of words) if (!w.typo) strictMask |= w.mask;
    return { words, strictMask, typoWords: words.filter((w) => w.typo), count: words.length };
}

// Whether the words can match one of an entry's texts at all: every letter
// present for a subsequence, all but one (counted with repeats) for a typo
// match.
function mayMatch(q, mask) {
    if ((q.strictMask & ~mask) !== 0) return false;
    // Indexed loops here and below: they run for every entry on every keystroke.
    for (let i = 0; i < q.typoWords.length; i++) {
        const w = q.typoWords[i];
        const absent = w.mask & ~mask;
        if (absent === 0) continue;
        if (!oneBitAtMost(absent)) return false;
        let missing = 0;
        for (let k = 0; k < w.bits.length && missing < 2; k++) {
            if (w.bits[k] !== 0 && (w.bits[k] & mask) === 0) missing++;
        }
        if (missing > 1) return false;
    }
    return true;
}

// Whether a run of an entry may be one edit from a word (see `typo`): long
// enough, holding one of the word's first two letters in its first two
// places, and all of the word's letters but one (counted with repeats).
function mayBeTypo(w, p) {
    const runs = p.typoRuns;
    const n = w.bits.length;
    for (let r = 0; r < runs.length; r += 3) {
        if (runs[r] < n - 1 || (w.heads & runs[r + 2]) === 0) continue;
        let missing = 0;
        for (let k = 0; k < n && missing < 2; k++) if ((w.bits[k] & runs[r + 1]) === 0) missing++;
        if (missing < 2) return true;
    }
    return false;
}

// The most the words can score on an entry, in tenths, or NO_MATCH when a
// word can match none of its texts. For a subsequence the word needs all its
// letters and, from 3 letters, enough good ones: a letter can be at a word
// start only when a text has it at one (letters outside a-z and 0-9 always
// may), and next to the one before only when a text has the two side by side
// (as far as the pair bits tell); the bonuses for beginning or being the
// whole text need a text beginning with the word's letter. A typo match
// scores less than any of that. With the best rows found so far, an entry
// that cannot beat the last of them is not matched at all.
function scoreBound(q, p) {
    let most = 0;
    for (let i = 0; i < q.words.length; i++) {
        const w = q.words[i];
        const m = w.bits.length;
        let good = 0;
        let score = 160 * m;
        for (let k = 0; k < m; k++) {
            const bit = w.bits[k];
            const start = bit === 0 || (bit & p.startMask) !== 0;
            const next = k > 0 && (w.pairs[k] & p.pairMask) !== 0;
            if (start) score += 100;
            if (next) score += 80;
            if (start || next) good += 1;
        }
        if (w.bits[0] === 0 || (w.bits[0] & p.firsts) !== 0) {
            score += 200;
            if (m >= 30 || (p.lengths & (1 << m)) !== 0) score += 400;
        }
        const subsequence = (w.mask & ~p.mask) === 0 && (m < 3 || 10 * good >= 6 * m);
        if (subsequence) most += score;
        else if (w.typo && mayBeTypo(w, p)) most += 110 * m + 80;
        else return NO_MATCH;
    }
    let bound = most - q.count * p.namePenalty;
    if (p.altPenalty !== Infinity)
        bound = Math.max(bound, most - q.count * p.altPenalty - ALT_PENALTY);
    return bound;
}

function matchWord(w, t, out) {
    const missing = w.mask & ~t.mask;
    if (missing === 0) {
        const at = out ? out.length : 0;
        const score = subsequence(w.word, t, out);
        if (score !== NO_MATCH) return score;
        if (out) out.length = at;
    }
    if (!w.typo || !oneBitAtMost(missing)) return NO_MATCH;
    return typo(w.word, t, out);
}

// Every word must match, each from the start of the text; the score is the sum.
function matchText(words, t, out) {
    let score = 0;
    for (let i = 0; i < words.length; i++) {
        const s = matchWord(words[i], t, out);
        if (s === NO_MATCH) return NO_MATCH;
        score += s;
    }
    return score;
}

function positionsOf(words, t) {
    const out = [];
    matchText(words, t, out);
    return [...new Set(out)].sort((a, b) => a - b);
}

export function matchQuery(query, text) {
    const words = queryWords(query);
    if (words.length === 0) return { score: 0, positions: [] };
    const t = prepareText(text);
    const score = matchText(words, t, null);
    if (score === NO_MATCH) return null;
    return { score: score / 10, positions: positionsOf(words, t) };
}

export function usageScore(usage, now) {
    if (!usage) return 0;
    const days = Math.max(0, (now - usage.last) / DAY_MS);
    return Math.min(40, (Math.log2(1 + usage.count) * 12) / (1 + days / 14));
}

// Ten times each used item's usage score, by id; the largest of them.
function usageTenths(usage, now) {
    const byId = new Map();
    let most = 0;
    if (!usage) return { byId, most };
    for (const id of Object.keys(usage)) {
        if (!usage[id]) continue;
        const tenths = 10 * usageScore(usage[id], now);
        byId.set(id, tenths);
        if (tenths > most) most = tenths;
    }
    return { byId, most };
}

// How many rows a limit keeps: all when it is not a number.
function rowCount(limit) {
    if (typeof limit !== 'number') return Infinity;
    return Math.max(0, Math.trunc(limit)) || 0;
}

// Under a query prefix negative boosts count as 0; the rows shown carry that.
const liftedBoost = (boost, lift) => (lift && boost < 0 ? 0 : boost);
const lifted = (entry, lift) => (lift && entry.boost < 0 ? { ...entry, boost: 0 } : entry);

function rankEmpty(entries, usage, limit, prefixBit) {
    // A map, since looking ids up in the usage object directly costs more.
    const usageById = new Map(usage ? Object.entries(usage).filter(([, u]) => u) : []);
    const used = [];
    const boosted = [];
    for (const entry of entries) {
        const p = preparedOf(entry);
        if (prefixBit !== 0 && (p.prefixes & prefixBit) === 0) continue;
        const u = usageById.get(p.id);
        if (u !== undefined) used.push({ entry, last: u.last });
        else if (p.boost > 0) boosted.push({ entry, boost: p.boost });
    }
    used.sort((a, b) => b.last - a.last);
    boosted.sort((a, b) => b.boost - a.boost);
    const lift = prefixBit !== 0;
    return used
        .concat(boosted)
        .slice(0, rowCount(limit))
        .map(({ entry }) => ({ entry: lifted(entry, lift), score: 0, positions: [] }));
}

// Past this many rows it is cheaper to sort every match than to keep the best
// few in order while scanning.
const KEPT_IN_ORDER = 64;

function rank(entries, text, usage, limit, now, prefixBit) {
    const words = queryWords(text);
    if (words.length === 0) return rankEmpty(entries, usage, limit, prefixBit);
    const count = rowCount(limit);
    if (count === 0) return [];
    const lift = prefixBit !== 0;
    const inOrder = count <= KEPT_IN_ORDER;
    const used = usageTenths(usage, now);
    const q = queryFilter(words);
    // The best `count` matches so far, best first; a later entry passes an
    // earlier one only with a higher score, so ties keep catalogue order.
    const top = [];
    let worst = -Infinity; // the score to beat once `top` is full
    for (let index = 0; index < entries.length; index++) {
        const entry = entries[index];
        const p = preparedOf(entry);
        if (prefixBit !== 0 && (p.prefixes & prefixBit) === 0) continue;
        if (!mayMatch(q, p.mask)) continue;

        const texts = p.texts;
        const boost = liftedBoost(p.boost, lift);
        const bound = scoreBound(q, p);
        if (bound === NO_MATCH) continue;
        let entryUsage = -1;
        if (worst !== -Infinity) {
            // The same sums as the score below, so rounding cannot make the bound smaller.
            if (bound + (10 * boost + used.most) <= worst) continue;
            entryUsage = used.byId.get(p.id) ?? 0;
            if (bound + (10 * boost + entryUsage) <= worst) continue;
        }

        let best = NO_MATCH;
        let field = -1;
        for (let f = 0; f < texts.length; f++) {
            const s = matchText(words, texts[f], null);
            if (s === NO_MATCH) continue;
            if (f === 0) {
                best = s;
                field = 0;
            } else if (field === -1 || s - ALT_PENALTY > best) {
                best = s - ALT_PENALTY;
                field = f;
            }
        }
        if (field === -1) continue;
        if (entryUsage === -1) entryUsage = used.byId.get(p.id) ?? 0;
        // The usage score is the only part not in whole tenths; two entries
        // with the same match, boost and usage still get the same sum.
        const score = best + (10 * boost + entryUsage);

        if (!inOrder) {
            top.push({ index, entry, p, field, score });
            continue;
        }
        if (top.length === count) {
            if (!(score > worst)) continue;
            top.pop();
        }
        const row = { index, entry, p, field, score };
        let j = top.length;
        top.push(row);
        while (j > 0 && top[j - 1].score < score) {
            top[j] = top[j - 1];
            j--;
        }
        top[j] = row;
        if (top.length === count) worst = top[count - 1].score;
    }
    if (!inOrder) top.sort((a, b) => b.score - a.score || a.index - b.index);

    // Positions only for the rows kept.
    return top.slice(0, count).map(({ entry, p, field, score }) => {
        const row = { entry: lifted(entry, lift), score: score / 10, positions: [] };
        if (field === 0) row.positions = positionsOf(words, p.texts[0]);
        else row.via = entry.alt[field - 1];
        return row;
    });
}

export function rankItems(entries, text, usage, limit, now) {
    return rank(entries, text, usage, limit, now, 0);
}

export function searchItems(entries, query, usage, limit, now, host) {
    const parsed = parsePrefix(query);
    const prefixBit = parsed.prefix ? PREFIX_BIT.get(parsed.prefix) : 0;
    if (parsed.prefix === '-') {
        return rank(entries, parsed.text, usage, limit, now, prefixBit).map((row) => {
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
    const rows = rank(entries, parsed.text, usage, limit, now, prefixBit);
    return typed.length === 0 ? rows : typed.concat(rows).slice(0, rowCount(limit));
}
