// The build a benchmark measures: the bench preset's (optimised) when it is built
// (cmake --preset bench && cmake --build --preset bench), else the native one's (a debug build
// with sanitizers: slower, and a ratio less telling).
import { existsSync } from 'node:fs';
import path from 'node:path';
import { root } from '../tests/support/agents.mjs';

// The path of the program `name` in that build.
export function benchProgram(name) {
    const optimised = path.join(root, 'build/bench/bin', name);
    return existsSync(optimised) ? optimised : path.join(root, 'build/native/bin', name);
}
