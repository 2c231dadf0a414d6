// Chords as the pages hold them, {ctrl, alt, shift, key}, and their texts: the held modifiers,
// each followed by "+", then a key name ("Alt+Space", "Ctrl+Alt+Shift+W"), the texts the agent
// binds as hotkeys. Inlined into the pages at build time.
import { isKeyName, keyName } from './keys.mjs';

export { keyName };

const MODIFIERS = new Map([
    ['ctrl', 'ctrl'],
    ['control', 'ctrl'],
    ['alt', 'alt'],
    ['option', 'alt'],
    ['shift', 'shift'],
]);

// A chord text as {ctrl, alt, shift, key}, or null when it is none. The modifiers come in any
// case and order, each piece trimmed; a key of one character is taken in capitals and "Del" is
// "Delete". Every piece before the key must name a modifier and the key must be a key name, so
// "Ctrl+" (no key) and "+K" (an empty modifier) are no chords.
export function parseChord(text) {
    if (typeof text !== 'string') return null;
    const pieces = text.split('+').map((p) => p.trim());
    let key = pieces.pop();
    if (key.length === 1) key = key.toUpperCase();
    if (key === 'Del') key = 'Delete';
    if (!isKeyName(key)) return null;
    const chord = { ctrl: false, alt: false, shift: false, key };
    for (const piece of pieces) {
        const modifier = MODIFIERS.get(piece.toLowerCase());
        if (!modifier) return null;
        chord[modifier] = true;
    }
    return chord;
}

// The text of a chord: "Ctrl+", "Alt+", "Shift+" in this order, then the key; '' for none.
export function chordText(chord) {
    if (!chord) return '';
    return `${chord.ctrl ? 'Ctrl+' : ''}${chord.alt ? 'Alt+' : ''}${chord.shift ? 'Shift+' : ''}${chord.key}`;
}

export const sameChord = (a, b) =>
    !!a && !!b && a.ctrl === b.ctrl && a.alt === b.alt && a.shift === b.shift && a.key === b.key;
