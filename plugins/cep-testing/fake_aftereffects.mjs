// A small After Effects object model with the calls the host script makes: the project and its
// items, compositions, layers with effects, transform properties and markers, undo groups,
// effects, and folders and files (backed by a real temporary folder).
import fs from 'node:fs';
import path from 'node:path';

export class MarkerValue {
    constructor(comment) {
        this.comment = comment;
    }
}

export function fileClasses() {
    class Entry {
        constructor(p) {
            this.fsName = String(p);
        }
        get name() {
            return path.basename(this.fsName);
        }
        get displayName() {
            return this.name;
        }
        get parent() {
            return new Folder(path.dirname(this.fsName));
        }
    }
    class Folder extends Entry {
        get exists() {
            return fs.existsSync(this.fsName) && fs.statSync(this.fsName).isDirectory();
        }
        create() {
            // Only folders under this machine's root: a Windows path stays untouched.
            if (!path.isAbsolute(this.fsName)) throw new Error(`cannot make ${this.fsName}`);
            fs.mkdirSync(this.fsName, { recursive: true });
            return true;
        }
        getFiles(mask) {
            if (!this.exists) return null;
            const re = mask
                ? new RegExp(
                      '^' + mask.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*') + '$'
                  )
                : null;
            return fs
                .readdirSync(this.fsName)
                .sort()
                .filter((n) => !re || re.test(n))
                .map((n) => {
                    const p = path.join(this.fsName, n);
                    return fs.statSync(p).isDirectory() ? new Folder(p) : new File(p);
                });
        }
    }
    class File extends Entry {
        get exists() {
            return fs.existsSync(this.fsName) && fs.statSync(this.fsName).isFile();
        }
        // As in the hosts: false, and nothing changed, when the file is missing or the new
        // name is taken.
        rename(name) {
            const to = path.join(path.dirname(this.fsName), name);
            if (!this.exists || fs.existsSync(to)) return false;
            fs.renameSync(this.fsName, to);
            this.fsName = to;
            return true;
        }
        remove() {
            if (!this.exists) return false;
            fs.rmSync(this.fsName);
            return true;
        }
    }
    return { Folder, File };
}

class Property {
    constructor(value) {
        this.value = value;
        this.keys = [];
    }
    get numKeys() {
        return this.keys.length;
    }
    setValue(v) {
        this.value = v;
    }
    setValueAtTime(t, v) {
        this.keys = this.keys.filter((k) => k.time !== t).concat([{ time: t, value: v }]);
    }
}

class EffectGroup {
    constructor(layer, known) {
        this.layer = layer;
        this.known = known;
        this.list = [];
    }
    get numProperties() {
        return this.list.length;
    }
    property(i) {
        const group = this;
        const matchName = this.list[i - 1];
        return { matchName, remove: () => group.list.splice(i - 1, 1) };
    }
    canAddProperty(matchName) {
        return this.known(this.layer, matchName);
    }
    addProperty(matchName) {
        if (!this.known(this.layer, matchName))
            throw new Error(`After Effects error: can't add ${matchName}`);
        this.list.push(matchName);
    }
}

export function makeAfterEffects({
    version = '26.0x34',
    documents,
    appPackage,
    effects = [],
} = {}) {
    const { Folder, File } = fileClasses();
    Folder.myDocuments = new Folder(documents);
    Folder.appPackage = new Folder(appPackage);

    class Item {
        constructor(name, parentFolder) {
            this.id = project.nextId++;
            this.name = name;
            this.parentFolder = parentFolder ?? project.rootFolder;
        }
    }
    class FolderItem extends Item {}
    class FileSource {
        constructor(file) {
            this.file = file;
        }
    }
    class SolidSource {}
    class FootageItem extends Item {
        constructor(name, parentFolder, mainSource) {
            super(name, parentFolder);
            this.mainSource = mainSource;
        }
    }
    class Layer {
        constructor(comp, name, options) {
            this.comp = comp;
            this.name = name;
            Object.assign(
                this,
                { enabled: true, inPoint: 0, outPoint: 10, startTime: 0, selected: false },
                options
            );
        }
        get index() {
            return this.comp.list.indexOf(this) + 1;
        }
        moveBefore(other) {
            const list = this.comp.list;
            list.splice(list.indexOf(this), 1);
            list.splice(list.indexOf(other), 0, this);
        }
        property(name) {
            return this.props?.[name] ?? null;
        }
    }
    class AVLayer extends Layer {
        constructor(comp, name, options = {}) {
            super(comp, name, {
                guideLayer: false,
                nullLayer: false,
                adjustmentLayer: false,
                threeD: false,
                ...options,
            });
            this.effects = new EffectGroup(this, (l, m) => app.canTake(l, m));
            this.markers = [];
            this.transform = {
                'ADBE Scale': new Property(this.threeD ? [100, 100, 100] : [100, 100]),
                'ADBE Opacity': new Property(100),
                'ADBE Rotate Z': new Property(0),
                'ADBE Position': new Property([0, 0]),
            };
            const layer = this;
            this.props = {
                'ADBE Effect Parade': this.effects,
                'ADBE Transform Group': { property: (n) => layer.transform[n] ?? null },
                'ADBE Marker': {
                    setValueAtTime: (t, mv) => layer.markers.push({ time: t, comment: mv.comment }),
                },
            };
        }
        applyPreset(file) {
            if (!(file instanceof File)) throw new Error('not a file');
            this.comp.presetRuns.push({
                file: file.fsName,
                through: this.name,
                selected: this.comp.selectedLayers.map((l) => l.name),
            });
        }
    }
    class CameraLayer extends Layer {}
    class LightLayer extends Layer {}
    class CompItem extends Item {
        constructor(name, parentFolder, options = {}) {
            super(name, parentFolder);
            Object.assign(
                this,
                { time: 1, width: 1920, height: 1080, pixelAspect: 1, duration: 30 },
                options
            );
            this.list = [];
            this.markers = [];
            this.presetRuns = [];
            this.opened = 0;
            const comp = this;
            this.markerProperty = {
                setValueAtTime: (t, mv) => comp.markers.push({ time: t, comment: mv.comment }),
            };
            this.layers = {
                add(item) {
                    const layer = new AVLayer(comp, item.name, {
                        source: item,
                        inPoint: comp.time,
                        outPoint: comp.time + 5,
                    });
                    comp.list.unshift(layer);
                    return layer;
                },
                addSolid(color, name, width, height, pixelAspect, duration) {
                    const layer = new AVLayer(comp, name, {
                        solid: { color: [...color], width, height, pixelAspect, duration },
                        outPoint: duration,
                    });
                    comp.list.unshift(layer);
                    // After Effects selects a new layer, and only it.
                    comp.list.forEach((l) => (l.selected = l === layer));
                    return layer;
                },
            };
        }
        get numLayers() {
            return this.list.length;
        }
        layer(i) {
            return this.list[i - 1];
        }
        get selectedLayers() {
            return this.list.filter((l) => l.selected);
        }
        openInViewer() {
            this.opened++;
        }
        // Adds a layer at the bottom: `kind` av (default), camera or light.
        addLayer(name, options = {}, kind = 'av') {
            const Kind = { av: AVLayer, camera: CameraLayer, light: LightLayer }[kind];
            const layer = new Kind(this, name, options);
            this.list.push(layer);
            return layer;
        }
    }

    const project = {
        nextId: 1,
        items: [],
        activeItem: null,
        get numItems() {
            return this.items.length;
        },
        item(i) {
            return this.items[i - 1];
        },
        itemByID(id) {
            return this.items.find((it) => it.id === id) ?? null;
        },
    };
    project.rootFolder = null;
    project.rootFolder = new FolderItem('Root', null);
    project.rootFolder.parentFolder = null;
    const add = (item) => (project.items.push(item), item);

    const app = {
        version,
        effects,
        project,
        undo: [],
        openGroups: 0,
        // Which effects a layer can take: every known effect by default.
        canTake: (layer, matchName) => effects.some((e) => e.matchName === matchName),
        beginUndoGroup(name) {
            this.undo.push(name);
            this.openGroups++;
        },
        endUndoGroup() {
            this.openGroups--;
        },
    };

    return {
        app,
        project,
        globals: { app, Folder, File, CompItem, FootageItem, FileSource, AVLayer, MarkerValue },
        folder: (name, parent) => add(new FolderItem(name, parent)),
        comp: (name, parent, options) => add(new CompItem(name, parent, options)),
        footage: (name, parent, file) => add(new FootageItem(name, parent, new FileSource(file))),
        solidFootage: (name, parent) => add(new FootageItem(name, parent, new SolidSource())),
    };
}
