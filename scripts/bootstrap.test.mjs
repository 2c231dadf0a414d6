// scripts/run sets up what the native agent needs and nothing of the Windows build: it runs in
// a copy of the scripts with stand-ins for the Windows libraries' set-up, cmake and the agent.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
    chmodSync,
    copyFileSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    rmSync,
    writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from '../tests/support/test.mjs';
import { fileURLToPath } from 'node:url';

const scripts = dirname(fileURLToPath(import.meta.url));

function tree() {
    const root = mkdtempSync(join(tmpdir(), 'bootstrap-'));
    const put = (file, text) => {
        mkdirSync(dirname(join(root, file)), { recursive: true });
        writeFileSync(join(root, file), text);
        chmodSync(join(root, file), 0o755);
    };
    for (const name of ['run', 'bootstrap']) {
        mkdirSync(join(root, 'scripts'), { recursive: true });
        copyFileSync(join(scripts, name), join(root, 'scripts', name));
    }
    put('scripts/debian-packages', '# none\n');
    put('scripts/bootstrap-winlibs', `#!/bin/sh\necho "$*" >"${root}/winlibs-ran"\n`);
    put('bin/cmake', '#!/bin/sh\nexit 0\n');
    put('build/native/bin/zilk', '#!/bin/sh\necho "zilk $*"\n');
    return root;
}

function run(root, script, args) {
    return spawnSync(join(root, 'scripts', script), args, {
        cwd: root,
        encoding: 'utf8',
        env: { ...process.env, PATH: `${join(root, 'bin')}:${process.env.PATH}` },
    });
}

test('scripts/run leaves the Windows libraries alone; scripts/bootstrap sets them up', () => {
    const root = tree();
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
