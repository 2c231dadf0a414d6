// Parameter defaults: the values a freshly added effect starts with, which the reset items
// restore. Looked up by component match name: the fixed components, the volume, the built-in
// rows, then what this computer has learned from effects it added.
'use strict';

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

const STORAGE_KEY = 'zilk.launcher.defaults';

// The defaults both Premiere plug-ins know: the fixed components, the volume, and effects whose
// defaults are known before this computer has added them once.
const { FIXED, VOLUME, BUILT_IN } = require('../../shared/param_defaults.js');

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
