import { test } from '../../../tests/support/test.mjs';
import assert from 'node:assert/strict';

import { prepareCatalog, searchItems } from './search.mjs';
import { premiereCatalog } from './testdata/premiere_catalog.mjs';

const NOW = Date.UTC(2026, 5, 1);
const DAY = 86400000;

// What an editor types over Premiere Pro, and the row that must come first:
// [query, name, kind, id or the alternative name it came through (optional)].
const FIRST_ROWS = [
    ['gaus', 'Gaussian Blur', 'videoEffect', 'videoEffect:AE.Impact_Blur_FX'],
    ['gaussain', 'Gaussian Blur', 'videoEffect', 'videoEffect:AE.Impact_Blur_FX'],
    ['gausian blur', 'Gaussian Blur', 'videoEffect', 'videoEffect:AE.Impact_Blur_FX'],
    ['blur', 'Gaussian Blur', 'videoEffect', 'videoEffect:AE.Impact_Blur_FX'],
    ['xfade', 'Cross Dissolve', 'videoTransition', 'xfade'],
    ['cross', 'Cross Dissolve', 'videoTransition', 'videoTransition:AE.AE_Impact_Dissolve'],
    ['dip', 'Dip to Black', 'videoTransition', 'videoTransition:AE.AE_Impact_Dip_To_Black'],
    ['ftb', 'Dip to Black', 'videoTransition', 'ftb'],
    ['dip white', 'Dip to White', 'videoTransition'],
    ['stabilize', 'Warp Stabilizer', 'videoEffect', 'stabilize'],
    ['warp stab', 'Warp Stabilizer', 'videoEffect'],
    ['lumetri', 'Lumetri Color', 'videoEffect'],
    ['lut', 'Lumetri Color', 'videoEffect', 'lut'],
    ['green screen', 'Ultra Key', 'videoEffect', 'green screen'],
    ['crop', 'Crop', 'videoEffect'],
    ['transform', 'Transform', 'videoEffect'],
    ['track matte', 'Track Matte Key', 'videoEffect'],
    ['b&w', 'Black & White', 'videoEffect', 'b&w'],
    ['drop shadow', 'Drop Shadow', 'videoEffect'],
    ['mirror', 'Mirror', 'videoEffect'],
    ['levls', 'Levels', 'videoEffect'],
    ['eq', 'Parametric Equalizer', 'audioEffect', 'eq'],
    ['denoise', 'DeNoise', 'audioEffect'],
    ['noise reduction', 'DeNoise', 'audioEffect', 'noise reduction'],
    ['limiter', 'Hard Limiter', 'audioEffect', 'limiter'],
    ['morph', 'Morph Cut', 'videoTransition'],
    ['iris', 'Iris Box', 'videoTransition'],
    ['/push', 'Push', 'videoTransition', 'videoTransition:AE.AE_Impact_Push'],
    ['marker', 'Add Marker', 'command'],
    ['ripple del', 'Ripple Delete', 'command'],
    ['screenshot', 'Export Frame', 'command', 'screenshot'],
    ['reset', 'Reset All Parameters', 'command'],
    ['clear effects', 'Remove All Effects', 'command', 'clear effects'],
    ['scale 110', 'Set Scale to 110%', 'param'],
    ['opacity 50', 'Set Opacity to 50%', 'param'],
    ['volume -3', 'Set Volume to -3 dB', 'param'],
    ['marker intro', 'Add Marker “intro”', 'command'],
    ['export media', 'Media...', 'menu', 'Export Media...'],
    ['new seq', 'Sequence...', 'menu', 'New Sequence...'],
    ['undo', 'Undo', 'menu'],
    ['save as', 'Save As...', 'menu'],
    ['speed', 'Speed/Duration...', 'menu'],
    ['nest', 'Nest...', 'menu'],
    ['audio gain', 'Audio Gain...', 'menu'],
    ['main edit', 'Main Edit v8', 'sequence'],
    ['interview sarah', 'Interview Sarah Stringout', 'sequence'], // sequences lose less than clips
    ['@dji', 'DJI_3679.MP4', 'clip'],
    ['-lumetri', 'Remove Lumetri Color', 'removeEffect', 'remove:videoEffect:AE.ADBE Lumetri'],
];

function firstRow(entries, query, usage = {}) {
    const [row] = searchItems(entries, query, usage, 8, NOW, 'ppro');
    if (!row) return null;
    const out = { name: row.entry.name, kind: row.entry.kind };
    return { out, id: row.entry.id, via: row.via };
}

test('first rows over a catalogue of real size', () => {
    const items = premiereCatalog();
    assert.ok(items.filter((i) => i.kind === 'clip' || i.kind === 'sequence').length === 5000);
    const entries = prepareCatalog(items, 'ppro');
    const wrong = [];
    for (const [query, name, kind, idOrVia] of FIRST_ROWS) {
        const got = firstRow(entries, query);
        const ok =
            got &&
            got.out.name === name &&
            got.out.kind === kind &&
            (idOrVia === undefined || got.id === idOrVia || got.via === idOrVia);
        if (!ok) wrong.push({ query, expected: { name, kind, idOrVia }, got });
    }
    assert.deepEqual(wrong, []);
});

test('usage lifts an item above a better-matching one over time, and fades', () => {
    const entries = prepareCatalog(premiereCatalog(), 'ppro');
    // 'blur' puts Gaussian Blur first; an editor who keeps using Directional Blur gets it first.
    const used = { 'videoEffect:AE.Impact_Directional_Blur_FX': { count: 15, last: NOW - DAY } };
    assert.equal(firstRow(entries, 'blur', used).id, 'videoEffect:AE.Impact_Directional_Blur_FX');
    const stale = {
        'videoEffect:AE.Impact_Directional_Blur_FX': { count: 15, last: NOW - 120 * DAY },
    };
    assert.equal(firstRow(entries, 'blur', stale).id, 'videoEffect:AE.Impact_Blur_FX');
});
