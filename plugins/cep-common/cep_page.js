// What both CEP client scripts need of their hidden page: the host's script evaluation, the host
// version, starting the agent through the page's Node runtime, the alert when the agent cannot
// be started, and the connection itself. `page` is the page's global object (window).
// Needs ZilkConnection (the plug-ins' shared connection module) loaded before it.
var ZilkCep = (function () {
    'use strict';

    var DOWNLOAD_PAGE = 'https://zilk.app/agent';

    // CEP's Node context, else the page's own require.
    function nodeRequire(page) {
        if (page.cep_node && typeof page.cep_node.require === 'function')
            return page.cep_node.require;
        if (typeof page.require === 'function') return page.require;
        throw new Error("Node.js isn't enabled in this CEP extension");
    }

    // Opens the agent's start link. CEP's own link opener takes web, file and mail links only,
    // so the system's handler of the link class is asked through a detached child process.
    function openAgent(page) {
        var load = nodeRequire(page);
        var childProcess = load('child_process');
        var child =
            load('os').platform() === 'darwin'
                ? childProcess.spawn('open', ['zilk://start'], { detached: true, stdio: 'ignore' })
                : childProcess.spawn(
                      'rundll32.exe',
                      ['url.dll,FileProtocolHandler', 'zilk://start'],
                      { detached: true, stdio: 'ignore', windowsHide: true }
                  );
        child.on('error', function () {});
        child.unref();
    }

    function hostVersion(page) {
        try {
            var version = JSON.parse(page.__adobe_cep__.getHostEnvironment()).appVersion;
            return version === undefined || version === null || version === ''
                ? '?'
                : String(version);
        } catch (e) {
            return '?';
        }
    }

    function evalScript(page) {
        return function (script, callback) {
            page.__adobe_cep__.evalScript(script, callback || function () {});
        };
    }

    function missingText(hostName) {
        return (
            "ZILK Launcher can't start ZILK Agent, which it needs to work in " +
            hostName +
            '.\n\n' +
            'To fix it, download ZILK Agent from ' +
            DOWNLOAD_PAGE +
            ' and install it, or run the ' +
            'ZILK Launcher installer again; then restart ' +
            hostName +
            '.'
        );
    }

    // Tells the user, in the host, that the agent could not be started.
    function alertMissing(page, hostName) {
        evalScript(page)(
            'alert(' + ZilkConnection.scriptJson(missingText(hostName)) + ', "ZILK Launcher")'
        );
    }

    // Connects the page to the agent. `fields`: hostName (for the alert), hello (answers the
    // hello, given the host version), onMessage (message, reply).
    function start(page, fields) {
        var version = hostVersion(page);
        return ZilkConnection.connect({
            WebSocket: page.WebSocket,
            timers: {
                setTimeout: function (f, ms) {
                    return page.setTimeout(f, ms);
                },
                clearTimeout: function (t) {
                    page.clearTimeout(t);
                },
            },
            clock: {
                now: function () {
                    return Date.now();
                },
            },
            open: function () {
                openAgent(page);
            },
            missing: function () {
                alertMissing(page, fields.hostName);
            },
            log: function (line) {
                if (page.console) page.console.log(line);
            },
            hello: function () {
                return fields.hello(version);
            },
            onMessage: fields.onMessage,
        });
    }

    return {
        alertMissing: alertMissing,
        evalScript: evalScript,
        hostVersion: hostVersion,
        missingText: missingText,
        openAgent: openAgent,
        start: start,
    };
})();
