// The plug-in as Premiere loads it: the host's own modules, socket, timers and storage.
'use strict';

require('./main.js').start({
    ppro: require('premierepro'),
    uxp: require('uxp'),
    WebSocket,
    timers: { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (h) => clearTimeout(h) },
    clock: { now: () => Date.now() },
    storage: localStorage,
    log: (line) => console.log(line),
});
