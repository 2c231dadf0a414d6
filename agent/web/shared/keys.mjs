// The names of keys in chords ("Ctrl+Alt+K", "Shift+F7", "Alt+Left"), as the agent's hotkeys
// read them, by the physical key code of a browser's key event. Chord texts (chords.mjs) are
// made of these names.

const NAMED_CODES = new Set([
    'Space',
    'Enter',
    'Tab',
    'Backspace',
    'Delete',
    'Insert',
    'Home',
    'End',
    'PageUp',
    'PageDown',
]);
const CODE_NAMES = new Map([
    ['ArrowLeft', 'Left'],
    ['ArrowUp', 'Up'],
    ['ArrowRight', 'Right'],
    ['ArrowDown', 'Down'],
    ['NumpadMultiply', 'NumMultiply'],
    ['NumpadAdd', 'NumAdd'],
    ['NumpadSubtract', 'NumSubtract'],
    ['NumpadDecimal', 'NumDecimal'],
    ['NumpadDivide', 'NumDivide'],
    ['Semicolon', ';'],
    ['Equal', '='],
    ['Comma', ','],
    ['Minus', '-'],
    ['Period', '.'],
    ['Slash', '/'],
    ['Backquote', '`'],
    ['BracketLeft', '['],
    ['Backslash', '\\'],
    ['BracketRight', ']'],
    ['Quote', "'"],
]);

// The key name of a physical key code, or null for modifier keys and keys without a name.
export function keyName(code) {
    let m;
    if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
    if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
    if ((m = /^Numpad([0-9])$/.exec(code))) return `Num${m[1]}`;
    if ((m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code))) return `F${m[1]}`;
    if (NAMED_CODES.has(code)) return code;
    return CODE_NAMES.get(code) ?? null;
}

const NAMES = new Set([...NAMED_CODES, ...CODE_NAMES.values()]);

// Whether `name` is a key name: one that `keyName` gives for some key.
export const isKeyName = (name) =>
    /^(?:[A-Z0-9]|Num[0-9]|F(?:[1-9]|1[0-9]|2[0-4]))$/.test(name) || NAMES.has(name);
