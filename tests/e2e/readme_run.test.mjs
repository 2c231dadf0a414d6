// The README's "Seeing it run here" commands, run by bash as they stand, from the repository's
// root: the agent with the Launcher over a stand-in Premiere Pro window, the fake Premiere's
// plug-in, an AI app's search and run through `zilk --mcp`, and pictures of the bar's and the
// settings' pages; and once more beside another agent, where they end saying so. They use the
// shipped ports, which the machine's Wine slot keeps for one run at a time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from '../support/test.mjs';
import { holdWine, makeHome, nativeBin, root } from '../support/agents.mjs';
import { run } from '../support/bridge.mjs';
import { readPng } from '../support/png.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';

// The first `sh` block of the README's section.
function readmeCommands() {
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const section = readme.split('\n## Seeing it run here\n')[1]?.split('\n## ')[0];
    assert.ok(section, 'the README has no section "Seeing it run here"');
    const block = /```sh\n([\s\S]*?)\n```/.exec(section);
    assert.ok(block, 'the section has no sh block');
    return block[1];
}

// Runs the commands with `set -e` in a shell of their own whose temporary folder is `tmp`, and
// answers the exit code (or signal) with what they wrote. Whatever they leave running goes with
// their process group when the test ends.
async function runCommands(t, tmp) {
    const script = `set -e\n${readmeCommands()}\necho "APPDATA=$APPDATA"\n`;
    const shell = run(
        'bash',
        ['-c', script],
        { ...process.env, TMPDIR: tmp },
        { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] }
    );
    t.after(() => {
        try {
            process.kill(-shell.child.pid, 'SIGKILL');
        } catch {
            // all gone
        }
    });
    const { code, signal } = await shell.exited;
    return { code: code ?? signal, out: shell.stdout(), err: shell.stderr() };
}

// What the agents started in the data folders under `tmp` wrote on standard error.
function agentErrors(tmp) {
    return fs
        .readdirSync(tmp)
        .map((name) => path.join(tmp, name, 'agent.err'))
        .filter((file) => fs.existsSync(file))
        .map((file) => `${file}:\n${fs.readFileSync(file, 'utf8')}`)
        .join('\n');
}

// How many pixels of the box [left, top, right, bottom) of a picture pass `test`.
function count(png, [x0, y0, x1, y1], test) {
    let n = 0;
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (test(png.pixel(x, y))) n++;
    return n;
}
const grey =
    (v) =>
    ([r, g, b]) =>
        r === v && g === v && b === v;
const light =
    (min) =>
    ([r, g, b]) =>
        Math.min(r, g, b) >= min;

// The bar (launcher/style.css), 772 x 372: black, 36 px in from the sides, 24 from the top and
// 48 from the bottom; its field the top 52 px with the grey placeholder; under a line and 6 px
// the rows, 38 px each, the first on the selection's #262626, each with its light name.
function assertBarDrawn(png) {
    assert.deepEqual([png.width, png.height], [772, 372]);
    assert.ok(count(png, [36, 24, 736, 324], grey(0)) > 100000, 'the bar is not there');
    assert.ok(count(png, [52, 24, 720, 76], light(120)) > 300, 'the field shows no placeholder');
    assert.ok(count(png, [42, 83, 730, 121], grey(0x26)) > 15000, 'no row is selected');
    const named = [0, 1, 2, 3, 4, 5].filter(
        (k) => count(png, [42, 83 + 38 * k, 400, 121 + 38 * k], light(180)) > 50
    );
    assert.ok(named.length >= 4, `only the rows ${named} show a name`);
}

// The settings page (settings/style.css), 820 x 640: the navigation column (210 px) with its
// light entries and the current one on #333333, and the page beside it with its title and a
// card on #222222.
function assertSettingsDrawn(png) {
    assert.deepEqual([png.width, png.height], [820, 640]);
    assert.ok(count(png, [0, 0, 209, 640], light(200)) > 300, 'the navigation has no entries');
    assert.ok(count(png, [0, 0, 209, 640], grey(0x33)) > 2000, 'no entry is current');
    assert.ok(count(png, [210, 0, 820, 640], grey(0x22)) > 20000, 'the page shows no card');
    assert.ok(count(png, [210, 0, 820, 640], light(200)) > 200, 'the page shows no text');
}

// The pages' and the test-control channel's ports of the commands, beside the shipped ones.
const README_PORTS = [47160, 47161];

const noBuild = missing(
    !fs.existsSync(path.join(nativeBin, 'zilk')) && 'the native build is missing'
);

test("the README's commands show the main road as they stand", { skip: noBuild }, async (t) => {
    t.after(await holdWine(README_PORTS));
    // mktemp puts the data folder in here; the shell says which one once the commands are done.
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-readme-'));
    t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
    const { code, out, err } = await runCommands(t, tmp);
    const data = out.match(/^APPDATA=(.*)$/m)?.[1];
    assert.equal(code, 0, `${out}\n${err}\n${agentErrors(tmp)}`);
    // scripts/run builds the native agent alone: nothing of the Windows libraries' set-up.
    assert.doesNotMatch(err, /bootstrap-winlibs/);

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

    assert.ok(data?.startsWith(tmp), out);
    assertBarDrawn(readPng(fs.readFileSync(path.join(data, 'bar.png'))));
    assertSettingsDrawn(readPng(fs.readFileSync(path.join(data, 'settings.png'))));
    assert.match(
        fs.readFileSync(path.join(data, 'Zilk', 'logs', 'agent.log'), 'utf8'),
        /mcp: run Gaussian Blur in Premiere/
    );
});

test(
    'beside another agent the commands end, saying that theirs has ended',
    { skip: noBuild },
    async (t) => {
        t.after(await holdWine(README_PORTS));
        // The other agent holds the single-instance lock in the temporary folder the commands use.
        const other = await makeHome();
        const first = run(path.join(nativeBin, 'zilk'), ['--stay'], other.env);
        t.after(async () => {
            await first.stop();
            other.remove();
        });
        const log = path.join(other.dataFolder, 'logs', 'agent.log');
        const started = () =>
            fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('hosts: --stay');
        await until(started, "the other agent's start");

        const { code, out, err } = await runCommands(t, other.tmp);
        assert.notEqual(code, 0, out);
        const data = /^zilk has ended; its errors: (.*)$/m.exec(err)?.[1];
        assert.ok(data?.startsWith(other.tmp), err);
        assert.equal(fs.readFileSync(data, 'utf8'), '');
        assert.equal(first.child.exitCode, null, 'the other agent ended');
    }
);
