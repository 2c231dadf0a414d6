// The sequence as the items see it: tracks and their clips, what lies under the playhead, the
// targets of each mode, transactions and the selection.
'use strict';

const FIXED_NAMES = new Set(['AE.ADBE Motion', 'AE.ADBE Opacity', 'AE.ADBE Time Remapping']);
const TICKS_PER_SECOND = 254016000000n;

const isFixed = (matchName) => FIXED_NAMES.has(matchName) || matchName.startsWith('Internal ');
const isVideoClip = (item) => !!item && typeof item.createAddVideoTransitionAction === 'function';
const ticks = (time) => BigInt(time.ticks);

// A clip's place on the timeline, read once.
async function span(item) {
    return { item, start: ticks(await item.getStartTime()), end: ticks(await item.getEndTime()) };
}

async function tracks(ppro, sequence, media) {
    const count =
        media === 'video'
            ? await sequence.getVideoTrackCount()
            : await sequence.getAudioTrackCount();
    const list = [];
    for (let i = 0; i < count; i++) {
        const track =
            media === 'video' ? await sequence.getVideoTrack(i) : await sequence.getAudioTrack(i);
        if (track) list.push(track);
    }
    return list;
}

async function clipsOf(ppro, track) {
    const items = await track.getTrackItems(ppro.Constants.TrackItemType.CLIP, false);
    return Array.isArray(items) ? items : [];
}

async function clipUnder(ppro, track, at) {
    for (const item of await clipsOf(ppro, track)) {
        const s = await span(item);
        if (s.start <= at && at < s.end) return s;
    }
    return null;
}

async function playhead(sequence) {
    return ticks(await sequence.getPlayerPosition());
}

async function selectedItems(sequence) {
    const selection = await sequence.getSelection();
    const items = selection ? await selection.getTrackItems() : [];
    return Array.isArray(items) ? items : [];
}

function keep(item, filter) {
    return filter === 'any' || (filter === 'video') === isVideoClip(item);
}

// The clip under the playhead on the highest video track that has one.
async function topVideoClip(ppro, sequence, at) {
    const video = await tracks(ppro, sequence, 'video');
    for (let i = video.length - 1; i >= 0; i--) {
        const found = await clipUnder(ppro, video[i], at);
        if (found) return found.item;
    }
    return null;
}

async function audioUnder(ppro, sequence, at) {
    const found = [];
    for (const track of await tracks(ppro, sequence, 'audio')) {
        const clip = await clipUnder(ppro, track, at);
        if (clip) found.push(clip.item);
    }
    return found;
}

// The adjustment layer above the selection's video clips, else the highest one under the
// playhead.
async function adjustmentLayer(ppro, sequence, at) {
    const video = await tracks(ppro, sequence, 'video');
    const selected = (await selectedItems(sequence)).filter(isVideoClip);
    if (selected.length) {
        let s = null;
        let e = null;
        let lowest = Infinity;
        for (const item of selected) {
            const sp = await span(item);
            if (s === null || sp.start < s) s = sp.start;
            if (e === null || sp.end > e) e = sp.end;
            const index = await item.getTrackIndex();
            if (index < lowest) lowest = index;
        }
        for (let i = video.length - 1; i > lowest; i--) {
            for (const item of await clipsOf(ppro, video[i])) {
                const sp = await span(item);
                if (sp.start < e && sp.end > s && (await item.isAdjustmentLayer())) return item;
            }
        }
    }
    for (let i = video.length - 1; i >= 0; i--) {
        const clip = await clipUnder(ppro, video[i], at);
        if (clip && (await clip.item.isAdjustmentLayer())) return clip.item;
    }
    return null;
}

// The targets of the run's mode for a media filter ("video", "audio", "any"); each is also
// collected for the selection that follows a run on the top clip.
async function targets(run, filter) {
    const { ppro, sequence } = run;
    let found = [];
    if (run.mode === 'selection') {
        found = (await selectedItems(sequence)).filter((item) => keep(item, filter));
    } else {
        const at = await playhead(sequence);
        if (run.mode === 'top') {
            const top = filter !== 'audio' ? await topVideoClip(ppro, sequence, at) : null;
            if (top) found = [top];
            else if (filter !== 'video') found = (await audioUnder(ppro, sequence, at)).slice(0, 1);
        } else if (run.mode === 'playhead') {
            const top = filter !== 'audio' ? await topVideoClip(ppro, sequence, at) : null;
            if (top) found.push(top);
            if (filter !== 'video') found.push(...(await audioUnder(ppro, sequence, at)));
        } else if (run.mode === 'adjustment') {
            const layer = await adjustmentLayer(ppro, sequence, at);
            if (layer) found = [layer];
        }
    }
    for (const item of found) if (!run.collected.includes(item)) run.collected.push(item);
    return found;
}

// The mode of the modifiers; "selection" becomes "top" when nothing is selected.
async function chooseMode(sequence, mods) {
    if (mods.shift === true) return { mode: 'adjustment', switched: false };
    if (mods.alt === true) return { mode: 'playhead', switched: false };
    if ((await selectedItems(sequence)).length) return { mode: 'selection', switched: false };
    return { mode: 'top', switched: true };
}

// One undo step: `build(add)` makes the actions (synchronously, inside the project's lock).
// Answers whether Premiere took it.
function transact(project, label, build) {
    let done = false;
    project.lockedAccess(() => {
        done = project.executeTransaction((compound) => {
            build((a) => compound.addAction(a));
        }, `Zilk: ${label}`);
    });
    return done === true;
}

function mustTransact(project, label, build) {
    if (!transact(project, label, build)) throw new Error('Premiere rejected the change');
}

async function components(item) {
    const chain = await item.getComponentChain();
    const count = await chain.getComponentCount();
    const list = [];
    for (let i = 0; i < count; i++) {
        const component = await chain.getComponentAtIndex(i);
        list.push({ component, matchName: String(await component.getMatchName()) });
    }
    return { chain, list };
}

// Where a new component goes: after the leading fixed ones on a video clip, last on audio.
function insertionIndex(item, list) {
    if (!isVideoClip(item)) return list.length;
    let i = 0;
    while (i < list.length && isFixed(list[i].matchName)) i++;
    return i;
}

async function clipKey(item) {
    return `${await item.getName()}|${(await item.getStartTime()).ticks}|${isVideoClip(item)}`;
}

async function keys(items) {
    const list = [];
    for (const item of items) list.push(await clipKey(item));
    return list.sort().join('\n');
}

// Makes exactly `clips` the sequence's selection, so that Effect Controls shows what changed:
// three tries, 300 ms apart. A failure changes nothing in the run's answer.
async function selectClips(run, clips) {
    const { ppro, sequence } = run;
    const wanted = await keys(clips);
    for (let attempt = 0; attempt < 3; attempt++) {
        try {
            await trySelect(ppro, sequence, clips);
            if ((await keys(await selectedItems(sequence))) === wanted) return true;
        } catch {
            // Tried again below.
        }
        await run.sleep(300);
    }
    return false;
}

async function trySelect(ppro, sequence, clips) {
    const fresh = await ppro.TrackItemSelection.createEmptySelection();
    let taken = 0;
    for (const clip of clips) if (await fresh.addItem(clip)) taken++;
    if (!taken) throw new Error('Premiere refused the clips');
    let set = false;
    try {
        set = await sequence.setSelection(fresh);
    } catch {
        set = false;
    }
    if (set) return;
    const current = await sequence.getSelection();
    for (const item of await current.getTrackItems()) await current.removeItem(item);
    for (const clip of clips) await current.addItem(clip);
    await sequence.setSelection(current);
}

module.exports = {
    TICKS_PER_SECOND,
    isFixed,
    isVideoClip,
    span,
    tracks,
    clipsOf,
    clipUnder,
    playhead,
    selectedItems,
    topVideoClip,
    targets,
    chooseMode,
    transact,
    mustTransact,
    components,
    insertionIndex,
    selectClips,
};
