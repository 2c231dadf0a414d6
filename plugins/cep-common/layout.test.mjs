// The two CEP extension folders as the native build lays them out (build/native/plugins):
// exactly the packaged files, the mimetype, the manifest's ids, hosts and hidden panel with
// Node, an ECMAScript 3 host script and a client script that loads on its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { describe, test } from '../../tests/support/test.mjs';
import { nativeBin } from '../../tests/support/agents.mjs';
import { checkEs3 } from '../cep-testing/host_vm.mjs';
import { missing } from '../../tests/support/prerequisites.mjs';
import { productVersion } from '../../tests/support/version.mjs';

const built = path.join(nativeBin, '..', 'plugins');

function walk(dir, prefix = '') {
    return fs
        .readdirSync(dir, { withFileTypes: true })
        .flatMap((e) =>
            e.isDirectory()
                ? walk(path.join(dir, e.name), `${prefix}${e.name}/`)
                : [`${prefix}${e.name}`]
        )
        .sort();
}

const extensions = [
    { bundle: 'zilk.launcher.cep', name: 'ZILK Launcher', host: 'PPRO' },
    { bundle: 'zilk.launcher.ae.cep', name: 'ZILK Launcher for After Effects', host: 'AEFT' },
];

describe(
    'the laid-out CEP extensions',
    { skip: missing(!fs.existsSync(built) && `${built} is not built`) },
    () => {
        for (const ext of extensions) {
            test(ext.bundle, () => {
                const dir = path.join(built, ext.bundle);
                assert.deepEqual(walk(dir), [
                    'CSXS/manifest.xml',
                    'client/bg.js',
                    'client/index.html',
                    'host/host.jsx',
                    'mimetype',
                ]);
                assert.equal(
                    fs.readFileSync(path.join(dir, 'mimetype'), 'utf8'),
                    'application/vnd.adobe.air-ucf-package+zip'
                );

                const manifest = fs
                    .readFileSync(path.join(dir, 'CSXS/manifest.xml'), 'utf8')
                    .replace(/\s+/g, ' ');
                const expected = [
                    `<ExtensionManifest Version="7.0" ExtensionBundleId="${ext.bundle}" ExtensionBundleVersion="${productVersion}" ExtensionBundleName="${ext.name}"`,
                    `<ExtensionList> <Extension Id="${ext.bundle}.bg" Version="${productVersion}"/> </ExtensionList>`,
                    `<Host Name="${ext.host}" Version="[23.0,99.9]"/>`,
                    '<Locale Code="All"/>',
                    '<RequiredRuntime Name="CSXS" Version="9.0"/>',
                    `<Extension Id="${ext.bundle}.bg"> <DispatchInfo>`,
                    '<MainPath>./client/index.html</MainPath> <ScriptPath>./host/host.jsx</ScriptPath>',
                    '<CEFCommandLine> <Parameter>--enable-nodejs</Parameter> </CEFCommandLine>',
                    '<AutoVisible>false</AutoVisible> <StartOn> <Event>com.adobe.csxs.events.ApplicationInitialized</Event> </StartOn>',
                    '<Type>Custom</Type> <Geometry> <Size> <Height>1</Height> <Width>1</Width> </Size> </Geometry>',
                ];
                for (const part of expected)
                    assert.ok(manifest.includes(part), `manifest.xml lacks ${part}`);

                const page = fs.readFileSync(path.join(dir, 'client/index.html'), 'utf8');
                assert.deepEqual(page.match(/<script[^>]*>/g), ['<script src="bg.js">']);
                checkEs3(fs.readFileSync(path.join(dir, 'host/host.jsx'), 'utf8'));
                // The page's one script brings the connection with it.
                const context = vm.createContext({});
                vm.runInContext(fs.readFileSync(path.join(dir, 'client/bg.js'), 'utf8'), context);
                assert.equal(typeof context.ZilkConnection.connect, 'function');
                assert.equal(typeof context.ZilkClient.create, 'function');
            });
        }
    }
);
