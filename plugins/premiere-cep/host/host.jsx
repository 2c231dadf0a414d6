// The Premiere Pro half of the launcher extension: the operations that the panel's script calls
// through evalScript as ZilkHost.<operation>(...). Each answers a JSON text,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}, and never lets an error escape.
// ExtendScript is ECMAScript 3 and has no JSON object: answers are written by hand (their strings
// by the shared writer, cep-common/host_json.jsx), and the lists of operations that arrive as
// JSON text are read as expressions.
//
// Clips are named by references "v:{track}:{clip}" and "a:{track}:{clip}" (indexes into the
// active sequence's tracks and their clips), valid until the timeline changes.

var ZilkHost = (function () {
    // Premiere adds a key of its own at the start with the first one; keys this close to a
    // wanted time are the wanted ones.
    var KEY_MARGIN = 0.0005;
    var EXPORTERS = {
        png: 'exportFramePNG',
        jpg: 'exportFrameJPEG',
        tif: 'exportFrameTIFF',
        bmp: 'exportFrameBMP',
        tga: 'exportFrameTarga',
        dpx: 'exportFrameDPX',
        exr: 'exportFrameOpenEXR',
        gif: 'exportFrameGIF'
    };

    //@include "../../cep-common/host_json.jsx"

    function write(value) {
        if (value === null || value === undefined) {
            return 'null';
        }
        var type = typeof value;
        if (type === 'number') {
            return isFinite(value) ? String(value) : 'null';
        }
        if (type === 'boolean') {
            return value ? 'true' : 'false';
        }
        if (type === 'string') {
            return quote(value);
        }
        var parts = [];
        var key;
        if (value instanceof Array) {
            for (key = 0; key < value.length; key++) {
                parts.push(write(value[key]));
            }
            return '[' + parts.join(',') + ']';
        }
        for (key in value) {
            if (value.hasOwnProperty(key)) {
                parts.push(quote(key) + ':' + write(value[key]));
            }
        }
        return '{' + parts.join(',') + '}';
    }

    function fail(text) {
        throw new Error(text);
    }

    // `read()`, or `fallback` when Premiere fails to answer.
    function attempt(read, fallback) {
        try {
            return read();
        } catch (e) {
            return fallback;
        }
    }

    function splitList(text) {
        var s = String(text);
        return s === '' ? [] : s.split(',');
    }

    function readJson(text) {
        return eval('(' + text + ')');
    }

    function sequence() {
        var seq = app.project.activeSequence;
        if (!seq) {
            fail('no sequence');
        }
        return seq;
    }

    function qeProject() {
        app.enableQE();
        return qe.project;
    }

    function parseRef(seq, ref) {
        var parts = String(ref).split(':');
        var video = parts[0] === 'v';
        var tracks = video ? seq.videoTracks : seq.audioTracks;
        var t = parts.length === 3 && (video || parts[0] === 'a') ? parseInt(parts[1], 10) : NaN;
        if (isNaN(t) || t < 0 || t >= tracks.numTracks) {
            fail('no track for ' + ref);
        }
        var track = tracks[t];
        var c = parseInt(parts[2], 10);
        if (isNaN(c) || c < 0 || c >= track.clips.numItems) {
            fail('no clip for ' + ref);
        }
        return { video: video, t: t, track: track, clip: track.clips[c] };
    }

    function clipFor(seq, ref) {
        return parseRef(seq, ref).clip;
    }

    // The clip's item on QE's timeline, where gaps count as items.
    function qeItem(seq, ref) {
        var found = parseRef(seq, ref);
        var qseq = qeProject().getActiveSequence();
        var track = found.video ? qseq.getVideoTrackAt(found.t) : qseq.getAudioTrackAt(found.t);
        var start = String(found.clip.start.ticks);
        for (var i = 0; i < track.numItems; i++) {
            var item = track.getItemAt(i);
            if (item.type !== 'Empty' && String(item.start.ticks) === start) {
                return item;
            }
        }
        fail("Premiere's QE has no item for " + ref);
    }

    function nameList(list) {
        if (list === null || list === undefined) {
            return [];
        }
        if (typeof list === 'string') {
            return list.split(',');
        }
        var out = [];
        for (var i = 0; i < list.length; i++) {
            out.push(list[i]);
        }
        return out;
    }

    function index() {
        var project = qeProject();
        var lists = [
            ['videoEffect', project.getVideoEffectList()],
            ['audioEffect', project.getAudioEffectList()],
            ['videoTransition', project.getVideoTransitionList()]
        ];
        var out = [];
        for (var l = 0; l < lists.length; l++) {
            var names = nameList(lists[l][1]);
            for (var i = 0; i < names.length; i++) {
                if (names[i] !== '' && names[i] !== null && names[i] !== undefined) {
                    out.push({
                        kind: lists[l][0],
                        name: String(names[i]),
                        matchName: String(names[i])
                    });
                }
            }
        }
        return out;
    }

    function mogrtPaths() {
        var folder = new Folder(Folder.startup.fsName + '/Essential Graphics');
        return folder.exists ? [folder.fsName] : [];
    }

    function isSequenceItem(item) {
        return attempt(function () {
            return item.isSequence() === true;
        }, false);
    }

    function projectIndex(max) {
        var limit = Number(max);
        var out = [];
        var queue = [{ item: app.project.rootItem, path: '' }];
        while (queue.length > 0 && out.length < limit) {
            var bin = queue.shift();
            var children = bin.item.children;
            for (var i = 0; i < children.numItems && out.length < limit; i++) {
                var child = children[i];
                if (child.type === 2) {
                    queue.push({
                        item: child,
                        path: bin.path === '' ? child.name : bin.path + ' / ' + child.name
                    });
                } else if (child.type === 1 || child.type === 4) {
                    out.push({
                        kind: isSequenceItem(child) ? 'sequence' : 'clip',
                        name: child.name,
                        matchName: String(child.nodeId),
                        detail: bin.path
                    });
                }
            }
        }
        return out;
    }

    function state() {
        var seq = sequence();
        var tracks = [];
        var clips = [];
        var kinds = [
            [true, seq.videoTracks],
            [false, seq.audioTracks]
        ];
        for (var k = 0; k < kinds.length; k++) {
            var video = kinds[k][0];
            var list = kinds[k][1];
            for (var t = 0; t < list.numTracks; t++) {
                var track = list[t];
                tracks.push({
                    v: video,
                    t: t,
                    muted: attempt(function () {
                        return track.isMuted() === true;
                    }, false)
                });
                for (var c = 0; c < track.clips.numItems; c++) {
                    var clip = track.clips[c];
                    clips.push({
                        ref: (video ? 'v:' : 'a:') + t + ':' + c,
                        v: video,
                        t: t,
                        name: clip.name,
                        start: String(clip.start.ticks),
                        end: String(clip.end.ticks),
                        inPoint: String(clip.inPoint.ticks),
                        outPoint: String(clip.outPoint.ticks),
                        sel: clip.isSelected() === true,
                        adj:
                            video &&
                            attempt(function () {
                                return clip.isAdjustmentLayer() === true;
                            }, false)
                    });
                }
            }
        }
        return {
            sequence: seq.name,
            project: String(app.project.name),
            projectPath: String(app.project.path),
            now: String(seq.getPlayerPosition().ticks),
            timebase: String(seq.timebase),
            width: seq.frameSizeHorizontal,
            height: seq.frameSizeVertical,
            tracks: tracks,
            clips: clips
        };
    }

    // A number, a boolean or an [x, y] pair; null for anything else.
    function plain(value) {
        var type = typeof value;
        if (type === 'number' || type === 'boolean') {
            return value;
        }
        if (
            value !== null &&
            type === 'object' &&
            value.length === 2 &&
            typeof value[0] === 'number' &&
            typeof value[1] === 'number'
        ) {
            return [value[0], value[1]];
        }
        return null;
    }

    function components(refs) {
        var seq = sequence();
        var out = {};
        var list = splitList(refs);
        for (var r = 0; r < list.length; r++) {
            var clip = clipFor(seq, list[r]);
            var entries = [];
            for (var c = 0; c < clip.components.numItems; c++) {
                var component = clip.components[c];
                var params = [];
                for (var p = 0; p < component.properties.numItems; p++) {
                    var prop = component.properties[p];
                    params.push({
                        name: prop.displayName ? String(prop.displayName) : '',
                        value: attempt(function () {
                            return plain(prop.getValue());
                        }, null),
                        keyed: attempt(function () {
                            return prop.isTimeVarying() === true;
                        }, false)
                    });
                }
                entries.push({
                    matchName: component.matchName,
                    name: component.displayName,
                    params: params
                });
            }
            out[list[r]] = entries;
        }
        return out;
    }

    function addEffect(refs, kind, name) {
        var seq = sequence();
        var project = qeProject();
        var audio = kind === 'audioEffect';
        var effect = audio
            ? project.getAudioEffectByName(name)
            : project.getVideoEffectByName(name);
        if (!effect) {
            fail('Premiere has no ' + name);
        }
        var list = splitList(refs);
        for (var i = 0; i < list.length; i++) {
            var item = qeItem(seq, list[i]);
            if (audio) {
                item.addAudioEffect(effect);
            } else {
                item.addVideoEffect(effect);
            }
        }
        return list.length;
    }

    function removeComponents(ref, indexes) {
        var seq = sequence();
        var item = qeItem(seq, ref);
        var list = splitList(indexes);
        for (var i = 0; i < list.length; i++) {
            list[i] = parseInt(list[i], 10);
        }
        // High to low, so that the components still to go keep their indexes.
        list.sort(function (a, b) {
            return b - a;
        });
        var removed = 0;
        for (i = 0; i < list.length; i++) {
            var component = item.getComponentAt(list[i]);
            if (component) {
                component.removeEffect();
                removed++;
            }
        }
        return removed;
    }

    function seconds(time) {
        return typeof time === 'number' ? time : Number(time.seconds);
    }

    function setKeys(prop, keys) {
        var k;
        if (prop.isTimeVarying()) {
            var old = prop.getKeys();
            for (k = old.length - 1; k >= 0; k--) {
                prop.removeKey(old[k]);
            }
        }
        prop.setTimeVarying(true);
        for (k = 0; k < keys.length; k++) {
            prop.addKey(keys[k].s);
            prop.setValueAtKey(keys[k].s, keys[k].v, true);
            try {
                prop.setInterpolationTypeAtKey(keys[k].s, keys[k].interp, true);
            } catch (e) {
                // Not every parameter takes every interpolation; the key stays linear.
            }
        }
        var now = prop.getKeys();
        for (k = now.length - 1; k >= 0; k--) {
            var wanted = false;
            for (var w = 0; w < keys.length; w++) {
                if (Math.abs(seconds(now[k]) - keys[w].s) <= KEY_MARGIN) {
                    wanted = true;
                }
            }
            if (!wanted) {
                prop.removeKey(now[k]);
            }
        }
    }

    function setParams(json) {
        var seq = sequence();
        var ops = readJson(json);
        for (var i = 0; i < ops.length; i++) {
            var op = ops[i];
            var prop = clipFor(seq, op.ref).components[op.c].properties[op.p];
            if (op.keys) {
                setKeys(prop, op.keys);
            } else {
                if (op.still && prop.isTimeVarying()) {
                    prop.setTimeVarying(false);
                }
                prop.setValue(op.value, true);
            }
        }
        return ops.length;
    }

    function addTransition(refs, name) {
        var seq = sequence();
        var transition = qeProject().getVideoTransitionByName(name);
        if (!transition) {
            fail('Premiere has no ' + name);
        }
        var list = splitList(refs);
        for (var i = 0; i < list.length; i++) {
            var item = qeItem(seq, list[i]);
            item.addTransition(transition, true);
            item.addTransition(transition, false);
        }
        return list.length;
    }

    function select(refs) {
        var seq = sequence();
        var list = splitList(refs);
        var wanted = {};
        for (var i = 0; i < list.length; i++) {
            parseRef(seq, list[i]);
            wanted[list[i]] = true;
        }
        var kinds = [
            ['v:', seq.videoTracks],
            ['a:', seq.audioTracks]
        ];
        for (var k = 0; k < kinds.length; k++) {
            for (var t = 0; t < kinds[k][1].numTracks; t++) {
                var clips = kinds[k][1][t].clips;
                for (var c = 0; c < clips.numItems; c++) {
                    var listed = wanted[kinds[k][0] + t + ':' + c] === true;
                    if ((clips[c].isSelected() === true) !== listed) {
                        clips[c].setSelected(listed, true);
                    }
                }
            }
        }
        return list.length;
    }

    function removeSelected(ripple) {
        var selection = sequence().getSelection();
        var count = selection ? selection.length : 0;
        // Last first, so that a ripple does not move the clips still to go.
        for (var i = count - 1; i >= 0; i--) {
            selection[i].remove(ripple === '1', true);
        }
        return count;
    }

    function marker(name, comment, colour) {
        var seq = sequence();
        var added = seq.markers.createMarker(seconds(seq.getPlayerPosition()));
        added.name = name;
        added.comments = comment;
        var index = parseInt(colour, 10);
        if (index >= 0) {
            try {
                added.setColorByIndex(index);
            } catch (e) {
                // An older Premiere keeps its default colour.
            }
        }
        return 1;
    }

    function setPlayhead(ticks) {
        sequence().setPlayerPosition(String(ticks));
        return 1;
    }

    function muteTracks(json) {
        var seq = sequence();
        var ops = readJson(json);
        for (var i = 0; i < ops.length; i++) {
            var tracks = ops[i].v ? seq.videoTracks : seq.audioTracks;
            if (!(ops[i].t >= 0 && ops[i].t < tracks.numTracks)) {
                fail('no track for ' + (ops[i].v ? 'v:' : 'a:') + ops[i].t);
            }
            tracks[ops[i].t].setMute(ops[i].mute ? 1 : 0);
        }
        return ops.length;
    }

    // Moves a file of that name in the folder aside, under a name of its own beside it; answers
    // where it went, or null when there is no such file.
    function setAside(folder, file) {
        if (!new File(folder + '/' + file).exists) {
            return null;
        }
        for (var n = 1; n <= 100; n++) {
            var aside = file + '.zilk-old' + (n > 1 ? '-' + n : '');
            if (
                !new File(folder + '/' + aside).exists &&
                !new Folder(folder + '/' + aside).exists
            ) {
                if (!new File(folder + '/' + file).rename(aside)) {
                    break;
                }
                return { folder: folder, file: file, aside: aside };
            }
        }
        fail('cannot replace ' + folder + '/' + file);
    }

    // Gives a file set aside its name back (it stays aside when that name has been taken).
    function putBack(entry) {
        if (entry !== null) {
            new File(entry.folder + '/' + entry.aside).rename(entry.file);
        }
    }

    function exportFrame(folder, name, format) {
        sequence();
        var qseq = qeProject().getActiveSequence();
        var ext =
            EXPORTERS.hasOwnProperty(format) && typeof qseq[EXPORTERS[format]] === 'function'
                ? format
                : 'png';
        var dir = new Folder(folder);
        if (!dir.exists) {
            dir.create();
        }
        var file = name + '.' + ext;
        var target = folder + '/' + file;
        // Files of these names left by an earlier export go aside first, so that only a file
        // that this export writes counts as its frame.
        var oldFrame = setAside(folder, file);
        var oldDoubled = null;
        try {
            oldDoubled = setAside(folder, file + '.' + ext);
        } catch (e) {
            putBack(oldFrame);
            throw e;
        }
        var written = false;
        try {
            qseq[EXPORTERS[ext]](qseq.CTI.timecode, target);
            if (new File(target).exists) {
                written = true;
            } else {
                // Some versions add the extension once more.
                var doubled = new File(target + '.' + ext);
                written = doubled.exists && doubled.rename(file) === true;
            }
        } finally {
            putBack(oldDoubled);
            if (written && oldFrame !== null) {
                // Replaced by this export's frame, as the export asked.
                new File(oldFrame.folder + '/' + oldFrame.aside).remove();
            } else {
                putBack(oldFrame);
            }
        }
        return written ? target : '';
    }

    function openSequence(nodeId) {
        var sequences = app.project.sequences;
        for (var i = 0; i < sequences.numSequences; i++) {
            var seq = sequences[i];
            if (String(seq.projectItem.nodeId) === String(nodeId)) {
                app.project.openSequence(seq.sequenceID);
                return 1;
            }
        }
        return 0;
    }

    function findItem(bin, nodeId) {
        for (var i = 0; i < bin.children.numItems; i++) {
            var child = bin.children[i];
            if (String(child.nodeId) === String(nodeId)) {
                return child;
            }
            if (child.type === 2) {
                var inside = findItem(child, nodeId);
                if (inside !== null) {
                    return inside;
                }
            }
        }
        return null;
    }

    function insertClip(nodeId, overwrite) {
        var seq = sequence();
        var item = findItem(app.project.rootItem, nodeId);
        if (item === null) {
            return 0;
        }
        var at = seq.getPlayerPosition();
        if (overwrite === '1') {
            seq.overwriteClip(item, at, 0, 0);
        } else {
            seq.insertClip(item, at, 0, 0);
        }
        return 1;
    }

    function insertMogrt(path, track) {
        var seq = sequence();
        var inserted = seq.importMGT(
            path,
            String(seq.getPlayerPosition().ticks),
            parseInt(track, 10),
            0
        );
        return inserted ? 1 : 0;
    }

    function expose(operation) {
        return function () {
            try {
                return '{"ok":true,"value":' + write(operation.apply(null, arguments)) + '}';
            } catch (e) {
                var text =
                    e !== null && e !== undefined && e.message !== undefined
                        ? e.message
                        : String(e);
                return '{"ok":false,"error":' + quote(text) + '}';
            }
        };
    }

    return {
        index: expose(index),
        mogrtPaths: expose(mogrtPaths),
        projectIndex: expose(projectIndex),
        state: expose(state),
        components: expose(components),
        addEffect: expose(addEffect),
        removeComponents: expose(removeComponents),
        setParams: expose(setParams),
        addTransition: expose(addTransition),
        select: expose(select),
        removeSelected: expose(removeSelected),
        marker: expose(marker),
        setPlayhead: expose(setPlayhead),
        muteTracks: expose(muteTracks),
        exportFrame: expose(exportFrame),
        openSequence: expose(openSequence),
        insertClip: expose(insertClip),
        insertMogrt: expose(insertMogrt)
    };
})();
