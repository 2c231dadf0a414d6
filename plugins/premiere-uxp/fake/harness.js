// The plug-in's work (plugin.js) over a fake host, for tests and for trying items by hand:
// `tweak` edits the example scene before the host is made; waits are recorded, not waited.
'use strict';

const { createFakeHost, defaultScene } = require('./host.js');
const { createPlugin } = require('../src/plugin.js');

function makePlugin(tweak, { now = Date.UTC(2026, 6, 4, 9, 5, 3), hostOptions } = {}) {
    const scene = defaultScene();
    if (tweak) tweak(scene, scene.project && scene.project.sequences[0]);
    const host = createFakeHost(scene, hostOptions);
    const sleeps = [];
    const lines = [];
    const clock = { now };
    const plugin = createPlugin({
        ppro: host.premierepro,
        storage: host.localStorage,
        now: () => clock.now,
        sleep: async (ms) => {
            sleeps.push(ms);
        },
        log: (line) => lines.push(line),
    });
    return { host, plugin, sleeps, lines, clock };
}

module.exports = { makePlugin };
