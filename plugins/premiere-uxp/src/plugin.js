// The plug-in's work in Premiere: running an item on its targets (`apply`), the index of
// Premiere's effects and transitions, the hello's extras, and the agent's other requests.
// Premiere's module and the plug-in's storage, clock and waits come in as arguments.
'use strict';

const tl = require('./timeline.js');
const effects = require('./effects.js');
const commands = require('./commands.js');
const project = require('./project.js');
const { createDefaults } = require('./defaults.js');

const KINDS = {
    videoEffect: effects.videoEffect,
    audioEffect: effects.audioEffect,
    videoTransition: effects.videoTransition,
    removeEffect: effects.removeEffect,
    param: effects.param,
    reset: effects.reset,
    preset: effects.preset,
    command: commands.command,
    sequence: project.sequence,
    clip: project.clip,
    mogrt: project.mogrt,
};

const errorText = (e) =>
    e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e);

// `env`: {ppro, storage, now() in Unix ms, sleep(ms) → promise, log(line)}.
function createPlugin(env) {
    const { ppro } = env;
    const defaults = createDefaults(env.storage);
    const projectItems = new Map();
    const resetLists = new Map(); // modifiers → the list being worked out
    let walk = null;

    async function begin(item, mods) {
        const activeProject = await ppro.Project.getActiveProject();
        const sequence = activeProject ? await activeProject.getActiveSequence() : null;
        if (!activeProject || !sequence) return null;
        const { mode, switched } = await tl.chooseMode(sequence, mods);
        return {
            ppro,
            project: activeProject,
            sequence,
            mode,
            switched,
            item,
            mods,
            options:
                item.options && typeof item.options === 'object' && !Array.isArray(item.options)
                    ? item.options
                    : {},
            collected: [],
            followUps: [],
            needsFolder: undefined,
            defaults,
            projectItems,
            now: env.now,
            sleep: env.sleep,
            log: env.log,
        };
    }

    async function resetTargets(mods) {
        const key = `${mods.shift === true}|${mods.alt === true}`;
        if (!resetLists.has(key)) {
            const list = (async () => {
                const run = await begin({ kind: 'resetTargets' }, mods);
                return run ? effects.resetList(run) : [];
            })();
            resetLists.set(key, list);
            const forget = () => resetLists.delete(key);
            list.then(forget, forget);
        }
        return { applied: 0, targets: await resetLists.get(key) };
    }

    async function apply(item, mods) {
        item = item && typeof item === 'object' ? item : {};
        mods = mods && typeof mods === 'object' ? mods : {};
        if (item.kind === 'resetTargets') return resetTargets(mods);
        const run = await begin(item, mods);
        if (!run) return { applied: 0 };
        if (!Object.prototype.hasOwnProperty.call(KINDS, item.kind))
            throw new Error(`unknown item kind ${item.kind}`);
        const applied = await KINDS[item.kind](run);
        if (run.switched && applied > 0 && run.collected.length)
            await tl.selectClips(run, run.collected);
        const answer = { applied };
        if (run.followUps.length) answer.followUps = run.followUps;
        if (run.needsFolder !== undefined) answer.needsFolder = run.needsFolder;
        return answer;
    }

    async function buildIndex() {
        const items = [];
        const matchNames = (await ppro.VideoFilterFactory.getMatchNames()) || [];
        const displayNames = (await ppro.VideoFilterFactory.getDisplayNames()) || [];
        matchNames.forEach((matchName, i) => {
            const name = displayNames[i] ? String(displayNames[i]) : String(matchName);
            items.push({ kind: 'videoEffect', name, matchName: String(matchName) });
        });
        for (const name of (await ppro.AudioFilterFactory.getDisplayNames()) || []) {
            items.push({ kind: 'audioEffect', name: String(name), matchName: String(name) });
        }
        for (const name of (await ppro.TransitionFactory.getVideoTransitionMatchNames()) || []) {
            items.push({ kind: 'videoTransition', name: String(name), matchName: String(name) });
        }
        return items;
    }

    async function helloExtras() {
        try {
            const path = await ppro.SequenceEditor.getInstalledMogrtPath();
            return { mogrtPaths: typeof path === 'string' && path ? [path] : [] };
        } catch {
            return { mogrtPaths: [] };
        }
    }

    // A walk that is under way answers the requests that arrive meanwhile.
    function projectIndex() {
        if (!walk) {
            walk = project.projectIndex(ppro, projectItems);
            const done = () => {
                walk = null;
            };
            walk.then(done, done);
        }
        return walk;
    }

    async function onMessage(message, send) {
        try {
            if (message.type === 'getProjectIndex') {
                send({ type: 'projectIndex', id: message.id, items: await projectIndex() });
            } else if (message.type === 'probe') {
                const got = env.now();
                await ppro.Project.getActiveProject();
                send({ type: 'probeResult', sent: message.sent, got, done: env.now() });
            }
        } catch (e) {
            send({ type: 'log', msg: `${message.type} failed: ${errorText(e)}` });
        }
    }

    return { apply, buildIndex, helloExtras, onMessage, projectIndex };
}

module.exports = { createPlugin };
