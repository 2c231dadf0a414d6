import { test } from '../tests/support/test.mjs';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), 'check-layers');

// Writes a tree of {path: content} and runs the check on it.
function check_tree(files) {
    const root = mkdtempSync(join(tmpdir(), 'check-layers-'));
    try {
        for (const [file, content] of Object.entries(files)) {
            mkdirSync(dirname(join(root, file)), { recursive: true });
            writeFileSync(join(root, file), content);
        }
        const run = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
        return { code: run.status, out: run.stdout, err: run.stderr };
    } finally {
        rmSync(root, { recursive: true, force: true });
    }
}

const clean = {
    'base/json.hpp': '#pragma once\n#include <string>\n',
    'platform/clock.hpp': '#include "base/json.hpp"\n',
    'platform/win32/clock.cpp':
        '#include "platform/clock.hpp"\n#include "wide.hpp"\n#include "../clock.hpp"\n' +
        '#include <base/json.hpp>\n#include <windows.h>\n',
    'platform/win32/wide.hpp': '#include "base/json.hpp"\n',
    'shell/headless/backend.cpp': '#include "platform/clock.hpp"\n#include "base/json.hpp"\n',
    'agent/core/log.cpp': '#include "shell/app.hpp"\n#include "generated_pages.hpp"\n',
    'agent/bridge/bridge.cpp': '#include "agent/core/log.hpp"\n#include "agent/bridge/port.hpp"\n',
    'agent/launcher/launcher_core.hpp': '#include <agent/core/log.hpp>\n',
    'agent/launcher/mcp.cpp':
        '#include "agent/core/log.hpp"\n#include "agent/plugins/state.hpp"\n' +
        '#include "agent/hostinput/chord.hpp"\n// #include "agent/bridge/port.hpp"\n',
    'agent/app/entry.hpp': '#pragma once\n',
    'agent/app/entry.cpp':
        '#include "entry.hpp"\n#include "agent/bridge/port.hpp"\n#include "agent/launcher/mcp.hpp"\n',
    'agent/resources/identity_test.cpp': '#include "agent/app/entry.hpp"\n',
    'setup/main.cpp': '#include "platform/clock.hpp"\n#include "shell/app.hpp"\n',
    'agent/web/page.js': 'import "agent/app/entry.hpp";\n',
};

test('a tree whose includes follow the layers passes', () => {
    const run = check_tree(clean);
    assert.equal(run.code, 0, run.err);
    assert.match(run.out, /check-layers: 13 files, no include crosses the layers/);
});

test('each include that crosses fails, naming the file, line and include', () => {
    const cases = [
        ['base/files.cpp', '#include "platform/clock.hpp"', 'base is below platform'],
        ['platform/posix/clock.cpp', '#include "shell/app.hpp"', 'platform is below shell'],
        ['shell/win32/tray.cpp', '  #  include "agent/core/log.hpp"', 'shell is below agent/core'],
        [
            'agent/core/links.cpp',
            '#include "agent/bridge/port.hpp"',
            'agent/core is below agent/bridge',
        ],
        [
            'agent/update/worker.cpp',
            '#include "agent/app/tray.hpp"',
            'agent/update is below agent/app',
        ],
        ['agent/core/entry.cpp', '#include "../app/entry.hpp"', 'agent/core is below agent/app'],
        [
            'agent/launcher/relay.cpp',
            '#include "agent/bridge/port.hpp"',
            "agent/launcher may not include agent/bridge's files",
        ],
        [
            'setup/page.cpp',
            '#include "agent/app/tray.hpp"',
            "setup may not include agent/app's files",
        ],
        [
            'setup/page.cpp',
            '#include "agent/core/runtime.hpp"',
            "setup may not include agent/core's files",
        ],
        [
            'agent/plugins/state.cpp',
            '#include "agent/hostinput/chord.hpp"',
            "agent/plugins may not include agent/hostinput's files",
        ],
        [
            'agent/hostinput/hotkeys.cpp',
            '#include "agent/launcher/bar.hpp"',
            'agent/hostinput is below agent/launcher',
        ],
        // Angled includes, and paths that climb out of a room with "..", are checked too.
        [
            'agent/core/links.cpp',
            '#include <agent/launcher/launcher_core.hpp>',
            'agent/core is below agent/launcher',
        ],
        [
            'agent/core/links.cpp',
            '#include "agent/core/../launcher/launcher_core.hpp"',
            'agent/core is below agent/launcher',
        ],
        [
            'agent/core/links.cpp',
            '#include <agent/core/./../launcher//launcher_core.hpp>',
            'agent/core is below agent/launcher',
        ],
        [
            'agent/watcher/pass.cpp',
            '#include "../launcher/launcher_core.hpp"',
            "agent/watcher may not include agent/launcher's files",
        ],
        [
            'agent/watcher/pass.cpp',
            '#include "./../../agent/launcher/launcher_core.hpp"',
            "agent/watcher may not include agent/launcher's files",
        ],
        [
            'setup/page.cpp',
            '#include <agent/core/runtime.hpp>',
            "setup may not include agent/core's files",
        ],
        ['base/files.cpp', '#include <shell/app.hpp>', 'base is below shell'],
    ];
    for (const [file, line, why] of cases) {
        const run = check_tree({ ...clean, [file]: `#pragma once\n${line}\n` });
        assert.equal(run.code, 1, `${file}: ${run.out}`);
        const spelled = line.trim().replace(/^#\s*include\s*/, '#include ');
        assert.ok(run.err.includes(`${file}:2: ${spelled}: ${why}`), `${file}: ${run.err}`);
        assert.match(run.err, /check-layers: 1 include\(s\) cross the layers/);
    }
});

test('a source file in a folder of no layer fails', () => {
    const run = check_tree({ ...clean, 'agent/extra/thing.cpp': '#include "base/json.hpp"\n' });
    assert.equal(run.code, 1);
    assert.match(run.err, /agent\/extra\/thing\.cpp: in no layer/);
});
