// The agent's peak memory (VmHWM, the most resident memory the process ever had) when what it
// reads from outside is hostile, each case in an agent of its own and against the same agent
// given a harmless input of the same kind in the same run:
//   - the updater (zilk_update_agent, the tests' build of the agent, against a local HTTPS site):
//     a release list whose body never ends; an installer whose body never ends (its list gives
//     no size, so only the 500 MiB limit stops it); an installer trickled at 1 KB/s, with how
//     long the agent waits for it;
//   - the effect preset reader (zilk): a file of 1,000 bins each listing all 1,000 (19 MB), and
//     a file with an attribute of 200 MB.
//
//   node bench/hostile_input_memory_bench.mjs [--skip-trickle]
//
// Uses build/bench/bin when the bench preset is built, else build/native/bin (sanitizers: far
// more memory). Writes up to 500 MiB into a temporary folder, which it removes, and ends every
// agent and server it started.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeHome } from '../tests/support/agents.mjs';
import { root, run } from '../tests/support/bridge.mjs';
import { openChannel } from '../tests/support/channel.mjs';
import { signedRelease, startReleaseSite } from '../tests/support/release_site.mjs';
import WebSocket from 'ws';
import { benchProgram } from './programs.mjs';

const skipTrickle = process.argv.includes('--skip-trickle');
const bin = path.dirname(benchProgram('zilk_update_agent'));
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

function peakKib(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-memory-bench-'));
const results = [];

// --- the updater ----------------------------------------------------------------------------
const keys = {
    first: crypto.generateKeyPairSync('ed25519'),
    second: crypto.generateKeyPairSync('ed25519'),
};
const publicText = (pair) => pair.publicKey.export({ format: 'jwk' }).x;
let routes = new Map();
const site = await startReleaseSite(work, (url) => routes.get(url));

// Writes `piece` again and again while the peer takes it, every `every` ms (0: at once).
function endless(piece, every = 0) {
    return (req, res) => {
        res.writeHead(200);
        let open = true;
        res.on('close', () => {
            open = false;
        });
        const pump = () => {
            while (open) {
                if (!res.write(piece)) return res.once('drain', pump);
                if (every) return setTimeout(pump, every);
            }
        };
        pump();
    };
}
function installerList(bytes, size) {
    const url = `https://${site.address}/files/ZILK-Agent-1.5.0.exe`;
    const list = signedRelease({
        product: 'zilk.agent',
        version: '1.5.0',
        url,
        bytes,
        privateKey: keys.first.privateKey,
    });
    return { ...list, size };
}

async function updateCase(name, route, doneLine, timeout = 120000) {
    routes = route;
    const home = await makeHome({
        extra: {
            CURL_CA_BUNDLE: path.join(work, 'ca.pem'),
            ZILK_TEST_CONTROL: '0',
            ZILK_TEST_UPDATE_HOST: site.address,
            ZILK_TEST_UPDATE_KEY1: publicText(keys.first),
            ZILK_TEST_UPDATE_KEY2: publicText(keys.second),
            ZILK_TEST_INSTALLS: path.join(work, 'installs'),
        },
    });
    const agent = run(path.join(bin, 'zilk_update_agent'), ['--stay'], home.env);
    try {
        const line = await agent.waitLog(/^test-control: port \d+/, { timeout: 15000 });
        const channel = await openChannel(Number(/port (\d+)/.exec(line)[1]));
        await channel.invoke('settings', 'settings_open');
        const start = performance.now();
        await channel.invoke('settings', 'update_check');
        const done = await agent.waitLog(doneLine, { timeout });
        const seconds = (performance.now() - start) / 1000;
        results.push({ name, peak: peakKib(agent.child.pid), seconds, line: done });
        channel.close?.();
    } finally {
        await agent.stop();
        home.remove();
    }
}

const installer = Buffer.alloc(200000, 0x41);
installer.write('MZ', 0);
const goodList = installerList(installer, installer.length);
await updateCase(
    'updater, a list and its installer of 200 kB (baseline)',
    new Map([
        ['/agent/latest.json', (req, res) => res.end(JSON.stringify(goodList))],
        ['/files/ZILK-Agent-1.5.0.exe', (req, res) => res.end(installer)],
    ]),
    /^update: zilk\.agent 1\.5\.0 downloaded to /
);
await updateCase(
    'updater, a release list that never ends',
    new Map([['/agent/latest.json', endless(Buffer.alloc(64 * 1024, 0x20))]]),
    /^update: zilk\.agent: /
);
await updateCase(
    'updater, an installer that never ends',
    new Map([
        ['/agent/latest.json', (req, res) => res.end(JSON.stringify(installerList(installer, 0)))],
        ['/files/ZILK-Agent-1.5.0.exe', endless(Buffer.alloc(256 * 1024, 0x41))],
    ]),
    /^update: zilk\.agent download failed: /
);
if (!skipTrickle) {
    await updateCase(
        'updater, an installer trickled at 1 KB/s',
        new Map([
            ['/agent/latest.json', (req, res) => res.end(JSON.stringify(goodList))],
            ['/files/ZILK-Agent-1.5.0.exe', endless(Buffer.alloc(100, 0x41), 100)],
        ]),
        /^update: zilk\.agent download failed: /,
        700000
    );
}
await site.close();

// --- effect presets -------------------------------------------------------------------------
function denseBins(bins) {
    const items = Array.from({ length: bins }, (_, k) => `<I ObjectRef="b${k}"/>`).join('');
    const parts = [
        '<?xml version="1.0" encoding="UTF-8"?>\n<PremiereData><Tree ObjectID="t"><RootBin ObjectRef="b0"/></Tree>\n',
    ];
    for (let b = 0; b < bins; b++) {
        parts.push(
            `<BinTreeItem ObjectID="b${b}"><TreeItemBase><Name>Bin ${b}</Name></TreeItemBase><Items>${items}</Items></BinTreeItem>\n`
        );
    }
    parts.push('</PremiereData>\n');
    return Buffer.from(parts.join(''));
}
function smallFile(attribute = '') {
    return Buffer.concat([
        Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>
<PremiereData><Tree ObjectID="1"><RootBin ObjectRef="2"/></Tree>
<BinTreeItem ObjectID="2" Comment="`),
        Buffer.from(attribute),
        Buffer.from(`"><TreeItemBase><Name>Root</Name></TreeItemBase><Items><I ObjectRef="4"/></Items></BinTreeItem>
<PresetTreeItem ObjectID="4"><TreeItemBase><Name>Soft Glow</Name></TreeItemBase><Data ObjectRef="5"/></PresetTreeItem>
<FilterPresetItem ObjectID="5"><FilterPresets><F ObjectRef="6"/></FilterPresets></FilterPresetItem>
<VideoFilter ObjectID="6"><Component ObjectRef="7"/><FilterMatchName>AE.ADBE Glo2</FilterMatchName></VideoFilter>
<VideoFilterComponent ObjectID="7"><Component><DisplayName>Glow</DisplayName></Component></VideoFilterComponent>
</PremiereData>
`),
    ]);
}

async function presetCase(name, bytes) {
    const home = await makeHome();
    fs.mkdirSync(home.dataFolder, { recursive: true });
    fs.writeFileSync(path.join(home.dataFolder, 'products.json'), '["zilk.launcher"]');
    const documents = path.join(home.dir, 'Documents');
    const profile = path.join(documents, 'Adobe', 'Premiere Pro', '25.6', 'Profile-bench');
    fs.mkdirSync(profile, { recursive: true });
    fs.writeFileSync(path.join(profile, 'Effect Presets and Custom Items.prfpset'), bytes);
    const agent = run(path.join(bin, 'zilk'), ['--stay'], {
        ...home.env,
        ZILK_STAND_IN_DOCUMENTS: documents,
    });
    try {
        await agent.waitLog(`bridge: listening on 127.0.0.1 port ${home.ports.bridge}`, {
            timeout: 15000,
        });
        const ws = new WebSocket(`ws://127.0.0.1:${home.ports.bridge}/zilk`);
        await new Promise((resolve, reject) => {
            ws.once('open', resolve);
            ws.once('error', reject);
        });
        const start = performance.now();
        ws.send(JSON.stringify({ type: 'hello', app: 'ppro', host: 'uxp', hostVersion: '25.6.1' }));
        const line = await agent.waitLog(/^presets: (\d+ in|cannot read) /, { timeout: 300000 });
        const seconds = (performance.now() - start) / 1000;
        results.push({
            name: `${name} (${(bytes.length / 1e6).toFixed(1)} MB)`,
            peak: peakKib(agent.child.pid),
            seconds,
            line,
        });
        ws.terminate();
    } finally {
        await agent.stop();
        home.remove();
    }
}

await presetCase('presets, one preset (baseline)', smallFile());
await presetCase('presets, 1,000 bins each listing all 1,000', denseBins(1000));
await presetCase('presets, an attribute of 200 MB', smallFile('a'.repeat(200 * 1000 * 1000)));
fs.rmSync(work, { recursive: true, force: true });

console.log(`programs: ${path.relative(root, bin)}`);
for (const r of results) {
    console.log(`${r.name}: peak ${mib(r.peak)}, ${r.seconds.toFixed(1)} s`);
    console.log(`    ${r.line}`);
}
