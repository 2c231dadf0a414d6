// Parameter defaults: the values a freshly added effect starts with, which the reset items
// restore. Looked up by component match name: the fixed components, the volume, the built-in
// rows, then what this computer has learned from effects it added.
'use strict';

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

const STORAGE_KEY = 'zilk.launcher.defaults';

const FIXED = {
    'AE.ADBE Motion': {
        0: [0.5, 0.5],
        1: 100,
        2: 100,
        3: true,
        4: 0,
        5: [0.5, 0.5],
        6: 0,
        7: 0,
        8: 0,
        9: 0,
        10: 0,
    },
    'AE.ADBE Opacity': { 0: 100, 1: 18 },
};

// Level 0 dB, as the volume parameter stores it.
const VOLUME = { 0: false, 1: 0.17782793939113617 };

// Start values of effects as Premiere sets them, for effects whose defaults are known before
// this computer has added them once; every other effect's are learned on its first use.
const BUILT_IN = {
    'AE.ADBE Gaussian Blur 2': { 0: 25, 1: 0, 2: true },
    'AE.ADBE Mosaic': { 0: 10, 1: 10, 2: false },
    'AE.ADBE Posterize': { 0: 7 },
    'AE.ADBE Drop Shadow': { 1: 127.5, 2: 135, 3: 5, 4: 0, 5: false },
    'Internal Bass': { 0: false, 1: 0.5 },
};

// A parameter's start value made plain: numbers and booleans, an [x, y] pair, or undefined
// for what a reset cannot write back (colours, curves).
function plainValue(value) {
    for (
        let depth = 0;
        value && typeof value === 'object' && !Array.isArray(value) && 'value' in value;
        depth++
    ) {
        if (depth > 16) return undefined;
        value = value.value;
    }
    if (typeof value === 'number' || typeof value === 'boolean') return value;
    if (Array.isArray(value)) {
        return value.length === 2 && value.every((n) => typeof n === 'number')
            ? [value[0], value[1]]
            : undefined;
    }
    if (value && typeof value.x === 'number' && typeof value.y === 'number')
        return [value.x, value.y];
    return undefined;
}

function createDefaults(storage) {
    let learned = null;

    function learnedMap() {
        if (learned) return learned;
        learned = {};
        try {
            const text = storage && storage.getItem(STORAGE_KEY);
            const read = text ? JSON.parse(text) : null;
            if (read && typeof read === 'object' && !Array.isArray(read)) learned = read;
        } catch {
            // A broken store is started afresh.
        }
        return learned;
    }

    function lookup(matchName) {
        if (own(FIXED, matchName)) return FIXED[matchName];
        if (matchName.startsWith('Internal Volume')) return VOLUME;
        if (own(BUILT_IN, matchName)) return BUILT_IN[matchName];
        const map = learnedMap();
        return own(map, matchName) && map[matchName] && typeof map[matchName] === 'object'
            ? map[matchName]
            : null;
    }

    // Reads the start values of a component that was just added, unless its defaults are known.
    async function learn(component) {
        const matchName = await component.getMatchName();
        if (lookup(matchName)) return;
        const count = await component.getParamCount();
        const values = {};
        let kept = 0;
        for (let i = 0; i < count; i++) {
            try {
                const param = await component.getParam(i);
                const value = plainValue(await param.getStartValue());
                if (value !== undefined) {
                    values[i] = value;
                    kept++;
                }
            } catch {
                // A parameter that cannot be read has no default.
            }
        }
        if (!kept) return;
        const map = learnedMap();
        map[matchName] = values;
        try {
            storage.setItem(STORAGE_KEY, JSON.stringify(map));
        } catch {
            // Kept in memory for this run.
        }
    }

    return { lookup, learn };
}

module.exports = { createDefaults, plainValue, STORAGE_KEY };
