// The After Effects extension's page script: it holds the connection to the agent and hands
// every request to the host script, where all the work is done.
var ZilkClient = (function () {
    'use strict';

    function text(value) {
        return value === undefined || value === null ? '' : String(value);
    }

    function create(page) {
        var run = ZilkCep.evalScript(page);

        function callHost(op, args) {
            return ZilkConnection.callHost(run, op, args, 'aeft');
        }

        // The seven texts of the host script's apply; `ctrl` plays no part in After Effects.
        function apply(item, mods) {
            item = item && typeof item === 'object' ? item : {};
            return callHost('apply', [
                text(item.kind),
                text(item.matchName),
                text(item.value),
                text(item.effectKind),
                text(item.name),
                mods.shift ? '1' : '',
                mods.alt ? '1' : '',
            ]).then(function (count) {
                return { applied: count };
            });
        }

        function onMessage(message, reply) {
            if (message.type === 'getIndex') {
                return callHost('index', []).then(
                    function (items) {
                        reply({ type: 'index', id: message.id, items: items });
                    },
                    function (e) {
                        reply({ type: 'log', msg: 'index failed: ' + ZilkConnection.errorText(e) });
                    }
                );
            }
            if (message.type === 'getProjectIndex') {
                return callHost('projectIndex', []).then(
                    function (items) {
                        reply({ type: 'projectIndex', id: message.id, items: items });
                    },
                    function (e) {
                        reply({
                            type: 'log',
                            msg: 'project index failed: ' + ZilkConnection.errorText(e),
                        });
                    }
                );
            }
            if (message.type === 'exec') {
                return ZilkConnection.execResult(message, apply, { refuseDev: true }).then(reply);
            }
            return undefined;
        }

        return {
            apply: apply,
            onMessage: onMessage,
            hello: function (hostVersion) {
                return ZilkConnection.helloMessage({
                    app: 'aeft',
                    host: 'cep',
                    hostVersion: hostVersion,
                });
            },
        };
    }

    function start(page) {
        var client = create(page);
        return ZilkCep.start(page, {
            hostName: 'After Effects',
            hello: client.hello,
            onMessage: client.onMessage,
        });
    }

    return { create: create, start: start };
})();

if (typeof window !== 'undefined' && window.__adobe_cep__)
    ZilkClient.connection = ZilkClient.start(window);
