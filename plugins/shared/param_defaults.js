// The start values of Premiere's parameters that the Premiere plug-ins know before this
// computer has added an effect once: the fixed components (Motion, Opacity), the volume, and
// effects whose defaults are built in. The reset items write them back; every other effect's
// are learned on its first use. Keyed by component match name, then parameter index.
//
// Format: a CommonJS module (`require` in UXP and in Node; the CEP extensions' client script
// has it bundled as the global `ZilkParamDefaults`). Written for the oldest runtime it meets
// (CEP 9's Chromium). Data only, and without 'use strict', which the bundler would put at the
// top level of the page's script.

var FIXED = {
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

// Level 0 dB, as the volume parameter stores it; for every component whose match name
// starts with "Internal Volume".
var VOLUME = { 0: false, 1: 0.17782793939113617 };

// Start values of effects as Premiere sets them.
var BUILT_IN = {
    'AE.ADBE Gaussian Blur 2': { 0: 25, 1: 0, 2: true },
    'AE.ADBE Mosaic': { 0: 10, 1: 10, 2: false },
    'AE.ADBE Posterize': { 0: 7 },
    'AE.ADBE Drop Shadow': { 1: 127.5, 2: 135, 3: 5, 4: 0, 5: false },
    'Internal Bass': { 0: false, 1: 0.5 },
};

module.exports = { FIXED: FIXED, VOLUME: VOLUME, BUILT_IN: BUILT_IN };
