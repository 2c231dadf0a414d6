// A gate on what the agent sends a page through the page host: events and answers reach the page
// late, by construction, as on a machine too busy to hand them over at once. While the gate
// holds, every message of the agent waits in order, and only the test lets it through; the
// page's own messages to the agent always go at once, and so do the changes of its window
// (shown or hidden, focused or not), which the web view's browser gives the page itself, never
// over the agent's message channel, unless the test holds them too: the browser may tell them
// after keys typed later. Installed before the page loads.
import { within } from './wait.mjs';

const SOCKET = /\/__zilk\/ws$/;

// Answers { hold({ window }), open(), arrived(match, count, what), deliver(match, count, what),
// answered() }. `match` is handed each held message as { message, command }: the parsed message
// and, for an answer, the command the page invoked.
export async function gatePage(page) {
    let toPage = null;
    let holding = false;
    let holdingWindow = false;
    // Every message of the agent since the gate began to hold; the first `delivered` of them
    // have gone to the page.
    let held = [];
    let delivered = 0;
    const commands = new Map();
    // The requests of the page as it is now loaded that the agent has not answered yet: a page
    // that loads again starts a new set, and what its former self asked is no longer waited for.
    let unanswered = new Set();
    let wake = [];

    await page.routeWebSocket(SOCKET, (ws) => {
        const server = ws.connectToServer();
        toPage = ws;
        const mine = (unanswered = new Set());
        const wakeAll = () => {
            for (const w of wake.splice(0)) w();
        };
        ws.onClose(() => {
            mine.clear();
            wakeAll();
        });
        ws.onMessage((data) => {
            const request = JSON.parse(data);
            commands.set(request.id, request.command);
            mine.add(request.id);
            server.send(data);
        });
        server.onMessage((data) => {
            const message = JSON.parse(data);
            if (mine.delete(message.id)) wakeAll();
            if (!holding) return ws.send(data);
            if ('window' in message && !holdingWindow) return ws.send(data);
            held.push({ data, message, command: commands.get(message.id) ?? null });
            for (const w of wake.splice(0)) w();
        });
    });

    const send = (upTo) => {
        for (; delivered < upTo; delivered++) toPage.send(held[delivered].data);
    };

    // The index after the count-th held message that `match` takes, once it has come.
    async function arrived(match, count, what) {
        const find = () => {
            let seen = 0;
            for (let i = 0; i < held.length; i++) {
                if (match(held[i]) && ++seen === count) return i + 1;
            }
            return 0;
        };
        return within(
            (async () => {
                for (;;) {
                    const at = find();
                    if (at) return at;
                    await new Promise((resolve) => wake.push(resolve));
                }
            })(),
            `${what} at the gate`
        );
    }

    return {
        // With `window`, the window's changes are held too, in order with the rest.
        hold({ window = false } = {}) {
            holding = true;
            holdingWindow = window;
            held = [];
            delivered = 0;
        },
        // Lets every held message through, and the next ones at once.
        open() {
            send(held.length);
            holding = false;
            holdingWindow = false;
        },
        arrived,
        // Once the count-th message that `match` takes has come, lets it through with every
        // message held before it.
        async deliver(match, count, what) {
            send(await arrived(match, count, what));
        },
        // Once the agent has answered every request the page has made so far: a command that
        // saves a file answers once the file is written.
        async answered() {
            const of = unanswered;
            const pending = [...of];
            const waiting = () => pending.filter((id) => of.has(id));
            return within(
                (async () => {
                    while (waiting().length > 0) await new Promise((resolve) => wake.push(resolve));
                })(),
                `the answers to the page's requests ${waiting()
                    .map((id) => commands.get(id))
                    .join(', ')}`
            );
        },
    };
}
