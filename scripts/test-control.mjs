#!/usr/bin/env node
// A client of the native agent's test-control channel (README, "The test-control channel"), for
// trying things by hand: it sends each request in turn, once the one before it was answered,
// and prints each answer's value as JSON.
//
//   scripts/test-control.mjs PORT REQUEST...
//
// A REQUEST is one JSON object without its id, for example the tray's Settings item:
//   scripts/test-control.mjs 47161 '{"op": "click", "tray": "zilk", "item": "settings"}'
// A request that fails ends the client with 1, its error on standard error.
import { openChannel } from '../tests/support/channel.mjs';

function objectOf(text) {
    try {
        const value = JSON.parse(text);
        return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch {
        return null;
    }
}

async function main([port, ...texts]) {
    if (!/^\d+$/.test(port ?? '') || texts.length === 0) {
        process.stderr.write('usage: scripts/test-control.mjs PORT REQUEST...\n');
        return 2;
    }
    const requests = texts.map(objectOf);
    const bad = requests.indexOf(null);
    if (bad >= 0) {
        process.stderr.write(`test-control: not a JSON object: ${texts[bad]}\n`);
        return 2;
    }
    let channel;
    try {
        channel = await openChannel(Number(port));
    } catch (e) {
        process.stderr.write(`test-control: cannot reach 127.0.0.1:${port}: ${e.message}\n`);
        return 1;
    }
    try {
        for (const [i, request] of requests.entries()) {
            const answer = await channel.send(request);
            if (!answer.ok) {
                process.stderr.write(`test-control: ${texts[i]}: ${answer.error}\n`);
                return 1;
            }
            process.stdout.write(`${JSON.stringify(answer.value)}\n`);
        }
        return 0;
    } finally {
        channel.close();
    }
}

process.exitCode = await main(process.argv.slice(2));
