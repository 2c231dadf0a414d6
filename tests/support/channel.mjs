// A client of the agent's test-control channel (one JSON object a line each way): requests are
// answered by id, events collect in `events`.
import { connect } from 'node:net';
import { within } from './wait.mjs';

// How long a request may wait for its answer: only a broken test waits that long.
const answerMs = 120000;

export function openChannel(port) {
    return new Promise((resolve, reject) => {
        const socket = connect(port, '127.0.0.1');
        const waiting = new Map();
        const events = [];
        let next = 1;
        let buffer = '';
        socket.setEncoding('utf8');
        socket.on('data', (chunk) => {
            buffer += chunk;
            let end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const message = JSON.parse(buffer.slice(0, end));
                buffer = buffer.slice(end + 1);
                if ('event' in message) events.push(message);
                else {
                    const done = waiting.get(message.id);
                    waiting.delete(message.id);
                    done?.(message);
                }
            }
        });
        socket.on('error', reject);
        // A request the agent can no longer answer fails, naming what did not come.
        socket.on('close', () => {
            for (const [id, done] of waiting) {
                done({ id, ok: false, error: 'the channel closed before the answer came' });
            }
            waiting.clear();
        });
        socket.on('connect', () =>
            resolve({
                events,
                // `rawArgs` is JSON text, for numbers JavaScript would not keep as written (560.0).
                send(message, rawArgs) {
                    const id = next++;
                    let line = JSON.stringify({ id, ...message });
                    if (rawArgs !== undefined) line = line.slice(0, -1) + `,"args":${rawArgs}}`;
                    const answer = new Promise((done) => {
                        waiting.set(id, done);
                        socket.write(line + '\n');
                    });
                    const what = message.command ?? message.op;
                    return within(answer, `the channel's answer to ${what}`, answerMs);
                },
                // A line as it stands, answered as a request that could not be read (id null).
                sendRaw(line) {
                    const answer = new Promise((done) => {
                        waiting.set(null, done);
                        socket.write(line + '\n');
                    });
                    return within(
                        answer,
                        "the channel's answer to a line it cannot read",
                        answerMs
                    );
                },
                invoke(window, command, args = {}) {
                    return this.send({ op: 'invoke', window, command, args });
                },
                // The command's answer; its rejection as an error.
                async value(window, command, args = {}) {
                    const answer = await this.invoke(window, command, args);
                    if (!answer.ok) throw new Error(answer.error);
                    return answer.value;
                },
                close() {
                    socket.destroy();
                },
            })
        );
    });
}
