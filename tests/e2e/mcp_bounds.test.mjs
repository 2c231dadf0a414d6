// An AI app on this computer that floods the MCP endpoint with what no real use sends, many
// calls at once and without end: names, step lists, queries, a search's kinds and ids of actions
// to run far past their bounds, saves past the room that custom commands have, and batches of
// searches. Each is refused with its bound's text (an id named by its first characters only; or,
// past the endpoint's own places and lines, with 503 or the busy text), what is stored keeps
// within the bounds, a command stored past them before is listed cut and kept whole, and
// meanwhile the user's bar, Settings and get_status are answered. On a fresh install, with no
// custom command yet, the first one keeps within the room too, and an error names what it
// refuses by its first 40 characters only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from '../support/test.mjs';
import { startStandIn } from '../support/stand_in.mjs';
import { callTool, rpc, startMcpAgent } from '../support/mcp.mjs';
import { until, within } from '../support/wait.mjs';

const items = Array.from({ length: 2000 }, (_, i) => ({
    id: `videoEffect:e${i}`,
    kind: 'videoEffect',
    name: `Effect number ${i}`,
    matchName: `e${i}`,
}));

// Stored before names had a bound: a name of 100 KiB, and 989 more commands. With it, the
// flood's saves that pass find room for 10 commands (1,000 in all) and no more.
const storedName = 'y'.repeat(100 * 1024);
const stored = [
    { id: 'old', name: storedName, steps: [] },
    ...Array.from({ length: 989 }, (_, i) => ({ id: `s${i}`, name: `Stored ${i}`, steps: [] })),
];

const busy = 'ZILK is busy with other calls from AI apps; try again in a moment.';
// An id of 1 MiB, and its error: the id's first 39 characters.
const hugeId = 'videoEffect:' + 'x'.repeat(1 << 20);
const idTooLong = `id is too long: at most 4096 characters: “videoEffect:${'x'.repeat(27)}…”`;
const noMoreCommands =
    'there are 1000 custom commands already, the most there may be; the user can remove some ' +
    'in Settings › Launcher';

const call = (id, name, args) => ({
    jsonrpc: '2.0',
    id,
    method: 'tools/call',
    params: { name, arguments: args },
});

// The outcome of each call in an answer: "ok", a tool's error text, a refused request's
// message, or the status of an answer that is not JSON-RPC (503).
function outcomes(answer) {
    if (answer.status !== 200) return [`status ${answer.status}`];
    const body = JSON.parse(answer.body);
    return (Array.isArray(body) ? body : [body]).map((one) =>
        one.error ? one.error.message : one.result.isError ? one.result.content[0].text : 'ok'
    );
}

// A client that sends `body` again and again, each time on a connection of its own, until the
// flood stops; then its connection in flight is broken off. Tallies what its calls came to.
function floodClient(flood, port, makeBody) {
    const tally = new Map();
    const run = async () => {
        while (!flood.stopped) {
            const body = Buffer.from(makeBody());
            const answer = await new Promise((resolve) => {
                const socket = net.connect(port, '127.0.0.1', () =>
                    socket.write(
                        Buffer.concat([
                            Buffer.from(
                                `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
                                    `Content-Type: application/json\r\n` +
                                    `Content-Length: ${body.length}\r\n\r\n`
                            ),
                            body,
                        ])
                    )
                );
                flood.sockets.add(socket);
                const chunks = [];
                socket.on('data', (d) => chunks.push(d));
                socket.on('error', () => {});
                socket.on('close', () => {
                    flood.sockets.delete(socket);
                    const text = Buffer.concat(chunks).toString('utf8');
                    const split = text.indexOf('\r\n\r\n');
                    resolve({
                        status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0),
                        body: split < 0 ? '' : text.slice(split + 4),
                    });
                });
            });
            // Broken off by the end of the flood, or closed unanswered when its place was taken.
            if (answer.status === 0) continue;
            for (const outcome of outcomes(answer)) {
                tally.set(outcome, (tally.get(outcome) ?? 0) + 1);
            }
        }
    };
    return { tally, done: run() };
}

describe('an AI app that floods the endpoint with inputs past their bounds', () => {
    let agent;
    before(async () => {
        agent = await startStandIn({
            files: {
                'products.json': '["zilk.launcher"]',
                'settings.json': JSON.stringify({
                    general: { aiApps: true },
                    launcher: { toast: { enabled: false }, commands: stored },
                }),
            },
            bridge: true,
        });
        await agent.agent.waitLog(`mcp: listening on 127.0.0.1 port ${agent.home.ports.mcp}`);
        await agent.launcherPlugin({ items });
    });
    after(async () => {
        await agent?.stop();
    });

    test('each is refused or kept within its bound, and the user is answered meanwhile', async () => {
        const port = agent.home.ports.mcp;
        const { channel } = agent;
        const flood = { stopped: false, sockets: new Set() };
        let n = 0;
        const body = (name, args) => JSON.stringify(call(n++, name, args));
        const endpointBusy = ['status 503', busy];
        // Each kind of call: how many clients send it, its body, and what it may come to.
        const groups = {
            names: {
                count: 3,
                make: () => body('save_custom_command', hugeName()),
                allowed: ['name is too long: at most 200 characters', ...endpointBusy],
            },
            steps: {
                count: 2,
                make: () => body('save_custom_command', manySteps()),
                allowed: ['too many steps: at most 100', ...endpointBusy],
            },
            queries: {
                count: 3,
                make: () => body('search_actions', { query: hugeQuery() }),
                allowed: ['query is too long: at most 200 characters', ...endpointBusy],
            },
            kinds: {
                count: 2,
                make: () => body('search_actions', { query: 'blur', kinds: manyKinds() }),
                allowed: ['too many kinds: at most 32', ...endpointBusy],
            },
            ids: {
                count: 2,
                make: () => body('run_action', { id: hugeId }),
                allowed: [idTooLong, ...endpointBusy],
            },
            saves: {
                count: 6,
                make: () =>
                    body('save_custom_command', {
                        name: `Flood ${n}`,
                        steps: [{ id: 'wait:1' }],
                    }),
                allowed: ['ok', noMoreCommands, ...endpointBusy],
            },
            // Searches within the bounds that each compare every word with every entry: each
            // waits 300 ms for the project first, so a batch of 100 holds on for 30 s or more.
            searches: {
                count: 16,
                make: () =>
                    JSON.stringify(
                        Array.from({ length: 100 }, () =>
                            call(n++, 'search_actions', { query: 'e '.repeat(16).trim() })
                        )
                    ),
                allowed: ['ok', "not run: the batch's calls took their 60 s", ...endpointBusy],
            },
        };
        const clients = {};
        for (const [group, { count, make }] of Object.entries(groups)) {
            clients[group] = Array.from({ length: count }, () => floodClient(flood, port, make));
        }
        const tally = (group) => {
            const all = new Map();
            for (const client of clients[group])
                for (const [outcome, k] of client.tally)
                    all.set(outcome, (all.get(outcome) ?? 0) + k);
            return all;
        };
        const show = () =>
            JSON.stringify(Object.fromEntries(Object.keys(groups).map((g) => [g, [...tally(g)]])));
        // Fails at once on an outcome that a kind of call may not come to.
        const allowedSoFar = () => {
            for (const [group, { allowed }] of Object.entries(groups)) {
                for (const outcome of tally(group).keys()) {
                    assert.ok(allowed.includes(outcome), `${group}: ${outcome.slice(0, 200)}`);
                }
            }
            return true;
        };
        try {
            // The flood is under way: every kind of call but the batches of searches (which are
            // answered whole at their end) has had its answer.
            await until(
                () =>
                    allowedSoFar() &&
                    ['names', 'steps', 'queries', 'kinds', 'ids', 'saves'].every(
                        (g) => tally(g).get(groups[g].allowed[0]) > 0
                    ),
                () => `an answer of every kind once the flood began: ${show()}`,
                300000
            );

            // The user, meanwhile: the bar's index on the main thread, a run from the bar, the
            // settings window and its catalogue, and get_status through the endpoint.
            const inFlight = new Set(flood.sockets);
            const index = await channel.value('bar', 'get_index');
            const run = await channel.value('bar', 'bar_execute', {
                item: { id: 'wait:0', kind: 'wait', name: 'Pause', matchName: '0' },
                mods: {},
                keepOpen: true,
            });
            assert.notEqual(run.ok, false, JSON.stringify(run));
            assert.equal(await channel.value('bar', 'settings_open'), null);
            const settings = (await channel.send({ op: 'window', window: 'settings' })).value;
            assert.equal(settings?.visible, true);
            await channel.value('settings', 'launcher_catalog');
            const status = await rpc(port, 'tools/call', { name: 'get_status', arguments: {} });
            assert.equal(status.result.isError, false);
            // ...while the flood went on: calls it had in flight then still are.
            assert.ok(
                [...inFlight].some((socket) => flood.sockets.has(socket)),
                "the flood's calls in flight before the user's were answered before theirs"
            );

            // The bar lists every custom command with a name within the bound, the one stored
            // before cut.
            const commands = index.items.filter((i) => i.kind === 'userCommand');
            assert.ok(commands.every((c) => [...c.name].length <= 200));
            assert.equal(
                commands.find((c) => c.id === 'userCommand:old').name,
                'y'.repeat(199) + '…'
            );

            // The saves that pass fill the room there is, and no more.
            await until(
                () => allowedSoFar() && tally('saves').get(noMoreCommands) > 0,
                () => `a save refused for the number of commands: ${show()}`,
                300000
            );
        } finally {
            flood.stopped = true;
            for (const socket of flood.sockets) socket.resetAndDestroy();
            await within(
                Promise.all(Object.values(clients).flatMap((list) => list.map((c) => c.done))),
                'the flood clients to end'
            );
        }

        allowedSoFar();
        assert.equal(tally('saves').get('ok'), 10);

        // What is stored: the commands within their bound, the one stored before whole.
        const launcher = await channel.value('settings', 'settings_get', { section: 'launcher' });
        assert.equal(launcher.commands.length, 1000);
        assert.equal(launcher.commands[0].name, storedName);
        assert.deepEqual(
            launcher.commands.slice(1, 990).map((c) => c.name),
            stored.slice(1).map((c) => c.name)
        );
        assert.ok(launcher.commands.slice(990).every((c) => c.name.startsWith('Flood ')));
    });
});

describe('an AI app on a fresh install, with no custom command yet', () => {
    let r;
    before(async () => {
        r = await startMcpAgent({ items: items.slice(0, 3) });
    });
    after(async () => {
        await r?.stop();
    });

    test('the first command keeps within the room, and errors name only a head of their input', async () => {
        const letters = 'v'.repeat(4e6);
        const cases = [
            [
                'a first command whose step carries 4 MB',
                'save_custom_command',
                { name: 'Look', steps: [{ id: 'wait:1', value: letters }] },
                /^this command is too large: custom commands may take at most 1048576 bytes as JSON in all, and this one alone would take \d+$/,
            ],
            ['a tool named in 1 MiB', 'n'.repeat(1 << 20), {}, `no tool ${'n'.repeat(39)}…`],
            [
                'a value of 4 MB of letters',
                'run_action',
                { id: 'param:scale', value: letters },
                `param:scale: ${'v'.repeat(39)}… isn't a number`,
            ],
        ];
        for (const [what, name, args, error] of cases) {
            const answer = await callTool(r.port, name, args);
            assert.equal(answer.isError, true, what);
            if (typeof error === 'string') assert.equal(answer.text, error, what);
            else assert.match(answer.text, error, what);
        }
        // Nothing was stored; a command within the room is.
        const file = path.join(r.home.dataFolder, 'settings.json');
        assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).launcher?.commands, undefined);
        const saved = await callTool(r.port, 'save_custom_command', {
            name: 'Look',
            steps: [{ id: 'wait:1' }],
        });
        assert.equal(saved.isError, false, saved.text);
        const launcher = await r.channel.value('settings', 'settings_get', { section: 'launcher' });
        assert.deepEqual(
            launcher.commands.map((c) => c.name),
            ['Look']
        );
    });
});

// A save whose name is 3.5 MB: all but the largest bodies the endpoint takes.
function hugeName() {
    return { name: 'x'.repeat(3.5e6), steps: [{ id: 'wait:1' }] };
}

function manySteps() {
    return { name: 'Steps', steps: Array.from({ length: 50000 }, () => ({ id: 'wait:1' })) };
}

function manyKinds() {
    return Array.from({ length: 200000 }, (_, i) => `kind${i}`);
}

function hugeQuery() {
    return 'gaussian blur '.repeat(250000);
}
