// Runs a host script the way the hosts' script engine would: parsed as ECMAScript 3 (a later
// syntax fails here as it would fail in the host), in a vm context whose built-ins lose what
// ECMAScript 5 added (JSON, the array walkers, trim and the like), beside the fake host objects.
import * as acorn from 'acorn';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { hostScript } from '../../cmake/lay_out_cep.mjs';

const es5Additions = `
    delete this.JSON;
    delete Object.keys; delete Object.create; delete Object.defineProperty; delete Object.getPrototypeOf;
    delete Array.isArray; delete Date.now; delete Function.prototype.bind; delete String.prototype.trim;
    (function (names) {
        for (var i = 0; i < names.length; i++) delete Array.prototype[names[i]];
    })(["indexOf", "lastIndexOf", "forEach", "map", "filter", "some", "every", "reduce", "reduceRight"]);
`;

// Throws when `source` is not ECMAScript 3.
export function checkEs3(source, file = 'host.jsx') {
    try {
        acorn.parse(source, { ecmaVersion: 3, sourceType: 'script' });
    } catch (e) {
        throw new Error(`${file} is not ECMAScript 3: ${e.message}`);
    }
}

// A context with `globals` in which the host script at `file` has run.
export function loadHostScript(file, globals) {
    const source = hostScript(file);
    checkEs3(source, file);
    const context = vm.createContext({ ...globals });
    vm.runInContext(es5Additions, context);
    vm.runInContext(source, context, { filename: file });
    return context;
}

// The script text that calls `ZilkHost.<op>` with text and number arguments.
export const callText = (op, args) =>
    `ZilkHost.${op}(${args.map((a) => JSON.stringify(a)).join(',')})`;

// Calls an operation and answers its raw answer text.
export function callRaw(context, op, ...args) {
    return String(vm.runInContext(callText(op, args), context));
}

// Calls an operation and answers its parsed answer ({ok, value} or {ok, error}).
export function call(context, op, ...args) {
    return JSON.parse(callRaw(context, op, ...args));
}

// The panel's script bridge (the CEP runtime's `__adobe_cep__`): evaluates script text in the
// host's context and calls back later with the answer text, as the host does; a script that
// throws answers "EvalScript error." like the host. `calls` keeps every script text received.
export function fakeCepBridge(context, { appVersion = '25.1.0' } = {}) {
    const calls = [];
    return {
        calls,
        evalScript(script, callback) {
            calls.push(script);
            setImmediate(() => {
                let answer;
                try {
                    answer = String(vm.runInContext(script, context));
                } catch {
                    answer = 'EvalScript error.';
                }
                callback?.(answer);
            });
        },
        getHostEnvironment() {
            return JSON.stringify({ appName: 'HOST', appVersion });
        },
    };
}

// A fresh folder for one fake host's files, removed when the test process ends.
const made = [];
process.on('exit', () => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));
export function tempDir(prefix = 'zilk-cep-') {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    made.push(dir);
    return dir;
}
