// Builds shared page modules into a carried page script, so that the pages
// carry no extra script files:
//
//   node cmake/inline_modules.mjs <page-script-in> <out>
//
// A line `// @inline NAME` in the page script becomes `const NAME = (() => {...})();`
// holding the module's code, with its exports as the object's members. Modules
// use a small subset of module syntax: `export function|const|let|class` and
// JSON imports (`import X from './file.json' with { type: 'json' };`), whose
// JSON text is put in place as it is.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export const MODULES = {
    search: join(ROOT, 'agent/launcher/search/search.mjs'),
    settingsLogic: join(ROOT, 'agent/web/settings/logic.mjs'),
};

const MARKER = /^[ \t]*\/\/ @inline ([A-Za-z_$][\w$]*)[ \t]*$/;
const JSON_IMPORT =
    /^import ([A-Za-z_$][\w$]*) from (['"])(\.{1,2}\/[^'"]+\.json)\2 (?:with|assert) \{ type: (['"])json\4 \};?[ \t]*$/;
const EXPORT_DECL = /^export (async function\*?|function\*?|const|let|class) ([A-Za-z_$][\w$]*)/;

// Answers the module's code as the body of a function that returns its exports.
export function moduleBody(path) {
    const lines = readFileSync(path, 'utf8').split(/\r?\n/);
    const exported = [];
    const out = lines.map((line, i) => {
        const where = `${path}:${i + 1}`;
        const json = JSON_IMPORT.exec(line);
        if (json) {
            const jsonPath = resolve(dirname(path), json[3]);
            const text = readFileSync(jsonPath, 'utf8').trim();
            JSON.parse(text); // a broken table fails the build, not the page
            return `const ${json[1]} = ${text};`;
        }
        const decl = EXPORT_DECL.exec(line);
        if (decl) {
            exported.push(decl[2]);
            return line.slice('export '.length);
        }
        if (/^\s*(import|export)\b/.test(line)) throw new Error(`${where}: cannot inline: ${line.trim()}`);
        return line;
    });
    if (exported.length === 0) throw new Error(`${path}: exports nothing`);
    return `${out.join('\n')}\nreturn { ${exported.join(', ')} };`;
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
            return `const ${name} = (() => {\n'use strict';\n${moduleBody(modules[name])}\n})();`;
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
