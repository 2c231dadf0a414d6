// zilk_setup end to end, with the test installer of the build in place of the product's: the
// pass-through natively and under Wine (arguments, the full exit code, the temporary folder),
// the choice between the window and the pass-through by the web view runtime's version value,
// and a window that cannot start or whose page fails, which leaves the install to the
// installer's own wizard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { makeHome, nativeBin, windowsBin, winePrefix, wineRun } from '../support/agents.mjs';
import { run as start } from '../support/bridge.mjs';
import { openChannel } from '../support/channel.mjs';
import { missing } from '../support/prerequisites.mjs';
import { until } from '../support/wait.mjs';

const runtimeKey = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const machineKey = `SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\${runtimeKey}`;
const userKey = `Software\\Microsoft\\EdgeUpdate\\Clients\\${runtimeKey}`;

// Runs a program to its end: { code, signal, stdout, stderr }.
const runProgram = (program, args, env) => start(program, args, env).result();

describe('natively', () => {
    let home;
    const setup = path.join(nativeBin, 'zilk_setup');
    const record = () => path.join(home.dir, 'record.json');
    const run = (args, extra = {}) =>
        runProgram(setup, args, {
            ...home.env,
            ZILK_TEST_INSTALLER_RECORD: record(),
            ...extra,
        });
    const seedRegistry = (doc) => {
        fs.mkdirSync(home.dataFolder, { recursive: true });
        fs.writeFileSync(path.join(home.dataFolder, 'registry.json'), JSON.stringify(doc));
    };

    before(async () => {
        home = await makeHome();
    });
    after(() => home?.remove());

    test('a silent switch hands the command line to the installer unchanged', async () => {
        // The web view runtime is there, and the switch still wins.
        seedRegistry({ [`HKEY_LOCAL_MACHINE\\${machineKey}`]: { pv: '120.0.1' } });
        for (const [args, code] of [
            [['/verysilent', '/A B', '/ZILKRESTART'], 3],
            [['--x', '/Silent', 'a "quoted" one'], 0],
        ]) {
            fs.rmSync(record(), { force: true });
            const result = await run(args, { ZILK_TEST_INSTALLER_EXIT: String(code) });
            assert.equal(result.code, code, result.stderr);
            const seen = JSON.parse(fs.readFileSync(record(), 'utf8'));
            assert.deepEqual(seen.args, args);
            // It ran from this process's own folder, which is gone now.
            assert.match(path.basename(path.dirname(seen.exe)), /^ZILK-Setup-\d+$/);
            assert.equal(path.dirname(path.dirname(seen.exe)), home.tmp);
            assert.equal(fs.existsSync(path.dirname(seen.exe)), false);
        }
    });

    test('without the web view runtime the installer shows its own wizard', async () => {
        for (const registry of [
            {},
            { [`HKEY_LOCAL_MACHINE\\${machineKey}`]: { pv: '' }, [userKey]: { pv: '' } },
            { [`HKEY_LOCAL_MACHINE\\${machineKey}`]: { pv: '0.0.0.0' } },
        ]) {
            seedRegistry(registry);
            fs.rmSync(record(), { force: true });
            const result = await run(['/SILENT=1', '-verysilent'], {
                ZILK_TEST_INSTALLER_EXIT: '2',
            });
            assert.equal(result.code, 2, JSON.stringify(registry));
            assert.deepEqual(JSON.parse(fs.readFileSync(record(), 'utf8')).args, [
                '/SILENT=1',
                '-verysilent',
            ]);
        }
    });

    test("a web view that fails at once, once the window exists or after its page loaded gives way to the installer's wizard", async () => {
        seedRegistry({ [`HKEY_LOCAL_MACHINE\\${machineKey}`]: { pv: '120.0.1' } });
        for (const mode of ['fail', 'fail-later', 'fail-after-load']) {
            fs.rmSync(record(), { force: true });
            const result = await run(['/LANG=en', 'a b'], {
                ZILK_STAND_IN_WEB_VIEW: mode,
                ZILK_TEST_INSTALLER_EXIT: '3',
            });
            assert.equal(result.code, 3, `${mode}: ${result.stderr}`);
            // The installer got the program's own arguments: no silent switch, so its wizard shows.
            assert.deepEqual(JSON.parse(fs.readFileSync(record(), 'utf8')).args, [
                '/LANG=en',
                'a b',
            ]);
            assert.match(
                result.stderr,
                /^\d+ error while starting ZILK Setup: cannot show the page: the stand-in web view was told to fail; the installer runs with its own wizard instead$/m
            );
            assert.deepEqual(
                fs.readdirSync(home.tmp).filter((name) => name.startsWith('ZILK-Setup-')),
                []
            );
        }
    });

    test('with the runtime the window opens and nothing is installed until asked', async () => {
        seedRegistry({
            [`HKEY_LOCAL_MACHINE\\${machineKey}`]: { pv: '0.0.0.0' },
            [userKey]: { pv: '121.0' },
        });
        fs.rmSync(record(), { force: true });
        const program = start(setup, [], {
            ...home.env,
            ZILK_TEST_CONTROL: '0',
            ZILK_TEST_INSTALLER_RECORD: record(),
        });
        after(() => program.stop());
        const port = /port (\d+)/.exec(await program.waitLog(/test-control: port \d+/))[1];
        const channel = await openChannel(Number(port));
        // The channel may answer before the set-up step has made the window.
        const window = await until(
            async () => (await channel.send({ op: 'window', window: 'setup' })).value,
            'the setup window'
        );
        assert.equal(window.title, 'ZILK Launcher Setup');
        assert.equal(window.visible, false);
        // Dark until the page paints, the page's storage in the program's own folder, moved by its
        // title strip.
        assert.equal(window.background, '#1c1c1c');
        assert.equal(
            window.storageFolder,
            path.join(home.tmp, `ZILK-Setup-${program.child.pid}`, 'webview')
        );
        assert.deepEqual(window.titleStrip, { height: 41, rightInset: 47 });
        assert.equal(await channel.value('setup', 'shell:window.start_dragging'), null);
        assert.equal((await channel.send({ op: 'window', window: 'setup' })).value.drags, 1);
        assert.equal(await channel.value('setup', 'setup_ready'), null);
        assert.equal((await channel.send({ op: 'window', window: 'setup' })).value.visible, true);
        // The page sets the height only, within 380 to 720.
        for (const [asked, height] of [
            [300, 380],
            [900, 720],
            [500, 500],
        ]) {
            await channel.value('setup', 'setup_resize', { height: asked });
            const fitted = (await channel.send({ op: 'window', window: 'setup' })).value;
            assert.deepEqual([fitted.width, fitted.height], [560, height]);
        }
        // The process may end before its answer is written.
        channel.invoke('setup', 'setup_close');
        assert.equal((await program.exited).code, 0);
        channel.close();
        assert.equal(fs.existsSync(record()), false);
        assert.deepEqual(
            fs.readdirSync(home.tmp).filter((name) => name.startsWith('ZILK-Setup-')),
            []
        );
    });
});

describe(
    'under Wine',
    {
        skip: missing(
            !fs.existsSync(path.join(windowsBin, 'zilk_setup.exe')) && 'no Windows build'
        ),
    },
    () => {
        const env = {
            ...process.env,
            WINEPREFIX: winePrefix,
            WINEDEBUG: '-all',
            WINEDLLOVERRIDES: 'mscoree,mshtml=',
        };
        const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-setup-wine-'));
        const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;
        const unixPath = (p) => execFileSync('winepath', ['-u', p], { env }).toString().trim();
        const record = path.join(work, 'record.json');
        const exe = windowsPath(path.join(windowsBin, 'zilk_setup.exe'));

        // Runs the program from a batch file so that cmd reports its exit code with all 32 bits.
        async function runSetup(argsText, exit) {
            fs.rmSync(record, { force: true });
            const batch = path.join(work, 'run.bat');
            fs.writeFileSync(batch, `@"${exe}" ${argsText}\r\n@echo exit=%ERRORLEVEL%\r\n`);
            // Through scripts/wine-run, whose output ends with the program's, whatever Wine
            // started in the background meanwhile.
            const result = await runProgram(wineRun, ['cmd', '/c', windowsPath(batch)], {
                ...env,
                ZILK_TEST_INSTALLER_RECORD: windowsPath(record),
                ZILK_TEST_INSTALLER_EXIT: String(exit),
            });
            const code = /exit=(-?\d+)/.exec(result.stdout);
            assert.ok(code, result.stdout + result.stderr);
            return { ...result, exit: Number(code[1]) };
        }
        const reg = (...args) => execFileSync('wine', ['reg', ...args], { env, stdio: 'ignore' });
        const clearRuntime = () => {
            for (const key of [`HKLM\\${machineKey}`, `HKCU\\${userKey}`]) {
                try {
                    reg('delete', key, '/f');
                } catch {
                    // not there
                }
            }
        };

        before(() => {
            execFileSync('wineboot', ['-i'], { env, stdio: 'ignore' });
            clearRuntime();
        });
        after(() => {
            clearRuntime();
            fs.rmSync(work, { recursive: true, force: true });
        });

        test('the pass-through: exact arguments, the full exit code, the folder gone', async () => {
            const result = await runSetup('/verysilent "/A B" /ZILKRESTART', 0xc0000005);
            assert.equal(result.exit, 0xc0000005 | 0);
            const seen = JSON.parse(fs.readFileSync(record, 'utf8'));
            assert.deepEqual(seen.args, ['/verysilent', '/A B', '/ZILKRESTART']);
            assert.match(seen.exe, /\\ZILK-Setup-\d+\\setup\.exe$/);
            assert.equal(fs.existsSync(path.dirname(unixPath(seen.exe))), false);
        });

        test("the runtime absent or empty: pass-through; present but unusable: the installer's wizard too", async () => {
            clearRuntime();
            let result = await runSetup('', 2);
            assert.equal(result.exit, 2);
            assert.deepEqual(JSON.parse(fs.readFileSync(record, 'utf8')).args, []);

            reg('add', `HKCU\\${userKey}`, '/v', 'pv', '/t', 'REG_SZ', '/d', '', '/f');
            result = await runSetup('/x', 1);
            assert.equal(result.exit, 1);
            assert.deepEqual(JSON.parse(fs.readFileSync(record, 'utf8')).args, ['/x']);

            // The window cannot start: the installer's own wizard takes over, and the log says why.
            reg('add', `HKCU\\${userKey}`, '/v', 'pv', '/t', 'REG_SZ', '/d', '121.0.2277.83', '/f');
            result = await runSetup('/y', 4);
            assert.equal(result.exit, 4);
            assert.deepEqual(JSON.parse(fs.readFileSync(record, 'utf8')).args, ['/y']);
            assert.match(
                result.stderr,
                /error while starting ZILK Setup: the web view runtime 121\.0\.2277\.83 has no library at .*; the installer runs with its own wizard instead/
            );
        });
    }
);
