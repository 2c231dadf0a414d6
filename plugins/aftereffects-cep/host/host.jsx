// The After Effects half of the launcher extension. The panel's script calls ZilkHost.index,
// ZilkHost.projectIndex and ZilkHost.apply through evalScript; each answers a JSON text,
// {"ok":true,"value":...} or {"ok":false,"error":"..."}, and never lets an error escape.
// ExtendScript is ECMAScript 3 and has no JSON object, so the answers are written by hand
// (their strings by the shared writer, cep-common/host_json.jsx).

var ZilkHost = (function () {
    var SEP = ' \u203A ';
    var MAX_PROJECT_ITEMS = 5000;
    var MAX_PRESET_DEPTH = 6;
    var TRANSFORM = { scale: 'ADBE Scale', opacity: 'ADBE Opacity', rotation: 'ADBE Rotate Z' };

    //@include "../../cep-common/host_json.jsx"

    function itemJson(kind, name, matchName, detail) {
        var out =
            '{"kind":' +
            quote(kind) +
            ',"name":' +
            quote(name) +
            ',"matchName":' +
            quote(matchName);
        if (detail !== '') {
            out += ',"detail":' + quote(detail);
        }
        return out + '}';
    }

    function ok(valueJson) {
        return '{"ok":true,"value":' + valueJson + '}';
    }

    function failure(e) {
        var text = e !== null && e !== undefined && e.message !== undefined ? e.message : String(e);
        return '{"ok":false,"error":' + quote(text) + '}';
    }

    function fail(text) {
        throw new Error(text);
    }

    function endsWithFfx(name) {
        return name.length >= 4 && name.substring(name.length - 4).toLowerCase() === '.ffx';
    }

    // Lists every .ffx file under `folder`, each with its folder path from the walk's top.
    function walkPresets(folder, path, depth, out) {
        if (folder === null || !folder.exists || depth > MAX_PRESET_DEPTH) {
            return;
        }
        var entries = folder.getFiles();
        for (var i = 0; i < entries.length; i++) {
            var entry = entries[i];
            if (entry instanceof Folder) {
                walkPresets(
                    entry,
                    path === '' ? entry.displayName : path + SEP + entry.displayName,
                    depth + 1,
                    out
                );
            } else if (endsWithFfx(entry.name)) {
                var shown = entry.displayName;
                out.push(
                    itemJson(
                        'animationPreset',
                        shown.substring(0, shown.length - 4),
                        entry.fsName,
                        path
                    )
                );
            }
        }
    }

    function appPresetsFolder() {
        var inside = new Folder(Folder.appPackage.fsName + '/Presets');
        if (inside.exists) {
            return inside;
        }
        return new Folder(Folder.appPackage.parent.fsName + '/Presets');
    }

    // The user's presets of this version's folder, or else of the last versioned folder that has
    // them (an update keeps using the folder of the version before).
    function userPresetsFolder() {
        var adobe = Folder.myDocuments.fsName + '/Adobe';
        var year = 2000 + parseInt(String(app.version), 10);
        var own = new Folder(adobe + '/After Effects ' + year + '/User Presets');
        if (own.exists) {
            return own;
        }
        var found = null;
        var candidates = new Folder(adobe).getFiles('After Effects*');
        for (var i = 0; candidates !== null && i < candidates.length; i++) {
            if (candidates[i] instanceof Folder) {
                var presets = new Folder(candidates[i].fsName + '/User Presets');
                if (presets.exists) {
                    found = presets;
                }
            }
        }
        return found;
    }

    function index() {
        var out = [];
        for (var i = 0; i < app.effects.length; i++) {
            var effect = app.effects[i];
            // Effects without a category are hidden ones kept for old projects.
            if (effect.displayName && effect.category) {
                out.push(itemJson('effect', effect.displayName, effect.matchName, effect.category));
            }
        }
        walkPresets(appPresetsFolder(), '', 0, out);
        walkPresets(userPresetsFolder(), 'User Presets', 0, out);
        return '[' + out.join(',') + ']';
    }

    function folderPath(item) {
        var names = [];
        var root = app.project.rootFolder;
        var folder = item.parentFolder;
        while (folder !== null && folder !== undefined && folder !== root) {
            names.unshift(folder.name);
            folder = folder.parentFolder;
        }
        return names.join(SEP);
    }

    function projectIndex() {
        var out = [];
        var project = app.project;
        for (var i = 1; i <= project.numItems && out.length < MAX_PROJECT_ITEMS; i++) {
            var item = project.item(i);
            var kind = null;
            if (item instanceof CompItem) {
                kind = 'comp';
            } else if (item instanceof FootageItem && item.mainSource instanceof FileSource) {
                kind = 'footage';
            }
            if (kind !== null) {
                out.push(itemJson(kind, item.name, String(item.id), folderPath(item)));
            }
        }
        return '[' + out.join(',') + ']';
    }

    function isVisual(layer) {
        return layer instanceof AVLayer && !layer.guideLayer;
    }

    function underPlayhead(layer, time) {
        var from = Math.min(layer.inPoint, layer.outPoint);
        var to = Math.max(layer.inPoint, layer.outPoint);
        return layer.enabled && from <= time && time < to;
    }

    function findTargets(comp, alt) {
        var targets = [];
        var i;
        var layer;
        if (alt) {
            for (i = 1; i <= comp.numLayers; i++) {
                layer = comp.layer(i);
                if (isVisual(layer) && !layer.nullLayer && underPlayhead(layer, comp.time)) {
                    targets.push(layer);
                }
            }
            return targets;
        }
        var selected = comp.selectedLayers;
        if (selected.length > 0) {
            for (i = 0; i < selected.length; i++) {
                if (isVisual(selected[i])) {
                    targets.push(selected[i]);
                }
            }
            return targets;
        }
        for (i = 1; i <= comp.numLayers; i++) {
            layer = comp.layer(i);
            if (
                isVisual(layer) &&
                !layer.nullLayer &&
                !layer.adjustmentLayer &&
                underPlayhead(layer, comp.time)
            ) {
                // Selected so that Effect Controls shows what changed.
                layer.selected = true;
                return [layer];
            }
        }
        return targets;
    }

    function adjustmentLayerFor(comp, targets) {
        var top = targets[0];
        var i;
        for (i = 1; i < targets.length; i++) {
            if (targets[i].index < top.index) {
                top = targets[i];
            }
        }
        if (top.adjustmentLayer) {
            return top;
        }
        for (i = top.index - 1; i >= 1; i--) {
            var above = comp.layer(i);
            if (above.adjustmentLayer && underPlayhead(above, comp.time)) {
                return above;
            }
        }
        var solid = comp.layers.addSolid(
            [1, 1, 1],
            'Adjustment Layer',
            comp.width,
            comp.height,
            comp.pixelAspect,
            comp.duration
        );
        solid.adjustmentLayer = true;
        solid.moveBefore(top);
        var start = targets[0].inPoint;
        var end = targets[0].outPoint;
        for (i = 1; i < targets.length; i++) {
            start = Math.min(start, targets[i].inPoint);
            end = Math.max(end, targets[i].outPoint);
        }
        solid.inPoint = start;
        solid.outPoint = end;
        return solid;
    }

    function removeEffects(layer, matchName) {
        var effects = layer.property('ADBE Effect Parade');
        var removed = 0;
        for (var i = effects.numProperties; i >= 1; i--) {
            if (matchName === '' || effects.property(i).matchName === matchName) {
                effects.property(i).remove();
                removed++;
            }
        }
        return removed;
    }

    function countTargets(targets, change) {
        var count = 0;
        for (var i = 0; i < targets.length; i++) {
            if (change(targets[i])) {
                count++;
            }
        }
        return count;
    }

    function addMarkers(comp, value) {
        var selected = comp.selectedLayers;
        if (selected.length === 0) {
            comp.markerProperty.setValueAtTime(comp.time, new MarkerValue(value));
            return 1;
        }
        for (var i = 0; i < selected.length; i++) {
            selected[i].property('ADBE Marker').setValueAtTime(comp.time, new MarkerValue(value));
        }
        return selected.length;
    }

    function setTransform(comp, targets, key, text) {
        var number = parseFloat(text);
        if (isNaN(number) || !TRANSFORM.hasOwnProperty(key)) {
            fail("can't set " + key);
        }
        return countTargets(targets, function (layer) {
            var group = layer.property('ADBE Transform Group');
            var prop = group === null ? null : group.property(TRANSFORM[key]);
            if (prop === null || prop === undefined) {
                return false;
            }
            var value = number;
            if (key === 'scale') {
                value = [];
                for (var d = 0; d < prop.value.length; d++) {
                    value.push(number);
                }
            }
            if (prop.numKeys > 0) {
                prop.setValueAtTime(comp.time, value);
            } else {
                prop.setValue(value);
            }
            return true;
        });
    }

    function selectExactly(comp, targets) {
        for (var i = 1; i <= comp.numLayers; i++) {
            var layer = comp.layer(i);
            var wanted = false;
            for (var j = 0; j < targets.length; j++) {
                if (targets[j].index === layer.index) {
                    wanted = true;
                }
            }
            layer.selected = wanted;
        }
    }

    function run(kind, matchName, value, effectKind, name, shift, alt) {
        var item;
        if (kind === 'comp') {
            item = app.project.itemByID(parseInt(matchName, 10));
            if (item instanceof CompItem) {
                item.openInViewer();
                return 1;
            }
            return 0;
        }
        var comp = app.project.activeItem;
        if (!(comp instanceof CompItem)) {
            return 0;
        }
        if (kind === 'footage') {
            item = app.project.itemByID(parseInt(matchName, 10));
            if (item === null || item === undefined) {
                return 0;
            }
            var added = comp.layers.add(item);
            added.startTime = comp.time;
            return 1;
        }
        if (kind === 'command' && matchName !== 'clearEffects') {
            if (matchName === 'marker') {
                return addMarkers(comp, value);
            }
            fail('After Effects has no command ' + name);
        }
        var targets = findTargets(comp, alt);
        if (targets.length === 0) {
            return 0;
        }
        if (shift && (kind === 'effect' || kind === 'animationPreset')) {
            targets = [adjustmentLayerFor(comp, targets)];
        }
        if (kind === 'effect') {
            return countTargets(targets, function (layer) {
                var effects = layer.property('ADBE Effect Parade');
                if (!effects.canAddProperty(matchName)) {
                    return false;
                }
                effects.addProperty(matchName);
                return true;
            });
        }
        if (kind === 'animationPreset') {
            var file = new File(matchName);
            if (!file.exists) {
                fail('the preset file is gone: ' + matchName);
            }
            // A preset goes to the composition's selected layers.
            selectExactly(comp, targets);
            targets[0].applyPreset(file);
            return targets.length;
        }
        if (kind === 'removeEffect') {
            return countTargets(targets, function (layer) {
                return removeEffects(layer, matchName) > 0;
            });
        }
        if (kind === 'param') {
            return setTransform(comp, targets, matchName, value);
        }
        if (kind === 'command') {
            return countTargets(targets, function (layer) {
                return removeEffects(layer, '') > 0;
            });
        }
        fail("After Effects can't run a " + kind);
    }

    function guard(operation) {
        try {
            return operation();
        } catch (e) {
            return failure(e);
        }
    }

    return {
        index: function () {
            return guard(function () {
                return ok(index());
            });
        },
        projectIndex: function () {
            return guard(function () {
                return ok(projectIndex());
            });
        },
        apply: function (kind, matchName, value, effectKind, name, shift, alt) {
            return guard(function () {
                // Every run is one undo step, closed on every path.
                app.beginUndoGroup('Zilk: ' + (name !== '' ? name : kind));
                try {
                    return ok(
                        String(
                            run(
                                kind,
                                matchName,
                                value,
                                effectKind,
                                name,
                                shift === '1',
                                alt === '1'
                            )
                        )
                    );
                } finally {
                    app.endUndoGroup();
                }
            });
        }
    };
})();
