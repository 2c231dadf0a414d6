// The README's "Seeing it run here" commands, run by bash as they stand, from the repository's
// root: the agent with the Launcher over a stand-in Premiere Pro window, the fake Premiere's
// plug-in, an AI app's search and run through `zilk --mcp`, and a screenshot of the bar's page.
// They use the shipped ports, which the machine's Wine slot keeps for one run at a time.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from '../support/test.mjs';
import { holdWine, nativeBin, root } from '../support/agents.mjs';
import { missing } from '../support/prerequisites.mjs';

// The first `sh` block of the README's section.
function readmeCommands() {
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const section = readme.split('\n## Seeing it run here\n')[1]?.split('\n## ')[0];
    assert.ok(section, 'the README has no section "Seeing it run here"');
    const block = /```sh\n([\s\S]*?)\n```/.exec(section);
    assert.ok(block, 'the section has no sh block');
    return block[1];
}

test(
    "the README's commands show the main road as they stand",
    {
        skip: missing(
            !fs.existsSync(path.join(nativeBin, 'zilk')) && 'the native build is missing'
        ),
    },
    async (t) => {
        t.after(await holdWine());
        // mktemp puts the data folder in here; the shell says which one once the commands are done.
        const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-readme-'));
        t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
        const script = `set -e\n${readmeCommands()}\necho "APPDATA=$APPDATA"\n`;
        const shell = spawn('bash', ['-c', script], {
            cwd: root,
            detached: true,
            stdio: ['ignore', 'pipe', 'pipe'],
            env: { ...process.env, TMPDIR: tmp },
        });
        // Whatever the commands left running goes with their process group.
        t.after(() => {
            try {
                process.kill(-shell.pid, 'SIGKILL');
            } catch {
                // all gone
            }
        });
        let out = '';
        let err = '';
        shell.stdout.on('data', (d) => (out += d));
        shell.stderr.on('data', (d) => (err += d));
        const code = await new Promise((resolve) =>
            shell.on('exit', (c, signal) => resolve(c ?? signal))
        );
        assert.equal(code, 0, `${out}\n${err}`);

        const lines = out.split('\n');
        const answers = lines.filter((l) => l.startsWith('{"')).map((l) => JSON.parse(l));
        assert.deepEqual(
            answers.map((a) => a.id),
            [1, 2],
            out
        );
        const found = JSON.parse(answers[0].result.content[0].text);
        assert.equal(found.app, 'premiere');
        assert.ok(
            found.results.some((r) => r.id === 'videoEffect:AE.ADBE Gaussian Blur 2'),
            answers[0].result.content[0].text
        );
        assert.equal(answers[1].result.isError, false, answers[1].result.content[0].text);
        assert.match(
            answers[1].result.content[0].text,
            /^Gaussian Blur: done in Premiere \(\d+ changed\)\.$/
        );
        assert.ok(
            lines.some((l) => /^transaction ".*Gaussian Blur.*": /.test(l)),
            out
        );

        const data = lines.find((l) => l.startsWith('APPDATA='))?.slice('APPDATA='.length);
        assert.ok(data?.startsWith(tmp), out);
        const shot = fs.readFileSync(path.join(data, 'bar.png'));
        assert.equal(shot.subarray(1, 4).toString('latin1'), 'PNG');
        assert.match(
            fs.readFileSync(path.join(data, 'Zilk', 'logs', 'agent.log'), 'utf8'),
            /mcp: run Gaussian Blur in Premiere/
        );
    }
);
