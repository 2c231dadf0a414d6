// The plug-in's start: its work in Premiere (plugin.js) on the shared connection to the agent,
// the status command, and the agent's start through its link.
'use strict';

const zc = require('../../shared/connection.js');
const { createPlugin } = require('./plugin.js');

// `env`: {ppro, uxp, WebSocket, timers {setTimeout, clearTimeout}, clock {now}, storage,
// log(line)}, and optionally the bridge's `address`. Answers {plugin, connection}.
function start(env) {
    const { ppro, uxp, timers, clock } = env;
    const log = env.log;
    const plugin = createPlugin({
        ppro,
        storage: env.storage,
        now: () => clock.now(),
        sleep: (ms) => new Promise((resolve) => timers.setTimeout(resolve, ms)),
        log,
    });

    async function openAgent() {
        try {
            // The runtime answers "" when it opened the link, else the reason it did not.
            const failure = await uxp.shell.openExternal('zilk://start');
            if (typeof failure === 'string' && failure) throw new Error(failure);
            log('[zilk] asked Windows/macOS to start ZILK Agent');
        } catch (e) {
            log(`[zilk] could not start ZILK Agent: ${zc.errorText(e)}`);
        }
    }

    async function hello() {
        const extras = await plugin.helloExtras();
        return zc.helloMessage({
            app: 'ppro',
            host: 'uxp',
            hostVersion: uxp.host && uxp.host.version,
            probes: true,
            mogrtPaths: extras.mogrtPaths,
        });
    }

    async function onMessage(message, reply) {
        if (message.type === 'getIndex') {
            try {
                reply({ type: 'index', id: message.id, items: await plugin.buildIndex() });
            } catch (e) {
                reply({ type: 'log', msg: `index failed: ${zc.errorText(e)}` });
            }
        } else if (message.type === 'exec') {
            const got = clock.now();
            reply(await zc.execResult(message, plugin.apply, { refuseDev: true, extra: { got } }));
        } else {
            await plugin.onMessage(message, reply);
        }
    }

    const connection = zc.connect({
        WebSocket: env.WebSocket,
        timers,
        clock,
        open: openAgent,
        log,
        hello,
        onMessage,
        address: env.address,
    });
    if (uxp.entrypoints && typeof uxp.entrypoints.setup === 'function') {
        uxp.entrypoints.setup({
            commands: { zilkStatus: { run: () => log(`[zilk] status: ${connection.status()}`) } },
        });
    }
    return { plugin, connection };
}

module.exports = { start };
