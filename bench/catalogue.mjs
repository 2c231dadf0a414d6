// The catalogues the search benchmarks measure: Premiere's effects, transitions and menus with
// seeded project items, and an editor's usage table over them.
import { prepareCatalog } from '../agent/launcher/search/search.mjs';
import { premiereCatalog, random } from '../agent/launcher/search/testdata/premiere_catalog.mjs';

// The catalogue items whose prepared catalogue (for Premiere) has exactly `size` entries.
export function catalogOfSize(size) {
    const hostOnly = prepareCatalog(premiereCatalog(0), 'ppro').length;
    return premiereCatalog(size - hostOnly);
}

// An editor's usage table: 200 items used from 1 to 30 times over the two months before `now`.
export function usageTable(items, now) {
    const rnd = random(3);
    const usage = {};
    for (let i = 0; i < 200; i++) {
        const item = items[Math.floor(rnd() * items.length)];
        usage[item.id] = {
            count: 1 + Math.floor(rnd() * 30),
            last: now - Math.floor(rnd() * 60 * 86400000),
        };
    }
    return usage;
}
