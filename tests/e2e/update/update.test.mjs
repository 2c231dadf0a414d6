// The updater's network road against a local HTTPS server with a certificate authority and
// signing keys made here: release lists that must be refused, installers that must not be
// kept, and servers that stall. Natively through libcurl; under Wine through WinHTTP.
import { test, before, after } from '../../support/test.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

import { freePort, nativeBin, windowsBin, wineRun } from '../../support/agents.mjs';
import { missing } from '../../support/prerequisites.mjs';
import { makeCertificates } from '../../support/release_site.mjs';
import { productVersion } from '../../support/version.mjs';

const nativeDriver = path.join(nativeBin, 'zilk_update_driver');
const windowsDriver = path.join(windowsBin, 'zilk_update_driver.exe');

const CONTEXT = 'zilk-update-v1';
const PRODUCT = 'zilk.launcher';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-update-e2e-'));

// --- signing keys ---------------------------------------------------------------------------
const newKey = () => crypto.generateKeyPairSync('ed25519');
const publicText = (pair) => pair.publicKey.export({ format: 'jwk' }).x;
const keys = { first: newKey(), second: newKey(), stranger: newKey() };

function signedList(fields, { key = keys.first, kid = 'zilk-update-1', product = PRODUCT } = {}) {
    const message = [
        CONTEXT,
        product,
        fields.version,
        fields.url,
        fields.sha256.toLowerCase(),
    ].join('\n');
    const sig = crypto.sign(null, Buffer.from(message), key.privateKey).toString('base64url');
    return { notes: 'Faster bar', ...fields, kid, sig };
}

// --- the server -----------------------------------------------------------------------------
const installer = Buffer.alloc(150000, 0x41);
installer.write('MZ', 0);
const installerDigest = crypto.createHash('sha256').update(installer).digest('hex');
let routes = new Map(); // path -> (req, res) => void
let userAgents = [];
let server;
let server6;
let host;
const sockets = new Set();

function listAt(body) {
    return (req, res) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
}
function bytesAt(bytes) {
    return (req, res) => {
        res.writeHead(200, { 'content-length': bytes.length });
        res.end(bytes);
    };
}

before(async () => {
    makeCertificates(work);
    const makeServer = () => {
        const s = https.createServer(
            {
                key: fs.readFileSync(path.join(work, 'server.key')),
                cert: fs.readFileSync(path.join(work, 'server.pem')),
            },
            (req, res) => {
                userAgents.push(req.headers['user-agent']);
                const route = routes.get(req.url);
                if (!route) {
                    res.writeHead(404);
                    res.end();
                    return;
                }
                route(req, res);
            }
        );
        s.on('connection', (c) => {
            sockets.add(c);
            c.on('close', () => sockets.delete(c));
        });
        return s;
    };
    // The site is named localhost (Wine's TLS matches names, not addresses), so it is served
    // on both loopback addresses where the machine has IPv6.
    server = makeServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = server.address().port;
    server6 = makeServer();
    await new Promise((resolve) => {
        server6.once('error', () => {
            server6 = null;
            resolve();
        });
        server6.listen(port, '::1', resolve);
    });
    host = `localhost:${port}`;
});

after(async () => {
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
    if (server6) await new Promise((resolve) => server6.close(resolve));
    fs.rmSync(work, { recursive: true, force: true });
});

const fileUrl = (name) => `https://${host}/files/${name}`;

// A port on which nothing listens: one reserved for this process below the system's range of
// ports it hands out, so no server of another suite, listening on a port the system picked, and
// no outgoing connection can be on it when the agent tries it.
const closedPort = freePort;
const goodList = () =>
    signedList({
        version: '1.5.0',
        url: fileUrl('ZILK-Launcher-1.5.0.exe'),
        sha256: installerDigest,
        size: installer.length,
    });

// --- running the driver ---------------------------------------------------------------------
let runCount = 0;
// The time-outs only end a run that goes wrong, so they leave a busy machine room for its TLS
// handshakes. A case that waits one out gets `waitedOut`: long enough that the answer's head
// has come in before it passes, or the failure would be "Couldn't reach" instead of the one
// the case is about.
const waitedOut = 6000;
function runDriver({
    windows = false,
    trust = true,
    timeoutMs = 30000,
    downloadTimeoutMs = 30000,
    floor = null,
    site = host,
    check = false,
} = {}) {
    const dir = path.join(work, `run-${++runCount}`);
    fs.mkdirSync(dir);
    const toPath = (p) => (windows ? 'Z:' + p.replaceAll('/', '\\') : p);
    const args = [
        '--host',
        site,
        '--key1',
        publicText(keys.first),
        '--key2',
        publicText(keys.second),
        '--product',
        PRODUCT,
        '--data',
        toPath(path.join(dir, 'data')),
        '--downloads',
        toPath(path.join(dir, 'ZILK')),
        '--timeout-ms',
        String(timeoutMs),
        '--download-timeout-ms',
        String(downloadTimeoutMs),
    ];
    if (floor) args.push('--floor', floor);
    if (check) args.push('--check', 'yes');
    let program = nativeDriver;
    const env = { ...process.env };
    if (windows) {
        program = wineRun;
        // The driver always prints (its result, or why it failed): a silent failure is Wine's
        // own failure to start it, tried once more.
        args.unshift('--retry-if-silent', windowsDriver);
        if (trust) args.push('--trust-ca', toPath(path.join(work, 'ca.pem')));
    } else if (trust) {
        env.CURL_CA_BUNDLE = path.join(work, 'ca.pem');
    } else {
        delete env.CURL_CA_BUNDLE;
    }
    return new Promise((resolve, reject) => {
        execFile(program, args, { env, timeout: 120000 }, (error, stdout, stderr) => {
            if (error) {
                reject(new Error(`driver failed: ${error.message}\n${stderr}`));
                return;
            }
            const lines = stdout.trim().split(/\r?\n/);
            const result = JSON.parse(lines[lines.length - 1]);
            result.update = result.status.products.find((p) => p.product === PRODUCT).update;
            const log = path.join(dir, 'data/Zilk/logs/agent.log');
            result.log = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
            resolve(result);
        });
    });
}

const UNSIGNED = "The update list isn't signed by ZILK, so it was ignored.";

function assertRefusedList(result, error) {
    assert.equal(result.fetch.error, error);
    assert.deepEqual(result.update, { state: 'idle' }, 'fetching alone touches no state');
    assert.deepEqual(result.files, []);
    assert.equal(result.ready, null);
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The log line of a failure that the client gave a reason for: the user's text, then the
// reason (any, or one that `says` matches) quoted in parentheses, all on the one line.
const withReason = (line, says = '') =>
    new RegExp(`${escapeRegExp(line)} \\("[^"\\n]*${says}[^"\\n]*"\\)\\n`);
const REFUSED = 'Connection refused';

function assertFailedDownload(result, error, { reason = false } = {}) {
    assert.ok(result.fetch.release, JSON.stringify(result.fetch));
    assert.equal(result.update.state, 'failed');
    assert.equal(result.update.error, error);
    assert.equal(result.update.release.version, '1.5.0');
    assert.deepEqual(result.files, [], 'no unverified installer is kept');
    assert.equal(result.ready, null);
    const line = `update: ${PRODUCT} download failed: ${error}`;
    const says = typeof reason === 'string' ? reason : '';
    assert.match(result.log, reason ? withReason(line, says) : new RegExp(escapeRegExp(line)));
}

const skipNative = missing(!fs.existsSync(nativeDriver) && `${nativeDriver} is not built`);

test('a valid list is accepted and its installer made ready', { skip: skipNative }, async () => {
    routes = new Map([
        ['/launcher/latest.json', listAt(goodList())],
        ['/files/ZILK-Launcher-1.5.0.exe', bytesAt(installer)],
    ]);
    userAgents = [];
    const result = await runDriver();
    assert.equal(result.fetch.release.version, '1.5.0');
    assert.equal(result.update.state, 'ready');
    assert.deepEqual(result.files, ['ZILK-Launcher-1.5.0.exe']);
    assert.ok(result.ready.endsWith('ZILK-Launcher-1.5.0.exe'));
    assert.match(result.log, /update: zilk\.launcher 1\.5\.0 downloaded to /);
    assert.deepEqual([...new Set(userAgents)], [`ZilkAgent/${productVersion} (windows; x64)`]);
});

test('refused release lists', { skip: skipNative }, async (t) => {
    const good = goodList();
    const cases = [
        ['a bad signature', { ...good, sig: Buffer.alloc(64, 7).toString('base64url') }, UNSIGNED],
        [
            'a list signed with another key',
            signedList({ ...good, kid: undefined, sig: undefined }, { key: keys.stranger }),
            UNSIGNED,
        ],
        ['a changed URL under an old signature', { ...good, url: fileUrl('other.exe') }, UNSIGNED],
        [
            'a changed SHA-256 under an old signature',
            { ...good, sha256: good.sha256.replace(/^./, (c) => (c === '0' ? '1' : '0')) },
            UNSIGNED,
        ],
        [
            'a list signed for another product',
            signedList({ ...good }, { product: 'zilk.agent' }),
            UNSIGNED,
        ],
        [
            'a list naming a key twice',
            `{"version":"1.5.0","version":"1.6.0","url":"${good.url}"}`,
            "The update list couldn't be read.",
        ],
        [
            'an address in capitals',
            signedList({ ...good, url: good.url.replace('https', 'HTTPS') }),
            'Updates only download over https.',
        ],
    ];
    for (const [name, body, error] of cases) {
        await t.test(name, async () => {
            routes = new Map([
                ['/launcher/latest.json', listAt(body)],
                ['/files/ZILK-Launcher-1.5.0.exe', bytesAt(installer)],
                ['/files/other.exe', bytesAt(installer)],
            ]);
            assertRefusedList(await runDriver(), error);
        });
    }
});

test('answers other than a list', { skip: skipNative }, async (t) => {
    // `count` redirects in a row: the list's address, then /hop/2 ... /hop/count, then /list.
    const hops = (count) => {
        const next = (k) => (k < count ? `/hop/${k + 1}` : '/list');
        const redirect = (k) => (req, res) => {
            res.writeHead(302, { location: next(k) });
            res.end();
        };
        return new Map([
            ['/launcher/latest.json', redirect(1)],
            ...Array.from({ length: count - 1 }, (_, i) => [`/hop/${i + 2}`, redirect(i + 2)]),
            ['/list', listAt(goodList())],
        ]);
    };
    const cases = [
        ['a missing list', new Map(), `${'HOST'} answered 404.`],
        ['ten redirects are followed', hops(10), null],
        ['eleven redirects are not', hops(11), "Couldn't reach HOST."],
        [
            'a list whose body never ends',
            new Map([
                [
                    '/launcher/latest.json',
                    (req, res) => {
                        res.writeHead(200, { 'content-type': 'application/json' });
                        res.write('{"version":"1.5.0",');
                        const timer = setInterval(() => res.write(' '), 200);
                        res.on('close', () => clearInterval(timer));
                    },
                ],
            ]),
            "The update list couldn't be read.",
        ],
        [
            'a server that never answers',
            new Map([['/launcher/latest.json', () => {}]]),
            "Couldn't reach HOST.",
        ],
    ];
    for (const [name, table, error] of cases) {
        await t.test(name, async () => {
            routes = new Map([...table, ['/files/ZILK-Launcher-1.5.0.exe', bytesAt(installer)]]);
            const result = await runDriver({ timeoutMs: waitedOut });
            if (error === null) {
                assert.equal(result.update.state, 'ready', JSON.stringify(result.fetch));
            } else {
                assertRefusedList(result, error.replace('HOST', host));
            }
        });
    }
    await t.test('a server whose certificate is not trusted', async () => {
        routes = new Map([['/launcher/latest.json', listAt(goodList())]]);
        assertRefusedList(await runDriver({ trust: false }), `Couldn't reach ${host}.`);
    });
    await t.test(
        "a site that refuses the connection: the check logs the client's reason",
        async () => {
            const site = `localhost:${await closedPort()}`;
            const result = await runDriver({ site, check: true });
            assert.equal(result.update.state, 'failed');
            assert.equal(result.update.error, `Couldn't reach ${site}.`);
            assert.match(
                result.log,
                withReason(`update: ${PRODUCT}: Couldn't reach ${site}.`, REFUSED)
            );
        }
    );
});

test('installers that are not kept', { skip: skipNative }, async (t) => {
    const damaged = Buffer.from(installer);
    damaged[1000] ^= 1;
    const longer = Buffer.concat([installer, Buffer.alloc(10, 0x41)]);
    const nowhere = `https://localhost:${await closedPort()}/files/ZILK-Launcher-1.5.0.exe`;
    // The last column: whether the log line carries the client's own reason, or what it says.
    const cases = [
        [
            'a list with a size larger than the download',
            { size: installer.length + 1 },
            bytesAt(installer),
            'The download stopped early.',
        ],
        [
            'a download whose SHA-256 differs',
            {},
            bytesAt(damaged),
            'The download was damaged (its checksum is wrong).',
        ],
        [
            "a download longer than the list's size",
            {},
            bytesAt(longer),
            'The download is far too large.',
        ],
        [
            'a download that stalls',
            {},
            (req, res) => {
                res.writeHead(200, { 'content-length': installer.length });
                res.write(installer.subarray(0, 50000));
            },
            'The download broke off.',
            true,
        ],
        [
            'a download that breaks off',
            {},
            (req, res) => {
                res.writeHead(200, { 'content-length': installer.length });
                res.write(installer.subarray(0, 50000), () => req.socket.destroy());
            },
            'The download broke off.',
            true,
        ],
        [
            'an installer address that refuses the connection',
            { url: nowhere },
            null,
            `Couldn't reach HOST.`,
            REFUSED,
        ],
        ['a missing installer', {}, null, `${'HOST'} answered 404.`],
    ];
    for (const [name, change, serve, error, reason = false] of cases) {
        await t.test(name, async () => {
            const list = signedList({ ...goodList(), ...change });
            routes = new Map([['/launcher/latest.json', listAt(list)]]);
            if (serve) routes.set('/files/ZILK-Launcher-1.5.0.exe', serve);
            const result = await runDriver({ downloadTimeoutMs: waitedOut });
            assertFailedDownload(result, error.replace('HOST', host), { reason });
        });
    }
});

// 100 bytes every 100 ms, far below a floor of 10 KiB a second, and never finished: the
// download is given up by the floor, long before its time-out.
function trickle(req, res) {
    res.writeHead(200, { 'content-length': installer.length });
    let sent = 0;
    const timer = setInterval(() => {
        res.write(installer.subarray(sent, sent + 100));
        sent += 100;
    }, 100);
    res.on('close', () => clearInterval(timer));
}
const floorCase = { floor: '10240/1000', downloadTimeoutMs: 60000 };

test('a download below the rate floor is given up', { skip: skipNative }, async () => {
    routes = new Map([
        ['/launcher/latest.json', listAt(goodList())],
        ['/files/ZILK-Launcher-1.5.0.exe', trickle],
    ]);
    const result = await runDriver(floorCase);
    assertFailedDownload(result, 'The download was too slow.');
    assert.match(result.log, /update: zilk\.launcher download given up: under 10 KiB in 1 s/);
});

// Under Wine the shipped WinHTTP client speaks to the same server; the test authority is
// trusted in the test prefix only for the driver's run.
const skipWindows = missing(!fs.existsSync(windowsDriver) && `${windowsDriver} is not built`);

test('WinHTTP fetches and verifies under Wine', { skip: skipWindows }, async (t) => {
    await t.test('a valid list and its installer', async () => {
        routes = new Map([
            ['/launcher/latest.json', listAt(goodList())],
            ['/files/ZILK-Launcher-1.5.0.exe', bytesAt(installer)],
        ]);
        userAgents = [];
        const result = await runDriver({ windows: true });
        assert.equal(result.fetch.release?.version, '1.5.0', JSON.stringify(result.fetch));
        assert.equal(result.update.state, 'ready');
        assert.deepEqual(result.files, ['ZILK-Launcher-1.5.0.exe']);
        assert.deepEqual([...new Set(userAgents)], [`ZilkAgent/${productVersion} (windows; x64)`]);
    });
    await t.test('an untrusted server is not reached', async () => {
        routes = new Map([['/launcher/latest.json', listAt(goodList())]]);
        assertRefusedList(
            await runDriver({ windows: true, trust: false }),
            `Couldn't reach ${host}.`
        );
    });
    await t.test('a stalled download breaks off', async () => {
        routes = new Map([
            ['/launcher/latest.json', listAt(goodList())],
            [
                '/files/ZILK-Launcher-1.5.0.exe',
                (req, res) => {
                    res.writeHead(200, { 'content-length': installer.length });
                    res.write(installer.subarray(0, 50000));
                },
            ],
        ]);
        assertFailedDownload(
            await runDriver({ windows: true, downloadTimeoutMs: waitedOut }),
            'The download broke off.',
            { reason: true }
        );
    });
    await t.test("a download longer than the list's size", async () => {
        routes = new Map([
            ['/launcher/latest.json', listAt(goodList())],
            [
                '/files/ZILK-Launcher-1.5.0.exe',
                bytesAt(Buffer.concat([installer, Buffer.alloc(10, 0x41)])),
            ],
        ]);
        assertFailedDownload(await runDriver({ windows: true }), 'The download is far too large.');
    });
    await t.test('an installer address that refuses the connection', async () => {
        const nowhere = `https://localhost:${await closedPort()}/files/ZILK-Launcher-1.5.0.exe`;
        routes = new Map([
            ['/launcher/latest.json', listAt(signedList({ ...goodList(), url: nowhere }))],
        ]);
        assertFailedDownload(await runDriver({ windows: true }), `Couldn't reach ${host}.`, {
            reason: true,
        });
    });
    await t.test('a download below the rate floor is given up', async () => {
        routes = new Map([
            ['/launcher/latest.json', listAt(goodList())],
            ['/files/ZILK-Launcher-1.5.0.exe', trickle],
        ]);
        assertFailedDownload(
            await runDriver({ windows: true, ...floorCase }),
            'The download was too slow.'
        );
    });
});
