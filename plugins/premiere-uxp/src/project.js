// Items that work on the project: opening a sequence, inserting a project item or a motion
// graphics template at the playhead, and the project index the command bar lists.
'use strict';

const tl = require('./timeline.js');

const MAX_ITEMS = 5000;

async function openSequence(run) {
    const { project, item } = run;
    for (const sequence of (await project.getSequences()) || []) {
        const projectItem = await sequence.getProjectItem();
        if (projectItem && String(await projectItem.getId()) === String(item.matchName)) {
            return (await project.setActiveSequence(sequence)) === true ? 1 : 0;
        }
    }
    return 0;
}

async function insertClip(run) {
    const { ppro, sequence, item, mods } = run;
    const projectItem = run.projectItems.get(String(item.matchName));
    if (!projectItem) return 0;
    const editor = await ppro.SequenceEditor.getEditor(sequence);
    const at = await sequence.getPlayerPosition();
    const overwrite = mods.shift === true;
    const done = tl.transact(
        run.project,
        `${overwrite ? 'Overwrite' : 'Insert'} ${item.name}`,
        (add) => {
            add(
                overwrite
                    ? editor.createOverwriteItemAction(projectItem, at, 0, 0)
                    : editor.createInsertProjectItemAction(projectItem, at, 0, 0, false)
            );
        }
    );
    return done ? 1 : 0;
}

// The template goes on the lowest video track above the first that is free at the playhead,
// or on a new track above the last.
async function insertMogrt(run) {
    const { ppro, sequence, item } = run;
    const at = await sequence.getPlayerPosition();
    const video = await tl.tracks(ppro, sequence, 'video');
    let index = video.length;
    for (let i = 1; i < video.length; i++) {
        if (!(await tl.clipUnder(ppro, video[i], BigInt(at.ticks)))) {
            index = i;
            break;
        }
    }
    const editor = await ppro.SequenceEditor.getEditor(sequence);
    const inserted = await editor.insertMogrtFromPath(String(item.matchName), at, index, 0);
    return Array.isArray(inserted) && inserted.length >= 1 ? 1 : 0;
}

function cast(kind, item) {
    try {
        return kind.cast(item) || null;
    } catch {
        return null;
    }
}

// The project's clips and sequences, breadth first from the root bin; fills `map` (id to
// project item) afresh.
async function projectIndex(ppro, map) {
    map.clear();
    const project = await ppro.Project.getActiveProject();
    if (!project) return [];
    const items = [];
    const root = await project.getRootItem();
    const queue = ((await root.getItems()) || []).map((entry) => ({ entry, bin: '' }));
    while (queue.length && items.length < MAX_ITEMS) {
        const { entry, bin } = queue.shift();
        const clip = cast(ppro.ClipProjectItem, entry);
        if (clip) {
            const id = String(await clip.getId());
            items.push({
                kind: (await clip.isSequence()) === true ? 'sequence' : 'clip',
                name: String(clip.name),
                matchName: id,
                detail: bin,
            });
            map.set(id, clip);
            continue;
        }
        const folder = cast(ppro.FolderItem, entry);
        if (folder) {
            const path = bin ? `${bin} / ${folder.name}` : String(folder.name);
            for (const child of (await folder.getItems()) || [])
                queue.push({ entry: child, bin: path });
        }
    }
    return items;
}

module.exports = { sequence: openSequence, clip: insertClip, mogrt: insertMogrt, projectIndex };
