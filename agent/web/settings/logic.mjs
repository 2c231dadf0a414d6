// The settings page's rules that need no page: chords and key names, the update texts, the
// toast settings, the names of custom command steps, the checks of a recorded chord, and the
// changes a save sends to the settings store. Inlined into settings.js at build time.
import { chordText, keyName, parseChord, sameChord } from '../shared/chords.mjs';

// ---- chords ----

export { chordText, keyName, parseChord, sameChord };

export const usableChord = (c) => !!c && (c.ctrl || c.alt || /^F\d+$/.test(c.key));

// What a key press during a recording does: 'cancel', a chord, or null (ignored).
export function recordedPress(event) {
    if (event.code === 'Escape' || event.key === 'Escape') {
        return event.ctrlKey || event.altKey || event.shiftKey ? null : 'cancel';
    }
    const key = keyName(event.code);
    if (!key) return null;
    return { ctrl: !!event.ctrlKey, alt: !!event.altKey, shift: !!event.shiftKey, key };
}

// ---- updates ----

export function updateText(entry, auto) {
    const update = entry.update ?? {};
    const v = update.release?.version ?? '';
    switch (update.state) {
        case 'idle':
            return { text: 'Not checked yet', button: null };
        case 'checking':
            return { text: 'Checking…', button: null };
        case 'upToDate':
            return { text: 'Up to date', button: null };
        case 'available':
            return { text: `${v} is available`, button: 'Update' };
        case 'ready':
            return {
                text: auto
                    ? `${v} installs when Premiere and After Effects close`
                    : `${v} is ready`,
                button: 'Update now',
            };
        case 'downloading': {
            const p = update.total > 0 ? Math.floor((update.done / update.total) * 100) : 0;
            return { text: `Downloading ${v}… ${p}%`, button: null };
        }
        case 'installing':
            return { text: `Installing ${v}…`, button: null };
        case 'failed':
            return {
                text: String(update.error ?? ''),
                button: update.release ? 'Try again' : null,
            };
        default:
            return { text: '', button: null };
    }
}

export const productLabel = (entry) =>
    entry.version ? `${entry.name} ${entry.version}` : entry.name;

export function checkedText(checked, now = new Date(), locale = undefined) {
    if (checked === null || checked === undefined) {
        return 'Checks when Premiere or After Effects opens or closes, and every hour.';
    }
    const when = new Date(checked * 1000);
    const time = when.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
    if (when.toDateString() === now.toDateString()) return `Last checked today at ${time}`;
    const date = when.toLocaleDateString(locale, { day: 'numeric', month: 'short' });
    return `Last checked ${date} at ${time}`;
}

// ---- toast settings ----

export const TOAST_POSITIONS = [
    ['top', 'Top centre'],
    ['topLeft', 'Top left'],
    ['topRight', 'Top right'],
    ['centre', 'Centre'],
    ['bottom', 'Bottom centre'],
    ['bottomLeft', 'Bottom left'],
    ['bottomRight', 'Bottom right'],
];

function toastNumber(value, fallback, low, high) {
    const n = typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : fallback;
    return Math.min(high, Math.max(low, n));
}

export function normaliseToast(stored) {
    const t = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
    return {
        enabled: t.enabled ?? true,
        position: TOAST_POSITIONS.some(([p]) => p === t.position) ? t.position : 'top',
        opacity: toastNumber(t.opacity, 85, 40, 100),
        size: toastNumber(t.size, 100, 75, 150),
        duration: toastNumber(t.duration, 2, 1, 10),
        failures: t.failures ?? true,
    };
}

// ---- custom command names ----

// The longest name of a custom command, in characters (code points) as the agent counts them: the
// bar lists a longer name cut, and AI apps may not save one. A field's maxlength would count
// UTF-16 units instead, which makes an emoji two.
export const COMMAND_NAME_CHARACTERS = 200;

export const characterCount = (text) => {
    let count = 0;
    for (const _ of text) count++;
    return count;
};

const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// What a name field keeps of an edit that turned `before` into `after`, as a field's maxlength
// keeps it but counted in characters: the edit, when the name stays within `most` characters or
// gets no longer; else the edit with as much of the text it put in as there is room for (none
// when the name was longer already). The text put in took the place of `selection` ([start, end]
// in `before`, as the field's selection was when the edit came) when `after` bears that out;
// else it lies between what the two share at their start and at their end. `caret`: where the
// caret goes, after what was kept of the text put in; null when the edit is kept whole.
export function fitCommandName(before, after, selection = null, most = COMMAND_NAME_CHARACTERS) {
    const grown = characterCount(after);
    if (grown <= most || grown <= characterCount(before)) return { value: after, caret: null };
    let [start, end] = replacedPart(before, after, selection);
    // Never within a character.
    if (start > 0 && isHighSurrogate(after.charCodeAt(start - 1))) start--;
    if (end > 0 && isLowSurrogate(after.charCodeAt(after.length - end))) end--;
    const head = after.slice(0, start);
    const tail = after.slice(after.length - end);
    const room = Math.max(0, most - characterCount(head) - characterCount(tail));
    const kept = [...after.slice(start, after.length - end)].slice(0, room).join('');
    return { value: head + kept + tail, caret: head.length + kept.length };
}

// How many UTF-16 units `after` keeps of `before` at its start and at its end.
function replacedPart(before, after, selection) {
    if (selection) {
        const [from, to] = selection;
        const kept = from + before.length - to;
        if (
            from <= to &&
            to <= before.length &&
            kept <= after.length &&
            after.startsWith(before.slice(0, from)) &&
            after.endsWith(before.slice(to))
        ) {
            return [from, before.length - to];
        }
    }
    let start = 0;
    while (start < before.length && start < after.length && before[start] === after[start]) {
        start++;
    }
    let end = 0;
    while (
        end < before.length - start &&
        end < after.length - start &&
        before[before.length - 1 - end] === after[after.length - 1 - end]
    ) {
        end++;
    }
    return [start, end];
}

// ---- custom command steps ----

export function newCommandId(now = Date.now(), random = Math.random) {
    let tail = '';
    for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
    return `c${now.toString(36)}${tail}`;
}

export function keysItem(chord) {
    const text = chordText(chord);
    return { id: `keys:${text}`, kind: 'keys', name: `Press ${text}`, matchName: text };
}

export function waitItem(ms) {
    return { id: `wait:${ms}`, kind: 'wait', name: `Wait ${ms / 1000} s`, matchName: String(ms) };
}

// The milliseconds of a wait field's text: clamped to 0–60 s, not a number counting as 0.
export function waitMs(text) {
    let s = Number.parseFloat(text);
    if (!Number.isFinite(s)) s = 0;
    return Math.round(Math.min(60, Math.max(0, s)) * 1000);
}

export const MARKER_COLOURS = [
    'Green',
    'Red',
    'Purple',
    'Orange',
    'Yellow',
    'White',
    'Blue',
    'Cyan',
];
export const OPTION_COMMANDS = new Set(['marker', 'exportFrame', 'playhead', 'tracks']);
export const DEFAULT_FRAME_NAME = '#SEQ #YYYY-#MM-#DD #HR.#MIN.#SEC';

export function defaultOptions(matchName, value) {
    switch (matchName) {
        case 'marker':
            return { name: value ?? '' };
        case 'exportFrame':
            return { folder: '', name: DEFAULT_FRAME_NAME, format: 'png' };
        case 'playhead':
            return { mode: 'frames', frames: 10 };
        case 'tracks':
            return { media: 'audio', which: 'all', state: 'toggle' };
        default:
            return null;
    }
}

const PLAYHEAD_MODES = {
    nextEdit: 'Next Edit',
    prevEdit: 'Previous Edit',
    clipStart: 'Clip Start',
    clipEnd: 'Clip End',
};

export function optionsName(matchName, o = {}) {
    switch (matchName) {
        case 'marker': {
            let name = 'Add Marker';
            if (o.name) name += ` “${o.name}”`;
            if (o.colour !== undefined && o.colour !== null && MARKER_COLOURS[o.colour])
                name += ` (${MARKER_COLOURS[o.colour]})`;
            return name;
        }
        case 'exportFrame': {
            let name = 'Export Frame';
            if (o.format && o.format !== 'png') name += ` as ${String(o.format).toUpperCase()}`;
            if (o.folder) name += ` to ${o.folder}`;
            return name;
        }
        case 'playhead': {
            const mode = o.mode ?? 'frames';
            if (mode !== 'frames') return `Playhead to ${PLAYHEAD_MODES[mode] ?? mode}`;
            const n = o.frames ?? 1;
            return `Move Playhead ${n > 0 ? '+' : ''}${n} ${n === 1 || n === -1 ? 'Frame' : 'Frames'}`;
        }
        case 'tracks': {
            const media = o.media ?? 'audio';
            const which = o.which ?? 'all';
            const state = o.state ?? 'toggle';
            const verbs = {
                on: { audio: 'Mute', video: 'Hide', both: 'Mute and Hide' },
                off: { audio: 'Unmute', video: 'Show', both: 'Unmute and Show' },
            };
            const verb = state === 'toggle' ? 'Toggle' : (verbs[state]?.[media] ?? 'Toggle');
            const word = media === 'video' ? 'Video' : 'Audio';
            if (which === 'all')
                return media === 'both' ? `${verb} All Tracks` : `${verb} All ${word} Tracks`;
            if (which === 'selected') {
                return media === 'both'
                    ? `${verb} Tracks with Selected Clips`
                    : `${verb} ${word} Tracks with Selected Clips`;
            }
            if (media === 'both') return `${verb} V${which} and A${which}`;
            return `${verb} ${media === 'video' ? 'V' : 'A'}${which}`;
        }
        default:
            return '';
    }
}

// ---- chord rules of the Launcher pages ----

export const APP_NAMES = { ppro: 'Premiere', aeft: 'After Effects' };

const applies = (a, b) => !a || !b || a === b;

// The error for chord c recorded into a slot, or null. `slot`: {bar: true} or {position, item}
// (position -1 for a command without a hotkey entry yet); `ctx`: {barChord, others: [{chord,
// owner, label, app}], entries: [{chord, item}], appOf(item)}.
export function launcherChordError(c, slot, ctx) {
    if (!usableChord(c)) return 'Needs Ctrl, Alt or an F key.';
    if (!slot.bar && sameChord(c, ctx.barChord)) return 'Already opens the bar.';
    const app = slot.bar ? null : ctx.appOf(slot.item);
    const other = ctx.others.find((o) => sameChord(o.chord, c) && applies(o.app, app));
    if (other) return `Used by ${other.owner} for “${other.label}”. Choose another key.`;
    const taken = ctx.entries.find(
        (e, i) =>
            (slot.bar || i !== slot.position) &&
            sameChord(e.chord, c) &&
            applies(ctx.appOf(e.item), app)
    );
    if (taken) return `Already used for “${taken.item.name}”.`;
    return null;
}

// The warning under a row whose chord c parses (item null for the bar's chord), or null.
export function launcherChordWarning(c, item, ctx) {
    const app = item ? ctx.appOf(item) : null;
    const other = ctx.others.find((o) => sameChord(o.chord, c) && applies(o.app, app));
    if (other) return `Used by ${other.owner} for “${other.label}”. Only one can work.`;
    const menu = ctx.menuShortcuts.find((m) => sameChord(m.chord, c) && (!app || m.app === app));
    if (menu)
        return `${APP_NAMES[menu.app]} uses this for “${menu.name}”. Zilk’s hotkey takes priority.`;
    return null;
}

// The other owners' hotkeys as the Launcher pages check against them.
export function otherOwners(bound, skipOwner) {
    const out = [];
    for (const b of bound || []) {
        if (b.owner === skipOwner) continue;
        const chord = parseChord(b.key);
        if (!chord) continue;
        const owner =
            b.owner === 'watcher' ? 'Watcher' : b.owner === 'launcher' ? 'Launcher' : b.owner;
        out.push({ chord, owner, label: b.label, app: b.app ?? null });
    }
    return out;
}

// ---- the Watcher's shortcuts ----

export const DEFAULT_SYNC_KEY = 'Ctrl+Alt+Shift+W';

export const watcherKeyText = (copy, key) =>
    typeof copy[key] === 'string' ? copy[key] : key === 'syncKey' ? DEFAULT_SYNC_KEY : '';

// The error for chord c recorded for `key`, or null. `bound` is hotkeys_bound's answer.
export function watcherChordError(c, key, copy, bound) {
    if (!usableChord(c)) return 'Needs Ctrl, Alt or an F key.';
    const other = key === 'syncKey' ? 'pauseKey' : 'syncKey';
    if (sameChord(c, parseChord(watcherKeyText(copy, other))))
        return 'Already used for Watcher’s other shortcut.';
    for (const b of bound || []) {
        if (b.owner === 'watcher') continue;
        if (sameChord(parseChord(b.key), c)) {
            const owner = String(b.owner);
            return `Used by ${owner.charAt(0).toUpperCase()}${owner.slice(1)} for “${b.label}”.`;
        }
    }
    return null;
}

// ---- path mappings ----

// The stored mappings the page shows as rows: those with a text on both sides. Anything else in
// the list is no mapping the page can show or name; it stays in the store as it is, and the
// Watcher skips it.
export const mappingRows = (list) =>
    (Array.isArray(list) ? list : []).filter(
        (m) =>
            m !== null &&
            typeof m === 'object' &&
            typeof m.from === 'string' &&
            typeof m.to === 'string'
    );

export const completeMapping = (m) => m.from.trim() !== '' && m.to.trim() !== '';

const sameMapping = (a, b) => a.from === b.from && a.to === b.to;

// The store changes for one edit of the page's mappings. `saved` is the page's list of complete
// mappings before the edit, `index` the edited mapping's place in it (-1 when it had a blank
// side), `after` its texts now (null when it was removed). The store holds the same list, so a
// mapping is named there by its texts and by how many equal mappings come before it: of two
// equal rows, each stands for an element of its own.
export function mappingChanges(saved, index, after) {
    const was = index >= 0 ? { from: saved[index].from, to: saved[index].to } : null;
    const now = after && completeMapping(after) ? { from: after.from, to: after.to } : null;
    const equalBefore = (m, end) => saved.slice(0, end).filter((s) => sameMapping(s, m)).length;
    if (was && now) {
        if (sameMapping(was, now)) return [];
        return [
            {
                op: 'put',
                key: 'pathMappings',
                match: was,
                nth: equalBefore(was, index),
                value: now,
            },
        ];
    }
    if (was) return [{ op: 'drop', key: 'pathMappings', match: was, nth: equalBefore(was, index) }];
    // A completed mapping joins the end of the list, after every equal one.
    if (now)
        return [
            {
                op: 'put',
                key: 'pathMappings',
                match: now,
                nth: equalBefore(now, saved.length),
                value: now,
            },
        ];
    return [];
}

// The store changes for one edit of the page's mappings, where `saved` may still hold mappings
// with a blank side that another writer stored: the edit moves those out of the saved list
// into the page's pending ones, so they leave the store (the last first, which keeps the places
// of those before it), and then the edit itself is made.
export function mappingEdit(saved, index, after) {
    const changes = [];
    for (let i = saved.length - 1; i >= 0; i--) {
        if (i !== index && !completeMapping(saved[i]))
            changes.push(...mappingChanges(saved, i, null));
    }
    const kept = saved.filter((m, i) => i === index || completeMapping(m));
    const at = index < 0 ? -1 : saved.slice(0, index).filter(completeMapping).length;
    return [...changes, ...mappingChanges(kept, at, after)];
}

// Every save of the watcher section leaves a list of mappings, empty when there was none.
export const WATCHER_SAVE_CHANGES = [{ op: 'default', key: 'pathMappings', value: [] }];

// ---- the launcher section's lists ----

// What a hotkey entry and a custom command need to be shown and kept: entries without them
// are left out at set-up and taken out of the store by every save of the section.
export const LAUNCHER_LIST_NEEDS = {
    hotkeys: { key: 'text', item: 'object' },
    commands: { id: 'any', steps: 'list' },
};

function hasKind(value, kind) {
    switch (kind) {
        case 'text':
            return typeof value === 'string' && value !== '';
        case 'object':
            return value !== null && typeof value === 'object' && !Array.isArray(value);
        case 'list':
            return Array.isArray(value);
        default:
            return value !== undefined;
    }
}

export const completeElement = (element, need) =>
    hasKind(element, 'object') &&
    Object.entries(need).every(([field, kind]) => hasKind(element[field], kind));

// The list under `key` as the page shows it: its complete elements; none when it is no list.
export const launcherList = (section, key) =>
    (Array.isArray(section[key]) ? section[key] : []).filter((e) =>
        completeElement(e, LAUNCHER_LIST_NEEDS[key])
    );

// The changes every save of the launcher section ends with: the lists cleaned as the page
// cleans them, then the favourites of commands that no longer exist dropped.
export const LAUNCHER_SAVE_CHANGES = [
    ...Object.entries(LAUNCHER_LIST_NEEDS).map(([key, need]) => ({
        op: 'dropIncomplete',
        key,
        need,
    })),
    {
        op: 'dropUnlisted',
        key: 'favourites',
        match: { kind: 'userCommand' },
        field: 'matchName',
        in: 'commands',
        inField: 'id',
    },
];
