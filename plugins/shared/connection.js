// The host plug-ins' connection to the agent's bridge, shared by the UXP plug-in and the CEP
// client scripts: one socket at a time, a new attempt 2 s after every close, the agent started
// through its link while none answers, the hello on every open, and every request handled as it
// arrives (several at once), each answer going back on the socket that brought the request.
//
// Everything the module needs from its runtime comes in as an argument (the WebSocket
// constructor, timers, clock, the agent opener, the console), so Node's test runner drives it
// with mock timers. Format: a CommonJS module (`require` in UXP, in a CEP page's Node context
// and in Node); loaded as a plain script without `module` (a CEP page's <script> tag) it
// defines the global `ZilkConnection` instead. Written for the oldest runtime it meets (CEP 9's
// Chromium): no optional chaining, no `??`.
(function (root, factory) {
    'use strict';
    var api = factory();
    if (typeof module === 'object' && module && module.exports) module.exports = api;
    else root.ZilkConnection = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
    'use strict';

    var ADDRESS = 'ws://localhost:47151/zilk';
    var RETRY_MS = 2000;
    var START_GAP_MS = 20000;
    var START_TRIES = 3;
    // The product's version. Packing the plug-ins writes it here as a literal
    // (cmake/product_version.mjs); run from the source tree under Node, the module reads the
    // VERSION file at the top of the tree.
    // prettier-ignore
    var PLUGIN_VERSION = (/* version: */ require('fs').readFileSync(require('path').join(__dirname, '..', '..', 'VERSION'), 'utf8').trim() /* :version */);
    var OPEN = 1; // WebSocket.OPEN, the same number in every runtime
    var STATUS_STARTING = 'Starting\u2026';
    var STATUS_CONNECTED = 'Connected to Zilk';
    var STATUS_NOT_RUNNING = 'Zilk app not running';

    // The text of a failure: an error's message, or the thrown value itself as text.
    function errorText(e) {
        if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
        return String(e);
    }

    // Starts the agent while none answers: at the first failed connect, then again only 20 s
    // after the last try, three times at most, after which `missing` runs once. Once any
    // connection has opened it never starts the agent again: the agent that went away comes
    // back by itself (after an update, say) and the plug-in only reconnects.
    function createAgentStarter(options) {
        var state = { tries: 0, last: 0, told: false, connected: false };
        function closed() {
            if (state.connected) return;
            var now = options.clock.now();
            if (now - state.last < START_GAP_MS) return;
            if (state.tries >= START_TRIES) {
                if (!state.told) {
                    state.told = true;
                    if (options.missing) quietly(options.missing);
                }
                return;
            }
            state.tries += 1;
            state.last = now;
            quietly(options.open);
        }
        return {
            state: state,
            opened: function () {
                state.connected = true;
            },
            closed: closed,
        };
    }

    // Runs `action`, ignoring its failure, thrown or as a rejected promise.
    function quietly(action) {
        try {
            var done = action();
            if (done && typeof done.then === 'function') done.then(null, function () {});
        } catch (e) {
            // A plug-in that cannot start the agent keeps retrying the connection.
        }
    }

    // The hello, with its keys in the order the bridge's peers expect: `probes` and
    // `mogrtPaths` only when given.
    function helloMessage(fields) {
        var hello = {
            type: 'hello',
            product: 'zilk.launcher',
            protocol: 2,
            app: fields.app,
            host: fields.host,
            hostVersion:
                fields.hostVersion === undefined ||
                fields.hostVersion === null ||
                fields.hostVersion === ''
                    ? '?'
                    : String(fields.hostVersion),
            pluginVersion: PLUGIN_VERSION,
        };
        if (fields.probes !== undefined) hello.probes = fields.probes;
        if (fields.mogrtPaths !== undefined) hello.mogrtPaths = fields.mogrtPaths;
        return hello;
    }

    // Opens the connection and keeps it. Options:
    //   WebSocket   the runtime's constructor (`new WebSocket(address)`, onopen/onclose/...)
    //   timers      {setTimeout, clearTimeout}
    //   clock       {now}: Unix milliseconds
    //   open        starts the agent through its link; may throw or answer a promise
    //   missing     optional: runs once when three starts did not bring the agent
    //   log         writes one line to the plug-in's console
    //   hello       answers the hello message (or a promise of it), asked on every open
    //   onMessage   (message, reply): each parsed message; `reply` sends on the socket the
    //               message came on, and drops the answer once that socket has closed
    //   address     optional, the bridge's address
    // Answers {send, status, starter, stop}: `send` writes to the open socket or drops the
    // message, `status` is the text the status command shows, `stop` ends the connection for
    // good (for tests and tools; a plug-in never stops).
    function connect(options) {
        var address = options.address || ADDRESS;
        var timers = options.timers;
        var log = options.log || function () {};
        var starter = createAgentStarter(options);
        var socket = null;
        var status = STATUS_STARTING;
        var retry = null;
        var stopped = false;

        function later() {
            if (stopped || retry !== null) return;
            retry = timers.setTimeout(function () {
                retry = null;
                attempt();
            }, RETRY_MS);
        }

        function sender(ws) {
            return function (message) {
                if (ws.readyState !== OPEN) return false;
                try {
                    ws.send(JSON.stringify(message));
                    return true;
                } catch (e) {
                    return false;
                }
            };
        }

        function attempt() {
            if (stopped || socket) return;
            var ws;
            try {
                ws = new options.WebSocket(address);
            } catch (e) {
                log('[zilk] WebSocket(' + address + ') threw: ' + errorText(e));
                later();
                return;
            }
            socket = ws;
            var reply = sender(ws);
            ws.onopen = function () {
                starter.opened();
                status = STATUS_CONNECTED;
                log('[zilk] connected');
                Promise.resolve()
                    .then(options.hello)
                    .then(reply, function (e) {
                        log('[zilk] hello failed: ' + errorText(e));
                    });
            };
            // The close that follows an error does the work.
            ws.onerror = function () {};
            ws.onclose = function () {
                if (socket !== ws) return;
                socket = null;
                starter.closed();
                if (status !== STATUS_NOT_RUNNING) log('[zilk] disconnected');
                status = STATUS_NOT_RUNNING;
                later();
            };
            ws.onmessage = function (event) {
                if (typeof event.data !== 'string') return;
                var message;
                try {
                    message = JSON.parse(event.data);
                } catch (e) {
                    return;
                }
                if (!message || typeof message !== 'object' || Array.isArray(message)) return;
                // Called at once (a request's receipt time is read now) and not awaited: a
                // long request must not hold back the ones after it.
                var failed = function (e) {
                    log('[zilk] ' + message.type + ' failed: ' + errorText(e));
                };
                try {
                    var done = options.onMessage(message, reply);
                    if (done && typeof done.then === 'function') done.then(null, failed);
                } catch (e) {
                    failed(e);
                }
            };
        }

        attempt();
        return {
            send: function (message) {
                return socket ? sender(socket)(message) : false;
            },
            status: function () {
                return status;
            },
            starter: starter,
            stop: function () {
                stopped = true;
                if (retry !== null) timers.clearTimeout(retry);
                retry = null;
                var ws = socket;
                socket = null;
                if (ws) {
                    try {
                        ws.close();
                    } catch (e) {
                        // Already closing.
                    }
                }
            },
        };
    }

    // The answer to an `exec`: the item run with its modifiers, as a `result` message. `extra`
    // (optional) adds keys to every answer (the UXP plug-in's `got`); `refuseDev` refuses the
    // action kind "dev" without running anything.
    function execResult(message, apply, options) {
        options = options || {};
        var action = message.action && typeof message.action === 'object' ? message.action : {};
        var extra = options.extra || {};
        function answer(fields) {
            var result = { type: 'result', id: message.id };
            var key;
            for (key in fields) result[key] = fields[key];
            for (key in extra) result[key] = extra[key];
            return result;
        }
        if (options.refuseDev && action.kind === 'dev') {
            return Promise.resolve(answer({ ok: false, error: 'dev ops are disabled' }));
        }
        var mods = action.mods && typeof action.mods === 'object' ? action.mods : {};
        return Promise.resolve()
            .then(function () {
                return apply(action.item, mods);
            })
            .then(
                function (value) {
                    var fields = { ok: true };
                    var key;
                    value = value || {};
                    fields.applied = typeof value.applied === 'number' ? value.applied : 0;
                    for (key in value) if (key !== 'applied') fields[key] = value[key];
                    return answer(fields);
                },
                function (e) {
                    return answer({ ok: false, error: errorText(e) });
                }
            );
    }

    // JSON text that can stand inside a script: JSON leaves U+2028 and U+2029 raw, and older
    // script engines take them for line ends, which breaks a string literal in two.
    function scriptJson(value) {
        var text = JSON.stringify(value);
        if (text === undefined) return 'undefined';
        return text.replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
    }

    // The script that calls one host-script operation: `ZilkHost.op(args)`. With the style
    // "ppro" a text or number is written as its literal and any other value as a string literal
    // of its JSON text (the host script reads it back); with "aeft" every argument is a literal.
    function hostScript(op, args, style) {
        var parts = [];
        for (var i = 0; i < args.length; i++) {
            var arg = args[i];
            var plain = typeof arg === 'string' || typeof arg === 'number';
            parts.push(style === 'ppro' && !plain ? scriptJson(scriptJson(arg)) : scriptJson(arg));
        }
        return 'ZilkHost.' + op + '(' + parts.join(',') + ')';
    }

    // Reads a host script's answer: {"ok":true,"value":...} gives the value; anything else
    // throws with the host's error text.
    function hostAnswer(text) {
        var answer;
        try {
            answer = JSON.parse(text);
        } catch (e) {
            throw new Error('host error: ' + text);
        }
        if (!answer || typeof answer !== 'object') throw new Error('host error: ' + text);
        if (answer.ok !== true) {
            throw new Error(
                typeof answer.error === 'string' && answer.error !== ''
                    ? answer.error
                    : 'host error'
            );
        }
        return answer.value;
    }

    // Calls a host-script operation through `evalScript(script, callback)` (the CEP host's
    // script evaluation) and answers a promise of its value.
    function callHost(evalScript, op, args, style) {
        return new Promise(function (resolve, reject) {
            evalScript(hostScript(op, args || [], style), function (text) {
                try {
                    resolve(hostAnswer(text));
                } catch (e) {
                    reject(e);
                }
            });
        });
    }

    return {
        ADDRESS: ADDRESS,
        RETRY_MS: RETRY_MS,
        START_GAP_MS: START_GAP_MS,
        PLUGIN_VERSION: PLUGIN_VERSION,
        STATUS_STARTING: STATUS_STARTING,
        STATUS_CONNECTED: STATUS_CONNECTED,
        STATUS_NOT_RUNNING: STATUS_NOT_RUNNING,
        connect: connect,
        createAgentStarter: createAgentStarter,
        helloMessage: helloMessage,
        execResult: execResult,
        errorText: errorText,
        scriptJson: scriptJson,
        hostScript: hostScript,
        hostAnswer: hostAnswer,
        callHost: callHost,
    };
});
