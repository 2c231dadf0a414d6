// The Premiere Pro extension's page script: it holds the connection to the agent and makes
// every decision; the host script only reads the timeline and carries out single operations.
// Each run reads the state afresh, since clip references hold only until the timeline changes.
// Ticks are carried as decimal texts and compared as integers.
var ZilkClient = (function () {
    'use strict';

    var TICKS = 254016000000;
    var MARGIN_SECONDS = 0.0005;
    var PROJECT_INDEX_MAX = 5000;
    var DEFAULTS_KEY = 'zilk.launcher.defaults';
    var FORMATS = ['png', 'jpg', 'tif', 'bmp', 'tga', 'dpx', 'exr', 'gif'];
    var INTERPOLATION = { linear: 0, hold: 4, bezier: 5 };

    // The defaults both Premiere plug-ins know (plugins/shared/param_defaults.js).
    var FIXED_DEFAULTS = ZilkParamDefaults.FIXED;
    var VOLUME_DEFAULTS = ZilkParamDefaults.VOLUME;
    var BUILT_IN_DEFAULTS = ZilkParamDefaults.BUILT_IN;

    // Parameters that the `param` kind sets, by the item's match name.
    var PARAMS = {
        scale: { component: 'AE.ADBE Motion', index: 1, media: 'video' },
        rotation: { component: 'AE.ADBE Motion', index: 4, media: 'video' },
        opacity: { component: 'AE.ADBE Opacity', index: 0, media: 'video' },
        volume: {
            prefix: 'Internal Volume',
            index: 1,
            media: 'audio',
            convert: function (db) {
                return Math.pow(10, (db - 15) / 20);
            },
        },
    };

    function isFixed(matchName) {
        return (
            matchName === 'AE.ADBE Motion' ||
            matchName === 'AE.ADBE Opacity' ||
            matchName === 'AE.ADBE Time Remapping' ||
            String(matchName).indexOf('Internal ') === 0
        );
    }

    function text(value) {
        return value === undefined || value === null ? '' : String(value);
    }

    function ticksOf(value) {
        return BigInt(String(value));
    }

    function seconds(ticks) {
        return Number(ticks) / TICKS;
    }

    function under(clip, now) {
        return ticksOf(clip.start) <= now && now < ticksOf(clip.end);
    }

    function pad(n) {
        return (n < 10 ? '0' : '') + n;
    }

    // `options.clock` (optional): {now} in Unix milliseconds, for the dates of placeholders.
    function create(page, options) {
        var run = ZilkCep.evalScript(page);
        var clock = (options && options.clock) || {
            now: function () {
                return Date.now();
            },
        };
        var learned = null;
        var resetLists = {};

        function host(op, args) {
            return ZilkConnection.callHost(run, op, args || [], 'ppro');
        }

        // Defaults: fixed, volume, built-in, then those learned on this computer.
        function learnedDefaults() {
            if (learned === null) {
                try {
                    var stored = JSON.parse(page.localStorage.getItem(DEFAULTS_KEY));
                    learned =
                        stored && typeof stored === 'object' && !Array.isArray(stored)
                            ? stored
                            : {};
                } catch (e) {
                    learned = {};
                }
            }
            return learned;
        }

        function defaultsOf(matchName) {
            if (Object.prototype.hasOwnProperty.call(FIXED_DEFAULTS, matchName))
                return FIXED_DEFAULTS[matchName];
            if (String(matchName).indexOf('Internal Volume') === 0) return VOLUME_DEFAULTS;
            if (Object.prototype.hasOwnProperty.call(BUILT_IN_DEFAULTS, matchName))
                return BUILT_IN_DEFAULTS[matchName];
            var mine = learnedDefaults();
            return Object.prototype.hasOwnProperty.call(mine, matchName) ? mine[matchName] : null;
        }

        async function learn(target) {
            var list = (await components([target]))[target.ref] || [];
            var added = list[list.length - 1];
            if (!added || defaultsOf(added.matchName)) return;
            var values = {};
            var any = false;
            added.params.forEach(function (param, i) {
                if (param.value !== null) {
                    values[i] = param.value;
                    any = true;
                }
            });
            if (!any) return;
            learnedDefaults()[added.matchName] = values;
            try {
                page.localStorage.setItem(DEFAULTS_KEY, JSON.stringify(learned));
            } catch (e) {
                // Kept in memory for this run of Premiere.
            }
        }

        function components(targets) {
            return host('components', [
                targets
                    .map(function (t) {
                        return t.ref;
                    })
                    .join(','),
            ]);
        }

        // The run's frame: the state, the target mode, and the targets collected so far.
        function frame(state, mods) {
            var mode = mods.shift ? 'adjustment' : mods.alt ? 'playhead' : 'selection';
            var switched = false;
            if (
                mode === 'selection' &&
                !state.clips.some(function (c) {
                    return c.sel;
                })
            ) {
                mode = 'top';
                switched = true;
            }
            return {
                state: state,
                now: ticksOf(state.now),
                mode: mode,
                switched: switched,
                collected: [],
            };
        }

        function topVideo(r) {
            var best = null;
            r.state.clips.forEach(function (c) {
                if (c.v && under(c, r.now) && (best === null || c.t > best.t)) best = c;
            });
            return best;
        }

        function adjustmentTarget(r) {
            var clips = r.state.clips;
            var selected = clips.filter(function (c) {
                return c.v && c.sel;
            });
            if (selected.length > 0) {
                var s = ticksOf(selected[0].start);
                var e = ticksOf(selected[0].end);
                var low = selected[0].t;
                selected.forEach(function (c) {
                    if (ticksOf(c.start) < s) s = ticksOf(c.start);
                    if (ticksOf(c.end) > e) e = ticksOf(c.end);
                    if (c.t < low) low = c.t;
                });
                var videoTracks = r.state.tracks.filter(function (t) {
                    return t.v;
                }).length;
                for (var t = videoTracks - 1; t > low; t--) {
                    for (var i = 0; i < clips.length; i++) {
                        var c = clips[i];
                        if (c.v && c.t === t && ticksOf(c.start) < e && ticksOf(c.end) > s && c.adj)
                            return c;
                    }
                }
            }
            var best = null;
            clips.forEach(function (c) {
                if (c.v && c.adj && under(c, r.now) && (best === null || c.t > best.t)) best = c;
            });
            return best;
        }

        function findTargets(r, filter) {
            var clips = r.state.clips;
            var out = [];
            var top;
            if (r.mode === 'selection') {
                out = clips.filter(function (c) {
                    return c.sel && (filter === 'any' || (filter === 'video') === c.v);
                });
            } else if (r.mode === 'top') {
                top = filter !== 'audio' ? topVideo(r) : null;
                if (top === null && filter !== 'video') {
                    top =
                        clips
                            .filter(function (c) {
                                return !c.v && under(c, r.now);
                            })
                            .sort(function (a, b) {
                                return a.t - b.t;
                            })[0] || null;
                }
                if (top !== null) out = [top];
            } else if (r.mode === 'playhead') {
                top = filter !== 'audio' ? topVideo(r) : null;
                if (top !== null) out.push(top);
                if (filter !== 'video') {
                    out = out.concat(
                        clips
                            .filter(function (c) {
                                return !c.v && under(c, r.now);
                            })
                            .sort(function (a, b) {
                                return a.t - b.t;
                            })
                    );
                }
            } else {
                top = adjustmentTarget(r);
                if (top !== null) out = [top];
            }
            r.collected = r.collected.concat(out);
            return out;
        }

        function refsOf(targets) {
            return targets
                .map(function (t) {
                    return t.ref;
                })
                .join(',');
        }

        // Restores the defaults of the components that `wanted` accepts; `limit` keeps one index.
        async function reset(targets, wanted, limit) {
            if (targets.length === 0) return 0;
            var lists = await components(targets);
            var ops = [];
            var changed = 0;
            targets.forEach(function (target) {
                var any = false;
                (lists[target.ref] || []).forEach(function (comp, c) {
                    var values = wanted(comp) ? defaultsOf(comp.matchName) : null;
                    if (!values) return;
                    Object.keys(values).forEach(function (key) {
                        var p = Number(key);
                        if (p < comp.params.length && (limit === null || p === limit)) {
                            ops.push({
                                ref: target.ref,
                                c: c,
                                p: p,
                                value: values[key],
                                still: true,
                            });
                            any = true;
                        }
                    });
                });
                if (any) changed++;
            });
            if (ops.length > 0) await host('setParams', [ops]);
            return changed;
        }

        // Removes the components that `wanted` accepts; counts the targets that lost one.
        async function removeFrom(targets, wanted) {
            if (targets.length === 0) return 0;
            var lists = await components(targets);
            var count = 0;
            for (var i = 0; i < targets.length; i++) {
                var indexes = [];
                (lists[targets[i].ref] || []).forEach(function (comp, c) {
                    if (!isFixed(comp.matchName) && wanted(comp)) indexes.push(c);
                });
                if (
                    indexes.length > 0 &&
                    (await host('removeComponents', [targets[i].ref, indexes.join(',')])) > 0
                ) {
                    count++;
                }
            }
            return count;
        }

        async function addEffect(r, item) {
            var targets = findTargets(r, item.kind === 'audioEffect' ? 'audio' : 'video');
            if (targets.length === 0) return 0;
            var name = item.name || item.matchName || '';
            var count;
            try {
                count = await host('addEffect', [refsOf(targets), text(item.kind), name]);
            } catch (e) {
                // QE knows some effects only by the name the index gave as match name. Only when
                // it had no effect of the first name was nothing added: any other failure may
                // come after some clips took the effect, and stands as the host told it.
                if (
                    !item.matchName ||
                    item.matchName === name ||
                    ZilkConnection.errorText(e) !== 'Premiere has no ' + name
                ) {
                    throw e;
                }
                count = await host('addEffect', [refsOf(targets), text(item.kind), item.matchName]);
            }
            try {
                await learn(targets[0]);
            } catch (e) {
                // Learning is a convenience for later resets.
            }
            return count;
        }

        async function setParam(r, item) {
            var rule = Object.prototype.hasOwnProperty.call(PARAMS, item.matchName)
                ? PARAMS[item.matchName]
                : null;
            var number = text(item.value).trim() === '' ? NaN : Number(item.value);
            if (rule === null || !isFinite(number)) return 0;
            var targets = findTargets(r, rule.media);
            if (targets.length === 0) return 0;
            var lists = await components(targets);
            var ops = [];
            targets.forEach(function (target) {
                var list = lists[target.ref] || [];
                for (var c = 0; c < list.length; c++) {
                    var matches = rule.prefix
                        ? String(list[c].matchName).indexOf(rule.prefix) === 0
                        : list[c].matchName === rule.component;
                    if (matches) {
                        if (rule.index < list[c].params.length) {
                            ops.push({
                                ref: target.ref,
                                c: c,
                                p: rule.index,
                                value: rule.convert ? rule.convert(number) : number,
                            });
                        }
                        return;
                    }
                }
            });
            return ops.length > 0 ? host('setParams', [ops]) : 0;
        }

        function channelTypeOf(list) {
            for (var i = 0; i < list.length; i++) {
                var name = String(list[i].matchName);
                if (name.indexOf('Internal Volume ') === 0) {
                    var lower = name.toLowerCase();
                    if (/mono$/.test(lower)) return 0;
                    if (/stereo$/.test(lower)) return 1;
                    if (lower.indexOf('5.1') >= 0) return 2;
                    return null;
                }
            }
            return null;
        }

        // With effects for several channel layouts, those for the clip's own layout (else
        // stereo, else the first one named) and those for any layout.
        function chooseEffects(effects, list) {
            var types = [];
            effects.forEach(function (e) {
                if (typeof e.channelType === 'number' && types.indexOf(e.channelType) < 0)
                    types.push(e.channelType);
            });
            if (types.length < 2) return effects;
            var chosen = [channelTypeOf(list), 1, types[0]].filter(function (t) {
                return t !== null && types.indexOf(t) >= 0;
            })[0];
            return effects.filter(function (e) {
                return typeof e.channelType !== 'number' || e.channelType === chosen;
            });
        }

        // A key's time in the clip, in ticks, from its anchor.
        function keyTicks(key, effect, clip) {
            var t = ticksOf(key.t);
            var inPoint = ticksOf(clip.inPoint);
            var outPoint = ticksOf(clip.outPoint);
            var span = ticksOf(effect.span || '0');
            if (effect.anchor === 'out') return outPoint + t;
            if (effect.anchor === 'in') return inPoint + t;
            return span > 0n ? inPoint + (t * (outPoint - inPoint)) / span : inPoint + t;
        }

        async function applyPreset(r, item) {
            var preset = item.preset;
            if (!preset || typeof preset !== 'object' || !Array.isArray(preset.effects)) {
                throw new Error('preset without its contents');
            }
            var audio = preset.media === 'audio';
            var targets = findTargets(r, audio ? 'audio' : 'video');
            if (targets.length === 0) return 0;
            var before = await components(targets);
            var ops = [];
            for (var i = 0; i < targets.length; i++) {
                var target = targets[i];
                var kept = chooseEffects(preset.effects, before[target.ref] || []);
                var added = kept.filter(function (e) {
                    return !e.intrinsic;
                });
                for (var a = 0; a < added.length; a++) {
                    await host('addEffect', [
                        target.ref,
                        audio ? 'audioEffect' : 'videoEffect',
                        text(added[a].displayName),
                    ]);
                }
                var after = (await components([target]))[target.ref] || [];
                var next = after.length - added.length;
                kept.forEach(function (effect) {
                    var c;
                    if (effect.intrinsic) {
                        c = after
                            .map(function (comp) {
                                return comp.matchName;
                            })
                            .indexOf(effect.matchName);
                        if (c < 0) return;
                    } else {
                        c = next++;
                    }
                    (effect.params || []).forEach(function (param) {
                        if (!(param.index < after[c].params.length)) return;
                        if (Array.isArray(param.keys)) {
                            ops.push({
                                ref: target.ref,
                                c: c,
                                p: param.index,
                                keys: param.keys.map(function (key) {
                                    var interp = INTERPOLATION[key.interp];
                                    return {
                                        s: seconds(keyTicks(key, effect, target)),
                                        v: key.v,
                                        interp: interp === undefined ? 0 : interp,
                                    };
                                }),
                            });
                        } else {
                            ops.push({ ref: target.ref, c: c, p: param.index, value: param.value });
                        }
                    });
                });
            }
            if (ops.length > 0) await host('setParams', [ops]);
            return targets.length;
        }

        // The clip that #CLIP names: the first selected, else the top one under the playhead.
        function currentClip(r) {
            var selected = r.state.clips.filter(function (c) {
                return c.sel;
            })[0];
            return selected || topVideo(r);
        }

        // `clean`, when given, is applied to the name values (#SEQ #PROJ #CLIP) before they go in.
        function expand(value, r, clean) {
            var s = text(value);
            if (s.indexOf('#') < 0) return s;
            var d = new Date(clock.now());
            var clip = currentClip(r);
            var named =
                clean ||
                function (v) {
                    return v;
                };
            var values = {
                YYYY: String(d.getFullYear()),
                YY: String(d.getFullYear()).slice(-2),
                MM: pad(d.getMonth() + 1),
                DD: pad(d.getDate()),
                HR: pad(d.getHours()),
                MIN: pad(d.getMinutes()),
                SEC: pad(d.getSeconds()),
                SEQ: named(text(r.state.sequence)),
                PROJ: named(text(r.state.project).replace(/\.prproj$/i, '')),
                CLIP: named(clip ? text(clip.name) : ''),
            };
            return s.replace(/#(YYYY|YY|MM|DD|HR|MIN|SEC|SEQ|PROJ|CLIP)/g, function (all, key) {
                return values[key];
            });
        }

        async function movePlayhead(r, options) {
            var mode = options.mode === undefined ? 'frames' : options.mode;
            var clips = r.state.clips;
            var to = null;
            if (mode === 'frames') {
                var base = ticksOf(r.state.timebase);
                var step = Number(options.frames);
                step = options.frames === undefined || !isFinite(step) ? 1 : Math.trunc(step);
                var index = (r.now + base / 2n) / base + BigInt(step);
                to = (index < 0n ? 0n : index) * base;
            } else if (mode === 'nextEdit' || mode === 'prevEdit') {
                var points = [];
                clips.forEach(function (c) {
                    [c.start, c.end].forEach(function (t) {
                        if (points.indexOf(String(t)) < 0) points.push(String(t));
                    });
                });
                points.sort(function (a, b) {
                    return ticksOf(a) < ticksOf(b) ? -1 : ticksOf(a) > ticksOf(b) ? 1 : 0;
                });
                var now = seconds(r.now);
                points.forEach(function (p) {
                    if (mode === 'nextEdit' && to === null && seconds(p) > now + MARGIN_SECONDS)
                        to = ticksOf(p);
                    if (mode === 'prevEdit' && seconds(p) < now - MARGIN_SECONDS) to = ticksOf(p);
                });
            } else if (mode === 'clipStart' || mode === 'clipEnd') {
                var over = clips.filter(function (c) {
                    return c.sel;
                });
                if (over.length === 0 && topVideo(r) !== null) over = [topVideo(r)];
                over.forEach(function (c) {
                    var t = ticksOf(mode === 'clipStart' ? c.start : c.end);
                    if (to === null || (mode === 'clipStart' ? t < to : t > to)) to = t;
                });
            }
            if (to === null) return 0;
            await host('setPlayhead', [String(to)]);
            return 1;
        }

        async function muteTracks(r, options) {
            var media =
                options.media === 'video' || options.media === 'both' ? options.media : 'audio';
            var which = options.which === undefined ? 'all' : options.which;
            var matched = r.state.tracks.filter(function (track) {
                if (media !== 'both' && track.v !== (media === 'video')) return false;
                if (which === 'all') return true;
                if (which === 'selected') {
                    return r.state.clips.some(function (c) {
                        return c.sel && c.v === track.v && c.t === track.t;
                    });
                }
                return Number(which) - 1 === track.t;
            });
            if (matched.length === 0) return 0;
            var mute =
                options.state === 'on'
                    ? true
                    : options.state === 'off'
                      ? false
                      : !matched.every(function (track) {
                            return track.muted;
                        });
            var changes = matched
                .filter(function (track) {
                    return track.muted !== mute;
                })
                .map(function (track) {
                    return { v: track.v, t: track.t, mute: mute };
                });
            if (changes.length > 0) await host('muteTracks', [changes]);
            return 1;
        }

        // The folder of a frame export: the project's folder, or a folder named relative to it.
        function exportFolder(r, options) {
            // The name values are cleaned as in the file name: a clip named ..\..\x must not move
            // the export out of its folder.
            var wanted = expand(options.folder, r, ZilkFileNames.cleanFolderValue).trim();
            var project = text(r.state.projectPath).replace(/^\\\\\?\\/, '');
            var cut = Math.max(project.lastIndexOf('\\'), project.lastIndexOf('/'));
            project = cut >= 0 ? project.slice(0, cut) : '';
            if (project === '') return null;
            var folder = wanted.replace(/\//g, '\\').replace(/\\+$/, '');
            if (folder === '') return project;
            if (/^[A-Za-z]:/.test(folder) || folder.indexOf('\\\\') === 0) return folder;
            return project + '\\' + folder;
        }

        async function exportFrame(r, options) {
            var folder = exportFolder(r, options);
            if (folder === null) return 0;
            var format = FORMATS.indexOf(options.format) >= 0 ? options.format : 'png';
            var name = ZilkFileNames.cleanName(
                expand(
                    options.name === undefined ? '#SEQ #YYYY-#MM-#DD #HR.#MIN.#SEC' : options.name,
                    r
                )
            ).trim();
            if (name === '') name = ZilkFileNames.cleanName(text(r.state.sequence)).trim();
            return (await host('exportFrame', [folder, name, format])) !== '' ? 1 : 0;
        }

        async function command(r, item, mods) {
            var options = item.options && typeof item.options === 'object' ? item.options : {};
            switch (item.matchName) {
                case 'marker':
                    await host('marker', [
                        expand(options.name !== undefined ? options.name : item.value, r),
                        expand(options.comment, r),
                        Number.isInteger(options.colour) ? options.colour : -1,
                    ]);
                    return 1;
                case 'playhead':
                    return movePlayhead(r, options);
                case 'tracks':
                    return muteTracks(r, options);
                case 'clearEffects':
                    return removeFrom(findTargets(r, 'any'), function () {
                        return true;
                    });
                case 'resetAll':
                    return reset(
                        findTargets(r, 'any'),
                        function () {
                            return true;
                        },
                        null
                    );
                case 'rippleDelete':
                case 'lift':
                    return host('removeSelected', [item.matchName === 'rippleDelete' ? '1' : '0']);
                case 'exportFrame':
                    return exportFrame(r, options);
                default:
                    throw new Error('unknown command ' + text(item.matchName));
            }
        }

        function mogrtTrack(r) {
            var videoTracks = r.state.tracks.filter(function (t) {
                return t.v;
            }).length;
            for (var t = 1; t < videoTracks; t++) {
                var taken = r.state.clips.some(function (c) {
                    return c.v && c.t === t && under(c, r.now);
                });
                if (!taken) return t;
            }
            return videoTracks;
        }

        async function runKind(r, item, mods) {
            var targets;
            switch (item.kind) {
                case 'videoEffect':
                case 'audioEffect':
                    return addEffect(r, item);
                case 'videoTransition':
                    targets = findTargets(r, 'video');
                    if (targets.length === 0) return 0;
                    return host('addTransition', [
                        refsOf(targets),
                        item.name || item.matchName || '',
                    ]);
                case 'removeEffect':
                    targets = findTargets(
                        r,
                        item.effectKind === 'audioEffect'
                            ? 'audio'
                            : item.effectKind === 'videoEffect'
                              ? 'video'
                              : 'any'
                    );
                    return removeFrom(targets, function (comp) {
                        return (
                            comp.matchName === item.matchName ||
                            comp.name === item.matchName ||
                            comp.name === item.name
                        );
                    });
                case 'param':
                    return setParam(r, item);
                case 'reset': {
                    var limit = /^\s*-?\d+\s*$/.test(text(item.value))
                        ? parseInt(item.value, 10)
                        : null;
                    return reset(
                        findTargets(r, 'any'),
                        function (comp) {
                            return comp.matchName === item.matchName;
                        },
                        limit
                    );
                }
                case 'sequence':
                    return host('openSequence', [text(item.matchName)]);
                case 'clip':
                    return host('insertClip', [text(item.matchName), mods.shift ? '1' : '0']);
                case 'mogrt':
                    return host('insertMogrt', [text(item.matchName), mogrtTrack(r)]);
                case 'preset':
                    return applyPreset(r, item);
                case 'command':
                    return command(r, item, mods);
                default:
                    throw new Error('unknown item kind ' + text(item.kind));
            }
        }

        // The components that a reset could restore on the targets, with their parameters.
        async function resetTargets(mods) {
            var state;
            try {
                state = await host('state');
            } catch (e) {
                return [];
            }
            var r = frame(state, mods);
            var targets = findTargets(r, 'any');
            if (targets.length === 0) return [];
            var lists = await components(targets);
            var seen = {};
            var out = [];
            targets.forEach(function (target) {
                (lists[target.ref] || []).forEach(function (comp) {
                    if (seen[comp.matchName]) return;
                    seen[comp.matchName] = true;
                    var values = defaultsOf(comp.matchName);
                    if (!values) return;
                    var params = [];
                    Object.keys(values)
                        .map(Number)
                        .sort(function (a, b) {
                            return a - b;
                        })
                        .forEach(function (index) {
                            if (index >= comp.params.length) return;
                            var name =
                                comp.matchName === 'AE.ADBE Motion' && index === 3
                                    ? 'Uniform Scale'
                                    : text(comp.params[index].name).trim();
                            if (name !== '') params.push({ index: index, name: name });
                        });
                    if (params.length > 0) {
                        out.push({
                            matchName: comp.matchName,
                            name: comp.name,
                            media: target.v ? 'video' : 'audio',
                            params: params,
                        });
                    }
                });
            });
            return out;
        }

        async function apply(item, mods) {
            item = item && typeof item === 'object' ? item : {};
            if (item.kind === 'resetTargets') {
                // Requests with the same modifiers while one is computed share its answer.
                var key = (mods.shift ? 's' : '') + (mods.alt ? 'a' : '');
                if (!resetLists[key]) {
                    resetLists[key] = resetTargets(mods).then(
                        function (list) {
                            delete resetLists[key];
                            return list;
                        },
                        function (e) {
                            delete resetLists[key];
                            throw e;
                        }
                    );
                }
                return { applied: 0, targets: await resetLists[key] };
            }
            var state;
            try {
                state = await host('state');
            } catch (e) {
                return { applied: 0 };
            }
            var r = frame(state, mods);
            var applied = await runKind(r, item, mods);
            if (r.switched && applied > 0 && r.collected.length > 0) {
                try {
                    // So that Effect Controls shows what changed.
                    await host('select', [
                        refsOf(
                            r.collected.filter(function (c, i) {
                                return r.collected.indexOf(c) === i;
                            })
                        ),
                    ]);
                } catch (e) {
                    // The change stands without it.
                }
            }
            return { applied: applied };
        }

        function onMessage(message, reply) {
            if (message.type === 'getIndex') {
                return host('index').then(
                    function (items) {
                        reply({ type: 'index', id: message.id, items: items });
                    },
                    function (e) {
                        reply({ type: 'log', msg: 'index failed: ' + ZilkConnection.errorText(e) });
                    }
                );
            }
            if (message.type === 'getProjectIndex') {
                return host('projectIndex', [PROJECT_INDEX_MAX])
                    .then(null, function () {
                        return [];
                    })
                    .then(function (items) {
                        reply({ type: 'projectIndex', id: message.id, items: items });
                    });
            }
            if (message.type === 'exec') {
                return ZilkConnection.execResult(message, apply).then(reply);
            }
            return undefined;
        }

        function hello(hostVersion) {
            return host('mogrtPaths')
                .then(null, function () {
                    return [];
                })
                .then(function (paths) {
                    return ZilkConnection.helloMessage({
                        app: 'ppro',
                        host: 'cep',
                        hostVersion: hostVersion,
                        mogrtPaths: paths,
                    });
                });
        }

        return { apply: apply, onMessage: onMessage, hello: hello };
    }

    function start(page) {
        var client = create(page);
        return ZilkCep.start(page, {
            hostName: 'Premiere Pro',
            hello: client.hello,
            onMessage: client.onMessage,
        });
    }

    return { create: create, start: start };
})();

if (typeof window !== 'undefined' && window.__adobe_cep__)
    ZilkClient.connection = ZilkClient.start(window);
