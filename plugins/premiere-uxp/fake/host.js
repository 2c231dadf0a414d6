// A small stand-in for Premiere Pro's UXP scripting module `premierepro` and the `uxp` host
// module, holding a scene (project, sequences, tracks, clips, components, parameters,
// keyframes, markers, the player position, project items) in memory and a log of transactions
// with their undo labels, so that the plug-in's own code runs in Node. Only the calls the
// plug-in makes are here, with the shapes it relies on; reads answer promises as Premiere does.
//
//   const host = createFakeHost();            // the default scene, or createFakeHost(scene)
//   require('../src/main.js').start({ ppro: host.premierepro, uxp: host.uxp, ... });
//   host.transactions                         // [{label, actions: [text]}]
'use strict';

const TICKS_PER_SECOND = 254016000000n;
const ticksOf = (seconds) => BigInt(Math.round(seconds * 1000)) * (TICKS_PER_SECOND / 1000n);

class TickTime {
    constructor(ticks) {
        this._ticks = BigInt(ticks);
    }
    static createWithTicks(text) {
        return new TickTime(BigInt(text));
    }
    static createWithSeconds(seconds) {
        return new TickTime(ticksOf(seconds));
    }
    get ticks() {
        return String(this._ticks);
    }
    get ticksNumber() {
        return Number(this._ticks);
    }
    get seconds() {
        return Number(this._ticks) / Number(TICKS_PER_SECOND);
    }
}

class PointF {
    constructor(x, y) {
        this.x = x;
        this.y = y;
    }
}

const Constants = {
    TrackItemType: { EMPTY: 0, CLIP: 1, TRANSITION: 2, PREVIEW: 3, FEEDBACK: 4 },
    MediaType: { ANY: 'any', VIDEO: 'video', AUDIO: 'audio' },
    InterpolationMode: { LINEAR: 'linear', HOLD: 'hold', BEZIER: 'bezier' },
};

// What the factories make: video effects by match name, audio effects by display name, each
// with its parameters' names and start values.
const VIDEO_EFFECTS = [
    {
        matchName: 'AE.ADBE Gaussian Blur 2',
        displayName: 'Gaussian Blur',
        params: [
            ['Blurriness', 0],
            ['Blur Dimensions', 1],
            ['Repeat Edge Pixels', false],
        ],
    },
    {
        matchName: 'AE.ADBE Mosaic',
        displayName: 'Mosaic',
        params: [
            ['Horizontal Blocks', 10],
            ['Vertical Blocks', 10],
            ['Sharp Colors', false],
        ],
    },
    {
        matchName: 'AE.ADBE Drop Shadow',
        displayName: 'Drop Shadow',
        params: [
            ['Shadow Color', { red: 0, green: 0, blue: 0 }],
            ['Opacity', 127.5],
            ['Direction', 135],
            ['Distance', 5],
            ['Softness', 0],
            ['Shadow Only', false],
        ],
    },
    {
        matchName: 'AE.ADBE Lumetri',
        displayName: 'Lumetri Color',
        params: [
            ['Exposure', 0],
            ['Contrast', 0],
            ['Vignette Midpoint', [0.5, 0.5]],
            ['Curve', { points: [] }],
        ],
    },
    {
        matchName: 'AE.ADBE Fill',
        displayName: '',
        params: [['Color', { red: 1, green: 0, blue: 0 }]],
    },
];
const AUDIO_EFFECTS = [
    {
        matchName: 'Internal Bass',
        displayName: 'Bass',
        params: [
            ['Bypass', false],
            ['Boost', 0.5],
        ],
    },
    {
        matchName: 'Internal DeNoise',
        displayName: 'DeNoise',
        params: [
            ['Bypass', false],
            ['Amount', 0.4],
        ],
    },
];
const VIDEO_TRANSITIONS = ['AE.ADBE Cross Dissolve New', 'AE.ADBE Dip To Black'];

const MOTION = [
    'AE.ADBE Motion',
    'Motion',
    [
        ['Position', [0.5, 0.5]],
        ['Scale', 100],
        ['Scale Width', 100],
        ['Uniform Scale', true],
        ['Rotation', 0],
        ['Anchor Point', [0.5, 0.5]],
        ['Anti-flicker Filter', 0],
        ['Crop Left', 0],
        ['Crop Top', 0],
        ['Crop Right', 0],
        ['Crop Bottom', 0],
    ],
];
const OPACITY = [
    'AE.ADBE Opacity',
    'Opacity',
    [
        ['Opacity', 100],
        ['Blend Mode', 18],
    ],
];
const TIME_REMAP = ['AE.ADBE Time Remapping', 'Time Remapping', [['Speed', 100]]];
const VOLUME = (layout) => [
    `Internal Volume ${layout}`,
    'Volume',
    [
        ['Bypass', false],
        ['Level', 0.17782793939113617],
    ],
];

let serial = 0;

class Keyframe {
    constructor(value, position = new TickTime(0n)) {
        this.value = { value };
        this.position = position;
    }
}

class ComponentParam {
    constructor(component, displayName, value) {
        this.component = component;
        this.displayName = displayName;
        this.value = value;
        this.timeVarying = false;
        this.keyframes = new Map(); // ticks text -> {value, interpolation}
    }
    async getStartValue() {
        if (this.failRead) throw new Error('cannot read the parameter');
        return new Keyframe(this.value);
    }
    async isTimeVarying() {
        return this.timeVarying;
    }
    async getKeyframeListAsTickTimes() {
        return [...this.keyframes.keys()].map((t) => new TickTime(BigInt(t)));
    }
    createKeyframe(value) {
        return new Keyframe(value);
    }
    createSetValueAction(keyframe) {
        return action(`set ${this.displayName} ${show(keyframe.value.value)}`, () => {
            this.value = keyframe.value.value;
        });
    }
    createSetTimeVaryingAction(on) {
        return action(`keys ${this.displayName} ${on ? 'on' : 'off'}`, () => {
            if (on && !this.timeVarying && this.keyframes.size === 0) {
                // Premiere keys the present value at the clip's start as it turns keys on.
                this.keyframes.set(this.component.clip ? this.component.clip.inPoint.ticks : '0', {
                    value: this.value,
                    interpolation: 'linear',
                });
            }
            if (!on) this.keyframes.clear();
            this.timeVarying = on;
        });
    }
    createAddKeyframeAction(keyframe) {
        return action(
            `key ${this.displayName} ${keyframe.position.ticks} ${show(keyframe.value.value)}`,
            () => {
                this.keyframes.set(keyframe.position.ticks, {
                    value: keyframe.value.value,
                    interpolation: 'linear',
                });
            }
        );
    }
    createRemoveKeyframeAction(time) {
        return action(`unkey ${this.displayName} ${time.ticks}`, () => {
            this.keyframes.delete(time.ticks);
        });
    }
    createSetInterpolationAtKeyframeAction(time, mode) {
        return action(`interpolate ${this.displayName} ${time.ticks} ${mode}`, () => {
            const key = this.keyframes.get(time.ticks);
            if (key) key.interpolation = mode;
        });
    }
}

class Component {
    constructor(matchName, displayName, params) {
        this.matchName = matchName;
        this.displayName = displayName;
        this.params = params.map(([name, value]) => new ComponentParam(this, name, clone(value)));
        this.id = ++serial;
    }
    async getMatchName() {
        return this.matchName;
    }
    async getDisplayName() {
        return this.displayName;
    }
    async getParamCount() {
        return this.params.length;
    }
    async getParam(index) {
        return this.params[index];
    }
}

class ComponentChain {
    constructor(clip) {
        this.clip = clip;
        this.components = [];
    }
    async getComponentCount() {
        return this.components.length;
    }
    async getComponentAtIndex(index) {
        return this.components[index];
    }
    createInsertComponentAction(component, index) {
        return action(`insert ${component.matchName} at ${index} on ${this.clip.name}`, () => {
            component.clip = this.clip;
            this.components.splice(index, 0, component);
        });
    }
    createRemoveComponentAction(component) {
        return action(`remove ${component.matchName} from ${this.clip.name}`, () => {
            const at = this.components.indexOf(component);
            if (at < 0) throw new Error('the component is not in this chain');
            this.components.splice(at, 1);
        });
    }
}

class TrackItem {
    constructor(host, desc, track) {
        this.host = host;
        this.track = track;
        this.name = desc.name;
        this.start = ticksOf(desc.start);
        this.end = ticksOf(desc.end);
        this.inPoint = new TickTime(ticksOf(desc.in ?? 0));
        this.outPoint = new TickTime(ticksOf(desc.out ?? desc.end - desc.start));
        this.adjustment = !!desc.adjustment;
        this.chain = new ComponentChain(this);
        this.transitions = [];
        const fixed =
            track.media === 'video'
                ? [MOTION, OPACITY, TIME_REMAP]
                : [VOLUME(desc.layout ?? 'Stereo')];
        for (const [m, d, p] of [...fixed, ...(desc.components ?? []).map(named)]) {
            const c = new Component(m, d, p);
            c.clip = this;
            this.chain.components.push(c);
        }
    }
    async getName() {
        return this.name;
    }
    async getStartTime() {
        return new TickTime(this.start);
    }
    async getEndTime() {
        return new TickTime(this.end);
    }
    async getInPoint() {
        return this.inPoint;
    }
    async getOutPoint() {
        return this.outPoint;
    }
    async getTrackIndex() {
        return this.track.index;
    }
    async getType() {
        return Constants.TrackItemType.CLIP;
    }
    async isAdjustmentLayer() {
        return this.adjustment;
    }
    async getComponentChain() {
        return this.chain;
    }
}

class VideoClipTrackItem extends TrackItem {
    createAddVideoTransitionAction(transition, options) {
        return action(
            `transition ${transition.matchName} at ${options.applyToStart ? 'start' : 'end'} of ${this.name}`,
            () => {
                this.transitions.push({
                    matchName: transition.matchName,
                    atStart: options.applyToStart,
                });
            }
        );
    }
}

class Track {
    constructor(host, media, index, clips) {
        this.host = host;
        this.media = media;
        this.index = index;
        this.muted = false;
        const Kind = media === 'video' ? VideoClipTrackItem : TrackItem;
        this.items = clips.map((c) => new Kind(host, c, this));
    }
    async getTrackItems(type) {
        return type === Constants.TrackItemType.CLIP ? [...this.items] : [];
    }
    async getIndex() {
        return this.index;
    }
    async isMuted() {
        return this.muted;
    }
    async setMute(mute) {
        if (this.host.refuse.mute) return false;
        this.muted = mute;
        return true;
    }
}

class TrackItemSelection {
    constructor(items = []) {
        this.items = [...items];
    }
    static async createEmptySelection() {
        return new TrackItemSelection();
    }
    async getTrackItems() {
        return [...this.items];
    }
    async addItem(item) {
        if (!(item instanceof TrackItem)) return false;
        if (!this.items.includes(item)) this.items.push(item);
        return true;
    }
    async removeItem(item) {
        this.items = this.items.filter((i) => i !== item);
        return true;
    }
}

class Marker {
    constructor(name, start, comment) {
        this.guid = `marker-${++serial}`;
        this.name = name;
        this.start = start;
        this.comment = comment;
        this.colour = 0;
    }
    async getName() {
        return this.name;
    }
    async getStart() {
        return this.start;
    }
    async getComments() {
        return this.comment;
    }
    createSetColorByIndexAction(index) {
        return action(`colour ${this.name} ${index}`, () => {
            this.colour = index;
        });
    }
}

class Markers {
    constructor(sequence) {
        this.sequence = sequence;
    }
    async getMarkers() {
        return [...this.sequence.markers];
    }
    createAddMarkerAction(name, type, start, duration, comments) {
        return action(
            `marker ${JSON.stringify(name)} ${type} ${start.ticks} ${duration.ticks} ${JSON.stringify(comments)}`,
            () => {
                this.sequence.markers.push(new Marker(name, start, comments));
            }
        );
    }
}

class ProjectItem {
    constructor(desc, parent) {
        this.name = desc.name;
        this.id = desc.id ?? `item-${++serial}`;
        this.parent = parent;
        this.kind = desc.kind; // 'clip', 'sequence', 'folder', 'other'
        this.children = (desc.items ?? []).map((s) => new ProjectItem(s, this));
    }
    async getId() {
        return this.id;
    }
    async isSequence() {
        return this.kind === 'sequence';
    }
    async getItems() {
        return [...this.children];
    }
}

class Sequence {
    constructor(host, desc, projectItem) {
        this.host = host;
        this.name = desc.name;
        this.projectItem = projectItem;
        this.playhead = ticksOf(desc.playhead ?? 0);
        this.timebase = desc.timebase ?? '10584000000';
        this.frameSize = desc.frameSize ?? { width: 1920, height: 1080 };
        this.videoTracks = (desc.video ?? []).map((clips, i) => new Track(host, 'video', i, clips));
        this.audioTracks = (desc.audio ?? []).map((clips, i) => new Track(host, 'audio', i, clips));
        this.selection = new TrackItemSelection(
            (desc.selected ?? []).map((name) => this.clip(name))
        );
        this.markers = [];
    }
    // The clip named `name` ("V3/Title" or just "Title"), for tests.
    clip(name) {
        const [where, clipName] = name.includes('/') ? name.split('/') : [null, name];
        for (const t of [...this.videoTracks, ...this.audioTracks]) {
            const label = `${t.media === 'video' ? 'V' : 'A'}${t.index + 1}`;
            if (where && where !== label) continue;
            const found = t.items.find((c) => c.name === clipName);
            if (found) return found;
        }
        throw new Error(`no clip ${name}`);
    }
    async getVideoTrackCount() {
        return this.videoTracks.length;
    }
    async getAudioTrackCount() {
        return this.audioTracks.length;
    }
    async getVideoTrack(i) {
        return this.videoTracks[i];
    }
    async getAudioTrack(i) {
        return this.audioTracks[i];
    }
    async getPlayerPosition() {
        return new TickTime(this.playhead);
    }
    async setPlayerPosition(time) {
        if (this.host.refuse.playhead) return false;
        this.playhead = time._ticks;
        return true;
    }
    async getTimebase() {
        return this.timebase;
    }
    async getFrameSize() {
        return { width: this.frameSize.width, height: this.frameSize.height };
    }
    async getSelection() {
        return new TrackItemSelection(this.selection.items);
    }
    async setSelection(selection) {
        this.host.selectionCalls += 1;
        if (this.host.refuse.selection > 0) {
            this.host.refuse.selection -= 1;
            return false;
        }
        this.selection = new TrackItemSelection(selection.items);
        return true;
    }
    async getProjectItem() {
        return this.projectItem;
    }
}

class Project {
    constructor(host, desc) {
        this.host = host;
        this.name = desc.name;
        this.path = desc.path;
        this.root = new ProjectItem(
            { name: 'root', kind: 'folder', items: desc.items ?? [] },
            null
        );
        const items = [];
        const walk = (i) => {
            items.push(i);
            i.children.forEach(walk);
        };
        walk(this.root);
        this.sequences = (desc.sequences ?? []).map((s) => {
            const item =
                items.find((i) => i.kind === 'sequence' && i.name === s.name) ??
                new ProjectItem({ name: s.name, kind: 'sequence' }, null);
            return new Sequence(host, s, item);
        });
        this.active =
            desc.sequences && desc.sequences.length ? this.sequences[desc.active ?? 0] : null;
        this.locked = false;
    }
    async getActiveSequence() {
        return this.active;
    }
    async getSequences() {
        return [...this.sequences];
    }
    async setActiveSequence(sequence) {
        if (!this.sequences.includes(sequence)) return false;
        this.active = sequence;
        return true;
    }
    async getRootItem() {
        return this.root;
    }
    lockedAccess(callback) {
        this.locked = true;
        try {
            callback();
        } finally {
            this.locked = false;
        }
    }
    executeTransaction(callback, label) {
        if (!this.locked) throw new Error('executeTransaction outside lockedAccess');
        const actions = [];
        callback({ addAction: (a) => actions.push(a) });
        const refuse = this.host.refuse.transaction;
        if (refuse === true || (typeof refuse === 'function' && refuse(label))) {
            this.host.rejected.push({ label, actions: actions.map((a) => a.text) });
            return false;
        }
        for (const a of actions) a.run();
        this.host.transactions.push({ label, actions: actions.map((a) => a.text) });
        return true;
    }
}

function action(text, run) {
    return { text, run };
}

function named(c) {
    return Array.isArray(c) ? c : [c.matchName, c.displayName, c.params ?? []];
}

function clone(v) {
    return v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v;
}

function show(v) {
    return v instanceof PointF ? `[${v.x},${v.y}]` : JSON.stringify(v);
}

// The example scene: an active sequence "Edit" with the playhead at 5 s over clips on V1 and
// V3 (V2's clip lies later), an audio clip on A1, nothing selected; a project with a bin of
// footage in a bin.
function defaultScene() {
    return {
        project: {
            name: 'Film.prproj',
            path: 'C:\\Projects\\Film.prproj',
            items: [
                { name: 'Edit', kind: 'sequence', id: 'seq-edit' },
                { name: 'Interview.mp4', kind: 'clip', id: 'clip-interview' },
                {
                    name: 'Footage',
                    kind: 'folder',
                    items: [
                        { name: 'Drone.mp4', kind: 'clip', id: 'clip-drone' },
                        {
                            name: 'Day 2',
                            kind: 'folder',
                            items: [{ name: 'Beach.mov', kind: 'clip', id: 'clip-beach' }],
                        },
                    ],
                },
                { name: 'Music.wav', kind: 'clip', id: 'clip-music' },
            ],
            sequences: [
                {
                    name: 'Edit',
                    playhead: 5,
                    video: [
                        [{ name: 'Interview', start: 0, end: 10 }],
                        [{ name: 'B-roll', start: 12, end: 15 }],
                        [{ name: 'Title', start: 3, end: 8 }],
                    ],
                    audio: [[{ name: 'Interview', start: 0, end: 10 }], []],
                    selected: [],
                },
            ],
        },
    };
}

// A host over `scene` (the example scene by default). `scene.project` null: no open project.
function createFakeHost(scene = defaultScene(), options = {}) {
    const host = {
        transactions: [],
        rejected: [],
        selectionCalls: 0,
        opened: [],
        refuse: { transaction: false, selection: 0, mute: false, playhead: false, export: false },
        exported: [],
        mogrtPath:
            options.mogrtPath === undefined
                ? 'C:\\Program Files\\Adobe\\Essential Graphics'
                : options.mogrtPath,
        console: [],
    };
    host.project = scene.project ? new Project(host, scene.project) : null;
    host.sequence = () => host.project && host.project.active;
    host.clip = (name) => host.sequence().clip(name);

    const factory = (list, key) => (name) => {
        const effect = list.find((e) => e[key] === name);
        if (!effect) throw new Error(`no effect ${name}`);
        return new Component(effect.matchName, effect.displayName, effect.params);
    };
    host.premierepro = {
        Constants,
        TickTime,
        PointF,
        TrackItemSelection,
        Project: { getActiveProject: async () => host.project },
        VideoFilterFactory: {
            createComponent: async (matchName) => factory(VIDEO_EFFECTS, 'matchName')(matchName),
            getMatchNames: async () => VIDEO_EFFECTS.map((e) => e.matchName),
            getDisplayNames: async () => VIDEO_EFFECTS.map((e) => e.displayName),
        },
        AudioFilterFactory: {
            createComponentByDisplayName: async (name, trackItem) => {
                if (!(trackItem instanceof TrackItem) || trackItem instanceof VideoClipTrackItem) {
                    throw new Error('not an audio clip');
                }
                return factory(AUDIO_EFFECTS, 'displayName')(name);
            },
            getDisplayNames: async () => AUDIO_EFFECTS.map((e) => e.displayName),
        },
        TransitionFactory: {
            createVideoTransition: async (matchName) => {
                if (!VIDEO_TRANSITIONS.includes(matchName))
                    throw new Error(`no transition ${matchName}`);
                return { matchName };
            },
            getVideoTransitionMatchNames: async () => [...VIDEO_TRANSITIONS],
        },
        AddTransitionOptions: class {
            constructor() {
                this.applyToStart = true;
            }
            setApplyToStart(start) {
                this.applyToStart = start;
            }
        },
        Markers: { getMarkers: async (sequence) => new Markers(sequence) },
        SequenceEditor: {
            getInstalledMogrtPath: async () => {
                if (host.mogrtPath instanceof Error) throw host.mogrtPath;
                return host.mogrtPath;
            },
            getEditor: async (sequence) => editor(host, sequence),
        },
        Exporter: {
            exportSequenceFrame: async (sequence, time, fileName, folder, width, height) => {
                if (host.refuse.export) return false;
                host.exported.push({
                    sequence: sequence.name,
                    time: time.ticks,
                    fileName,
                    folder,
                    width,
                    height,
                });
                return true;
            },
        },
        ClipProjectItem: {
            cast: (item) => (item.kind === 'clip' || item.kind === 'sequence' ? item : null),
        },
        FolderItem: { cast: (item) => (item.kind === 'folder' ? item : null) },
    };
    host.storage = new Map();
    host.localStorage = {
        getItem: (k) => (host.storage.has(k) ? host.storage.get(k) : null),
        setItem: (k, v) => {
            if (host.refuse.storage) throw new Error('storage is full');
            host.storage.set(k, String(v));
        },
    };
    host.commands = {};
    host.uxp = {
        host: {
            version: options.hostVersion === undefined ? '25.6.1' : options.hostVersion,
            name: 'premierepro',
        },
        shell: {
            openExternal: async (url) => {
                host.opened.push(url);
                return host.refuse.open ? 'the scheme is not allowed' : '';
            },
        },
        entrypoints: {
            setup: (entries) => Object.assign(host.commands, entries.commands || {}),
        },
    };
    return host;
}

function editor(host, sequence) {
    return {
        createInsertProjectItemAction(item, time, videoTrack, audioTrack, limitShift) {
            return action(
                `insert ${item.name} at ${time.ticks} on V${videoTrack + 1}/A${audioTrack + 1}${limitShift ? ' limited' : ''}`,
                () => {}
            );
        },
        createOverwriteItemAction(item, time, videoTrack, audioTrack) {
            return action(
                `overwrite ${item.name} at ${time.ticks} on V${videoTrack + 1}/A${audioTrack + 1}`,
                () => {}
            );
        },
        createRemoveItemsAction(selection, ripple, mediaType) {
            return action(
                `${ripple ? 'ripple delete' : 'lift'} ${selection.items.map((i) => i.name).join(',')} ${mediaType}`,
                () => {
                    for (const item of selection.items)
                        item.track.items = item.track.items.filter((i) => i !== item);
                    sequence.selection = new TrackItemSelection();
                }
            );
        },
        async insertMogrtFromPath(path, time, videoTrack, audioTrack) {
            if (host.refuse.mogrt) return [];
            while (sequence.videoTracks.length <= videoTrack) {
                sequence.videoTracks.push(
                    new Track(host, 'video', sequence.videoTracks.length, [])
                );
            }
            const track = sequence.videoTracks[videoTrack];
            const start = Number(time._ticks) / Number(TICKS_PER_SECOND);
            const item = new VideoClipTrackItem(
                host,
                { name: path.split(/[\\/]/).pop(), start, end: start + 5 },
                track
            );
            track.items.push(item);
            host.mogrts = (host.mogrts ?? []).concat([
                { path, videoTrack, audioTrack, time: time.ticks },
            ]);
            return [item];
        },
    };
}

module.exports = { createFakeHost, defaultScene, TICKS_PER_SECOND, TickTime, PointF };
