// The product's version as the build writes it into the plug-ins: read from the VERSION file at
// the top of the source tree, the one place it is kept.
//
// A shared plug-in module carries, where the version goes, an expression between the comments
// `/* version: */` and `/* :version */` that reads the file when the module runs from the source
// tree under Node; `stampVersion` puts the version there as a string literal, so a packed
// plug-in reads no file.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const versionFile = path.resolve(
    path.dirname(fileURLToPath(import.meta.url)),
    '..',
    'VERSION'
);

export function productVersion() {
    const text = fs.readFileSync(versionFile, 'utf8').trim();
    if (!/^\d+\.\d+\.\d+$/.test(text))
        throw new Error(`${versionFile}: not a version: ${JSON.stringify(text)}`);
    return text;
}

const marked = /\/\* version: \*\/.*?\/\* :version \*\//g;

// The source with every marked expression replaced by the version; `count` says how many the
// caller expects, so a module that lost its mark fails the build instead of shipping without it.
export function stampVersion(source, count = 0) {
    let found = 0;
    const out = source.replace(marked, () => {
        found += 1;
        return `'${productVersion()}'`;
    });
    if (found !== count) throw new Error(`expected ${count} version marks, found ${found}`);
    return out;
}
