// Makes the plug-in's package, zilk-launcher.ccx: a zip of manifest.json, index.html, index.js
// (every module of the plug-in bundled into one script by esbuild) and the four icons in icons/.
//
//   node make_package.mjs --out <file.ccx> [--depfile <file.d>]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import yazl from 'yazl';
import { productVersion, stampVersion, versionFile } from '../../cmake/product_version.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const manifest = {
    id: 'zilk.launcher',
    name: 'ZILK Launcher',
    version: productVersion(),
    main: 'index.html',
    manifestVersion: 6,
    host: {
        app: 'premierepro',
        minVersion: '25.6.0',
        data: { apiVersion: 2, loadEvent: 'startup' },
    },
    requiredPermissions: {
        network: { domains: ['ws://localhost:47151', 'ws://localhost', 'ws://127.0.0.1:47151'] },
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
};

const INDEX_HTML =
    '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<script src="index.js"></script>\n</head>\n<body></body>\n</html>\n';

const ICONS = ['plugin.png', 'plugin@2x.png', 'panel.png', 'panel@2x.png'];

// One script holding every module reached from the entry; the host's own modules
// (`premierepro`, `uxp`) are left to the host's `require`.
export async function bundle(entry = path.join(here, 'src/index.js')) {
    const result = await esbuild.build({
        entryPoints: [entry],
        bundle: true,
        format: 'iife',
        platform: 'neutral',
        external: ['premierepro', 'uxp'],
        banner: { js: '// ZILK Launcher for Premiere Pro, built from its modules.' },
        absWorkingDir: here,
        // The shared connection module carries the product's version as a literal.
        plugins: [
            {
                name: 'product-version',
                setup(build) {
                    build.onLoad({ filter: /[\\/]shared[\\/]connection\.js$/ }, (args) => ({
                        contents: stampVersion(fs.readFileSync(args.path, 'utf8'), 1),
                        loader: 'js',
                    }));
                },
            },
        ],
        metafile: true,
        write: false,
        logLevel: 'silent',
    });
    return {
        text: result.outputFiles[0].text,
        files: Object.keys(result.metafile.inputs).map((input) => path.resolve(here, input)),
    };
}

// The package's entries, in order, and the source files they were made from.
export async function packageEntries() {
    const script = await bundle();
    const icons = ICONS.map((name) => path.join(here, 'icons', name));
    return {
        entries: [
            ['manifest.json', Buffer.from(JSON.stringify(manifest, null, 2) + '\n')],
            ['index.html', Buffer.from(INDEX_HTML)],
            ['index.js', Buffer.from(script.text)],
            ...icons.map((file) => [`icons/${path.basename(file)}`, fs.readFileSync(file)]),
        ],
        sources: [fileURLToPath(import.meta.url), ...script.files, ...icons, versionFile],
    };
}

// The zip's bytes. Entries are stored, not compressed (the package is small, and its bytes then
// do not depend on the zlib at hand), with a fixed time, so the same sources make the same
// package.
function zip(entries) {
    const file = new yazl.ZipFile();
    const options = { mtime: new Date(2026, 0, 1), compress: false, forceDosTimestamp: true };
    for (const [name, data] of entries) file.addBuffer(data, name, options);
    file.end();
    const chunks = [];
    return new Promise((resolve, reject) => {
        file.outputStream.on('data', (chunk) => chunks.push(chunk));
        file.outputStream.on('error', reject);
        file.outputStream.on('end', () => resolve(Buffer.concat(chunks)));
    });
}

async function main(argv) {
    const arg = (name) => {
        const at = argv.indexOf(name);
        return at >= 0 ? argv[at + 1] : undefined;
    };
    const out = arg('--out');
    if (!out) {
        process.stderr.write('usage: make_package.mjs --out <file.ccx> [--depfile <file.d>]\n');
        return 2;
    }
    let made;
    try {
        made = await packageEntries();
    } catch (e) {
        process.stderr.write(`make_package: ${e.message}\n`);
        return 1;
    }
    const { entries, sources } = made;
    fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
    const temporary = `${out}.tmp`;
    fs.writeFileSync(temporary, await zip(entries));
    fs.renameSync(temporary, out);
    const depfile = arg('--depfile');
    if (depfile) {
        const escape = (p) => p.replace(/ /g, '\\ ');
        fs.writeFileSync(depfile, `${escape(out)}: ${sources.map(escape).join(' ')}\n`);
    }
    return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    process.exitCode = await main(process.argv.slice(2));
}
