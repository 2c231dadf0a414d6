// A small Premiere Pro object model with the calls the host script makes: the project and its
// bins, sequences with video and audio tracks, clips with components and parameters (keys,
// interpolation), markers, the selection, and QE's view of the same timeline (gaps as "Empty"
// items, effects and transitions by name, frame export). Folders and files are real ones.
import fs from 'node:fs';
import path from 'node:path';
import { fileClasses } from './fake_aftereffects.mjs';

export const TICKS = 254016000000;
export const ticks = (seconds) => Math.round(seconds * TICKS);
const time = (t) => ({ ticks: String(t), seconds: t / TICKS });

// A list as Premiere hands it: indexed, with a count under `countName`.
const collection = (items, countName = 'numItems') => {
    const list = [...items];
    Object.defineProperty(list, countName, { get: () => list.length });
    return list;
};

class Param {
    constructor(displayName, value, options = {}) {
        Object.assign(
            this,
            { displayName, value, keys: [], varying: false, refuseInterpolation: false },
            options
        );
    }
    getValue() {
        if (this.unreadable) throw new Error('cannot read');
        return this.value;
    }
    isTimeVarying() {
        return this.varying;
    }
    setTimeVarying(on) {
        this.varying = on;
        if (!on) this.keys = [];
    }
    getKeys() {
        return this.keys
            .map((k) => ({ seconds: k.s, ticks: String(ticks(k.s)) }))
            .sort((a, b) => a.seconds - b.seconds);
    }
    addKey(s) {
        // Premiere puts a key of its own at the start along with the first one.
        if (this.keys.length === 0 && s !== 0) this.keys.push({ s: 0, v: this.value, interp: 0 });
        // `keyDrift`: Premiere keeps the key a little off the time asked (on a frame, say).
        this.keys.push({ s: s + (this.keyDrift ?? 0), v: this.value, interp: 0 });
    }
    key(s) {
        const k = this.keys.find((k) => Math.abs(k.s - s) < 0.001);
        if (!k) throw new Error(`no key at ${s}`);
        return k;
    }
    removeKey(t) {
        const at = this.keys.findIndex((k) => k.s === t.seconds);
        if (at < 0) throw new Error(`no key at ${t.seconds}`);
        this.keys.splice(at, 1);
        this.removed = (this.removed ?? []).concat([t.seconds]);
    }
    setValueAtKey(s, v) {
        this.key(s).v = v;
    }
    setInterpolationTypeAtKey(s, interp) {
        if (this.refuseInterpolation) throw new Error('not for this parameter');
        this.key(s).interp = interp;
    }
    setValue(v) {
        this.value = v;
    }
}

const component = (matchName, displayName, params = []) => ({
    matchName,
    displayName,
    properties: collection(params.map(([n, v, o]) => new Param(n, v, o))),
});

export function makePremiere({ startup, effects = {} } = {}) {
    const { Folder, File } = fileClasses();
    Folder.startup = new Folder(startup);
    // Effects by display name: a name, or {name, matchName, params} for what a clip then shows.
    const norm = (e) =>
        typeof e === 'string'
            ? { name: e, matchName: e, params: [] }
            : { matchName: e.name, params: [], ...e };
    const known = {
        transitions: [],
        ...effects,
        video: (effects.video ?? []).map(norm),
        audio: (effects.audio ?? []).map(norm),
    };

    let nextNode = 1;
    const item = (name, type, extra = {}) => ({
        name,
        type,
        nodeId: String(nextNode++),
        children: collection([]),
        ...extra,
        isSequence() {
            if (this.seqFails) throw new Error('no');
            return !!this.seq;
        },
    });
    const rootItem = item('root', 3);

    class Clip {
        constructor(track, name, start, end, options = {}) {
            Object.assign(
                this,
                {
                    track,
                    name,
                    startT: ticks(start),
                    endT: ticks(end),
                    selected: false,
                    adjustment: false,
                    transitions: [],
                },
                options
            );
            this.components = collection(options.components ?? []);
        }
        get start() {
            return time(this.startT);
        }
        get end() {
            return time(this.endT);
        }
        get inPoint() {
            return time(0);
        }
        get outPoint() {
            return time(this.endT - this.startT);
        }
        isSelected() {
            return this.selected;
        }
        setSelected(on) {
            this.selected = on;
            this.track.seq.selectionChanges++;
        }
        isAdjustmentLayer() {
            if (this.adjustmentFails) throw new Error('no');
            return this.adjustment;
        }
        remove(ripple) {
            const clips = this.track.clips;
            clips.splice(clips.indexOf(this), 1);
            if (ripple) {
                const length = this.endT - this.startT;
                for (const c of clips)
                    if (c.startT >= this.endT) {
                        c.startT -= length;
                        c.endT -= length;
                    }
            }
            this.track.seq.removed.push({ name: this.name, ripple });
        }
    }
    class Track {
        constructor(seq, video) {
            Object.assign(this, { seq, video, muted: false, clips: collection([]) });
        }
        isMuted() {
            if (this.muteFails) throw new Error('no');
            return this.muted;
        }
        setMute(n) {
            this.muted = n === 1;
            this.seq.muteCalls.push([this.video, this.seq.tracksOf(this.video).indexOf(this), n]);
        }
        add(name, start, end, options = {}) {
            const clip = new Clip(this, name, start, end, options);
            this.clips.push(clip);
            this.clips.sort((a, b) => a.startT - b.startT);
            return clip;
        }
    }

    // QE's item for a clip, and its timeline where the gaps between clips are items too.
    const qeClip = (clip) => ({
        type: 'Clip',
        // A clip whose timeline QE sees otherwise (`qeDrift` ticks later) is one QE cannot find.
        start: { ticks: String(clip.startT + (clip.qeDrift ?? 0)) },
        addVideoEffect(e) {
            clip.components.push(component(e.matchName, e.name, e.params));
        },
        addAudioEffect(e) {
            clip.components.push(component(e.matchName, e.name, e.params));
        },
        addTransition(t, atStart) {
            clip.transitions.push([t.name, atStart]);
        },
        getComponentAt(i) {
            const c = clip.components[i];
            return (
                c && {
                    removeEffect() {
                        clip.components.splice(clip.components.indexOf(c), 1);
                    },
                }
            );
        },
    });
    const qeTrack = (track) => {
        const items = [];
        let at = 0;
        for (const clip of track.clips) {
            if (clip.startT > at) items.push({ type: 'Empty', start: { ticks: String(at) } });
            items.push(qeClip(clip));
            at = clip.endT;
        }
        return { numItems: items.length, getItemAt: (i) => items[i] };
    };

    class Sequence {
        constructor(
            name,
            {
                videoTracks = 2,
                audioTracks = 2,
                timebase = 10584000000,
                width = 1920,
                height = 1080,
            } = {}
        ) {
            Object.assign(this, {
                name,
                timebase: String(timebase),
                frameSizeHorizontal: width,
                frameSizeVertical: height,
                playhead: 0,
                markerList: [],
                removed: [],
                muteCalls: [],
                inserted: [],
                selectionChanges: 0,
            });
            this.videoTracks = collection(
                Array.from({ length: videoTracks }, () => new Track(this, true)),
                'numTracks'
            );
            this.audioTracks = collection(
                Array.from({ length: audioTracks }, () => new Track(this, false)),
                'numTracks'
            );
            this.projectItem = item(name, 1, { seq: this });
            rootItem.children.push(this.projectItem);
            this.sequenceID = `seq-${this.projectItem.nodeId}`;
            const seq = this;
            this.markers = {
                createMarker(s) {
                    const m = {
                        start: s,
                        name: '',
                        comments: '',
                        colour: null,
                        setColorByIndex(i) {
                            if (seq.colourFails) throw new Error('no');
                            this.colour = i;
                        },
                    };
                    seq.markerList.push(m);
                    return m;
                },
            };
        }
        tracksOf(video) {
            return video ? this.videoTracks : this.audioTracks;
        }
        getPlayerPosition() {
            return time(this.playhead);
        }
        setPlayerPosition(t) {
            this.playhead = Number(t);
        }
        getSelection() {
            return [...this.videoTracks, ...this.audioTracks].flatMap((t) =>
                t.clips.filter((c) => c.selected)
            );
        }
        insertClip(projectItem, at, v, a) {
            this.inserted.push(['insert', projectItem.name, at.ticks, v, a]);
        }
        overwriteClip(projectItem, at, v, a) {
            this.inserted.push(['overwrite', projectItem.name, at.ticks, v, a]);
        }
        importMGT(file, at, v, a) {
            this.inserted.push(['mogrt', file, at, v, a]);
            return this.mogrtAnswer === undefined ? {} : this.mogrtAnswer;
        }
    }

    const sequences = collection([], 'numSequences');
    const project = {
        name: 'Film.prproj',
        path: 'D:\\p\\Film.prproj',
        rootItem,
        sequences,
        activeSequence: null,
        opened: [],
        openSequence(id) {
            this.opened.push(id);
        },
    };

    const app = {
        project,
        qeEnabled: false,
        enableQE() {
            this.qeEnabled = true;
        },
    };
    const mustBeOn = () => {
        if (!app.qeEnabled) throw new Error('QE is not enabled');
    };
    const byName = (list, name) => (list.includes(name) ? { name } : null);
    const exported = [];
    const qeSequence = () => {
        const seq = project.activeSequence;
        const q = {
            CTI: { timecode: `tc@${seq.playhead}` },
            getVideoTrackAt: (i) => qeTrack(seq.videoTracks[i]),
            getAudioTrackAt: (i) => qeTrack(seq.audioTracks[i]),
        };
        const writers = {
            PNG: 'png',
            JPEG: 'jpg',
            TIFF: 'tif',
            BMP: 'bmp',
            Targa: 'tga',
            DPX: 'dpx',
            OpenEXR: 'exr',
            GIF: 'gif',
        };
        for (const [suffix] of Object.entries(writers)) {
            if (qe.lacks.includes(suffix)) continue;
            q[`exportFrame${suffix}`] = (timecode, file) => {
                exported.push([suffix, timecode, file]);
                if (qe.writes === 'nothing') return;
                fs.writeFileSync(
                    qe.writes === 'doubled' ? `${file}.${path.extname(file).slice(1)}` : file,
                    suffix
                );
            };
        }
        return q;
    };
    const qe = {
        lacks: [],
        writes: 'file',
        project: {
            getVideoEffectList: () => (
                mustBeOn(),
                known.videoList ?? known.video.map((e) => e.name)
            ),
            getAudioEffectList: () => (
                mustBeOn(),
                known.audioList ?? known.audio.map((e) => e.name)
            ),
            getVideoTransitionList: () => (mustBeOn(), known.transitions),
            getVideoEffectByName: (n) => (
                mustBeOn(),
                known.video.find((e) => e.name === n) ?? null
            ),
            getAudioEffectByName: (n) => (
                mustBeOn(),
                known.audio.find((e) => e.name === n) ?? null
            ),
            getVideoTransitionByName: (n) => (mustBeOn(), byName(known.transitions, n)),
            getActiveSequence: () => (mustBeOn(), qeSequence()),
        },
    };

    return {
        app,
        qe,
        project,
        exported,
        component,
        globals: { app, qe, Folder, File },
        bin: (name, parent = rootItem) => {
            const b = item(name, 2);
            parent.children.push(b);
            return b;
        },
        clipItem: (name, parent = rootItem, type = 1) => {
            const c = item(name, type);
            parent.children.push(c);
            return c;
        },
        sequence(name, options) {
            const seq = new Sequence(name, options);
            sequences.push(seq);
            project.activeSequence ??= seq;
            return seq;
        },
    };
}
