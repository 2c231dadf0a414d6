// What the bar's field keeps at a `bar:open`, whatever the order of keys, closes, losses of
// focus, the answers to the questions asked then, and the event itself.
import assert from 'node:assert/strict';
import { test } from '../../../tests/support/test.mjs';
import { createFieldHistory } from './field_history.mjs';

// Plays steps as the page meets them: text typed or set, a row chosen, the page closing the
// bar, the window losing the focus (its question to the agent), the next answer to such a
// question (they come in order) and a `bar:open`. Answers the field and the selected row.
function play(steps, limit) {
    const typed = createFieldHistory(limit);
    const asked = [];
    let text = '';
    let selection = 0;
    for (const [step, value] of steps) {
        if (step === 'type') text += value;
        else if (step === 'set') text = value;
        else if (step === 'select') selection = value;
        else if (step === 'close') {
            typed.closed();
            text = '';
            selection = 0;
        } else if (step === 'blur') asked.push(typed.lostFocus(text, selection));
        else if (step === 'answer') typed.answered(asked.shift());
        else if (step === 'open') ({ text, selection } = typed.opened(text, selection));
        else throw new Error(`no step ${step}`);
    }
    return { text, selection };
}

test('an open removes only text known to be older than its show', () => {
    const cases = [
        [
            'closed by the page, the open after the keys of the next show',
            [['type', 'blur'], ['close'], ['open'], ['blur'], ['type', 'gaus'], ['open']],
            'gaus',
        ],
        [
            'hidden by the agent, the question answered before the next show',
            [['type', 'bl'], ['blur'], ['answer'], ['type', 'gaus'], ['open']],
            'gaus',
        ],
        [
            'the focus lost at this show before its open came: the answer comes after the open',
            [['type', 'ga'], ['blur'], ['type', 'us'], ['open'], ['answer']],
            'gaus',
        ],
        [
            'the question not answered at the open: every key stays, and the next open removes it',
            [['type', 'bl'], ['blur'], ['type', 'gaus'], ['open']],
            'blgaus',
        ],
        [
            'the same, then answered and opened again',
            [['type', 'bl'], ['blur'], ['type', 'gaus'], ['open'], ['answer'], ['open']],
            'gaus',
        ],
        [
            'the old text edited since: all of it was typed since',
            [['type', 'bl'], ['blur'], ['answer'], ['set', 'b'], ['type', 'gaus'], ['open']],
            'bgaus',
        ],
        [
            'a later answered question stands for the earlier ones',
            [
                ['type', 'ga'],
                ['blur'],
                ['type', 'us'],
                ['blur'],
                ['answer'],
                ['answer'],
                ['type', 'cross'],
                ['open'],
            ],
            'cross',
        ],
        [
            'a later question still waiting keeps what follows the answered one',
            [
                ['type', 'ga'],
                ['blur'],
                ['answer'],
                ['type', 'us'],
                ['blur'],
                ['type', 'cross'],
                ['open'],
                ['answer'],
                ['open'],
            ],
            'cross',
        ],
        [
            'a close forgets the questions asked before it',
            [['type', 'bl'], ['blur'], ['close'], ['type', 'blur'], ['answer'], ['open']],
            'blur',
        ],
    ];
    for (const [name, steps, text] of cases) assert.equal(play(steps).text, text, name);
});

test('an open keeps a row chosen since, and goes back to the first row otherwise', () => {
    const cases = [
        ['text removed', [['type', 'bl'], ['select', 2], ['blur'], ['answer'], ['open']], 0],
        ['the old choice', [['select', 2], ['blur'], ['answer'], ['open']], 0],
        ['chosen since', [['select', 2], ['blur'], ['answer'], ['select', 3], ['open']], 3],
        ['nothing known', [['select', 2], ['blur'], ['open']], 2],
    ];
    for (const [name, steps, selection] of cases)
        assert.equal(play(steps).selection, selection, name);
});

test('questions never answered are not kept without bound', () => {
    // Past the bound the oldest waiting question is forgotten: its late answer removes nothing.
    const unanswered = Array.from({ length: 4 }, () => ['blur']);
    const steps = [['type', 'bl'], ['blur'], ...unanswered, ['answer'], ['type', 'gaus'], ['open']];
    assert.equal(play(steps, 4).text, 'blgaus');
    assert.equal(play(steps, 5).text, 'gaus');
});
