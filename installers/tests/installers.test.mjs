// The two installer scripts: their [Code] flows compiled with Free Pascal and run over a stand-in
// of the installer's support functions, their sections checked against what the setup program,
// the agent and the plug-ins expect of them, and the files they carry checked against the build.
import { test } from '../../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { productVersion } from '../../tests/support/version.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const installers = path.dirname(here);
const root = path.dirname(installers);
const windowsBuild = path.dirname(
    process.env.ZILK_WINDOWS_BIN || path.join(root, 'build/windows/bin')
);

for (const program of ['launcher_flows', 'agent_flows']) {
    test(`the ${program.replace('_flows', '')} installer's flows`, () => {
        const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-fpc-'));
        try {
            const compiled = spawnSync(
                'fpc',
                [
                    '-Mdelphi',
                    '-vewn',
                    '-Sew',
                    `-FU${out}`,
                    `-FE${out}`,
                    path.join(here, `${program}.pas`),
                ],
                { encoding: 'utf8' }
            );
            assert.equal(compiled.status, 0, compiled.stdout + compiled.stderr);
            const run = spawnSync(path.join(out, program), { encoding: 'utf8' });
            assert.equal(run.status, 0, run.stdout + run.stderr);
            assert.match(run.stdout, /^\d+ checks, 0 failed$/m);
        } finally {
            fs.rmSync(out, { recursive: true, force: true });
        }
    });
}

// A script as its sections: each a list of lines, comments and blank lines left out; an entry
// line ("Name: x; Flags: y") also as an object of its parameters.
function readScript(name) {
    const text = fs.readFileSync(path.join(installers, name), 'utf8');
    const sections = {};
    let current = null;
    for (const raw of text.split(/\r?\n/)) {
        const line = raw.trim();
        const header = /^\[(\w+)\]$/.exec(line);
        if (header) {
            current = sections[header[1]] = [];
        } else if (current && line && !line.startsWith(';')) {
            current.push(line);
        }
    }
    return sections;
}

function directives(lines) {
    return Object.fromEntries(
        lines.map((l) => {
            const at = l.indexOf('=');
            return [l.slice(0, at), l.slice(at + 1)];
        })
    );
}

function entries(lines) {
    return lines.map((line) => {
        const params = {};
        for (const part of line.match(/(?:[^;"]|"(?:[^"]|"")*")+/g)) {
            const at = part.indexOf(':');
            let value = part.slice(at + 1).trim();
            if (value.startsWith('"')) value = value.slice(1, -1).replaceAll('""', '"');
            params[part.slice(0, at).trim()] = value;
        }
        return params;
    });
}

const common = {
    DefaultDirName: '{localappdata}\\Programs\\ZILK',
    UninstallDisplayIcon: '{app}\\zilk.exe',
    PrivilegesRequired: 'lowest',
    ArchitecturesAllowed: 'x64compatible',
    ArchitecturesInstallIn64BitMode: 'x64compatible',
    MinVersion: '10.0.17763',
    DisableDirPage: 'yes',
    DisableProgramGroupPage: 'yes',
    WizardStyle: 'modern dark',
    WizardSizePercent: '120',
    Compression: 'lzma2',
    SolidCompression: 'yes',
};

// The [Code] events and script functions each script must define, in the file it includes.
function codeFunctions(file) {
    const text = fs.readFileSync(path.join(installers, file), 'utf8');
    return [...text.matchAll(/^(?:function|procedure) (\w+)/gm)].map((m) => m[1]);
}

test('the agent installer script', () => {
    const s = readScript('zilk-agent.iss');
    const setup = directives(s.Setup);
    assert.deepEqual(
        { ...setup },
        {
            ...common,
            AppId: '{{D04B8E62-1A7C-4F93-B5E8-37C9F60D21AB}',
            AppName: 'ZILK Agent',
            AppVersion: '{#AgentVersion}',
            AppVerName: 'ZILK Agent {#AgentVersion}',
            AppPublisher: setup.AppPublisher,
            AppPublisherURL: setup.AppPublisherURL,
            AppSupportURL: setup.AppSupportURL,
            AppUpdatesURL: setup.AppUpdatesURL,
            UsePreviousAppDir: 'no',
            UninstallFilesDir: '{app}\\uninstall\\agent',
            UninstallDisplayName: 'ZILK Agent',
            OutputDir: '{#InstallersDir}',
            OutputBaseFilename: 'ZILK-Agent-setup',
        }
    );
    assert.deepEqual(entries(s.Files), [
        { Source: '{#AgentExe}', DestDir: '{app}', Flags: 'replacesameversion' },
    ]);
    assert.deepEqual(entries(s.Registry), [
        {
            Root: 'HKCU',
            Subkey: 'Software\\Classes\\zilk',
            ValueType: 'string',
            ValueName: '',
            ValueData: 'URL:Zilk',
            Flags: 'uninsdeletekey',
        },
        {
            Root: 'HKCU',
            Subkey: 'Software\\Classes\\zilk',
            ValueType: 'string',
            ValueName: 'URL Protocol',
            ValueData: '',
        },
        {
            Root: 'HKCU',
            Subkey: 'Software\\Classes\\zilk\\shell\\open\\command',
            ValueType: 'string',
            ValueName: '',
            ValueData: '"{app}\\zilk.exe" "%1"',
        },
    ]);
    assert.deepEqual(
        entries(s.UninstallDelete).map((e) => `${e.Type} ${e.Name}`),
        ['dirifempty {app}\\uninstall\\agent', 'dirifempty {app}\\uninstall', 'dirifempty {app}']
    );
    for (const absent of ['Types', 'Components', 'Run', 'UninstallRun', 'Icons', 'Tasks']) {
        assert.equal(s[absent], undefined, `no [${absent}]`);
    }
    assert.deepEqual(
        s.Code.filter((l) => l.startsWith('#include')),
        ['#include "shared_code.pas"', '#include "agent_code.pas"']
    );
    const functions = [...codeFunctions('shared_code.pas'), ...codeFunctions('agent_code.pas')];
    for (const f of [
        'RESTARTZILK',
        'AGENTPATH',
        'QUITZILK',
        'InitializeSetup',
        'PrepareToInstall',
        'CurStepChanged',
        'INSTALLEDPRODUCTS',
        'InitializeUninstall',
    ]) {
        assert.ok(functions.includes(f), f);
    }
});

test('the Launcher installer script', () => {
    const s = readScript('zilk-launcher.iss');
    const setup = directives(s.Setup);
    assert.deepEqual(
        { ...setup },
        {
            ...common,
            AppId: '{{A7E2D915-6B3F-4C08-9D71-E5F0B2C8A634}',
            AppName: 'ZILK Launcher',
            AppVersion: '{#LauncherVersion}',
            AppVerName: 'ZILK Launcher {#LauncherVersion}',
            AppPublisher: setup.AppPublisher,
            AppPublisherURL: setup.AppPublisherURL,
            AppSupportURL: setup.AppSupportURL,
            AppUpdatesURL: setup.AppUpdatesURL,
            UninstallFilesDir: '{app}\\uninstall\\launcher',
            UninstallDisplayName: 'ZILK Launcher',
            OutputDir: '{#InstallersDir}',
            OutputBaseFilename: 'ZILK-Launcher-setup',
        }
    );
    assert.deepEqual(entries(s.Types), [
        { Name: 'full', Description: 'Premiere Pro and After Effects' },
        { Name: 'custom', Description: 'Choose', Flags: 'iscustom' },
    ]);
    // The component names are the host ids the setup program passes in /COMPONENTS=.
    assert.deepEqual(entries(s.Components), [
        { Name: 'premiere', Description: 'Premiere Pro', Types: 'full custom' },
        { Name: 'aftereffects', Description: 'After Effects', Types: 'full custom' },
    ]);
    const cep = '{userappdata}\\Adobe\\CEP\\extensions\\';
    assert.deepEqual(
        entries(s.InstallDelete).map((e) => `${e.Type} ${e.Name}`),
        [`filesandordirs ${cep}zilk.launcher.cep`, `filesandordirs ${cep}zilk.launcher.ae.cep`]
    );
    const tree = 'ignoreversion recursesubdirs createallsubdirs';
    assert.deepEqual(entries(s.Files), [
        {
            Source: '{#AgentInstaller}',
            DestDir: '{tmp}',
            DestName: 'ZILK-Agent-setup.exe',
            Flags: 'deleteafterinstall',
        },
        {
            Source: '{#UxpPackage}',
            DestDir: '{app}\\launcher',
            Components: 'premiere',
            Flags: 'ignoreversion',
        },
        {
            Source: '{#CepPremiere}\\*',
            DestDir: `${cep}zilk.launcher.cep`,
            Components: 'premiere',
            Flags: tree,
        },
        {
            Source: '{#CepAfterEffects}\\*',
            DestDir: `${cep}zilk.launcher.ae.cep`,
            Components: 'aftereffects',
            Flags: tree,
        },
        {
            Source: '{#UxpPackage}',
            DestDir: '{code:CustomDir}',
            Components: 'premiere',
            Check: 'HasCustomDir',
            Flags: 'ignoreversion',
        },
        {
            Source: '{#CepPremiere}\\*',
            DestDir: '{code:CustomDir}\\zilk.launcher.cep',
            Components: 'premiere',
            Check: 'HasCustomDir',
            Flags: tree,
        },
        {
            Source: '{#CepAfterEffects}\\*',
            DestDir: '{code:CustomDir}\\zilk.launcher.ae.cep',
            Components: 'aftereffects',
            Check: 'HasCustomDir',
            Flags: tree,
        },
    ]);
    assert.deepEqual(
        entries(s.UninstallDelete).map((e) => `${e.Type} ${e.Name}`),
        [
            'dirifempty {app}\\launcher',
            'dirifempty {app}\\uninstall\\launcher',
            'dirifempty {app}\\uninstall',
            'dirifempty {app}',
        ]
    );
    for (const absent of ['Registry', 'Run', 'UninstallRun', 'Icons', 'Tasks', 'Dirs']) {
        assert.equal(s[absent], undefined, `no [${absent}]`);
    }
    const functions = [...codeFunctions('shared_code.pas'), ...codeFunctions('launcher_code.pas')];
    for (const f of [
        'CustomDir',
        'HasCustomDir',
        'READCUSTOMDIR',
        'RegisterPreviousData',
        'REMOVECUSTOMCOPIES',
        'REMOVEOLDCUSTOMCOPIES',
        'RESTARTZILK',
        'QUITZILK',
        'PrepareToInstall',
        'UPIAPATH',
        'INSTALLUXP',
        'AGENTNEEDED',
        'INSTALLAGENT',
        'NOTICE',
        'CurStepChanged',
        'InitializeUninstall',
        'REMOVEPRODUCTHERE',
        'UNINSTALLAGENT',
        'CurUninstallStepChanged',
    ]) {
        assert.ok(functions.includes(f), f);
    }
    // The step markers the setup program follows, written in this order.
    const code = fs.readFileSync(path.join(installers, 'launcher_code.pas'), 'utf8');
    const markers = [...code.matchAll(/'ZILK step: (\w+)'/g)].map((m) => m[1]);
    assert.deepEqual(markers, ['close', 'files', 'agent', 'plugin', 'finish']);
});

test('the scripts carry the files the build makes, at the project version', () => {
    const definesFile = path.join(windowsBuild, 'installers/build.iss');
    const defines = {};
    for (const line of fs.readFileSync(definesFile, 'utf8').split(/\r?\n/)) {
        const m = /^#define (\w+) (.*)$/.exec(line);
        if (m) defines[m[1]] = m[2];
    }
    const version = productVersion;
    for (const v of ['LauncherVersion', 'AgentVersion', 'UxpVersion']) {
        assert.equal(defines[v], `"${version}"`, v);
    }
    const below = (value) => {
        const m = /^BuildDir \+ "\\(.*)"$/.exec(value);
        assert.ok(m, value);
        return path.join(windowsBuild, ...m[1].split('\\'));
    };
    assert.ok(fs.statSync(below(defines.AgentExe)).isFile(), defines.AgentExe);
    assert.ok(fs.statSync(below(defines.UxpPackage)).isFile(), defines.UxpPackage);
    for (const folder of [defines.CepPremiere, defines.CepAfterEffects]) {
        const dir = below(folder);
        for (const file of [
            'mimetype',
            'client/bg.js',
            'client/index.html',
            'CSXS/manifest.xml',
            'host/host.jsx',
        ]) {
            assert.ok(fs.statSync(path.join(dir, file)).isFile(), `${folder} ${file}`);
        }
    }
    // The agent installer the Launcher installer carries is the one the agent script writes.
    const agent = directives(readScript('zilk-agent.iss').Setup);
    assert.equal(
        defines.AgentInstaller,
        `${agent.OutputDir.replace(/^\{#(\w+)\}$/, '$1')} + "\\${agent.OutputBaseFilename}.exe"`
    );
});
