import { test } from '../../../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

// The agent parses this same file for its MCP search, so its shape is checked
// on the text, not through the search module.
const TABLES = JSON.parse(readFileSync(new URL('./effect_names.json', import.meta.url), 'utf8'));

test('the two name tables: size, key families and the rows both sides rely on', () => {
    assert.deepEqual(Object.keys(TABLES), ['transitionNames', 'effectAltNames']);
    const transitions = Object.entries(TABLES.transitionNames);
    const effects = Object.entries(TABLES.effectAltNames);
    const starting = (rows, prefix) => rows.filter(([k]) => k.startsWith(prefix)).length;

    assert.equal(transitions.length, 116);
    assert.equal(starting(transitions, 'AE.'), 93);
    assert.equal(starting(transitions, 'ADBE '), 23);
    assert.equal(effects.length, 102);
    assert.equal(starting(effects, 'AE.'), 96);
    assert.equal(starting(effects, 'PR.'), 6);

    for (const [key, name] of [...transitions, ...effects]) {
        assert.ok(typeof name === 'string' && name.trim() === name && name.length > 0, key);
    }
    // Two transitions under one name could not be told apart in the bar.
    const shown = transitions.map(([, name]) => name);
    assert.deepEqual(
        shown.filter((n, i) => shown.indexOf(n) !== i),
        []
    );

    const known = {
        transitionNames: [
            ['AE.AE_Impact_Dissolve', 'Cross Dissolve'],
            ['AE.ADBE Cross Dissolve New', 'Cross Dissolve (Legacy)'],
            ['AE.AE_Impact_Dip_To_Black', 'Dip to Black'],
            ['AE.ADBE MorphCut', 'Morph Cut'],
            ['AE.AE_Impact_3D_Blinds', 'Louver'],
            ['ADBE Iris Square', 'Iris Box'],
            ['ADBE Wipe', 'Wipe'],
        ],
        effectAltNames: [
            ['AE.ADBE Geometry2', 'Transform'],
            ['AE.ADBE SubspaceStabilizer', 'Warp Stabilizer'],
            ['AE.ADBE Lumetri', 'Lumetri Color'],
            ['AE.ADBE Gaussian Blur 2', 'Gaussian Blur (Legacy)'],
            ['AE.Impact_Blur_FX', 'Gaussian Blur'],
            ['PR.ADBE Levels', 'Levels'],
        ],
    };
    for (const [table, rows] of Object.entries(known)) {
        for (const [key, name] of rows) assert.equal(TABLES[table][key], name, `${table}: ${key}`);
    }
});
