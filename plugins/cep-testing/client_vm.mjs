// Runs an extension's packaged client script (as the build puts it together) in a vm context
// that plays its hidden page: the host's script bridge over a host-script context, local
// storage, timers, a console, and a Node `require` that records what it is asked to start.
import vm from 'node:vm';
import { clientScript } from '../../cmake/lay_out_cep.mjs';
import { fakeCepBridge } from './host_vm.mjs';

export function fakeStorage(initial = {}) {
    const items = new Map(Object.entries(initial));
    return {
        items,
        getItem: (k) => (items.has(k) ? items.get(k) : null),
        setItem: (k, v) => items.set(k, String(v)),
    };
}

// `source`: the extension's source folder; `hostContext`: the host script's vm context.
// With `autostart`, the page is a CEP window and the script connects at once, with
// `WebSocket` as the page's socket class.
export function loadClient(
    source,
    hostContext,
    { appVersion, WebSocket, autostart = false, storage } = {}
) {
    const bridge = fakeCepBridge(hostContext, { appVersion });
    const logs = [];
    const spawned = [];
    const page = vm.createContext({
        __adobe_cep__: bridge,
        localStorage: storage ?? fakeStorage(),
        WebSocket,
        setTimeout,
        clearTimeout,
        console: { log: (line) => logs.push(line) },
        require: (name) =>
            ({
                child_process: {
                    spawn: (program, args, options) => {
                        spawned.push({ program, args, options });
                        return { on() {}, unref() {} };
                    },
                },
                os: { platform: () => 'win32' },
            })[name],
    });
    if (autostart) page.window = page;
    vm.runInContext(clientScript(source), page, { filename: 'bg.js' });
    return { page, bridge, logs, spawned, ZilkClient: page.ZilkClient, ZilkCep: page.ZilkCep };
}
