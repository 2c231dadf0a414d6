'use strict';
// The settings page: the frame and its navigation, General, Updates, AI apps, the Launcher's
// pages and the Watcher's. Every change is saved when it is made, as a list of changes that the
// agent applies to the section as stored at that moment (`settings_change`).

// @inline search
// @inline settingsLogic

(() => {
    const shell = window.zilkShell;
    const $ = (id) => document.getElementById(id);
    const invoke = (command, args = {}) => shell.invoke(command, args);

    // ---- small DOM helpers ----

    const ICONS = {
        sliders: 'M2 4h12M2 8h12M2 12h12M5 2.5v3M11 6.5v3M7 10.5v3',
        download: 'M8 2v8M4.5 6.5 8 10l3.5-3.5M2.5 13.5h11',
        sparkle: 'M8 1.5 9.5 6.5 14.5 8 9.5 9.5 8 14.5 6.5 9.5 1.5 8 6.5 6.5Z',
        search: 'M7 2.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 1 0 0-9ZM10.3 10.3 14 14',
        list: 'M5.5 4h8M5.5 8h8M5.5 12h8M2.5 4h.5M2.5 8h.5M2.5 12h.5',
        keyboard: 'M1.5 4h13v8h-13ZM4 6.5h1M7.5 6.5h1M11 6.5h1M4.5 9.5h7',
        bell: 'M4 11V7a4 4 0 0 1 8 0v4l1.5 1.5h-11ZM6.5 14h3',
        folder: 'M1.5 3.5h5l1.5 1.5h6.5v8h-13Z',
        close: 'M4 4l8 8M12 4l-8 8',
        chevronRight: 'M6 3.5 10.5 8 6 12.5',
        chevronDown: 'M3.5 6 8 10.5 12.5 6',
        chevronUp: 'M3.5 10 8 5.5 12.5 10',
        arrowRight: 'M2.5 8h11M9.5 4l4 4-4 4',
    };

    // Each icon is made once and copied: a page of 200 custom commands shows 400 of them.
    const ICON_NODES = new Map();
    function icon(name) {
        let svg = ICON_NODES.get(name);
        if (!svg) {
            svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
            svg.setAttribute('viewBox', '0 0 16 16');
            svg.setAttribute('class', 'icon');
            const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
            path.setAttribute('d', ICONS[name]);
            svg.append(path);
            ICON_NODES.set(name, svg);
        }
        return svg.cloneNode(true);
    }

    function el(tag, props = {}, ...children) {
        const node = document.createElement(tag);
        for (const [key, value] of Object.entries(props)) {
            if (key === 'class') node.className = value;
            else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
            else if (key in node && typeof value !== 'string') node[key] = value;
            else node.setAttribute(key, value);
        }
        for (const child of children) if (child !== null && child !== undefined) node.append(child);
        return node;
    }

    const iconButton = (name, title, onclick) =>
        el('button', { class: 'icon-button', title, 'aria-label': title, onclick }, icon(name));

    function select(options, value, onchange, label) {
        const s = el('select', { 'aria-label': label, onchange: () => onchange(s.value) });
        for (const [v, text] of options) s.append(el('option', { value: v }, text));
        s.value = value;
        return el('span', { class: 'select' }, s, icon('chevronDown'));
    }

    // A chord button: key caps, "Set key", or "Press keys…" while its slot is recorded.
    function chordButton(text, recording, onclick, title) {
        const props = { class: 'chord', onclick };
        if (title) props.title = title;
        const button = el('button', props);
        const chord = settingsLogic.parseChord(text);
        if (recording) {
            button.classList.add('recording');
            button.textContent = 'Press keys…';
        } else if (!chord) {
            button.classList.add('empty');
            button.textContent = 'Set key';
        } else {
            for (const piece of settingsLogic.chordText(chord).split('+')) {
                button.append(el('span', { class: 'cap' }, piece));
            }
        }
        return button;
    }

    function showMessage(node, error, warning) {
        node.textContent = error || warning || '';
        node.className = `message ${error ? 'error' : 'warning'}`;
    }

    // ---- recording chords ----

    // Each recorder records one slot at a time; the two (Launcher, Watcher) are independent.
    class Recorder {
        constructor() {
            this.active = null;
        }
        isRecording(slot) {
            return this.active !== null && this.active.slot === slot;
        }
        start(slot, done, onStart) {
            if (this.active) this.end(null);
            this.active = { slot, done };
            onStart?.();
            invoke('hotkeys_pause', { paused: true }).catch(() => {});
        }
        end(chord) {
            const active = this.active;
            if (!active) return;
            this.active = null;
            invoke('hotkeys_pause', { paused: false }).catch(() => {});
            active.done(chord);
        }
    }
    const launcherRecorder = new Recorder();
    const watcherRecorder = new Recorder();
    const recorders = [launcherRecorder, watcherRecorder];

    window.addEventListener(
        'keydown',
        (event) => {
            if (!recorders.some((r) => r.active)) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            const press = settingsLogic.recordedPress(event);
            if (press === null) return;
            for (const r of recorders) r.end(press === 'cancel' ? null : press);
        },
        true
    );
    window.addEventListener('blur', () => recorders.forEach((r) => r.end(null)));
    shell.listen('record-chord', ({ payload }) => {
        const c = payload || {};
        const chord = { ctrl: !!c.ctrl, alt: !!c.alt, shift: !!c.shift, key: String(c.key) };
        recorders.forEach((r) => r.end(chord));
    });

    // ---- saving ----

    // Changes waiting for their section's next save; a failed save keeps them for the next one.
    // `always` gives the changes every save of the section ends with.
    class SectionSaver {
        constructor(section, always = () => []) {
            this.section = section;
            this.always = always;
            this.pending = [];
        }
        save(changes = []) {
            const sent = [...this.pending, ...changes];
            this.pending = [];
            const all = [...sent, ...this.always()];
            if (all.length === 0) return Promise.resolve(null);
            return invoke('settings_change', { section: this.section, changes: all }).catch(() => {
                this.pending = [...sent, ...this.pending];
                return null;
            });
        }
    }

    // ---- the frame ----

    const STORE_KEY = 'zilk.settings.page';
    let installed = new Set();
    const entries = () => [...document.querySelectorAll('#nav .entry')].filter((e) => !e.hidden);

    function selectPage(entry) {
        const { section, page } = entry.dataset;
        for (const e of document.querySelectorAll('#nav .entry'))
            e.classList.toggle('current', e === entry);
        for (const s of document.querySelectorAll('main > section'))
            s.hidden = s.dataset.section !== section;
        for (const p of document.querySelectorAll(
            `main > section[data-section="${section}"] > .page`
        )) {
            p.hidden = p.dataset.page !== page;
        }
        $('title').textContent = entry.textContent;
        $('main').scrollTop = 0;
        try {
            localStorage.setItem(STORE_KEY, `${section}/${page}`);
        } catch {
            // the page works without remembering
        }
    }

    const firstOfSection = (section) => entries().find((e) => e.dataset.section === section);

    function firstPage() {
        const tab = window.__zilkTab;
        if (typeof tab === 'string' && firstOfSection(tab)) return firstOfSection(tab);
        let stored = null;
        try {
            stored = localStorage.getItem(STORE_KEY);
        } catch {
            stored = null;
        }
        const remembered = entries().find(
            (e) => `${e.dataset.section}/${e.dataset.page}` === stored
        );
        return remembered ?? entries().find((e) => e.dataset.section !== 'general') ?? entries()[0];
    }

    function setUpNavigation() {
        for (const node of document.querySelectorAll('[data-product]')) {
            node.hidden = !installed.has(node.dataset.product);
        }
        for (const entry of document.querySelectorAll('#nav .entry')) {
            entry.prepend(icon(entry.dataset.icon));
            entry.addEventListener('click', () => selectPage(entry));
        }
    }

    // ---- Updates ----

    const updateRows = new Map();

    function renderUpdates(status) {
        if (!status) return;
        $('auto-update').checked = !!status.auto;
        for (const entry of status.products || []) {
            let row = updateRows.get(entry.product);
            if (!row) {
                const button = el('button', {
                    onclick: () =>
                        invoke('update_install', { product: entry.product }).catch(() => {}),
                });
                row = el(
                    'div',
                    { class: 'row update-row', 'data-product': entry.product },
                    el(
                        'div',
                        { class: 'label' },
                        el('div', { class: 'name' }, settingsLogic.productLabel(entry)),
                        el('div', { class: 'hint state' })
                    ),
                    el('div', { class: 'controls' }, button)
                );
                $('auto-row').before(row);
                updateRows.set(entry.product, row);
            }
            const { text, button } = settingsLogic.updateText(entry, !!status.auto);
            row.querySelector('.state').textContent = text;
            const b = row.querySelector('button');
            b.hidden = !button;
            b.textContent = button ?? '';
        }
        $('checked-line').textContent = settingsLogic.checkedText(status.checked ?? null);
    }

    async function setUpUpdates() {
        $('auto-update').addEventListener('change', (e) =>
            invoke('update_set_auto', { on: e.target.checked }).catch(() => {})
        );
        $('check-now').addEventListener('click', () => invoke('update_check').catch(() => {}));
        shell.listen('update:state', ({ payload }) => renderUpdates(payload));
        try {
            renderUpdates(await invoke('update_status'));
        } catch {
            $('updates-card').hidden = true;
        }
    }

    // ---- AI apps ----

    async function setUpAiApps() {
        const box = $('ai-apps');
        let general = {};
        try {
            general = await invoke('settings_get', { section: 'general' });
        } catch {
            general = {};
        }
        box.checked = general.aiApps === true;
        $('address-row').hidden = !box.checked;
        box.addEventListener('change', async () => {
            const on = box.checked;
            $('address-row').hidden = !on;
            try {
                await invoke('mcp_set_enabled', { on });
            } catch {
                box.checked = !on;
                $('address-row').hidden = on;
            }
        });
        let copied = null;
        $('copy-address').addEventListener('click', async () => {
            try {
                await navigator.clipboard.writeText($('address').textContent);
            } catch {
                return;
            }
            $('copy-address').textContent = 'Copied';
            clearTimeout(copied);
            copied = setTimeout(() => {
                $('copy-address').textContent = 'Copy';
            }, 1500);
        });
        $('ai-card').hidden = false;
    }

    // ---- the Watcher's pages ----

    const watcher = {
        copy: {},
        pending: [],
        errors: new Map(),
        bound: [],
        saver: new SectionSaver('watcher', () => settingsLogic.WATCHER_SAVE_CHANGES),
    };

    function saveWatcherKey(key) {
        return watcher.saver.save([{ op: 'set', key, value: watcher.copy[key] }]);
    }

    function renderWatcherKeys() {
        for (const key of ['syncKey', 'pauseKey']) {
            const text = settingsLogic.watcherKeyText(watcher.copy, key);
            const slot = $(`${key}-slot`);
            slot.replaceChildren(
                chordButton(text, watcherRecorder.isRecording(key), () => recordWatcherKey(key))
            );
            if (settingsLogic.parseChord(text)) {
                slot.append(
                    el(
                        'button',
                        {
                            onclick: () => {
                                watcher.copy[key] = '';
                                watcher.errors.delete(key);
                                saveWatcherKey(key);
                                renderWatcherKeys();
                            },
                        },
                        'Turn off'
                    )
                );
            }
            showMessage($(`${key}-message`), watcher.errors.get(key), null);
        }
    }

    async function recordWatcherKey(key) {
        if (watcherRecorder.isRecording(key)) return;
        try {
            watcher.bound = await invoke('hotkeys_bound');
        } catch {
            watcher.bound = [];
        }
        watcherRecorder.start(
            key,
            (chord) => {
                if (chord) {
                    const error = settingsLogic.watcherChordError(
                        chord,
                        key,
                        watcher.copy,
                        watcher.bound
                    );
                    if (error) {
                        watcher.errors.set(key, error);
                    } else {
                        watcher.errors.delete(key);
                        watcher.copy[key] = settingsLogic.chordText(chord);
                        saveWatcherKey(key);
                    }
                }
                renderWatcherKeys();
            },
            renderWatcherKeys
        );
    }

    // Every mapping on the page: the saved ones, then those with a blank side.
    const mappingList = () => [...(watcher.copy.pathMappings || []), ...watcher.pending];

    function splitMappings(list) {
        watcher.copy.pathMappings = list.filter(settingsLogic.completeMapping);
        watcher.pending = list.filter((m) => !settingsLogic.completeMapping(m));
    }

    function renderMappings() {
        const list = mappingList();
        $('mapping-list').replaceChildren(
            ...list.map((mapping) => {
                const field = (side, placeholder) =>
                    el('input', {
                        type: 'text',
                        value: mapping[side],
                        placeholder,
                        spellcheck: false,
                        'aria-label': side,
                        onchange: (e) => {
                            const saved = watcher.copy.pathMappings.map((m) => ({ ...m }));
                            const index = watcher.copy.pathMappings.indexOf(mapping);
                            mapping[side] = e.target.value;
                            splitMappings(mappingList());
                            watcher.saver.save(settingsLogic.mappingEdit(saved, index, mapping));
                        },
                    });
                return el(
                    'div',
                    { class: 'mapping' },
                    field('from', 'Saved as, e.g. \\\\nas\\media'),
                    icon('arrowRight'),
                    field('to', 'On this computer, e.g. M:\\media'),
                    el(
                        'button',
                        {
                            onclick: () => {
                                const saved = watcher.copy.pathMappings;
                                const index = saved.indexOf(mapping);
                                splitMappings(mappingList().filter((m) => m !== mapping));
                                watcher.saver.save(settingsLogic.mappingEdit(saved, index, null));
                                renderMappings();
                            },
                        },
                        'Remove'
                    )
                );
            })
        );
    }

    async function setUpWatcher() {
        try {
            watcher.copy = await invoke('settings_get', { section: 'watcher' });
        } catch {
            watcher.copy = {};
        }
        watcher.copy.pathMappings = settingsLogic.mappingRows(watcher.copy.pathMappings);
        $('add-mapping').addEventListener('click', () => {
            watcher.pending.push({ from: '', to: '' });
            renderMappings();
        });
        renderWatcherKeys();
        renderMappings();
    }

    // ---- the Launcher's pages ----

    const L = {
        copy: {},
        defaultBarKey: 'Alt+Space',
        others: [],
        catalogue: [],
        appsPresent: new Set(),
        menuShortcuts: [],
        errors: new Map(),
        openCommand: null,
        deletePending: null,
        dirty: new Set(),
        dirtyCommands: new Set(),
        saver: new SectionSaver('launcher', () => settingsLogic.LAUNCHER_SAVE_CHANGES),
    };

    const appOf = (item) => (item ? search.itemApp(item) : null);
    const bothApps = () =>
        L.appsPresent.has('aeft') || (L.copy.hotkeys || []).some((h) => appOf(h.item) === 'aeft');

    function kindText(item) {
        let text = search.kindLabel(item.kind);
        const app = appOf(item);
        if (app && bothApps()) text += ` · ${settingsLogic.APP_NAMES[app]}`;
        return text;
    }

    function barChord() {
        const text = typeof L.copy.barKey === 'string' ? L.copy.barKey : L.defaultBarKey;
        return settingsLogic.parseChord(text) ?? settingsLogic.parseChord(L.defaultBarKey);
    }

    // What the chord rules look at; made once for a whole rendering, whose rows all ask.
    let renderingRules = null;
    const ruleContext = () =>
        renderingRules ?? {
            barChord: barChord(),
            others: L.others,
            entries: (L.copy.hotkeys || []).map((h) => ({
                chord: settingsLogic.parseChord(h.key),
                item: h.item,
            })),
            menuShortcuts: L.menuShortcuts,
            appOf,
        };

    // The parts of the rendered pages that the catalogue changes (chord warnings, kind texts,
    // the lines of key-press steps), each drawn by a function kept here, so that a catalogue
    // that comes after the pages are drawn is shown without drawing them again.
    let catalogueViews = [];
    function catalogueView(draw) {
        catalogueViews.push(draw);
        draw();
    }

    function drawCatalogueViews() {
        renderingRules = ruleContext();
        try {
            for (const draw of catalogueViews) draw();
        } finally {
            renderingRules = null;
        }
    }

    // The launcher section's save: the keys marked changed and the commands changed by id; the
    // saver adds the cleaning of the lists and of the favourites.
    function saveLauncher() {
        const changes = [];
        for (const key of L.dirty) {
            changes.push(
                L.copy[key] === undefined
                    ? { op: 'remove', key }
                    : { op: 'set', key, value: L.copy[key] }
            );
        }
        for (const id of L.dirtyCommands) {
            const command = L.copy.commands.find((c) => c.id === id);
            changes.push(
                command
                    ? { op: 'put', key: 'commands', match: { id }, value: command }
                    : { op: 'drop', key: 'commands', match: { id } }
            );
        }
        L.dirty.clear();
        L.dirtyCommands.clear();
        return L.saver.save(changes);
    }

    function changed(...keys) {
        keys.forEach((k) => L.dirty.add(k));
        return saveLauncher();
    }

    function commandChanged(id, ...keys) {
        L.dirtyCommands.add(id);
        return changed(...keys);
    }

    const commandItem = (command) => ({
        id: `userCommand:${command.id}`,
        kind: 'userCommand',
        name: command.name,
        matchName: command.id,
    });

    const itemFields = (r) => {
        const item = { id: r.id, kind: r.kind, name: r.name, matchName: r.matchName };
        if (r.value !== undefined) item.value = r.value;
        if (r.effectKind !== undefined) item.effectKind = r.effectKind;
        return item;
    };

    // Applies the chord rules to a recorded chord; answers whether it may be stored.
    function acceptChord(chord, errorSlot, slot) {
        const error = settingsLogic.launcherChordError(chord, slot, ruleContext());
        if (error) {
            L.errors.set(errorSlot, error);
            return false;
        }
        L.errors.delete(errorSlot);
        return true;
    }

    function chordMessage(node, errorSlot, keyText, item) {
        const error = L.errors.get(errorSlot);
        const chord = settingsLogic.parseChord(keyText);
        const warning =
            !error && chord ? settingsLogic.launcherChordWarning(chord, item, ruleContext()) : null;
        showMessage(node, error, warning);
    }

    async function recordLauncher(slot, done) {
        if (launcherRecorder.isRecording(slot)) return;
        try {
            L.others = settingsLogic.otherOwners(await invoke('hotkeys_bound'), 'launcher');
        } catch {
            // keep the bindings we had
        }
        launcherRecorder.start(
            slot,
            (chord) => {
                done(chord);
                renderLauncher();
            },
            renderLauncher
        );
    }

    // Bar page.
    function renderBarKey() {
        const text = settingsLogic.chordText(barChord());
        $('bar-key-slot').replaceChildren(
            chordButton(text, launcherRecorder.isRecording('bar'), () =>
                recordLauncher('bar', (chord) => {
                    if (chord && acceptChord(chord, 'bar', { bar: true })) {
                        L.copy.barKey = settingsLogic.chordText(chord);
                        changed('barKey');
                    }
                })
            )
        );
        catalogueView(() => chordMessage($('bar-key-message'), 'bar', text, null));
    }

    function renderRecents() {
        const recents = typeof L.copy.recents === 'number' ? L.copy.recents : 8;
        $('recents').value = recents;
        $('recents-value').textContent = String(recents);
    }

    async function refreshSizeButton() {
        try {
            const section = await invoke('settings_get', { section: 'launcher' });
            $('size-reset').disabled = !('barSize' in section);
        } catch {
            // leave the button as it is
        }
    }

    // Hotkeys page.
    function renderHotkeys() {
        const list = L.copy.hotkeys;
        $('hotkey-list').replaceChildren(
            ...list.map((entry, position) => {
                const slot = `hotkey:${position}`;
                const message = el('div', { class: 'message' });
                catalogueView(() => chordMessage(message, position, entry.key, entry.item));
                const hint = el('div', { class: 'hint' });
                catalogueView(() => {
                    hint.textContent = kindText(entry.item);
                });
                return el(
                    'div',
                    { class: 'hotkey' },
                    el(
                        'div',
                        { class: 'item-row' },
                        el(
                            'div',
                            { class: 'label' },
                            el('div', { class: 'name' }, entry.item.name),
                            hint
                        ),
                        el(
                            'div',
                            { class: 'controls' },
                            chordButton(entry.key, launcherRecorder.isRecording(slot), () =>
                                recordHotkey(entry)
                            ),
                            iconButton('close', 'Remove', () => removeHotkey(entry))
                        )
                    ),
                    message
                );
            })
        );
    }

    function recordHotkey(entry) {
        const slot = () => `hotkey:${L.copy.hotkeys.indexOf(entry)}`;
        recordLauncher(slot(), (chord) => {
            const position = L.copy.hotkeys.indexOf(entry);
            if (position < 0) return;
            if (chord) {
                if (acceptChord(chord, position, { position, item: entry.item })) {
                    entry.key = settingsLogic.chordText(chord);
                    changed('hotkeys');
                }
            } else if (entry.key === '') {
                L.copy.hotkeys.splice(position, 1);
                L.errors.clear();
                changed('hotkeys');
            }
        });
    }

    function removeHotkey(entry) {
        L.copy.hotkeys = L.copy.hotkeys.filter((h) => h !== entry);
        L.errors.clear();
        changed('hotkeys');
        renderLauncher();
    }

    // Search fields over the catalogue.
    function searchField(container, items, take) {
        const input = container.querySelector('input');
        const results = container.querySelector('.results');
        let rows = [];
        let selected = 0;
        const show = () => {
            results.replaceChildren(
                ...rows.map((row, i) =>
                    el(
                        'div',
                        {
                            class: i === selected ? 'result selected' : 'result',
                            onmousedown: (e) => {
                                e.preventDefault();
                                choose(i);
                            },
                        },
                        el('span', { class: 'name' }, row.entry.name),
                        el('span', { class: 'kind' }, kindText(row.entry))
                    )
                )
            );
        };
        const refresh = () => {
            const text = input.value;
            rows =
                text.trim() === ''
                    ? []
                    : search.searchItems(items(), text, null, 6, Date.now(), 'ppro');
            selected = 0;
            show();
        };
        const choose = (i) => {
            const row = rows[i];
            input.value = '';
            rows = [];
            show();
            if (row) take(row.entry);
        };
        input.addEventListener('input', refresh);
        input.addEventListener('keydown', (e) => {
            if (e.key === 'ArrowDown' && rows.length) {
                selected = Math.min(rows.length - 1, selected + 1);
                show();
            } else if (e.key === 'ArrowUp' && rows.length) {
                selected = Math.max(0, selected - 1);
                show();
            } else if (e.key === 'Enter') {
                choose(selected);
            } else if (e.key === 'Escape') {
                input.value = '';
                refresh();
            } else {
                return;
            }
            e.preventDefault();
        });
        return { refresh, input };
    }

    let hotkeySearch = null;
    let stepSearchText = '';
    const STEP_ONLY = [
        {
            id: 'command:playhead',
            kind: 'command',
            name: 'Move Playhead',
            matchName: 'playhead',
            alt: [
                'go to',
                'jump',
                'next edit',
                'previous edit',
                'frames',
                'clip start',
                'clip end',
            ],
        },
        {
            id: 'command:tracks',
            kind: 'command',
            name: 'Mute or Hide Tracks',
            matchName: 'tracks',
            alt: ['toggle track output', 'mute audio', 'hide video', 'unmute'],
        },
    ];
    let stepItems = [];

    function rebuildStepItems() {
        const extra = search
            .prepareCatalog(STEP_ONLY, 'ppro')
            .slice(0, STEP_ONLY.length)
            .map((e) => ({ ...e, alt: [...e.alt], boost: 0 }));
        stepItems = L.catalogue.filter((i) => i.kind !== 'userCommand').concat(extra);
    }

    // The catalogue's entries are searchable as soon as they are taken, and prepared for
    // searching after the page has painted, a share at a time so that the page stays
    // responsive; a search that comes first prepares what is left at once.
    const PREPARE_SHARE = 1000;
    let preparing = { entries: [], at: 0 };

    function prepareLater(entries) {
        const job = { entries, at: 0 };
        preparing = job;
        const share = () => {
            if (preparing !== job || job.at >= entries.length) return;
            search.prepareEntries(entries.slice(job.at, job.at + PREPARE_SHARE));
            job.at += PREPARE_SHARE;
            setTimeout(share, 0);
        };
        requestAnimationFrame(() => setTimeout(share, 0));
    }

    function prepared(entries) {
        const job = preparing;
        if (job.at < job.entries.length) {
            search.prepareEntries(job.entries.slice(job.at));
            job.at = job.entries.length;
        }
        return entries;
    }

    function takeCatalogue(answer) {
        const seen = new Set();
        const catalogue = [];
        const present = new Set();
        for (const app of ['ppro', 'aeft']) {
            const list = answer?.apps?.[app] || [];
            if (list.length) present.add(app);
            for (const item of search.catalogEntries(list, app)) {
                if (seen.has(item.id)) continue;
                seen.add(item.id);
                catalogue.push(item);
            }
        }
        for (const item of search.catalogEntries(answer?.commands || [], 'ppro')) {
            if (item.kind === 'userCommand' && !seen.has(item.id)) catalogue.push(item);
        }
        L.catalogue = catalogue;
        L.appsPresent = present;
        L.menuShortcuts = [];
        for (const item of catalogue) {
            const chord = item.kind === 'menu' ? settingsLogic.parseChord(item.shortcut) : null;
            if (chord)
                L.menuShortcuts.push({
                    chord,
                    name: item.name,
                    app: search.itemApp(item) ?? 'ppro',
                });
        }
        rebuildStepItems();
        prepareLater(catalogue);
        hotkeySearch?.refresh();
        document.querySelector('.step-search input')?.dispatchEvent(new Event('input'));
    }

    // Answers are taken in the order asked: one that comes after a newer one is dropped.
    // Answers whether this one was taken.
    let cataloguesAsked = 0;
    let catalogueTaken = 0;
    async function loadCatalogue() {
        const asked = ++cataloguesAsked;
        let answer;
        try {
            answer = await invoke('launcher_catalog');
        } catch {
            return false;
        }
        if (asked < catalogueTaken) return false;
        catalogueTaken = asked;
        takeCatalogue(answer);
        if (performance.getEntriesByName('zilk-catalogue').length === 0)
            performance.mark('zilk-catalogue');
        return true;
    }

    // Custom commands page.
    const stepCount = (n) => (n === 1 ? '1 step' : `${n} steps`);

    function toggleCommand(id) {
        L.openCommand = L.openCommand === id ? null : id;
        stepSearchText = '';
        renderLauncher();
        if (L.openCommand) document.querySelector('.step-search input')?.focus();
    }

    function askDelete(command) {
        if (L.deletePending?.id === command.id) {
            clearTimeout(L.deletePending.timer);
            L.deletePending = null;
            deleteCommand(command);
            return;
        }
        if (L.deletePending) clearTimeout(L.deletePending.timer);
        L.deletePending = {
            id: command.id,
            timer: setTimeout(() => {
                L.deletePending = null;
                renderLauncher();
            }, 3000),
        };
        renderLauncher();
    }

    function deleteCommand(command) {
        L.copy.commands = L.copy.commands.filter((c) => c !== command);
        L.copy.hotkeys = L.copy.hotkeys.filter(
            (h) => !(h.item.kind === 'userCommand' && h.item.matchName === command.id)
        );
        if (L.openCommand === command.id) L.openCommand = null;
        L.errors.clear();
        commandChanged(command.id, 'hotkeys');
        renderLauncher();
    }

    function commandHotkey(command) {
        return L.copy.hotkeys.find(
            (h) => h.item.kind === 'userCommand' && h.item.matchName === command.id
        );
    }

    function renameCommand(command, input) {
        const name = input.value.trim() || 'Untitled command';
        input.value = name;
        if (name === command.name) return;
        command.name = name;
        let hotkeysChanged = false;
        for (const h of L.copy.hotkeys) {
            if (h.item.kind === 'userCommand' && h.item.matchName === command.id) {
                h.item.name = name;
                hotkeysChanged = true;
            }
        }
        if (hotkeysChanged) commandChanged(command.id, 'hotkeys');
        else commandChanged(command.id);
    }

    // A name field takes at most COMMAND_NAME_CHARACTERS characters, counted as the agent counts
    // them: an edit that would make it longer keeps what there is room for. An edit being
    // composed (an input method) is fitted once it ends.
    function keepNameWithinBound(field) {
        let before = field.value;
        let selection = null;
        const edit = () => {
            before = field.value;
            selection = [field.selectionStart, field.selectionEnd];
        };
        const fit = () => {
            const fitted = settingsLogic.fitCommandName(before, field.value, selection);
            if (fitted.value !== field.value) {
                field.value = fitted.value;
                field.setSelectionRange(fitted.caret, fitted.caret);
            }
        };
        field.addEventListener('beforeinput', (e) => {
            if (!e.isComposing) edit();
        });
        field.addEventListener('compositionstart', edit);
        field.addEventListener('input', (e) => {
            if (!e.isComposing) fit();
        });
        field.addEventListener('compositionend', fit);
    }

    function renderCommands() {
        const list = L.copy.commands;
        $('command-list').replaceChildren(
            ...list.map((command) => {
                const open = L.openCommand === command.id;
                const slot = `cmd:${command.id}`;
                const hotkey = commandHotkey(command);
                const name = el('input', {
                    type: 'text',
                    value: command.name,
                    'aria-label': 'Command name',
                    spellcheck: false,
                    class: 'command-name',
                    'data-id': command.id,
                });
                keepNameWithinBound(name);
                name.addEventListener('keydown', (e) => {
                    if (e.key === 'Enter') name.blur();
                    else if (e.key === 'Escape') {
                        name.value = command.name;
                        name.blur();
                    }
                });
                name.addEventListener('change', () => renameCommand(command, name));
                const asking = L.deletePending?.id === command.id;
                const del = asking
                    ? el(
                          'button',
                          {
                              class: 'danger',
                              title: 'Delete this command',
                              onclick: () => askDelete(command),
                          },
                          'Delete?'
                      )
                    : iconButton('close', 'Delete this command', () => askDelete(command));
                const message = el('div', { class: 'message' });
                catalogueView(() =>
                    chordMessage(message, slot, hotkey?.key ?? '', commandItem(command))
                );
                const head = el(
                    'div',
                    { class: 'command-head' },
                    iconButton(
                        open ? 'chevronDown' : 'chevronRight',
                        open ? 'Hide steps' : 'Show steps',
                        () => toggleCommand(command.id)
                    ),
                    name,
                    el(
                        'span',
                        { class: 'step-count', onclick: () => toggleCommand(command.id) },
                        stepCount(command.steps.length)
                    ),
                    chordButton(
                        hotkey?.key ?? '',
                        launcherRecorder.isRecording(slot),
                        () => recordCommandHotkey(command),
                        'Hotkey for this command'
                    ),
                    del
                );
                return el(
                    'div',
                    { class: 'command', 'data-id': command.id },
                    head,
                    message,
                    open ? renderSteps(command) : null
                );
            })
        );
    }

    function recordCommandHotkey(command) {
        const slot = `cmd:${command.id}`;
        recordLauncher(slot, (chord) => {
            if (!chord || !L.copy.commands.includes(command)) return;
            const entry = commandHotkey(command);
            const position = entry ? L.copy.hotkeys.indexOf(entry) : -1;
            if (!acceptChord(chord, slot, { position, item: commandItem(command) })) return;
            if (entry) entry.key = settingsLogic.chordText(chord);
            else
                L.copy.hotkeys.push({
                    key: settingsLogic.chordText(chord),
                    item: commandItem(command),
                });
            changed('hotkeys');
        });
    }

    function newCommand() {
        const command = { id: settingsLogic.newCommandId(), name: 'New command', steps: [] };
        L.copy.commands.push(command);
        L.openCommand = command.id;
        commandChanged(command.id);
        renderLauncher();
        const name = document.querySelector(`.command-name[data-id="${command.id}"]`);
        name?.focus();
        name?.select();
    }

    // Steps of the open command.
    function stepLines(step) {
        const item = step.item;
        if (item.kind === 'keys') {
            const chord = settingsLogic.parseChord(item.matchName);
            const menus = L.menuShortcuts
                .filter((m) => settingsLogic.sameChord(m.chord, chord))
                .map((m) => `${settingsLogic.APP_NAMES[m.app]}: ${m.name}`);
            return [
                'Press keys',
                menus.length
                    ? menus.join(' · ')
                    : bothApps()
                      ? 'Sent to Premiere or After Effects'
                      : 'Sent to Premiere',
            ];
        }
        if (item.kind === 'wait') return ['Wait', 'Before the next step'];
        return [item.name, kindText(item)];
    }

    function withOptions(item) {
        if (item.kind === 'command' && settingsLogic.OPTION_COMMANDS.has(item.matchName)) {
            item.options = settingsLogic.defaultOptions(item.matchName, item.value);
            item.name = settingsLogic.optionsName(item.matchName, item.options);
        }
        return item;
    }

    function addStep(command, item) {
        if (!command) return;
        command.steps.push({ item: withOptions(item) });
        commandChanged(command.id);
        renderLauncher();
    }

    function optionEditor(command, step) {
        const item = step.item;
        if (!item.options) item.options = settingsLogic.defaultOptions(item.matchName, item.value);
        const o = item.options;
        const set = (key, value) => {
            if (value === '' || value === undefined || value === null) delete o[key];
            else o[key] = value;
            item.name = settingsLogic.optionsName(item.matchName, o);
            commandChanged(command.id);
            renderLauncher();
        };
        const text = (label, key, placeholder, trim = false, fallback = null) => [
            el('span', {}, label),
            el('input', {
                type: 'text',
                value: o[key] ?? '',
                placeholder,
                spellcheck: false,
                'aria-label': label,
                onchange: (e) =>
                    set(key, trim ? e.target.value.trim() || fallback || '' : e.target.value),
            }),
        ];
        const choice = (label, key, options, fallback) => [
            el('span', {}, label),
            select(
                options,
                o[key] === undefined ? fallback : String(o[key]),
                (v) => set(key, v),
                label
            ),
        ];
        const WILDCARDS =
            'Wildcards: #SEQ sequence, #PROJ project, #CLIP clip, #YYYY #YY #MM #DD date, #HR #MIN #SEC time';
        let fields = [];
        let hint = '';
        switch (item.matchName) {
            case 'marker': {
                const colours = [
                    ['', 'Default'],
                    ...settingsLogic.MARKER_COLOURS.map((c, i) => [String(i), c]),
                ];
                fields = [
                    ...text('Name', 'name', 'No name'),
                    el('span', {}, 'Colour'),
                    select(
                        colours,
                        o.colour === undefined ? '' : String(o.colour),
                        (v) => set('colour', v === '' ? undefined : Number(v)),
                        'Colour'
                    ),
                    ...text('Comment', 'comment', 'None'),
                ];
                hint = WILDCARDS;
                break;
            }
            case 'exportFrame':
                fields = [
                    ...text('Folder', 'folder', 'Project folder', true),
                    ...text(
                        'Name',
                        'name',
                        settingsLogic.DEFAULT_FRAME_NAME,
                        true,
                        settingsLogic.DEFAULT_FRAME_NAME
                    ),
                    ...choice(
                        'Format',
                        'format',
                        [
                            ['png', 'PNG'],
                            ['jpg', 'JPG'],
                            ['tif', 'TIF'],
                        ],
                        'png'
                    ),
                ];
                hint = `Relative folders are inside the project folder. Missing folders are created. ${WILDCARDS}`;
                break;
            case 'playhead':
                fields = [
                    ...choice(
                        'Move',
                        'mode',
                        [
                            ['frames', 'By frames'],
                            ['nextEdit', 'To next edit'],
                            ['prevEdit', 'To previous edit'],
                            ['clipStart', 'To clip start'],
                            ['clipEnd', 'To clip end'],
                        ],
                        'frames'
                    ),
                ];
                if ((o.mode ?? 'frames') === 'frames') {
                    fields.push(
                        el('span', {}, 'Frames'),
                        el('input', {
                            type: 'number',
                            step: '1',
                            value: String(o.frames ?? ''),
                            'aria-label': 'Frames',
                            onchange: (e) => {
                                const n = Math.trunc(Number.parseFloat(e.target.value));
                                set('frames', Number.isFinite(n) ? n : 0);
                            },
                        })
                    );
                }
                hint =
                    'Negative values go back. Clip start/end: selected clips, else the top clip at the playhead.';
                break;
            case 'tracks': {
                const which = [
                    ['all', 'All tracks'],
                    ['selected', 'Tracks with selected clips'],
                ];
                for (let n = 1; n <= 12; n++) which.push([String(n), `Track ${n}`]);
                fields = [
                    ...choice(
                        'Do',
                        'state',
                        [
                            ['toggle', 'Toggle'],
                            ['on', 'Mute / hide'],
                            ['off', 'Unmute / show'],
                        ],
                        'toggle'
                    ),
                    ...choice('Which', 'which', which, 'all'),
                    ...choice(
                        'Of',
                        'media',
                        [
                            ['audio', 'Audio'],
                            ['video', 'Video'],
                            ['both', 'Audio and video'],
                        ],
                        'audio'
                    ),
                ];
                hint = 'Video tracks are hidden (Toggle Track Output). Not undoable.';
                break;
            }
            default:
                return null;
        }
        return el('div', { class: 'options' }, ...fields, el('div', { class: 'hint' }, hint));
    }

    function renderSteps(command) {
        const steps = command.steps;
        const rows = steps.map((step, i) => {
            const nameLine = el('div', { class: 'name' });
            const kindLine = el('div', { class: 'hint' });
            catalogueView(() => {
                const [name, kind] = stepLines(step);
                nameLine.textContent = name;
                kindLine.textContent = kind;
            });
            let control = null;
            if (step.item.kind === 'keys') {
                const slot = `step:${command.id}:${i}`;
                control = chordButton(
                    step.item.matchName,
                    launcherRecorder.isRecording(slot),
                    () =>
                        recordLauncher(slot, (chord) => {
                            if (!chord) return;
                            step.item = settingsLogic.keysItem(chord);
                            commandChanged(command.id);
                        }),
                    'Change the keys'
                );
            } else if (step.item.kind === 'wait') {
                const field = el('input', {
                    type: 'number',
                    min: '0',
                    max: '60',
                    step: '0.1',
                    'aria-label': 'Seconds',
                    value: String(Number(step.item.matchName) / 1000),
                });
                field.addEventListener('change', () => {
                    const ms = settingsLogic.waitMs(field.value);
                    step.item = settingsLogic.waitItem(ms);
                    field.value = String(ms / 1000);
                    commandChanged(command.id);
                });
                control = el('span', { class: 'controls' }, field, 's');
            }
            const cont = el('input', {
                type: 'checkbox',
                checked: step.continueOnFail === true,
                onchange: (e) => {
                    if (e.target.checked) step.continueOnFail = true;
                    else delete step.continueOnFail;
                    commandChanged(command.id);
                },
            });
            const move = (to) => {
                steps.splice(to, 0, steps.splice(i, 1)[0]);
                commandChanged(command.id);
                renderLauncher();
            };
            const up = iconButton('chevronUp', 'Move up', () => move(i - 1));
            up.disabled = i === 0;
            const down = iconButton('chevronDown', 'Move down', () => move(i + 1));
            down.disabled = i === steps.length - 1;
            const row = el(
                'div',
                { class: 'step-row' },
                el('span', { class: 'step-number' }, String(i + 1)),
                el('div', { class: 'label' }, nameLine, kindLine),
                control,
                el(
                    'label',
                    { title: 'When off, the command stops if this step fails' },
                    cont,
                    'Continue on failure'
                ),
                up,
                down,
                iconButton('close', 'Remove this step', () => {
                    steps.splice(i, 1);
                    commandChanged(command.id);
                    renderLauncher();
                })
            );
            const options =
                step.item.kind === 'command' &&
                settingsLogic.OPTION_COMMANDS.has(step.item.matchName)
                    ? optionEditor(command, step)
                    : null;
            return el('div', { class: 'step' }, row, options);
        });
        const keySlot = `addkeys:${command.id}`;
        const addKeys = el(
            'button',
            {
                title: 'Record keys to send to the app',
                onclick: () =>
                    recordLauncher(keySlot, (chord) => {
                        if (chord)
                            addStep(
                                L.copy.commands.find((c) => c.id === L.openCommand),
                                settingsLogic.keysItem(chord)
                            );
                    }),
            },
            launcherRecorder.isRecording(keySlot) ? 'Press keys…' : 'Add key press'
        );
        const addWait = el(
            'button',
            {
                title: 'Pause before the next step',
                onclick: () => addStep(command, settingsLogic.waitItem(500)),
            },
            'Add wait'
        );
        const field = el(
            'div',
            { class: 'search step-search' },
            el('input', {
                type: 'text',
                placeholder: 'Add step: search, or type e.g. “scale 110”…',
                spellcheck: false,
            }),
            el('div', { class: 'results' })
        );
        const input = field.querySelector('input');
        input.value = stepSearchText;
        input.addEventListener('input', () => {
            stepSearchText = input.value;
        });
        const stepSearch = searchField(
            field,
            () => prepared(stepItems),
            (entry) => {
                stepSearchText = '';
                addStep(
                    L.copy.commands.find((c) => c.id === L.openCommand),
                    itemFields(entry)
                );
            }
        );
        if (stepSearchText.trim() !== '') stepSearch.refresh();
        return el(
            'div',
            { class: 'steps' },
            ...rows,
            el('div', { class: 'step-tools' }, field, addKeys, addWait)
        );
    }

    // Notifications page.
    const TOAST_SLIDERS = [
        ['duration', (n) => `${n} s`],
        ['opacity', (n) => `${n}%`],
        ['size', (n) => `${n}%`],
    ];

    function renderToast() {
        const t = L.copy.toast;
        $('toast-enabled').checked = t.enabled;
        document.querySelector('.toast-rows').hidden = !t.enabled;
        $('toast-position').value = t.position;
        $('toast-failures').checked = t.failures;
        for (const [key, show] of TOAST_SLIDERS) {
            $(`toast-${key}`).value = t[key];
            $(`toast-${key}-value`).textContent = show(t[key]);
        }
    }

    function setUpToast() {
        const normal = settingsLogic.normaliseToast(L.copy.toast);
        if (JSON.stringify(normal) !== JSON.stringify(L.copy.toast)) L.dirty.add('toast');
        L.copy.toast = normal;
        const list = $('toast-position');
        for (const [value, text] of settingsLogic.TOAST_POSITIONS)
            list.append(el('option', { value }, text));
        list.after(icon('chevronDown'));
        const store = (key, value, preview) => {
            L.copy.toast[key] = value;
            renderToast();
            changed('toast');
            if (preview && L.copy.toast.enabled) invoke('toast_preview').catch(() => {});
        };
        list.addEventListener('change', () => store('position', list.value, true));
        $('toast-enabled').addEventListener('change', (e) =>
            store('enabled', e.target.checked, false)
        );
        $('toast-failures').addEventListener('change', (e) =>
            store('failures', e.target.checked, false)
        );
        for (const [key, show] of TOAST_SLIDERS) {
            const slider = $(`toast-${key}`);
            slider.addEventListener('input', () => {
                $(`toast-${key}-value`).textContent = show(Number(slider.value));
            });
            slider.addEventListener('change', () => store(key, Number(slider.value), true));
        }
        $('toast-preview').addEventListener('click', () => invoke('toast_preview').catch(() => {}));
        renderToast();
    }

    // Whether a field of a custom command (its name, a wait, an option) holds the focus: drawing
    // the list again then would drop what is typed there before it is saved. The step search
    // keeps its text and its focus through a redraw.
    function editingCommand() {
        const active = document.activeElement;
        return (
            active?.tagName === 'INPUT' &&
            active.type !== 'checkbox' &&
            !!active.closest('#command-list') &&
            !active.closest('.step-search')
        );
    }

    function renderLauncher() {
        const focused = !!document.activeElement?.closest?.('.step-search');
        catalogueViews = [];
        renderingRules = ruleContext();
        try {
            renderBarKey();
            renderRecents();
            renderCommands();
            renderHotkeys();
        } finally {
            renderingRules = null;
        }
        if (focused) document.querySelector('.step-search input')?.focus();
    }

    // The catalogue can be large, and the page's other answers would wait behind it: it is asked
    // for once the page is set up, and its part of the pages is drawn when it comes.
    async function loadFirstCatalogue() {
        if (await loadCatalogue()) drawCatalogueViews();
    }

    async function setUpLauncher() {
        let read = true;
        try {
            L.copy = await invoke('settings_get', { section: 'launcher' });
        } catch {
            L.copy = {};
            read = false;
        }
        L.copy.hotkeys = settingsLogic.launcherList(L.copy, 'hotkeys');
        L.copy.commands = settingsLogic.launcherList(L.copy, 'commands');
        const failed = Symbol('failed');
        const [preparedSettings, bound] = await Promise.all(
            ['launcher_prepare_settings', 'hotkeys_bound'].map((command) =>
                invoke(command).catch(() => failed)
            )
        );
        if (typeof preparedSettings?.defaultBarKey === 'string')
            L.defaultBarKey = preparedSettings.defaultBarKey;
        try {
            L.others = bound === failed ? [] : settingsLogic.otherOwners(bound, 'launcher');
        } catch {
            L.others = [];
        }
        // Drawn once, before the catalogue (loadFirstCatalogue): what it changes is drawn when
        // it comes.
        renderLauncher();
        shell.listen('index:updated', async () => {
            await loadCatalogue();
            if (!launcherRecorder.active && !editingCommand()) renderLauncher();
        });
        hotkeySearch = searchField(
            $('hotkey-search'),
            () => prepared(L.catalogue),
            (entry) => {
                const hotkey = { key: '', item: itemFields(entry) };
                L.copy.hotkeys.push(hotkey);
                renderLauncher();
                recordHotkey(hotkey);
            }
        );
        $('new-command').addEventListener('click', newCommand);
        setUpToast();
        const recents = $('recents');
        recents.addEventListener('input', () => {
            $('recents-value').textContent = recents.value;
        });
        recents.addEventListener('change', () => {
            L.copy.recents = Number(recents.value);
            renderLauncher();
            changed('recents');
        });
        $('size-reset').addEventListener('click', async () => {
            try {
                await invoke('settings_change', {
                    section: 'launcher',
                    changes: [{ op: 'remove', key: 'barSize' }],
                });
                $('size-reset').disabled = true;
            } catch {
                // the button stays as it was
            }
        });
        window.addEventListener('focus', refreshSizeButton);
        // At set-up the section as read above decides; a focus later reads it again.
        if (read) $('size-reset').disabled = !('barSize' in L.copy);
    }

    // ---- start-up ----

    async function start() {
        try {
            installed = new Set((await invoke('app_info')).products || []);
        } catch {
            installed = new Set();
        }
        setUpNavigation();
        if (installed.has('zilk.launcher')) await setUpLauncher();
        if (installed.has('zilk.watcher')) await setUpWatcher();
        $('open-logs').addEventListener('click', () => invoke('open_log_folder').catch(() => {}));
        if (installed.has('zilk.launcher')) await setUpAiApps();
        await setUpUpdates();
        selectPage(firstPage());
        shell.listen('settings-tab', ({ payload }) => {
            const entry = typeof payload === 'string' ? firstOfSection(payload) : null;
            if (entry) selectPage(entry);
        });
        performance.mark('zilk-ready');
        document.body.dataset.ready = 'true';
        if (installed.has('zilk.launcher')) loadFirstCatalogue();
    }

    start();
})();
