// Builds shared page modules into a carried page script, so that the pages
// carry no extra script files:
//
//   node cmake/inline_modules.mjs <page-script-in> <out>
//
// A line `// @inline NAME` in the page script becomes `const NAME = (() => {...})();`
// holding the module bundled by esbuild (with what it imports, JSON files
// included), with its exports as the object's members. The module keeps its
// strict mode and its own names: only NAME is added to the page's scope.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export const MODULES = {
    search: join(ROOT, 'agent/launcher/search/search.mjs'),
    settingsLogic: join(ROOT, 'agent/web/settings/logic.mjs'),
    chords: join(ROOT, 'agent/web/shared/chords.mjs'),
    fieldLog: join(ROOT, 'agent/web/launcher/field_log.mjs'),
};

const MARKER = /^[ \t]*\/\/ @inline ([A-Za-z_$][\w$]*)[ \t]*$/;

// esbuild's message, at the line it is about.
function describe(message) {
    const at = message.location;
    if (!at) return message.text;
    const file = relative(process.cwd(), resolve(ROOT, at.file));
    return `${file}:${at.line}:${at.column}: cannot inline: ${at.lineText.trim()} (${message.text})`;
}

// The module at `path` as an expression whose value is its exports. esbuild bundles it as a
// CommonJS module, which runs here in a function of its own, in strict mode as a module does.
export function moduleCode(path) {
    let result;
    try {
        result = esbuild.buildSync({
            entryPoints: [path],
            bundle: true,
            format: 'cjs',
            platform: 'browser',
            absWorkingDir: ROOT,
            write: false,
            logLevel: 'silent',
        });
    } catch (e) {
        throw new Error((e.errors ?? []).map(describe).join('\n') || e.message);
    }
    for (const warning of result.warnings)
        process.stderr.write(`inline_modules: ${describe(warning)}\n`);
    const code = result.outputFiles[0].text;
    return `(() => {\n'use strict';\nconst module = { exports: {} };\n${code}return module.exports;\n})()`;
}

export function inlinePage(text, modules = MODULES) {
    const seen = new Set();
    return text
        .split('\n')
        .map((line) => {
            const m = MARKER.exec(line.replace(/\r$/, ''));
            if (!m) return line;
            const name = m[1];
            if (!Object.hasOwn(modules, name)) throw new Error(`unknown module '${name}'`);
            if (seen.has(name)) throw new Error(`module '${name}' inlined twice`);
            seen.add(name);
            return `const ${name} = ${moduleCode(modules[name])};`;
        })
        .join('\n');
}

function main(args) {
    if (args.length !== 2) {
        process.stderr.write('usage: node inline_modules.mjs <page-script-in> <out>\n');
        return 2;
    }
    const [input, output] = args;
    try {
        const text = inlinePage(readFileSync(input, 'utf8'));
        mkdirSync(dirname(resolve(output)), { recursive: true });
        writeFileSync(output, text);
        return 0;
    } catch (e) {
        process.stderr.write(`inline_modules: ${input}: ${e.message}\n`);
        return 1;
    }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    process.exitCode = main(process.argv.slice(2));
}
