// Lays out one CEP extension folder as the launcher installer copies it: the mimetype, the
// manifest, the client page and script, and the host script. The page loads one script, so
// client/bg.js is put together here from the plug-ins' shared modules (the connection, the
// file-name rule and Premiere's parameter defaults, bundled by esbuild), the CEP page helpers
// and the extension's own client script; the host script, one file too, gets the shared host
// code it includes put in place. The folder is not signed here: a signature needs the maker's
// code-signing certificate and is made when the finished folder is packaged.
//   node lay_out_cep.mjs --source <extension sources> --out <folder named after the bundle id>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { productVersion, stampVersion } from './product_version.mjs';

const plugins = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../plugins');

export const files = [
    'mimetype',
    'CSXS/manifest.xml',
    'client/index.html',
    'client/bg.js',
    'host/host.jsx',
];

// A shared module as a plain script that defines the global `name`, the page's own `module` and
// `require` (a page with Node enabled has them) left alone; `prepare` may change its source first.
function sharedScript(file, name, prepare = (source) => source) {
    const source = path.join(plugins, 'shared', file);
    const result = esbuild.buildSync({
        stdin: {
            contents: prepare(fs.readFileSync(source, 'utf8')),
            resolveDir: path.dirname(source),
            sourcefile: source,
            loader: 'js',
        },
        bundle: true,
        format: 'iife',
        globalName: name,
        platform: 'browser',
        absWorkingDir: path.dirname(plugins),
        write: false,
        logLevel: 'silent',
    });
    return result.outputFiles[0].text;
}

// The packaged client script of the extension whose sources are in `source`: the shared
// modules, then the two plain scripts that use them through their globals.
export function clientScript(source) {
    const read = (p) => fs.readFileSync(p, 'utf8');
    return [
        sharedScript('connection.js', 'ZilkConnection', (source) => stampVersion(source, 1)),
        sharedScript('file_names.js', 'ZilkFileNames'),
        sharedScript('param_defaults.js', 'ZilkParamDefaults'),
        read(path.join(plugins, 'cep-common/cep_page.js')),
        read(path.join(source, 'client/bg.js')),
    ].join('\n');
}

// A line of a host script that names a file to put in its place: ExtendScript's own include,
// the path relative to the script's folder.
const INCLUDE = /^([ \t]*)\/\/@include "([^"]+)"[ \t]*\r?$/;

// The packed host script of the extension whose host script is `file`: one file, each include
// line replaced by the text of the file it names, indented as the line is.
export function hostScript(file) {
    return fs
        .readFileSync(file, 'utf8')
        .split('\n')
        .map((line) => {
            const m = INCLUDE.exec(line);
            if (!m) return line;
            const included = path.resolve(path.dirname(file), m[2]);
            const lines = fs.readFileSync(included, 'utf8').replace(/\n$/, '').split('\n');
            if (lines.some((l) => INCLUDE.test(l)))
                throw new Error(`${included}: an included file includes no other`);
            return lines.map((l) => (l.trim() === '' ? '' : m[1] + l)).join('\n');
        })
        .join('\n');
}

export function layOut(source, out) {
    fs.rmSync(out, { recursive: true, force: true });
    for (const file of files) {
        const to = path.join(out, file);
        fs.mkdirSync(path.dirname(to), { recursive: true });
        if (file === 'client/bg.js') fs.writeFileSync(to, clientScript(source));
        else if (file === 'host/host.jsx')
            fs.writeFileSync(to, hostScript(path.join(source, file)));
        else if (file === 'CSXS/manifest.xml') {
            // The manifest's versions are the product's.
            fs.writeFileSync(
                to,
                fs
                    .readFileSync(path.join(source, file), 'utf8')
                    .replaceAll('@ZILK_VERSION@', productVersion())
            );
        } else fs.copyFileSync(path.join(source, file), to);
    }
}

const arg = (name) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : undefined;
};
if (arg('--source') && arg('--out')) {
    layOut(arg('--source'), arg('--out'));
    if (arg('--stamp')) fs.writeFileSync(arg('--stamp'), '');
}
