// A Premiere Pro catalogue of real size, in get_index order: the plug-in's
// effects and transitions (transitions by match name, as the UXP plug-in
// reports them), project items made from a fixed seed (5,000 unless asked), then the menus.

import { readFileSync } from 'node:fs';

const HOST = JSON.parse(readFileSync(new URL('./premiere_catalog.json', import.meta.url), 'utf8'));

// mulberry32: a small seeded generator, so the project is the same on every run.
export function random(seed) {
    return () => {
        seed = (seed + 0x6d2b79f5) | 0;
        let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const pad = (n, width) => String(n).padStart(width, '0');

export function projectItems(count = 5000, seed = 7) {
    const rnd = random(seed);
    const pick = (list) => list[Math.floor(rnd() * list.length)];
    const subjects = ['Sarah', 'Tom', 'Priya', 'Marco', 'Host', 'Guest', 'CEO', 'Chef'];
    const places = ['Beach', 'City', 'Office', 'Kitchen', 'Forest', 'Harbour', 'Studio', 'Rooftop'];
    const moods = ['Sunset', 'Night', 'Wide', 'Close', 'Slow', 'Aerial', 'Handheld', 'Timelapse'];
    const bins = [
        'Footage / Day 1',
        'Footage / Day 2',
        'Footage / Drone',
        'Audio / Music',
        'Audio / VO',
        'Graphics',
        '',
    ];
    const makers = [
        () => {
            const reel = pad(1 + Math.floor(rnd() * 9), 3);
            const clip = pad(Math.floor(rnd() * 999), 3);
            return `A${reel}_C${clip}_0${pad(Math.floor(rnd() * 9999), 4)}${pick(['KX', 'QM', 'RT'])}.mov`;
        },
        () => `DJI_${pad(Math.floor(rnd() * 9999), 4)}.MP4`,
        () => `IMG_${pad(Math.floor(rnd() * 9999), 4)}.MOV`,
        () => `GX01${pad(Math.floor(rnd() * 9999), 4)}.MP4`,
        () =>
            `Interview ${pick(subjects)} Cam${pick(['A', 'B'])} ${pad(1 + Math.floor(rnd() * 20), 2)}.mov`,
        () => `Broll ${pick(places)} ${pick(moods)} ${pad(1 + Math.floor(rnd() * 40), 2)}.mp4`,
        () =>
            `Music Bed ${pick(['Upbeat', 'Calm', 'Tension', 'Corporate'])} ${pad(1 + Math.floor(rnd() * 9), 2)}.wav`,
        () => `VO Take ${pad(1 + Math.floor(rnd() * 60), 2)}.wav`,
        () => `Lower Third ${pick(subjects)}.png`,
    ];
    const sequences = [
        () => `Main Edit v${1 + Math.floor(rnd() * 12)}`,
        () => `Social Cut 9x16 v${1 + Math.floor(rnd() * 6)}`,
        () => `Selects Day ${1 + Math.floor(rnd() * 3)}`,
        () => `Interview ${pick(subjects)} Stringout`,
        () => `Trailer ${pick(['Teaser', 'Long', 'Cutdown'])} v${1 + Math.floor(rnd() * 5)}`,
    ];
    const items = [];
    for (let i = 0; i < count; i++) {
        const sequence = rnd() < 0.05;
        const kind = sequence ? 'sequence' : 'clip';
        const name = sequence ? pick(sequences)() : pick(makers)();
        const matchName = `000f${pad(i, 5)}`;
        const item = { id: `${kind}:${matchName}`, kind, name, matchName };
        const detail = sequence ? 'Sequences' : pick(bins);
        if (detail) item.detail = detail;
        items.push(item);
    }
    return items;
}

// The host's items with `projectCount` project items between them and the menus.
export function premiereCatalog(projectCount = 5000) {
    const items = [];
    for (const [matchName, name] of HOST.videoEffects) {
        items.push({ id: `videoEffect:${matchName}`, kind: 'videoEffect', name, matchName });
    }
    for (const name of HOST.audioEffects) {
        items.push({ id: `audioEffect:${name}`, kind: 'audioEffect', name, matchName: name });
    }
    for (const matchName of HOST.transitions) {
        items.push({
            id: `videoTransition:${matchName}`,
            kind: 'videoTransition',
            name: matchName,
            matchName,
        });
    }
    items.push(...projectItems(projectCount));
    for (const [id, name, detail, shortcut] of HOST.menus) {
        const item = { id: `menu:${id}`, kind: 'menu', name, matchName: String(id), detail };
        if (shortcut) item.shortcut = shortcut;
        items.push(item);
    }
    return items;
}
