// The item kinds that work on effects and parameters: effects and transitions added to the
// targets, effects removed, parameters set, defaults restored, effect presets applied.
'use strict';

const tl = require('./timeline.js');

const PARAMS = {
    scale: { component: (m) => m === 'AE.ADBE Motion', index: 1, media: 'video', value: (v) => v },
    rotation: {
        component: (m) => m === 'AE.ADBE Motion',
        index: 4,
        media: 'video',
        value: (v) => v,
    },
    opacity: {
        component: (m) => m === 'AE.ADBE Opacity',
        index: 0,
        media: 'video',
        value: (v) => v,
    },
    // dB to the level Premiere stores, in its single precision: 0 dB is the volume's default.
    volume: {
        component: (m) => m.startsWith('Internal Volume'),
        index: 1,
        media: 'audio',
        value: (v) => Math.fround(10 ** ((v - 15) / 20)),
    },
};

// The item's value as a number: NaN for anything that is not one.
function numberOf(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim() !== '') return Number(value);
    return NaN;
}

function writable(ppro, value) {
    return Array.isArray(value) ? new ppro.PointF(value[0], value[1]) : value;
}

function setValue(ppro, param, value) {
    return param.createSetValueAction(param.createKeyframe(writable(ppro, value)), true);
}

async function addEffect(run, media) {
    const { ppro, item } = run;
    const targets = await tl.targets(run, media);
    if (!targets.length) return 0;
    const work = [];
    for (const target of targets) {
        const { chain, list } = await tl.components(target);
        const component =
            media === 'video'
                ? await ppro.VideoFilterFactory.createComponent(item.matchName)
                : await ppro.AudioFilterFactory.createComponentByDisplayName(
                      item.matchName,
                      target
                  );
        work.push({ target, chain, component, index: tl.insertionIndex(target, list) });
    }
    tl.mustTransact(run.project, item.name, (add) => {
        for (const w of work) add(w.chain.createInsertComponentAction(w.component, w.index));
    });
    try {
        const first = work[0];
        const added = await first.chain.getComponentAtIndex(first.index);
        if (added) await run.defaults.learn(added);
    } catch {
        // Learning is a convenience; the effect is in place.
    }
    return targets.length;
}

async function addTransition(run) {
    const { ppro, item } = run;
    const clips = (await tl.targets(run, 'video')).filter(tl.isVideoClip);
    if (!clips.length) return 0;
    const work = [];
    for (const clip of clips) {
        for (const atStart of [true, false]) {
            const transition = await ppro.TransitionFactory.createVideoTransition(item.matchName);
            const options = new ppro.AddTransitionOptions();
            options.setApplyToStart(atStart);
            work.push({ clip, transition, options });
        }
    }
    tl.mustTransact(run.project, item.name, (add) => {
        for (const w of work) add(w.clip.createAddVideoTransitionAction(w.transition, w.options));
    });
    return clips.length;
}

// Removes, last first, the components `pick` chooses on each target, in one transaction;
// answers the number of targets that lost one.
async function removeComponents(run, targets, pick, label) {
    const work = [];
    for (const target of targets) {
        const { chain, list } = await tl.components(target);
        const doomed = [];
        for (const entry of list) {
            if (!tl.isFixed(entry.matchName) && (await pick(entry))) doomed.push(entry.component);
        }
        if (doomed.length) work.push({ chain, doomed: doomed.reverse() });
    }
    if (!work.length) return 0;
    tl.mustTransact(run.project, label, (add) => {
        for (const w of work) for (const c of w.doomed) add(w.chain.createRemoveComponentAction(c));
    });
    return work.length;
}

async function removeEffect(run) {
    const { item } = run;
    const filter =
        item.effectKind === 'audioEffect'
            ? 'audio'
            : item.effectKind === 'videoEffect'
              ? 'video'
              : 'any';
    const targets = await tl.targets(run, filter);
    return removeComponents(
        run,
        targets,
        async (entry) =>
            entry.matchName === item.matchName ||
            (await entry.component.getDisplayName()) === item.matchName,
        `Remove ${item.name}`
    );
}

async function clearEffects(run) {
    return removeComponents(
        run,
        await tl.targets(run, 'any'),
        async () => true,
        'Remove All Effects'
    );
}

async function setParam(run) {
    const { ppro, item } = run;
    const rule = Object.prototype.hasOwnProperty.call(PARAMS, item.matchName)
        ? PARAMS[item.matchName]
        : null;
    const targets = await tl.targets(run, rule ? rule.media : 'video');
    const number = numberOf(item.value);
    if (!rule || !Number.isFinite(number)) return 0;
    const value = rule.value(number);
    const params = [];
    for (const target of targets) {
        const { list } = await tl.components(target);
        const entry = list.find((e) => rule.component(e.matchName));
        if (!entry || rule.index >= (await entry.component.getParamCount())) continue;
        const param = await entry.component.getParam(rule.index);
        if (param) params.push(param);
    }
    if (!params.length) return 0;
    tl.mustTransact(run.project, item.name, (add) => {
        for (const param of params) add(setValue(ppro, param, value));
    });
    return params.length;
}

// Restores the defaults of the components that `named` chooses (all when null), optionally of
// one parameter index only; answers the number of targets changed.
async function restore(run, targets, named, only) {
    const { ppro } = run;
    const work = [];
    let changed = 0;
    for (const target of targets) {
        const { list } = await tl.components(target);
        let collected = 0;
        for (const entry of list) {
            if (named !== null && entry.matchName !== named) continue;
            const defaults = run.defaults.lookup(entry.matchName);
            if (!defaults) continue;
            const count = await entry.component.getParamCount();
            for (const key of Object.keys(defaults)) {
                const index = Number(key);
                if (!Number.isInteger(index) || index < 0 || index >= count) continue;
                if (only !== null && index !== only) continue;
                const param = await entry.component.getParam(index);
                if (!param) continue;
                work.push({
                    param,
                    value: defaults[key],
                    keyed: (await param.isTimeVarying()) === true,
                });
                collected++;
            }
        }
        if (collected) changed++;
    }
    if (!work.length) return 0;
    tl.mustTransact(run.project, run.item.name, (add) => {
        for (const w of work) {
            if (w.keyed) add(w.param.createSetTimeVaryingAction(false));
            add(setValue(ppro, w.param, w.value));
        }
    });
    return changed;
}

async function reset(run) {
    const { item } = run;
    const limit = numberOf(item.value);
    const only = Number.isInteger(limit) ? limit : null;
    return restore(run, await tl.targets(run, 'any'), String(item.matchName), only);
}

async function resetAll(run) {
    return restore(run, await tl.targets(run, 'any'), null, null);
}

// The components of the targets that a reset can restore, with the parameters it would.
async function resetList(run) {
    const entries = [];
    const seen = new Set();
    for (const target of await tl.targets(run, 'any')) {
        const { list } = await tl.components(target);
        for (const entry of list) {
            if (seen.has(entry.matchName)) continue;
            seen.add(entry.matchName);
            const defaults = run.defaults.lookup(entry.matchName);
            if (!defaults) continue;
            const count = await entry.component.getParamCount();
            const params = [];
            for (const key of Object.keys(defaults)) {
                const index = Number(key);
                if (!Number.isInteger(index) || index < 0 || index >= count) continue;
                let name = '';
                if (entry.matchName === 'AE.ADBE Motion' && index === 3) name = 'Uniform Scale';
                else {
                    const param = await entry.component.getParam(index);
                    name =
                        param && typeof param.displayName === 'string'
                            ? param.displayName.trim()
                            : '';
                }
                if (name) params.push({ index, name });
            }
            if (params.length) {
                entries.push({
                    matchName: entry.matchName,
                    name: String(await entry.component.getDisplayName()),
                    media: tl.isVideoClip(target) ? 'video' : 'audio',
                    params,
                });
            }
        }
    }
    return entries;
}

// The channel layout a preset's audio effects are chosen by: 0 mono, 1 stereo, 2 for 5.1.
function clipLayout(list) {
    const volume = list.find((e) => e.matchName.startsWith('Internal Volume '));
    if (!volume) return undefined;
    const name = volume.matchName.toLowerCase();
    if (name.endsWith('mono')) return 0;
    if (name.endsWith('stereo')) return 1;
    if (name.includes('5.1')) return 2;
    return undefined;
}

function keptEffects(effects, list) {
    const types = new Set(
        effects.filter((e) => Number.isInteger(e.channelType)).map((e) => e.channelType)
    );
    if (types.size < 2) return effects;
    const first = effects.find((e) => Number.isInteger(e.channelType));
    const chosen = [clipLayout(list), 1, first.channelType].find((t) => types.has(t));
    return effects.filter((e) => !Number.isInteger(e.channelType) || e.channelType === chosen);
}

function bigint(text) {
    try {
        return BigInt(String(text).trim());
    } catch {
        return 0n;
    }
}

// A key's time on the clip, in ticks, from its offset and the effect's anchor.
function keyTime(key, effect, inPoint, outPoint) {
    const t = bigint(key.t);
    const spanTicks = bigint(effect.span);
    if (effect.anchor === 'out') return outPoint + t;
    if (effect.anchor === 'in') return inPoint + t;
    return spanTicks > 0n ? inPoint + (t * (outPoint - inPoint)) / spanTicks : inPoint + t;
}

function interpolation(ppro, name) {
    const modes = ppro.Constants.InterpolationMode;
    return name === 'hold' ? modes.HOLD : name === 'bezier' ? modes.BEZIER : modes.LINEAR;
}

async function applyPreset(run) {
    const { ppro, item } = run;
    const preset = item.preset;
    if (!preset || typeof preset !== 'object') throw new Error('preset without its contents');
    const media = preset.media === 'audio' ? 'audio' : 'video';
    const effects = Array.isArray(preset.effects)
        ? preset.effects.filter((e) => e && typeof e === 'object')
        : [];
    const targets = await tl.targets(run, media);
    if (!targets.length) return 0;

    let made = false;
    const pairs = []; // {target, effect, component}
    for (const target of targets) {
        const before = await tl.components(target);
        const kept = keptEffects(effects, before.list);
        const index = tl.insertionIndex(target, before.list);
        const fresh = [];
        for (const effect of kept.filter((e) => e.intrinsic !== true)) {
            fresh.push(
                media === 'audio'
                    ? await ppro.AudioFilterFactory.createComponentByDisplayName(
                          effect.displayName,
                          target
                      )
                    : await ppro.VideoFilterFactory.createComponent(effect.matchName)
            );
        }
        if (fresh.length) {
            made = true;
            // Audio effects go to the end one after another; video ones each at the same place.
            tl.mustTransact(run.project, item.name, (add) => {
                fresh.forEach((c, i) =>
                    add(
                        before.chain.createInsertComponentAction(
                            c,
                            media === 'audio' ? index + i : index
                        )
                    )
                );
            });
        }
        const after = await tl.components(target);
        const added = after.list.slice(index, index + fresh.length).map((e) => e.component);
        if (media === 'video') added.reverse();
        let next = 0;
        for (const effect of kept) {
            const component =
                effect.intrinsic === true
                    ? (after.list.find((e) => e.matchName === effect.matchName) || {}).component
                    : added[next++];
            if (component) pairs.push({ target, effect, component });
        }
    }

    const found = [];
    for (const { target, effect, component } of pairs) {
        const count = await component.getParamCount();
        const inPoint = bigint((await target.getInPoint()).ticks);
        const outPoint = bigint((await target.getOutPoint()).ticks);
        for (const p of Array.isArray(effect.params) ? effect.params : []) {
            if (!p || !Number.isInteger(p.index) || p.index < 0 || p.index >= count) continue;
            const param = await component.getParam(p.index);
            if (!param) continue;
            const keysList = Array.isArray(p.keys)
                ? p.keys.filter((k) => k && typeof k === 'object')
                : [];
            if (keysList.length) {
                found.push({
                    param,
                    keys: keysList.map((k) => ({
                        time: keyTime(k, effect, inPoint, outPoint),
                        value: k.v,
                        interp: k.interp,
                    })),
                    present: (await param.getKeyframeListAsTickTimes()) || [],
                    keyed: (await param.isTimeVarying()) === true,
                });
            } else if (p.value !== null && p.value !== undefined) {
                found.push({ param, value: p.value });
            }
        }
    }
    if (!found.length) return made ? targets.length : 0;

    const at = (t) => ppro.TickTime.createWithTicks(String(t));
    tl.mustTransact(run.project, item.name, (add) => {
        for (const f of found) {
            if (!f.keys) {
                add(setValue(ppro, f.param, f.value));
                continue;
            }
            for (const time of f.present) add(f.param.createRemoveKeyframeAction(time));
            if (!f.keyed) add(f.param.createSetTimeVaryingAction(true));
            for (const key of f.keys) {
                const keyframe = f.param.createKeyframe(writable(ppro, key.value));
                keyframe.position = at(key.time);
                add(f.param.createAddKeyframeAction(keyframe));
                add(
                    f.param.createSetInterpolationAtKeyframeAction(
                        at(key.time),
                        interpolation(ppro, key.interp)
                    )
                );
            }
        }
    });

    // Premiere keys the start by itself as keys are turned on: drop every key the preset
    // does not have.
    const strays = [];
    for (const f of found.filter((x) => x.keys)) {
        const wanted = new Set(f.keys.map((k) => String(k.time)));
        for (const time of (await f.param.getKeyframeListAsTickTimes()) || []) {
            if (!wanted.has(String(time.ticks))) strays.push({ param: f.param, time });
        }
    }
    if (strays.length) {
        tl.transact(run.project, item.name, (add) => {
            for (const s of strays) add(s.param.createRemoveKeyframeAction(s.time));
        });
    }
    return targets.length;
}

module.exports = {
    videoEffect: (run) => addEffect(run, 'video'),
    audioEffect: (run) => addEffect(run, 'audio'),
    videoTransition: addTransition,
    removeEffect,
    clearEffects,
    param: setParam,
    reset,
    resetAll,
    resetList,
    preset: applyPreset,
    keyTime,
    numberOf,
};
