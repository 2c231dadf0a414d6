'use strict';
// The setup page: shows the product from its description, lets the user choose the host
// applications and an extra folder, runs the install with a progress bar that follows the
// installer's steps, and ends on a done or failed screen. It talks to the core only through
// the shell's page interface.
(() => {
    const shell = window.zilkShell;
    const $ = (id) => document.getElementById(id);
    const main = $('main');
    const primary = $('primary');
    const secondary = $('secondary');

    let info = null;
    let mode = 'install';
    let installing = false;
    let current = null;
    let customFolder = '';
    let folderError = false;
    let spans = new Map();
    const progress = { target: 0, shown: 0, ceiling: 0 };
    let frameLoop = null;
    let listening = false;
    let advancedOpen = false;

    const apps = () => (Array.isArray(info?.apps) ? info.apps : []);
    const hasApps = () => apps().length > 0;
    const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

    // The page's version order: a missing or non-numeric part counts as 0, so 1.4 equals 1.4.0.
    function compareVersions(a, b) {
        const x = String(a).split('.');
        const y = String(b).split('.');
        for (let i = 0; i < Math.max(x.length, y.length); i++) {
            const p = Number(x[i]) || 0;
            const q = Number(y[i]) || 0;
            if (p !== q) return p < q ? -1 : 1;
        }
        return 0;
    }

    function modeOf() {
        if (info.installed === null || info.installed === undefined || info.installed === '') {
            return 'install';
        }
        const order = compareVersions(info.version ?? '', info.installed);
        return order > 0 ? 'update' : order === 0 ? 'reinstall' : 'newer';
    }

    const neededYear = (app) => 2000 + (Number(String(app.min ?? '').split('.')[0]) || 0);

    function arrive(element, delay = 0) {
        element.classList.remove('arrive', 'pending');
        element.style.animationDelay = `${delay}ms`;
        void element.offsetWidth;
        element.classList.add('arrive');
    }

    function swapText(element, text) {
        if (element.textContent === text) return;
        element.classList.add('fading');
        setTimeout(() => {
            element.textContent = text;
            element.classList.remove('fading');
        }, 150);
    }

    // Fitting the window: at most once per display frame.
    let fitPending = false;
    function fit() {
        if (fitPending) return;
        fitPending = true;
        requestAnimationFrame(() => {
            fitPending = false;
            const top = main.getBoundingClientRect().top;
            let bottom = 0;
            for (const child of main.children) {
                if (child.hidden) continue;
                bottom = Math.max(bottom, child.getBoundingClientRect().bottom - top);
            }
            const height = $('titlebar').offsetHeight + bottom + $('footer').offsetHeight + 12;
            shell
                .invoke('setup_resize', { height: Math.ceil(Math.max(380, height + 2)) })
                .catch(() => {});
        });
    }

    function setButton(button, described) {
        if (!described) {
            button.hidden = true;
            button.onclick = null;
            return;
        }
        button.hidden = false;
        button.textContent = described.text;
        button.disabled = !!described.disabled;
        button.onclick = described.action;
    }

    function show(section, note, first, second) {
        const next = $(section);
        const swap = () => {
            for (const state of document.querySelectorAll('.state')) {
                if (state !== next) {
                    state.hidden = true;
                    state.classList.remove('leave');
                }
            }
            next.hidden = false;
            arrive(next);
            current = section;
            $('footer-note').textContent = note;
            setButton(primary, first);
            setButton(secondary, second);
            fit();
        };
        if (current && current !== section) {
            $(current).classList.add('leave');
            setTimeout(swap, 130);
        } else {
            swap();
        }
    }

    // --- host apps

    const ticked = () => [...document.querySelectorAll('#apps input')].filter((box) => box.checked);

    function updateInstallButton() {
        if (current === 'welcome' && hasApps() && mode !== 'newer') {
            primary.disabled = ticked().length === 0;
        }
    }

    function foundText(app) {
        const copies = info.found?.[app.id] ?? [];
        if (copies.length === 0) return 'Not found on this PC';
        return copies
            .map((copy) => {
                const label = String(copy.label).replace(/[()]/g, '');
                const needs = copy.supported ? '' : `, needs ${neededYear(app)} or later`;
                return `${label} (${copy.version}${needs})`;
            })
            .join(', ');
    }

    function drawApps() {
        if (!hasApps()) return;
        $('card-title').textContent = 'Found on this PC';
        $('installs').hidden = true;
        $('apps').hidden = false;
        $('advanced').hidden = false;
        const chosen = Array.isArray(info.selected) ? info.selected : apps().map((app) => app.id);
        apps().forEach((app, i) => {
            const row = document.createElement('li');
            row.dataset.app = app.id;
            const box = document.createElement('input');
            box.type = 'checkbox';
            box.checked = chosen.includes(app.id);
            const text = document.createElement('div');
            const name = document.createElement('div');
            name.className = 'app-name';
            name.textContent = app.name;
            const found = document.createElement('div');
            found.className = 'found';
            found.textContent = foundText(app);
            text.append(name, found);
            row.append(box, text);
            const paint = () => {
                row.classList.toggle('off', !box.checked);
                row.classList.toggle('absent', (info.found?.[app.id] ?? []).length === 0);
            };
            paint();
            box.addEventListener('change', () => {
                paint();
                updateInstallButton();
            });
            $('apps').append(row);
            arrive(row, 120 + 50 * i);
        });
    }

    function toggleAdvanced(open = !advancedOpen) {
        advancedOpen = open;
        $('advanced').textContent = open ? 'Hide advanced' : 'Advanced';
        $('advanced-part').hidden = !open;
        if (open) {
            $('advanced-part').style.animationDuration = '280ms';
            arrive($('advanced-part'));
        }
        swapText($('apps-note'), open ? (info.advancedNote ?? '') : '');
        fit();
    }

    // --- the custom folder

    async function checkFolder() {
        const line = $('folder-result');
        const text = $('custom-folder').value.trim();
        customFolder = '';
        folderError = false;
        if (text === '') {
            line.hidden = true;
            fit();
            return;
        }
        line.className = '';
        try {
            const answer = await shell.invoke('setup_check_folder', { path: text });
            if (answer.app) {
                const app = apps().find((a) => a.id === answer.app);
                if (answer.supported) {
                    line.textContent = `That's ${answer.name} ${answer.version}. It's covered already, so nothing is copied there.`;
                    const box = document.querySelector(`#apps li[data-app="${answer.app}"] input`);
                    if (box && !box.checked) {
                        box.checked = true;
                        box.dispatchEvent(new Event('change'));
                    }
                } else {
                    line.textContent = `That's ${answer.name} ${answer.version ?? ''}, which is too old: ${info.name} needs ${app ? neededYear(app) : ''} or later.`;
                    line.className = 'error';
                    folderError = true;
                }
            } else {
                customFolder = answer.path;
                line.textContent = `The plugins will also be installed here${answer.new ? ' (a new folder)' : ''}.`;
            }
        } catch (error) {
            line.textContent = String(error);
            line.className = 'error';
            folderError = true;
        }
        line.hidden = false;
        arrive(line);
        fit();
    }

    async function browse() {
        const folder = await shell.invoke('setup_pick_folder').catch(() => null);
        if (typeof folder === 'string') {
            $('custom-folder').value = folder;
            await checkFolder();
        }
    }

    // --- states

    function showWelcome() {
        const userNote = info.installNote ?? 'For this Windows user; no admin needed.';
        const install = { text: 'Install', action: startInstall };
        const table = {
            install: [`Version ${info.version}. ${userNote}`, install],
            update: [
                `Updates version ${info.installed} to ${info.version}.`,
                { text: 'Update', action: startInstall },
            ],
            reinstall: [
                `Version ${info.installed} is already installed.`,
                { text: 'Reinstall', action: startInstall },
            ],
            newer: [
                `Version ${info.installed} is installed, which is newer.`,
                { text: 'Close', action: close },
            ],
        };
        const [note, button] = table[mode];
        show('welcome', note, button, null);
        if (hasApps() && mode !== 'newer') setTimeout(updateInstallButton, 140);
    }

    function computeSpans() {
        spans = new Map();
        const steps = Array.isArray(info.steps) ? info.steps : [];
        const weights = steps.map((step) => (Number(step.weight) > 0 ? Number(step.weight) : 1));
        const total = weights.reduce((a, b) => a + b, 0);
        let start = 0;
        steps.forEach((step, i) => {
            const width = weights[i] / total;
            spans.set(step.id, { start, width, label: step.label ?? '' });
            start += width;
        });
    }

    function drawBar() {
        $('bar').style.width = `${(progress.shown * 100).toFixed(2)}%`;
        $('percent').textContent = `${Math.round(progress.shown * 100)}%`;
    }

    function frame() {
        if (!installing && progress.shown >= 1) {
            frameLoop = null;
            return;
        }
        const goal = Math.max(
            progress.target,
            Math.min(progress.ceiling, progress.shown + (progress.ceiling - progress.shown) * 0.02)
        );
        progress.shown += (goal - progress.shown) * 0.12;
        if (progress.target >= 1 && Math.abs(1 - progress.shown) < 0.002) progress.shown = 1;
        drawBar();
        frameLoop = requestAnimationFrame(frame);
    }

    function onStep({ payload }) {
        if (!installing) return;
        const span = spans.get(payload);
        if (!span) return;
        progress.target = span.start;
        progress.ceiling = span.start + span.width * 0.9;
        swapText($('step-label'), span.label);
    }

    async function startInstall() {
        if (installing) return;
        if (hasApps() && $('custom-folder').value.trim() !== '' && customFolder === '') {
            await checkFolder();
            if (folderError) return;
        }
        installing = true;
        $('close').disabled = true;
        computeSpans();
        Object.assign(progress, { target: 0, shown: 0, ceiling: 0.04 });
        $('step-label').textContent = 'Preparing';
        drawBar();
        if (!listening) {
            listening = true;
            await shell.listen('setup:step', onStep);
        }
        show(
            'installing',
            '',
            { text: mode === 'update' ? 'Updating…' : 'Installing…', disabled: true },
            null
        );
        if (frameLoop === null) frameLoop = requestAnimationFrame(frame);
        const args = hasApps()
            ? {
                  components: ticked().map((box) => box.closest('li').dataset.app),
                  customDir: customFolder,
              }
            : { components: null, customDir: null };
        try {
            const result = await shell.invoke('setup_install', args);
            progress.target = 1;
            progress.ceiling = 1;
            swapText($('step-label'), 'Done');
            await later(650);
            showDone(result);
        } catch (error) {
            showFailed(String(error));
        } finally {
            installing = false;
            $('close').disabled = false;
        }
    }

    function showDone(result) {
        $('done-title').textContent =
            `${info.name} is ${mode === 'update' ? 'updated' : 'installed'}`;
        $('done-text').textContent =
            (info.done ?? '') +
            (customFolder ? ` Copies of the plugins are also in ${customFolder}.` : '');
        const notices = $('done-notices');
        notices.replaceChildren();
        const notice = (text) => {
            const item = document.createElement('li');
            item.textContent = text;
            notices.append(item);
        };
        if (result?.hostsOpen && info.hostsOpen) notice(info.hostsOpen);
        for (const warning of result?.warnings ?? []) notice(warning);
        const note = `Version ${info.version}`;
        if (info.launch) {
            const open = {
                text: `Open ${String(info.name).replace(/^ZILK /, '')}`,
                action: async () => {
                    try {
                        await shell.invoke('setup_launch');
                        close();
                    } catch (error) {
                        notice(String(error));
                        fit();
                    }
                },
            };
            show('done', note, open, { text: 'Done', action: close });
        } else {
            show('done', note, { text: 'Done', action: close }, null);
        }
    }

    function showFailed(text) {
        $('failed-text').textContent = text;
        show(
            'failed',
            '',
            { text: 'Try again', action: startInstall },
            { text: 'Show log', action: () => shell.invoke('setup_show_log').catch(() => {}) }
        );
    }

    function close() {
        if (installing) return;
        shell.invoke('setup_close').catch(() => {});
    }

    // --- start

    async function start() {
        const watcher = new ResizeObserver(fit);
        for (const child of main.children) watcher.observe(child);
        info = await shell.invoke('setup_info');
        mode = modeOf();
        const title = `${info.name} Setup`;
        document.title = title;
        $('window-title').textContent = title;
        $('name').textContent = info.name;
        $('tagline').textContent = info.tagline ?? '';
        $('mark').innerHTML = info.mark ?? '';
        drawApps();
        (Array.isArray(info.installs) ? info.installs : []).forEach((line, i) => {
            const item = document.createElement('li');
            item.textContent = line;
            $('installs').append(item);
            arrive(item, 120 + 50 * i);
        });
        arrive($('product'));
        arrive($('footer'));
        showWelcome();
        $('close').addEventListener('click', close);
        $('advanced').addEventListener('click', () => toggleAdvanced());
        $('browse').addEventListener('click', browse);
        $('custom-folder').addEventListener('change', checkFolder);
        $('custom-folder').addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                event.stopPropagation();
                checkFolder();
            }
        });
        document.addEventListener('keydown', (event) => {
            if (event.key === 'Escape') close();
            if (
                event.key === 'Enter' &&
                !primary.hidden &&
                !primary.disabled &&
                event.target !== $('custom-folder')
            ) {
                event.preventDefault();
                primary.click();
            }
        });
        if (info.customDir) {
            $('custom-folder').value = info.customDir;
            toggleAdvanced(true);
            checkFolder();
        }
        requestAnimationFrame(() =>
            requestAnimationFrame(() => {
                shell.invoke('setup_ready').catch(() => {});
            })
        );
        if (info.start === true && mode === 'update') setTimeout(startInstall, 400);
    }

    start();
})();
