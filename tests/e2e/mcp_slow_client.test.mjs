// A busy AI app that takes a large answer of the MCP endpoint slowly: its time to take the
// answer counts from its last progress, so it gets all of it however long it takes in all.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from '../support/test.mjs';
import { largestBatch, startMcpAgent } from '../support/mcp.mjs';
import { sleep, within } from '../support/wait.mjs';

// The endpoint's time for a request, which bounds a client's pause.
const requestTime = 5000;

describe('a client that takes a large answer slowly', () => {
    let r;
    before(async () => {
        r = await startMcpAgent();
    });
    after(async () => {
        await r.stop();
    });

    test('gets all of it, reading a little every quarter second for longer than the request time', async () => {
        const batch = largestBatch();
        const socket = net.connect(r.port, '127.0.0.1');
        const chunks = [];
        let ended = false;
        const closed = new Promise((resolve, reject) => {
            socket.on('error', reject);
            socket.on('close', resolve);
        });
        socket.on('end', () => {
            ended = true;
        });
        socket.pause();
        socket.write(
            `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
                `Content-Length: ${batch.body.length}\r\n\r\n${batch.body}`
        );
        // One read's worth at a time (at most 64 KiB), every quarter second, from the answer's first
        // bytes on, until the request's time and a second more have passed: the endpoint is still
        // writing then, since its answer is far larger than what was read and what the system
        // holds for a client that reads so little.
        const take = () =>
            within(
                new Promise((resolve) => {
                    const done = () => {
                        socket.pause();
                        socket.off('data', onData);
                        socket.off('end', done);
                        resolve();
                    };
                    const onData = (chunk) => {
                        chunks.push(chunk);
                        done();
                    };
                    socket.on('data', onData);
                    socket.once('end', done);
                    socket.resume();
                }),
                'a part of the answer'
            );
        await take();
        const slowUntil = Date.now() + requestTime + 1000;
        while (Date.now() < slowUntil && !ended) {
            await sleep(250);
            await take();
        }
        const slowly = chunks.reduce((n, c) => n + c.length, 0);
        socket.on('data', (chunk) => chunks.push(chunk));
        socket.resume();
        await within(closed, 'the end of the answer', 120000);

        const text = Buffer.concat(chunks).toString('utf8');
        const split = text.indexOf('\r\n\r\n');
        const head = text.slice(0, split);
        const body = text.slice(split + 4);
        assert.match(head, /^HTTP\/1\.1 200 OK\r\n/);
        const length = Number(/\r\nContent-Length: (\d+)/i.exec(head)?.[1]);
        assert.ok(slowly < length / 4, `the slow reading took ${slowly} of ${length} bytes`);
        assert.equal(Buffer.byteLength(body), length, 'the answer was cut');
        assert.equal(JSON.parse(body).length, batch.count);
    });
});
