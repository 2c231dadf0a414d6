// From the bar's chord to `bar:open` and the bar window shown, in the stand-in agent, against a
// keyboard-hook decision in the same run. Both go through the test-control channel: the
// baseline is a key event that the hook lets pass (the channel's round trip and the hook's
// decision), the measured one is the bar's chord, timed until `bar:open` has reached the
// channel and the bar's window record reads visible, then the chord again to hide it.
//
//   node bench/bar_open_bench.mjs [--rounds N]
//
// The agent is build/bench/bin/zilk when it was built (cmake --preset bench), else the native
// build's (ZILK_NATIVE_BIN names another folder).

import path from 'node:path';
import { root } from '../tests/support/agents.mjs';
import { startStandIn } from '../tests/support/stand_in.mjs';
import { benchProgram } from './programs.mjs';

const args = process.argv.slice(2);
const ROUNDS = (args.includes('--rounds') && Number(args[args.indexOf('--rounds') + 1])) || 200;
const program = process.env.ZILK_NATIVE_BIN
    ? path.join(process.env.ZILK_NATIVE_BIN, 'zilk')
    : benchProgram('zilk');
const bin = path.dirname(program);

const standIn = await startStandIn({
    program,
    files: { 'products.json': '["zilk.launcher"]' },
    bridge: true,
});
try {
    const { agent, channel } = standIn;
    await standIn.launcherPlugin();
    await agent.waitLog(/^hotkey: launcher binds/);
    await channel.send({ op: 'subscribe' });

    const opened = () =>
        new Promise((resolve) => {
            const seen = channel.events.length;
            const check = () => {
                if (channel.events.slice(seen).some((e) => e.event === 'bar:open')) resolve();
                else setImmediate(check);
            };
            check();
        });
    const chord = async () => {
        const press = channel.send({ op: 'desktop-key', vk: 0x20, alt: true });
        channel.send({ op: 'desktop-key', vk: 0x20, alt: true, up: true });
        channel.send({ op: 'desktop-key', vk: 0x12, up: true });
        return press;
    };
    const visible = async (wanted) => {
        while ((await channel.send({ op: 'window', window: 'bar' })).value.visible !== wanted) {
            /* again */
        }
    };

    const hook = [];
    const open = [];
    for (let i = 0; i < ROUNDS + 10; i++) {
        let start = performance.now();
        await channel.send({ op: 'desktop-key', vk: 0x41 }); // A: bound to nothing, passes
        const decided = performance.now() - start;

        start = performance.now();
        const event = opened();
        await chord();
        await event;
        await visible(true);
        const shown = performance.now() - start;
        await chord();
        await visible(false);
        if (i >= 10) {
            hook.push(decided);
            open.push(shown);
        }
        channel.events.length = 0;
    }
    const stat = (xs) => {
        const s = [...xs].sort((a, b) => a - b);
        const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
        return { p50: at(0.5), p95: at(0.95) };
    };
    const h = stat(hook);
    const o = stat(open);
    console.log(
        `${ROUNDS} rounds after 10 warm-up rounds, agent ${path.relative(root, bin)}; in ms`
    );
    console.log(
        `  hook decision (key passed)        p50 ${h.p50.toFixed(3)}  p95 ${h.p95.toFixed(3)}`
    );
    console.log(
        `  chord to bar:open and bar shown   p50 ${o.p50.toFixed(3)}  p95 ${o.p95.toFixed(3)}`
    );
    console.log(`  ratio at p50: ${(o.p50 / h.p50).toFixed(2)}x`);
} finally {
    await standIn.stop();
}
