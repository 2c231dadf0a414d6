// Makes the plug-in's package, zilk-launcher.ccx: a zip (stored, no compression: no tool
// beyond Node) of manifest.json, index.html, index.js (every module of the plug-in bundled
// into one script) and the four icons, drawn here.
//
//   node make_package.mjs --out <file.ccx> [--depfile <file.d>]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { productVersion, stampVersion, versionFile } from '../../cmake/product_version.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const plugins = path.dirname(here);

export const manifest = {
    id: 'zilk.launcher',
    name: 'ZILK Launcher',
    version: productVersion(),
    main: 'index.html',
    manifestVersion: 6,
    host: { app: 'premierepro', minVersion: '25.6.0', data: { apiVersion: 2, loadEvent: 'startup' } },
    requiredPermissions: {
        network: { domains: ['ws://localhost:47151', 'ws://localhost', 'ws://127.0.0.1:47151'] },
        launchProcess: { schemes: ['zilk'] },
    },
    entrypoints: [{ type: 'command', id: 'zilkStatus', label: { default: 'ZILK Launcher status' } }],
    icons: [{ width: 48, height: 48, path: 'icons/plugin.png', scale: [1, 2], theme: ['all'], species: ['pluginList'] }],
};

const INDEX_HTML = '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<script src="index.js"></script>\n</head>\n<body></body>\n</html>\n';

// The plug-in's modules, found by following the relative `require`s from the entry; anything
// else (`premierepro`, `uxp`) is the host's.
function modules(entry) {
    const found = new Map();
    const visit = (file) => {
        const id = path.relative(plugins, file).split(path.sep).join('/');
        if (found.has(id)) return;
        const source = fs.readFileSync(file, 'utf8');
        found.set(id, source);
        for (const [, request] of source.matchAll(/require\('(\.{1,2}\/[^']+)'\)/g)) {
            visit(path.resolve(path.dirname(file), request));
        }
    };
    visit(entry);
    return found;
}

// One script holding every module, each in a function of its own, with a `require` that
// resolves relative names among them and hands the rest to the host.
export function bundle(entry = path.join(here, 'src/index.js')) {
    const found = modules(entry);
    const entryId = path.relative(plugins, entry).split(path.sep).join('/');
    let out = '// ZILK Launcher for Premiere Pro, built from its modules.\n(function () {\n' +
        '    \'use strict\';\n    var hostRequire = require;\n    var sources = {};\n';
    for (const [id, source] of found) {
        out += `    sources[${JSON.stringify(id)}] = function (module, exports, require) {\n${source}\n    };\n`;
    }
    out += `    var loaded = {};
    function resolve(from, request) {
        var parts = from.split('/').slice(0, -1);
        request.split('/').forEach(function (part) {
            if (part === '..') parts.pop();
            else if (part !== '.') parts.push(part);
        });
        return parts.join('/');
    }
    function load(id) {
        if (loaded[id]) return loaded[id].exports;
        var module = { exports: {} };
        loaded[id] = module;
        sources[id].call(module.exports, module, module.exports, function (request) {
            return request.charAt(0) === '.' ? load(resolve(id, request)) : hostRequire(request);
        });
        return module.exports;
    }
    load(${JSON.stringify(entryId)});
})();
`;
    return { text: stampVersion(out, 1), files: [...found.keys()].map((id) => path.join(plugins, id)) };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
}

// The icon at `size` pixels: a rounded dark tile with a light "Z".
export function icon(size) {
    const rows = [];
    const r = size * 0.2;
    const inside = (x, y) => {
        const cx = Math.min(Math.max(x, r), size - r);
        const cy = Math.min(Math.max(y, r), size - r);
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
    };
    const stroke = size * 0.13;
    const lo = size * 0.27;
    const hi = size * 0.73;
    const onZ = (x, y) => {
        if (x < lo || x > hi) return false;
        if (y >= lo && y <= lo + stroke) return true;
        if (y >= hi - stroke && y <= hi) return true;
        if (y < lo || y > hi) return false;
        // The diagonal from the top bar's right end to the bottom bar's left end.
        const t = (y - lo) / (hi - lo);
        const dx = hi - t * (hi - lo);
        return Math.abs(x - dx) <= stroke * 0.75;
    };
    for (let y = 0; y < size; y++) {
        const row = [0];
        for (let x = 0; x < size; x++) {
            const px = x + 0.5;
            const py = y + 0.5;
            if (!inside(px, py)) row.push(0, 0, 0, 0);
            else if (onZ(px, py)) row.push(0xe8, 0xee, 0xff, 0xff);
            else row.push(0x1f, 0x23, 0x30, 0xff);
        }
        rows.push(Buffer.from(row));
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header.writeUInt8(8, 8); // bit depth
    header.writeUInt8(6, 9); // RGBA
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

// A zip of stored entries, with a fixed time so that the same sources make the same package.
export function zip(entries) {
    const DOS_TIME = 0;
    const DOS_DATE = ((2026 - 1980) << 9) | (1 << 5) | 1;
    const locals = [];
    const centrals = [];
    let offset = 0;
    for (const [name, data] of entries) {
        const nameBytes = Buffer.from(name, 'utf8');
        const crc = crc32(data);
        const local = Buffer.alloc(30);
        local.writeUInt32LE(0x04034b50, 0);
        local.writeUInt16LE(10, 4); // version needed
        local.writeUInt16LE(0x0800, 6); // names in UTF-8
        local.writeUInt16LE(0, 8); // stored
        local.writeUInt16LE(DOS_TIME, 10);
        local.writeUInt16LE(DOS_DATE, 12);
        local.writeUInt32LE(crc, 14);
        local.writeUInt32LE(data.length, 18);
        local.writeUInt32LE(data.length, 22);
        local.writeUInt16LE(nameBytes.length, 26);
        local.writeUInt16LE(0, 28);
        locals.push(local, nameBytes, data);
        const central = Buffer.alloc(46);
        central.writeUInt32LE(0x02014b50, 0);
        central.writeUInt16LE(20, 4); // made by
        central.writeUInt16LE(10, 6);
        central.writeUInt16LE(0x0800, 8);
        central.writeUInt16LE(0, 10);
        central.writeUInt16LE(DOS_TIME, 12);
        central.writeUInt16LE(DOS_DATE, 14);
        central.writeUInt32LE(crc, 16);
        central.writeUInt32LE(data.length, 20);
        central.writeUInt32LE(data.length, 24);
        central.writeUInt16LE(nameBytes.length, 28);
        central.writeUInt32LE(offset, 42);
        centrals.push(central, nameBytes);
        offset += local.length + nameBytes.length + data.length;
    }
    const directory = Buffer.concat(centrals);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(entries.length, 8);
    end.writeUInt16LE(entries.length, 10);
    end.writeUInt32LE(directory.length, 12);
    end.writeUInt32LE(offset, 16);
    return Buffer.concat([...locals, directory, end]);
}

// The package's entries, in order, and the source files they were made from.
export function packageEntries() {
    const script = bundle();
    return {
        entries: [
            ['manifest.json', Buffer.from(JSON.stringify(manifest, null, 2) + '\n')],
            ['index.html', Buffer.from(INDEX_HTML)],
            ['index.js', Buffer.from(script.text)],
            ['icons/plugin.png', icon(48)],
            ['icons/plugin@2x.png', icon(96)],
            ['icons/panel.png', icon(23)],
            ['icons/panel@2x.png', icon(46)],
        ],
        sources: [fileURLToPath(import.meta.url), ...script.files, versionFile],
    };
}

function main(argv) {
    const arg = (name) => {
        const at = argv.indexOf(name);
        return at >= 0 ? argv[at + 1] : undefined;
    };
    const out = arg('--out');
    if (!out) {
        process.stderr.write('usage: make_package.mjs --out <file.ccx> [--depfile <file.d>]\n');
        return 2;
    }
    const { entries, sources } = packageEntries();
    fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
    const temporary = `${out}.tmp`;
    fs.writeFileSync(temporary, zip(entries));
    fs.renameSync(temporary, out);
    const depfile = arg('--depfile');
    if (depfile) {
        const escape = (p) => p.replace(/ /g, '\\ ');
        fs.writeFileSync(depfile, `${escape(out)}: ${sources.map(escape).join(' ')}\n`);
    }
    return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    process.exitCode = main(process.argv.slice(2));
}
