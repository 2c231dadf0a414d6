// What the bar's field keeps when the page hears that its window was hidden. The page may hear of
// a hide late: after keys typed at the next show, which reach the page another way, and more than
// once. So each change of the field is kept with the time of the key that made it, on the page's
// own clock, and a hide takes away only what was typed before it, whenever and however often it
// is heard. Inlined into bar.js at build time.

// `limit` bounds the changes kept between two hides heard; past it the oldest go, and a hide older
// than the oldest kept then takes nothing away, since what it found is no longer known.
export function createFieldLog(limit = 256) {
    // The field's text before the first change kept, and when it came to be so.
    let base = { at: -Infinity, text: '' };
    // The field's text after each change since, oldest first, each with its key's time.
    let changes = [];
    return {
        // The page emptied the field itself.
        emptied() {
            base = { at: -Infinity, text: '' };
            changes = [];
        },
        // A key (or anything else the user did) at `at` made the field `text`.
        typed(at, text) {
            changes.push({ at, text });
            if (changes.length > limit) base = changes.shift();
        },
        // The window was hidden at `at`, and the field holds `text` now: answers what it holds
        // once the hide has taken away what was there. What was typed after the hide went after
        // that text; text edited since no longer starts with it, and was all typed since.
        hidden(at, text) {
            if (at <= base.at) return text;
            let found = base.text;
            let i = 0;
            for (; i < changes.length && changes[i].at < at; i++) found = changes[i].text;
            const rest = (t) => (t.startsWith(found) ? t.slice(found.length) : t);
            const since = changes.slice(i);
            base = { at: -Infinity, text: '' };
            changes = since.map((c) => ({ at: c.at, text: rest(c.text) }));
            return since.length === 0 ? '' : rest(text);
        },
    };
}
