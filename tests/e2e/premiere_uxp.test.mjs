// The Premiere UXP plug-in's own code end to end: the native agent over a stand-in Premiere
// window, the plug-in run in Node against the fake Premiere host on the real bridge, and the
// test-control channel as the bar page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import WebSocket from 'ws';
import { bridgeUrl, root } from '../support/bridge.mjs';
import { startStandIn } from '../support/stand_in.mjs';

const require = createRequire(import.meta.url);
const { createFakeHost } = require(path.join(root, 'plugins/premiere-uxp/fake/host.js'));
const { start } = require(path.join(root, 'plugins/premiere-uxp/src/main.js'));

describe('the Premiere UXP plug-in on the agent', () => {
    let standIn;
    let agent;
    let channel;
    let home;
    let host;
    let plugin;
    const consoleLines = [];

    before(async () => {
        standIn = await startStandIn({
            files: { 'products.json': '["zilk.launcher"]' },
            bridge: true,
        });
        ({ agent, channel, home } = standIn);
        host = createFakeHost();
        plugin = start({
            ppro: host.premierepro,
            uxp: host.uxp,
            WebSocket,
            timers: { setTimeout, clearTimeout },
            clock: { now: () => Date.now() },
            storage: host.localStorage,
            log: (l) => consoleLines.push(l),
            address: bridgeUrl(home.ports.bridge),
        });
    });
    after(async () => {
        plugin.connection.stop();
        await standIn.stop();
    });

    test("connects with its hello and answers getIndex with Premiere's effects and transitions", async () => {
        await agent.waitLog(
            /^bridge: uxp plugin for zilk\.launcher connected \(conn \d+, protocol 2, Premiere 25\.6\.1/
        );
        const line = await agent.waitLog(
            /^bridge: index from conn \d+ \(Premiere uxp\): \d+ items$/
        );
        const items = await plugin.plugin.buildIndex();
        assert.match(line, new RegExp(`: ${items.length} items$`));
        const raw = JSON.parse(
            fs.readFileSync(path.join(home.dir, 'Zilk', 'index-uxp.json'), 'utf8')
        );
        assert.deepEqual(raw, items);
        assert.deepEqual(
            raw.map((i) => i.kind).filter((k, i, all) => all.indexOf(k) === i),
            ['videoEffect', 'audioEffect', 'videoTransition']
        );
        assert.equal(consoleLines[0], '[zilk] connected');
        assert.deepEqual(host.opened, []);
    });

    test('a bar_execute of Gaussian Blur goes to the top clip under the playhead in one undo step', async () => {
        const item = {
            name: 'Gaussian Blur',
            kind: 'videoEffect',
            id: 'videoEffect:AE.ADBE Gaussian Blur 2',
            matchName: 'AE.ADBE Gaussian Blur 2',
            value: '',
            effectKind: '',
        };
        const answer = await channel.value('bar', 'bar_execute', {
            item,
            mods: { shift: false, ctrl: true, alt: false },
            keepOpen: true,
        });
        assert.equal(answer.ok, true);
        assert.equal(answer.applied, 1);
        assert.deepEqual(host.transactions, [
            {
                label: 'Zilk: Gaussian Blur',
                actions: ['insert AE.ADBE Gaussian Blur 2 at 3 on Title'],
            },
        ]);
        assert.deepEqual(
            host.clip('V3/Title').chain.components.map((c) => c.matchName),
            [
                'AE.ADBE Motion',
                'AE.ADBE Opacity',
                'AE.ADBE Time Remapping',
                'AE.ADBE Gaussian Blur 2',
            ]
        );
        assert.deepEqual(host.clip('V1/Interview').chain.components.length, 3);
        assert.deepEqual(host.sequence().selection.items, [host.clip('V3/Title')]);
        await agent.waitLog(
            /^exec Gaussian Blur: \{"applied":1,"got":\d+,"id":\d+,"ok":true,"type":"result"\}$/
        );
    });
});
