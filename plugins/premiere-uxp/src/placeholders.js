// Placeholders in marker texts and export names: #YYYY #YY #MM #DD #HR #MIN #SEC (local time,
// taken once per text) and #SEQ #PROJ #CLIP (read once per text, and only when used).
'use strict';

const tl = require('./timeline.js');
const { cleanName, cleanFolderValue } = require('../../shared/file_names.js');

const TOKENS = ['YYYY', 'YY', 'MM', 'DD', 'HR', 'MIN', 'SEC', 'SEQ', 'PROJ', 'CLIP'];
const two = (n) => String(n).padStart(2, '0');

async function clipName(run) {
    const selected = await tl.selectedItems(run.sequence);
    const item = selected.length
        ? selected[0]
        : await tl.topVideoClip(run.ppro, run.sequence, await tl.playhead(run.sequence));
    return item ? String(await item.getName()) : '';
}

const READERS = {
    SEQ: async (run) => String(run.sequence.name),
    PROJ: async (run) => String(run.project.name).replace(/\.prproj$/i, ''),
    CLIP: clipName,
};

// `clean`, when given, is applied to the name values (#SEQ #PROJ #CLIP) before they go in.
async function expand(run, text, clean) {
    text = typeof text === 'string' ? text : '';
    if (!text.includes('#')) return text;
    const d = new Date(run.now());
    const year = String(d.getFullYear());
    const values = {
        YYYY: year,
        YY: year.slice(-2),
        MM: two(d.getMonth() + 1),
        DD: two(d.getDate()),
        HR: two(d.getHours()),
        MIN: two(d.getMinutes()),
        SEC: two(d.getSeconds()),
    };
    let out = '';
    for (let i = 0; i < text.length; i++) {
        const token = text[i] === '#' ? TOKENS.find((t) => text.startsWith(t, i + 1)) : undefined;
        if (!token) {
            out += text[i];
            continue;
        }
        if (!(token in values)) {
            let value = '';
            try {
                value = await READERS[token](run);
            } catch {
                value = '';
            }
            values[token] = clean ? clean(value) : value;
        }
        out += values[token];
        i += token.length;
    }
    return out;
}

module.exports = { expand, cleanName, cleanFolderValue };
