// scripts/bootstrap and scripts/run in a copy of the scripts, with stand-ins for the package
// tools (dpkg-query, apt-get, apt-cache), Node.js, npm, the Windows libraries' set-up, cmake and
// the agent: nothing is installed. What the package tools were asked is kept in `apt.log`.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
    chmodSync,
    copyFileSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    rmSync,
    symlinkSync,
    writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from '../tests/support/test.mjs';
import { fileURLToPath } from 'node:url';

const scripts = dirname(fileURLToPath(import.meta.url));
const lists = join(scripts, 'debian-packages');

// The packages a list names.
const listed = (name) =>
    readFileSync(join(lists, name), 'utf8')
        .split('\n')
        .map((l) => l.replace(/#.*/, '').trim())
        .filter(Boolean);

// The tools of the system that the scripts use, without node and npm, which are stand-ins here.
const tools = [
    'bash',
    'dirname',
    'sed',
    'grep',
    'cat',
    'cut',
    'sha256sum',
    'readlink',
    'mkdir',
    'chmod',
];

// A copy of the scripts. `node`: the version the stand-in node says (none: no node at all);
// `candidate`: the nodejs version that apt-cache offers, which apt-get's install of nodejs then
// puts there; `installed`: dpkg-query finds every package installed; `packages`: the real lists,
// or none.
function tree({ node = 'v20.11.1', candidate = null, installed = true, packages = false } = {}) {
    const root = mkdtempSync(join(tmpdir(), 'bootstrap-'));
    const put = (file, text) => {
        mkdirSync(dirname(join(root, file)), { recursive: true });
        writeFileSync(join(root, file), text);
        chmodSync(join(root, file), 0o755);
    };
    mkdirSync(join(root, 'scripts'));
    for (const name of ['run', 'bootstrap'])
        copyFileSync(join(scripts, name), join(root, 'scripts', name));
    for (const name of ['native', 'windows'])
        put(`scripts/debian-packages/${name}`, packages ? listed(name).join('\n') : '# none\n');
    put('scripts/bootstrap-winlibs', `#!/bin/sh\necho "$*" >"${root}/winlibs-ran"\n`);
    const log = join(root, 'apt.log');
    const nodeStandIn = (version) => `#!/bin/sh\necho ${version}\n`;
    if (node) put('bin/node', nodeStandIn(node));
    put('bin/npm', '#!/bin/sh\nexit 0\n');
    put(
        'bin/dpkg-query',
        installed ? `#!/bin/sh\necho 'install ok installed'\n` : '#!/bin/sh\nexit 1\n'
    );
    put(
        'bin/apt-cache',
        `#!/bin/sh\necho "apt-cache $*" >>"${log}"\n` +
            `printf 'nodejs:\\n  Installed: (none)\\n  Candidate: ${candidate ?? '(none)'}\\n'\n`
    );
    put(
        'bin/apt-get',
        `#!/bin/sh\necho "apt-get $*" >>"${log}"\n` +
            `case " $* " in *" nodejs "*) printf '%s' '${nodeStandIn(`v${candidate}`)}' ` +
            `>"${root}/bin/node"; chmod +x "${root}/bin/node";; esac\n`
    );
    put('bin/cmake', '#!/bin/sh\nexit 0\n');
    put('build/native/bin/zilk', '#!/bin/sh\necho "zilk $*"\n');
    mkdirSync(join(root, 'system'));
    for (const tool of tools) {
        const found = spawnSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' });
        symlinkSync(found.stdout.trim(), join(root, 'system', tool));
    }
    const apt = () =>
        existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    return { root, apt };
}

function run(root, script, args) {
    return spawnSync(join(root, 'scripts', script), args, {
        cwd: root,
        encoding: 'utf8',
        env: { ...process.env, PATH: `${join(root, 'bin')}:${join(root, 'system')}` },
    });
}

test('scripts/run leaves the Windows libraries alone; scripts/bootstrap sets them up', () => {
    const { root } = tree();
    try {
        const ran = run(root, 'run', ['--stay']);
        assert.equal(ran.status, 0, ran.stderr);
        assert.equal(ran.stdout, 'zilk --stay\n');
        assert.equal(
            existsSync(join(root, 'winlibs-ran')),
            false,
            'run set up the Windows libraries'
        );

        const bootstrap = run(root, 'bootstrap', []);
        assert.equal(bootstrap.status, 0, bootstrap.stderr);
        assert.equal(existsSync(join(root, 'winlibs-ran')), true);

        const wrong = run(root, 'bootstrap', ['--windows']);
        assert.equal(wrong.status, 2);
        assert.match(wrong.stderr, /usage: scripts\/bootstrap \[--native\]/);
    } finally {
        rmSync(root, { recursive: true, force: true });
    }
});

test("--native installs the native build's packages and none of the Windows build's", () => {
    // What the Windows build alone needs: its compilers, Wine, the display of its window tests,
    // and Free Pascal for the installers' flows.
    const windowsOnly = [
        'g++-mingw-w64-x86-64-posix',
        'wine',
        'wine64',
        'xvfb',
        'xdotool',
        'fp-compiler',
        'fp-units-fcl',
    ];
    // What the native build and its suites need: its compiler and libraries, and the browser
    // of the page suites.
    const nativeNeeds = ['build-essential', 'cmake', 'libgtest-dev', 'libre2-dev', 'chromium'];
    for (const [args, asked] of [
        [['--native'], { windowsOnly: [], nativeNeeds }],
        [[], { windowsOnly, nativeNeeds }],
    ]) {
        const { root, apt } = tree({ installed: false, packages: true });
        try {
            const ran = run(root, 'bootstrap', args);
            assert.equal(ran.status, 0, ran.stderr);
            const install = apt().find((l) => l.startsWith('apt-get install '));
            const names = install.split(' ').filter((w) => !w.startsWith('-'));
            const all = [...listed('native'), ...(args.length ? [] : listed('windows'))];
            assert.deepEqual(names.slice(2).sort(), [...new Set(all)].sort(), args.join(' '));
            assert.deepEqual(
                {
                    windowsOnly: windowsOnly.filter((p) => names.includes(p)),
                    nativeNeeds: nativeNeeds.filter((p) => names.includes(p)),
                },
                asked,
                args.join(' ')
            );
        } finally {
            rmSync(root, { recursive: true, force: true });
        }
    }
});

test('Node.js older than 20 stops the set-up before anything is installed, saying so', () => {
    // [node on this machine, Debian's nodejs, error (none: it goes on), what apt was asked]
    for (const [node, candidate, error, asked] of [
        ['v20.11.1', null, null, []],
        ['v22.3.0', null, null, []],
        [
            'v18.19.0',
            null,
            /^bootstrap: Node\.js 20 or later is needed; this machine has v18\.19\.0 \(.*\/bin\/node\)\. Install Node\.js 20 or later \(Debian 12's own nodejs is 18\), then run scripts\/bootstrap again\.$/m,
            [],
        ],
        // Compared as numbers, not as text.
        ['v9.11.2', null, /this machine has v9\.11\.2/, []],
        [
            null,
            '18.19.0+dfsg-6~deb12u2',
            /^bootstrap: Node\.js 20 or later is needed; this machine has none, and Debian's nodejs here is 18\.19\.0\+dfsg-6~deb12u2\. Install/m,
            ['apt-get update -qq', 'apt-cache policy nodejs'],
        ],
        [
            null,
            null,
            /this machine has none, and Debian's nodejs here is \(none\)/,
            ['apt-get update -qq', 'apt-cache policy nodejs'],
        ],
        [
            null,
            '1:20.19.2+dfsg-1',
            null,
            [
                'apt-get update -qq',
                'apt-cache policy nodejs',
                'apt-get install -y -qq --no-install-recommends nodejs',
            ],
        ],
    ]) {
        const { root, apt } = tree({ node, candidate });
        const what = `node ${node}, Debian's ${candidate}`;
        try {
            const ran = run(root, 'bootstrap', []);
            if (error) {
                assert.equal(ran.status, 1, what);
                assert.match(ran.stderr, error, what);
                assert.equal(existsSync(join(root, 'winlibs-ran')), false, what);
            } else {
                assert.equal(ran.status, 0, `${what}: ${ran.stderr}`);
            }
            assert.deepEqual(apt(), asked, what);
        } finally {
            rmSync(root, { recursive: true, force: true });
        }
    }
});
