// The package as the build makes it: the zip's entries and their checksums, the manifest, the
// page, the icons, and the bundled script run as the host would run it, against the fake host.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from '../../tests/support/test.mjs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { productVersion } from '../../tests/support/version.mjs';

const require = createRequire(import.meta.url);
const { createFakeHost } = require('./fake/host.js');
const here = path.dirname(fileURLToPath(import.meta.url));

// The entries of a zip by its central directory: name → bytes (stored entries only).
function readZip(buffer) {
    const end = buffer.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
    assert.ok(end >= 0, 'no end of central directory');
    const count = buffer.readUInt16LE(end + 10);
    let at = buffer.readUInt32LE(end + 16);
    const entries = new Map();
    for (let i = 0; i < count; i++) {
        assert.equal(buffer.readUInt32LE(at), 0x02014b50);
        const method = buffer.readUInt16LE(at + 10);
        const crc = buffer.readUInt32LE(at + 16);
        const size = buffer.readUInt32LE(at + 24);
        const nameLength = buffer.readUInt16LE(at + 28);
        const extra = buffer.readUInt16LE(at + 30) + buffer.readUInt16LE(at + 32);
        const local = buffer.readUInt32LE(at + 42);
        const name = buffer.toString('utf8', at + 46, at + 46 + nameLength);
        assert.equal(buffer.readUInt32LE(local), 0x04034b50, name);
        const start =
            local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
        const data = buffer.subarray(start, start + size);
        assert.equal(method, 0, name);
        assert.equal(zlib.crc32(data), crc, name);
        entries.set(name, data);
        at += 46 + nameLength + extra;
    }
    return entries;
}

test('the package holds the manifest, the page, the bundled plug-in and its icons', async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-ccx-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const ccx = path.join(dir, 'zilk-launcher.ccx');
    execFileSync(process.execPath, [path.join(here, 'make_package.mjs'), '--out', ccx]);
    const entries = readZip(fs.readFileSync(ccx));
    assert.deepEqual(
        [...entries.keys()],
        [
            'manifest.json',
            'index.html',
            'index.js',
            'icons/plugin.png',
            'icons/plugin@2x.png',
            'icons/panel.png',
            'icons/panel@2x.png',
        ]
    );

    const manifest = JSON.parse(entries.get('manifest.json'));
    assert.deepEqual(manifest, {
        id: 'zilk.launcher',
        name: 'ZILK Launcher',
        version: productVersion,
        main: 'index.html',
        manifestVersion: 6,
        host: {
            app: 'premierepro',
            minVersion: '25.6.0',
            data: { apiVersion: 2, loadEvent: 'startup' },
        },
        requiredPermissions: {
            network: {
                domains: ['ws://localhost:47151', 'ws://localhost', 'ws://127.0.0.1:47151'],
            },
            launchProcess: { schemes: ['zilk'] },
        },
        entrypoints: [
            { type: 'command', id: 'zilkStatus', label: { default: 'ZILK Launcher status' } },
        ],
        icons: [
            {
                width: 48,
                height: 48,
                path: 'icons/plugin.png',
                scale: [1, 2],
                theme: ['all'],
                species: ['pluginList'],
            },
        ],
    });
    const page = entries.get('index.html').toString();
    assert.deepEqual(
        [...page.matchAll(/<script[^>]*>/g)].map((m) => m[0]),
        ['<script src="index.js">']
    );
    assert.match(page, /<body><\/body>/);

    for (const [name, size] of [
        ['icons/plugin.png', 48],
        ['icons/plugin@2x.png', 96],
        ['icons/panel.png', 23],
        ['icons/panel@2x.png', 46],
    ]) {
        const png = entries.get(name);
        assert.equal(png.subarray(1, 4).toString(), 'PNG', name);
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], name);
    }

    // The script runs by itself in a context that has only what the host gives a plug-in.
    const host = createFakeHost();
    const sent = [];
    class HostSocket {
        constructor(url) {
            this.url = url;
            this.readyState = 0;
            HostSocket.last = this;
        }
        send(text) {
            sent.push(JSON.parse(text));
        }
    }
    const context = vm.createContext({
        require: (name) => ({ premierepro: host.premierepro, uxp: host.uxp })[name],
        WebSocket: HostSocket,
        localStorage: host.localStorage,
        setTimeout: () => 0,
        clearTimeout: () => {},
        console: { log: () => {} },
    });
    vm.runInContext(entries.get('index.js').toString(), context, { filename: 'index.js' });
    const socket = HostSocket.last;
    assert.equal(socket.url, 'ws://localhost:47151/zilk');
    socket.readyState = 1;
    socket.onopen();
    for (let turn = 0; turn < 100 && !sent.length; turn++)
        await new Promise((r) => setImmediate(r));
    assert.equal(sent[0]?.type, 'hello');
    assert.deepEqual(Object.keys(host.commands), ['zilkStatus']);
});
