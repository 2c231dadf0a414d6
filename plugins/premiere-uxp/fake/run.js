// Runs the plug-in's own code in Node against the fake Premiere host (its example scene) and
// connects it to a running agent, as Premiere would:
//
//   node plugins/premiere-uxp/fake/run.js        # the bridge on ZILK_BRIDGE_PORT, else 47151
//
// It prints the plug-in's console lines and every transaction the host takes, with its undo
// label. Ctrl+C ends it.
'use strict';

const WebSocket = require('ws');
const { createFakeHost } = require('./host.js');
const { start } = require('../src/main.js');

const port = process.env.ZILK_BRIDGE_PORT || '47151';
const host = createFakeHost();
const push = host.transactions.push.bind(host.transactions);
host.transactions.push = (...done) => {
    for (const t of done) console.log(`transaction "${t.label}": ${t.actions.join('; ')}`);
    return push(...done);
};
start({
    ppro: host.premierepro,
    uxp: host.uxp,
    WebSocket,
    timers: { setTimeout, clearTimeout },
    clock: { now: () => Date.now() },
    storage: host.localStorage,
    log: (line) => console.log(line),
    address: `ws://127.0.0.1:${port}/zilk`,
});
