// The helper that keeps suites apart: homes that share nothing, and a lock that one holder at a
// time gets.
import { test } from './test.mjs';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { holdLock, makeHome } from './agents.mjs';

test('two homes share no folder and no port, and their environment names them', async () => {
    const [a, b] = [await makeHome(), await makeHome({ extra: { EXTRA: 'x' } })];
    try {
        const taken = [a.dir, a.tmp, b.dir, b.tmp];
        assert.equal(new Set(taken).size, 4);
        assert.equal(new Set([a.ports.bridge, a.ports.mcp, b.ports.bridge, b.ports.mcp]).size, 4);
        for (const home of [a, b]) {
            assert.ok(fs.statSync(home.tmp).isDirectory());
            assert.equal(home.dataFolder, path.join(home.dir, 'Zilk'));
            assert.deepEqual(
                [
                    home.env.APPDATA,
                    home.env.LOCALAPPDATA,
                    home.env.TMPDIR,
                    home.env.ZILK_BRIDGE_PORT,
                    home.env.ZILK_MCP_PORT,
                ],
                [home.dir, home.dir, home.tmp, String(home.ports.bridge), String(home.ports.mcp)]
            );
            // The ports are free to bind.
            const server = net.createServer();
            await new Promise((resolve, reject) => {
                server.once('error', reject);
                server.listen(home.ports.bridge, '127.0.0.1', resolve);
            });
            await new Promise((resolve) => server.close(resolve));
        }
        assert.equal(b.env.EXTRA, 'x');
        assert.equal(a.env.EXTRA, undefined);
    } finally {
        a.remove();
        b.remove();
    }
    assert.equal(fs.existsSync(a.dir), false);
});

test(
    "a home for another user is that user's, and its programs run as that user",
    { skip: process.getuid() !== 0 && 'only root runs programs as another user' },
    async () => {
        const home = await makeHome({ user: 'nobody' });
        try {
            const nobody = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }));
            assert.equal(home.owner.uid, nobody);
            for (const folder of [home.dir, home.tmp]) {
                const { uid, gid } = fs.statSync(folder);
                assert.deepEqual({ uid, gid }, home.owner);
            }
            const ids = execFileSync('sh', ['-c', 'id -u; id -g; id -G'], {
                ...home.owner,
                encoding: 'utf8',
            });
            assert.deepEqual(ids.trim().split('\n'), [
                String(home.owner.uid),
                String(home.owner.gid),
                String(home.owner.gid),
            ]);
        } finally {
            home.remove();
        }
    }
);

test('a lock is held by one holder at a time, in turn', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zilk-lock-test-'));
    try {
        const file = path.join(dir, 'slot.lock');
        const order = [];
        const releaseFirst = await holdLock(file);
        order.push('first holds');
        const second = holdLock(file).then((release) => {
            order.push('second holds');
            return release;
        });
        try {
            // The second holder gets nothing while the first holds the lock: a third, separate
            // round trip through flock proves the lock is still taken.
            const busy = await new Promise((resolve) =>
                execFile('flock', ['-n', file, 'true'], (error) => resolve(error !== null))
            );
            assert.equal(busy, true);
            assert.deepEqual(order, ['first holds']);
            order.push('first lets go');
        } finally {
            await releaseFirst();
            await (
                await second
            )();
        }
        assert.deepEqual(order, ['first holds', 'first lets go', 'second holds']);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
