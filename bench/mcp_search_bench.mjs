// The MCP tool search_actions over 12,000 items, time per call, against the bar's own search
// module in Node over the same items, in the same run. The agent's side is
// build/bench/bin/mcp_search_bench --serve (what the tool does once its wait for a project
// index is over: the catalogue of the stores and the settings, every entry matched and the
// best 25 ranked); it writes its catalogue, which this process prepares as the bar prepares
// its own, once. Then, query by query, one call of the tool and one search of the module take
// turns (which goes first alternates); each side times itself, so the pipe between them is not
// counted. The median of each is shown per query, and the ratio of the sums of the medians
// over all queries is the figure. Goal: at most 2.
//
//   node bench/mcp_search_bench.mjs [rounds]
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { prepareCatalog, searchItems } from '../agent/launcher/search/search.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ROUNDS = Number(process.argv[2] ?? 200);
const GOAL = 2;
const program = path.join(ROOT, 'build/bench/bin/mcp_search_bench');
if (!existsSync(program)) {
    console.error(
        `${path.relative(ROOT, program)} is missing: cmake --preset bench && cmake --build --preset bench`
    );
    process.exit(2);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const QUERIES = [
    { label: 'two words, many matches', query: 'gaussian blur' },
    { label: 'two words, one match', query: 'stabilizer 7' },
    { label: 'one word', query: 'lumetri' },
    { label: 'two words', query: 'cross dissolve' },
    { label: 'no match', query: 'zzzz' },
    { label: 'empty, kinds [param]', query: '', kinds: ['param'] },
    { label: 'empty, everything', query: '' },
];

const child = spawn(program, ['--serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
const nextLine = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error('mcp_search_bench ended');
    return value;
};

try {
    const items = JSON.parse(await nextLine());
    const prepared = prepareCatalog(items, 'ppro');
    const now = Date.now();
    let sink = 0;
    const agentCall = async (q) => {
        child.stdin.write(`${JSON.stringify({ query: q.query, kinds: q.kinds ?? [] })}\n`);
        return JSON.parse(await nextLine());
    };
    const moduleCall = (q) => {
        const start = performance.now();
        sink += searchItems(prepared, q.query, null, 25, now, 'ppro').length;
        return performance.now() - start;
    };

    const times = QUERIES.map(() => ({ agent: [], module: [], total: 0 }));
    for (let round = -20; round < ROUNDS; round++) {
        // 20 rounds warm up
        for (const [i, q] of QUERIES.entries()) {
            let agent;
            let ms;
            if ((round + i) % 2 === 0) {
                agent = await agentCall(q);
                ms = moduleCall(q);
            } else {
                ms = moduleCall(q);
                agent = await agentCall(q);
            }
            if (round < 0) continue;
            times[i].agent.push(agent.ms);
            times[i].module.push(ms);
            times[i].total = agent.total;
        }
    }

    console.log(
        `${items.length} catalogue entries; ${ROUNDS} rounds after a warm-up; median ms per call`
    );
    let agentSum = 0;
    let moduleSum = 0;
    for (const [i, q] of QUERIES.entries()) {
        const a = median(times[i].agent);
        const m = median(times[i].module);
        agentSum += a;
        moduleSum += m;
        console.log(
            `  ${q.label.padEnd(26)} ${String(times[i].total).padStart(6)} matches: ` +
                `search_actions ${a.toFixed(3)}, the module ${m.toFixed(3)}, ratio ${(a / m).toFixed(2)}`
        );
    }
    const ratio = agentSum / moduleSum;
    console.log(
        `all queries: search_actions ${agentSum.toFixed(3)} ms, the module ${moduleSum.toFixed(3)} ms, ratio ${ratio.toFixed(2)}`
    );
    console.log(
        `goal ratio at most ${GOAL}: ${ratio <= GOAL ? 'met' : 'NOT met'}${sink ? '' : ' (no rows?)'}`
    );
} finally {
    child.stdin.end();
    await new Promise((resolve) =>
        child.exitCode !== null ? resolve() : child.once('exit', resolve)
    );
}
