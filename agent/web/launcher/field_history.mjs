// What the bar's field keeps when a `bar:open` reaches the page. Keys reach the page at once, in
// the order they were typed and in order with the window's focus and loss of focus, and only
// while the bar shows; the agent's events and answers come in their own order, and may come
// late: after the page closed the bar, after keys typed at the next show, after the window lost
// the focus. So the event alone cannot say which of the text was typed after its chord.
//
// The page empties the field itself when it closes the bar. When the agent hides the bar (the
// chord again, another window in front), the page only sees its window lose the focus, and the
// bar may also still show then (the focus handed around right after a show). The page asks the
// agent a question at that moment: every event that reaches the page after the answer was sent
// after the focus was lost, so the text of that moment is older than the show any such event
// announces. A `bar:open` removes that text and keeps whatever may have been typed after it.
// Inlined into bar.js at build time.

export function createFieldHistory(limit = 32) {
    // The field each time the window lost the focus, oldest first; `known` once the question
    // asked then was answered. A known mark stands for every earlier one, so only the first
    // can be known.
    let marks = [];
    return {
        // The page emptied the field itself: nothing typed before is left.
        closed() {
            marks = [];
        },
        // The window lost the focus with this text and selected row. Answers the mark to hand
        // to `answered` once the question asked now is answered.
        lostFocus(text, selection) {
            const mark = { text, selection, known: false };
            marks.push(mark);
            // Questions that are never answered: the oldest waiting mark goes, and the text it
            // would have removed stays.
            if (marks.length > limit) marks.splice(marks[0].known ? 1 : 0, 1);
            return mark;
        },
        answered(mark) {
            const at = marks.indexOf(mark);
            if (at < 0) return;
            mark.known = true;
            marks = marks.slice(at);
        },
        // A `bar:open` reached the page: answers the text and the selected row it shows.
        opened(text, selection) {
            if (!marks[0]?.known) return { text, selection };
            const old = marks.shift();
            // Text edited since no longer starts with the old text: all of it was typed since.
            const rest = text.startsWith(old.text) ? text.slice(old.text.length) : text;
            if (rest !== text) {
                for (const mark of marks) {
                    if (mark.text.startsWith(old.text))
                        mark.text = mark.text.slice(old.text.length);
                }
            }
            // Other rows for other text; a row chosen since stays chosen.
            const kept = rest === text && selection !== old.selection;
            return { text: rest, selection: kept ? selection : 0 };
        },
    };
}
