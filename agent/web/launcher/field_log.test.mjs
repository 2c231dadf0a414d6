// What the bar's field keeps when the page hears that its window was hidden, whatever the order
// in which the keys and the hides reach it.
import assert from 'node:assert/strict';
import { test } from '../../../tests/support/test.mjs';
import { createFieldLog } from './field_log.mjs';

// Plays steps in the order the page meets them: ['type', at, keys] (one key a millisecond from
// `at` on), ['set', at, text] (the field made `text` at once, as by a deletion), ['close'] (the
// page empties the field itself as it closes the bar), ['hide', at] (the page hears that its
// window was hidden at `at`). Answers the field.
function play(steps, limit) {
    const log = createFieldLog(limit);
    let text = '';
    for (const [step, at, value] of steps) {
        if (step === 'type') {
            for (const [i, key] of [...value].entries()) log.typed(at + i, (text += key));
        } else if (step === 'set') {
            log.typed(at, (text = value));
        } else if (step === 'close') {
            log.emptied();
            text = '';
        } else if (step === 'hide') {
            text = log.hidden(at, text);
        } else {
            throw new Error(`no step ${step}`);
        }
    }
    return text;
}

test('a hide takes away only what was typed before it, however late it is heard', () => {
    const cases = [
        [
            'heard before the next show',
            [
                ['type', 1, 'lum'],
                ['hide', 10],
            ],
            '',
        ],
        [
            'heard after the keys of the next show',
            [
                ['type', 1, 'lum'],
                ['type', 20, 'gaus'],
                ['hide', 10],
            ],
            'gaus',
        ],
        [
            'the page closed the bar itself; the hide heard after the next keys',
            [['type', 1, 'bl'], ['close'], ['type', 20, 'gaus'], ['hide', 10]],
            'gaus',
        ],
        [
            'a key after the close that the agent hid the bar after goes with the hide',
            [['type', 1, 'bl'], ['close'], ['type', 5, 'x'], ['type', 20, 'gaus'], ['hide', 10]],
            'gaus',
        ],
        [
            'two hides heard after the keys of two shows, each in turn',
            [
                ['type', 1, 'lum'],
                ['type', 20, 'cr'],
                ['type', 40, 'gaus'],
                ['hide', 10],
                ['hide', 30],
            ],
            'gaus',
        ],
        [
            'a hide heard in time, then keys, then the next hide',
            [
                ['type', 1, 'lum'],
                ['hide', 10],
                ['type', 20, 'gaus'],
                ['hide', 30],
            ],
            '',
        ],
        [
            'a hide heard again after the keys of the next show',
            [
                ['type', 1, 'lum'],
                ['hide', 10],
                ['type', 20, 'gaus'],
                ['hide', 10],
            ],
            'gaus',
        ],
        [
            'the old text edited since the hide: all of it was typed since',
            [
                ['type', 1, 'lum'],
                ['set', 20, 'lu'],
                ['type', 21, 'g'],
                ['hide', 10],
            ],
            'lug',
        ],
        [
            'text replaced at once after the hide',
            [
                ['type', 1, 'lum'],
                ['set', 20, 'blur'],
                ['hide', 10],
            ],
            'blur',
        ],
    ];
    for (const [name, steps, text] of cases) assert.equal(play(steps), text, name);
});

test('the changes kept between two hides heard have a bound', () => {
    // "abcdef" a key a millisecond from 1 on. Past the bound the oldest changes go: a hide older
    // than one of them takes nothing away, one newer than them all still takes what it found.
    const typed = ['type', 1, 'abcdef'];
    assert.equal(play([typed, ['hide', 1.5]], 8), 'bcdef');
    assert.equal(play([typed, ['hide', 1.5]], 4), 'abcdef');
    assert.equal(play([typed, ['hide', 2.5]], 4), 'cdef');
    assert.equal(play([typed, ['hide', 4.5]], 4), 'ef');
});
