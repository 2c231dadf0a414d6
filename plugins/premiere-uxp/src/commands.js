// The built-in commands: markers, playhead moves, track muting, clearing and resetting
// effects, ripple delete and lift, and exporting the frame at the playhead.
'use strict';

const tl = require('./timeline.js');
const effects = require('./effects.js');
const { expand, cleanName, cleanFolderValue } = require('./placeholders.js');

const FORMATS = ['png', 'jpg', 'tif', 'bmp', 'tga', 'dpx', 'exr', 'gif'];
const HALF_MS = 127008000n; // 0.0005 s in ticks

const text = (v) => (typeof v === 'string' ? v : undefined);

async function marker(run) {
    const { ppro, sequence, options, item } = run;
    const name = await expand(
        run,
        text(options.name) !== undefined
            ? options.name
            : text(item.value) !== undefined
              ? item.value
              : ''
    );
    const comment = await expand(run, text(options.comment) !== undefined ? options.comment : '');
    const markers = await ppro.Markers.getMarkers(sequence);
    const position = await sequence.getPlayerPosition();
    // Markers have ids only from Premiere 26.3 on; without them the last marker found is taken.
    const markerId = (m) => (m.guid ? String(m.guid) : undefined);
    const before = new Set((await markers.getMarkers()).map(markerId));
    const added = tl.transact(run.project, 'Add Marker', (add) => {
        add(
            markers.createAddMarkerAction(
                name,
                'Comment',
                position,
                ppro.TickTime.createWithTicks('0'),
                comment
            )
        );
    });
    if (!added) return 0;
    if (Number.isInteger(options.colour)) {
        const at = BigInt(position.ticks);
        const here = [];
        for (const m of await markers.getMarkers()) {
            const start = BigInt((await m.getStart()).ticks);
            const distance = start > at ? start - at : at - start;
            if ((await m.getName()) === name && distance * 1000n <= tl.TICKS_PER_SECOND)
                here.push(m);
        }
        const target = here.find((m) => !before.has(markerId(m))) || here[here.length - 1];
        let reason = target ? '' : 'new marker not found';
        if (
            target &&
            !tl.transact(run.project, 'Marker Colour', (add) =>
                add(target.createSetColorByIndexAction(options.colour))
            )
        ) {
            reason = 'Premiere refused';
        }
        if (reason)
            run.log(`marker colour ${options.colour}: ${reason} (${here.length} at the playhead)`);
    }
    return 1;
}

async function editPoints(run) {
    const points = new Set();
    for (const media of ['video', 'audio']) {
        for (const track of await tl.tracks(run.ppro, run.sequence, media)) {
            for (const clip of await tl.clipsOf(run.ppro, track)) {
                const s = await tl.span(clip);
                points.add(s.start);
                points.add(s.end);
            }
        }
    }
    return [...points].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

async function playheadTarget(run) {
    const { sequence, options } = run;
    const mode = options.mode === undefined ? 'frames' : options.mode;
    const at = await tl.playhead(sequence);
    if (mode === 'frames') {
        const base = BigInt(await sequence.getTimebase());
        if (base <= 0n) return null;
        const frames = effects.numberOf(options.frames);
        const step = Number.isFinite(frames) ? Math.trunc(frames) : 1;
        const frame = (at + base / 2n) / base + BigInt(step);
        return (frame < 0n ? 0n : frame) * base;
    }
    if (mode === 'nextEdit') return (await editPoints(run)).find((t) => t > at + HALF_MS);
    if (mode === 'prevEdit') return (await editPoints(run)).filter((t) => t < at - HALF_MS).pop();
    if (mode === 'clipStart' || mode === 'clipEnd') {
        let items = await tl.selectedItems(sequence);
        if (!items.length) {
            const top = await tl.topVideoClip(run.ppro, sequence, at);
            items = top ? [top] : [];
        }
        if (!items.length) return undefined;
        const spans = [];
        for (const i of items) spans.push(await tl.span(i));
        return mode === 'clipStart'
            ? spans.reduce((m, s) => (s.start < m ? s.start : m), spans[0].start)
            : spans.reduce((m, s) => (s.end > m ? s.end : m), spans[0].end);
    }
    return undefined;
}

async function playhead(run) {
    const target = await playheadTarget(run);
    if (typeof target !== 'bigint') return 0;
    return (await run.sequence.setPlayerPosition(
        run.ppro.TickTime.createWithTicks(String(target))
    )) === true
        ? 1
        : 0;
}

async function tracks(run) {
    const { ppro, sequence, options } = run;
    const media = options.media === 'video' || options.media === 'both' ? options.media : 'audio';
    const which = options.which === undefined ? 'all' : options.which;
    const kinds = media === 'both' ? ['video', 'audio'] : [media];
    const matched = [];
    for (const kind of kinds) {
        const list = await tl.tracks(ppro, sequence, kind);
        if (which === 'all') matched.push(...list);
        else if (which === 'selected') {
            const indexes = new Set();
            for (const item of await tl.selectedItems(sequence)) {
                if (tl.isVideoClip(item) === (kind === 'video'))
                    indexes.add(await item.getTrackIndex());
            }
            matched.push(...list.filter((_, i) => indexes.has(i)));
        } else {
            const n =
                typeof which === 'number'
                    ? which
                    : typeof which === 'string' && /^\d+$/.test(which.trim())
                      ? Number(which)
                      : NaN;
            if (Number.isInteger(n) && n >= 1 && n <= list.length) matched.push(list[n - 1]);
        }
    }
    if (!matched.length) return 0;
    const states = [];
    for (const t of matched) states.push((await t.isMuted()) === true);
    const mute =
        options.state === 'on' ? true : options.state === 'off' ? false : !states.every(Boolean);
    let changed = 0;
    for (let i = 0; i < matched.length; i++) {
        if (states[i] !== mute && (await matched[i].setMute(mute)) === true) changed++;
    }
    return Math.max(changed, 1);
}

async function removeSelection(run, ripple) {
    const { ppro, sequence } = run;
    const selection = await sequence.getSelection();
    const items = selection ? await selection.getTrackItems() : [];
    if (!items || !items.length) return 0;
    const editor = await ppro.SequenceEditor.getEditor(sequence);
    const done = tl.transact(run.project, run.item.name, (add) => {
        add(editor.createRemoveItemsAction(selection, ripple, ppro.Constants.MediaType.ANY));
    });
    return done ? 1 : 0;
}

// The folder a frame goes to, as Premiere is given it: project-relative unless it names a
// drive or a share.
function targetFolder(folderText, projectFolder) {
    const folder = folderText.replace(/\//g, '\\').replace(/\\+$/, '');
    if (!folder) return projectFolder;
    if (/^[A-Za-z]:/.test(folder) || folder.startsWith('\\\\')) return folder;
    return `${projectFolder}\\${folder}`;
}

async function exportFrame(run) {
    const { ppro, project, sequence, options } = run;
    // The name values are cleaned as in the file name: a clip named ..\..\x must not move the
    // export out of its folder.
    const folderText = (await expand(run, text(options.folder) || '', cleanFolderValue)).trim();
    const path = String(project.path || '').replace(/^\\\\\?\\/, '');
    const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    const projectFolder = cut > 0 ? path.slice(0, cut) : '';
    if (!projectFolder) return 0;
    const folder = targetFolder(folderText, projectFolder);
    if (folderText && options.folderReady !== folder) {
        run.needsFolder = folder;
        return 0;
    }
    const format = FORMATS.includes(options.format) ? options.format : 'png';
    const pattern =
        text(options.name) !== undefined ? options.name : '#SEQ #YYYY-#MM-#DD #HR.#MIN.#SEC';
    let base = cleanName(await expand(run, pattern)).trim();
    if (!base) base = cleanName(String(sequence.name)).trim();
    const fileName = `${base}.${format}`;
    const size = await sequence.getFrameSize();
    const time = await sequence.getPlayerPosition();
    const done = await ppro.Exporter.exportSequenceFrame(
        sequence,
        time,
        fileName,
        folder,
        size.width,
        size.height
    );
    if (done !== true) return 0;
    run.followUps.push({ renameDoubleExtension: `${folder}\\${fileName}` });
    return 1;
}

const COMMANDS = {
    marker,
    playhead,
    tracks,
    clearEffects: effects.clearEffects,
    resetAll: effects.resetAll,
    rippleDelete: (run) => removeSelection(run, true),
    lift: (run) => removeSelection(run, false),
    exportFrame,
};

async function command(run) {
    const name = run.item.matchName;
    if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(COMMANDS, name)) {
        throw new Error(`unknown command ${name}`);
    }
    return COMMANDS[name](run);
}

module.exports = { command, targetFolder };
