// Lays out one CEP extension folder as the launcher installer copies it: the mimetype, the
// manifest, the client page and script, and the host script. The folder is not signed here:
// a signature needs the maker's code-signing certificate and is made when the finished folder
// is packaged.
//   node lay_out_cep.mjs --source <extension sources> --out <folder named after the bundle id>
import fs from 'node:fs';
import path from 'node:path';

export const files = ['mimetype', 'CSXS/manifest.xml', 'client/index.html', 'client/bg.js', 'host/host.jsx'];

export function layOut(source, out) {
    fs.rmSync(out, { recursive: true, force: true });
    for (const file of files) {
        const to = path.join(out, file);
        fs.mkdirSync(path.dirname(to), { recursive: true });
        fs.copyFileSync(path.join(source, file), to);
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
