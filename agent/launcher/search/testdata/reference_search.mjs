// The bar's search written the plain way: every name lower-cased and matched
// in full for every entry, every match sorted. search.mjs must rank exactly
// as this does; the tests compare the two on many queries.

import EFFECT_NAMES from '../effect_names.json' with { type: 'json' };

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
    'AE.ADBE Black & White': ['bw', 'b&w', 'black and white', 'greyscale', 'grayscale', 'monochrome'],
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
    { matchName: 'rippleDelete', name: 'Ripple Delete', alt: ['delete gap'], boost: 4, premiereOnly: true },
    { matchName: 'lift', name: 'Delete (Leave Gap)', alt: ['lift', 'remove clip'], boost: 0, premiereOnly: true },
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
    'videoEffect', 'audioEffect', 'videoTransition', 'sequence', 'clip', 'mogrt', 'preset', 'reset', 'allowPresets',
]);
const AFTER_EFFECTS_KINDS = new Set(['effect', 'animationPreset', 'comp', 'footage']);
const PREMIERE_COMMANDS = new Set(['rippleDelete', 'lift', 'exportFrame', 'playhead', 'tracks', 'volume', 'resetAll']);

const DAY_MS = 86400000;

// Match scores are kept in whole tenths (every part of them is a multiple of
// 0.1), so that equal scores compare equal and ties keep catalogue order;
// decimals summed in floating point can differ in the last bit.
const ALT_PENALTY = 60;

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

export function prepareCatalog(items, host) {
    const builtins = builtinCommands(host);
    const builtinNames = new Set(builtins.map((b) => b.name.toLowerCase()));
    const entries = [];
    for (const item of items || []) {
        if (item.kind === 'menu' && builtinNames.has(String(item.name).toLowerCase())) continue;
        entries.push(prepareItem(item));
    }
    return entries.concat(builtins);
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
    if ((kind === 'command' || kind === 'param') && PREMIERE_COMMANDS.has(item.matchName)) return 'ppro';
    return null;
}

const isLower = (ch) => ch === ch.toLowerCase();
const isDigit = (ch) => ch >= '0' && ch <= '9';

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
    return String(query).toLowerCase().split(/\s+/).filter((w) => w.length > 0);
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

export function usageScore(usage, now) {
    if (!usage) return 0;
    const days = Math.max(0, (now - usage.last) / DAY_MS);
    return Math.min(40, (Math.log2(1 + usage.count) * 12) / (1 + days / 14));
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
        : typedValues(parsed.text, host).map((entry) => ({ entry, score: Infinity, positions: [] }));
    return cut(typed.concat(rankItems(kept, parsed.text, usage, limit, now)), limit);
}
