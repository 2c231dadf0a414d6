'use strict';
// The command bar: one search field over the ranked catalogue of the host under the bar. It
// runs the chosen row through the agent, keeps favourites and recents, offers reset items for
// the effects under the playhead and the Launcher's update, resizes by its bottom corners and
// draws its own caret with a streak that follows typing.
// @inline search
// @inline chords
// @inline fieldLog
(() => {
    const shell = window.zilkShell;
    const $ = (id) => document.getElementById(id);
    const bar = $('bar');
    const input = $('q');
    const chip = $('chip');
    const list = $('results');
    const empty = $('empty');
    const menu = $('menu');
    const caret = $('caret');
    const trail = $('trail');
    const measure = $('measure');
    const updateButton = $('update');

    const MARGIN = 72;
    const ROW_HEIGHT = 38;
    const MIN_ROWS = 8;
    const PRODUCT = 'zilk.launcher';

    const state = {
        catalogue: [],
        host: 'ppro',
        hotkeys: new Map(),
        barChord: null,
        recentsCount: 8,
        allFavourites: [],
        favourites: [],
        loadedVersion: -1,
        // No catalogue from the host's plug-in yet (before the first answer, or only menus).
        waiting: true,
        usage: {},
        resetItems: [],
        updateStatus: null,
        updateRequested: false,
        updateItems: [],
        rows: [],
        selection: 0,
        favouritesEnd: 0,
        done: null,
    };
    // What each key made of the field and when, for a hide the page hears of late.
    const field = fieldLog.createFieldLog();
    // The time of the key being handled, until the field changes by it.
    let keyAt = null;
    let dragging = null;
    let resizing = null;
    let menuFor = null;

    // ---- items and chords

    const itemKey = (item) => `${item.id}|${item.value ?? ''}`;

    function itemOf(entry) {
        const item = {};
        for (const key of ['id', 'kind', 'name', 'matchName', 'value', 'effectKind']) {
            if (entry[key] !== undefined && entry[key] !== null) item[key] = entry[key];
        }
        return item;
    }

    function favouriteOf(entry) {
        const fav = itemOf(entry);
        if (entry.detail !== undefined && entry.detail !== null) fav.detail = entry.detail;
        return fav;
    }

    const belongsHere = (item) => {
        const app = search.itemApp(item);
        return app === null || app === undefined || app === state.host;
    };

    const { parseChord, sameChord } = chords;
    const showChord = (text) => {
        const chord = parseChord(text);
        return chord ? chords.chordText(chord) : text;
    };

    // The chord of a key event; null for modifier keys alone and keys without a name.
    function eventChord(e) {
        const key = chords.keyName(e.code || '');
        if (key === null) return null;
        return { ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, key };
    }

    // ---- agent calls

    const call = (command, args) => shell.invoke(command, args);

    // The page closes the bar: the next show starts empty, and clearing now keeps what is typed
    // right after the next chord. The rows follow at once, for an Enter pressed at the next show
    // before anything else.
    function forget() {
        field.emptied();
        input.value = '';
        state.selection = 0;
        if (!dragging) draw();
    }

    function closeBar(restore) {
        forget();
        hideMenu();
        return call('bar_close', { restore }).catch(() => {});
    }

    async function loadCatalogue(version) {
        if (version === state.loadedVersion) return;
        let answer;
        try {
            answer = await call('get_index');
        } catch {
            return; // the previous catalogue stays
        }
        state.host = answer.app === 'aeft' ? 'aeft' : 'ppro';
        state.catalogue = search.prepareCatalog(
            Array.isArray(answer.items) ? answer.items : [],
            state.host
        );
        state.hotkeys = new Map(Object.entries(answer.hotkeys ?? {}));
        state.barChord = parseChord(answer.barKey);
        const recents = Number(answer.recents);
        state.recentsCount =
            typeof answer.recents === 'number' && Number.isFinite(recents)
                ? Math.min(50, Math.max(0, Math.round(recents)))
                : 8;
        state.allFavourites = Array.isArray(answer.favourites) ? answer.favourites : [];
        state.favourites = state.allFavourites.filter(
            (f) => f && typeof f === 'object' && belongsHere(f)
        );
        state.loadedVersion = answer.version;
        // The host's menus are read by the agent itself; without anything else the plug-in has
        // not reported yet.
        state.waiting =
            !Array.isArray(answer.items) || answer.items.every((i) => i?.kind === 'menu');
        if (!dragging) draw();
    }

    async function loadUsage() {
        try {
            state.usage = (await call('get_usage')) ?? {};
        } catch {
            // the previous table stays
        }
    }

    async function loadResetItems() {
        state.resetItems = [];
        let targets = [];
        try {
            targets = await call('bar_reset_targets');
        } catch {
            targets = [];
        }
        const items = [];
        for (const t of Array.isArray(targets) ? targets : []) {
            items.push({
                id: `reset:${t.matchName}`,
                kind: 'reset',
                name: `Reset ${t.name}`,
                matchName: t.matchName,
                value: '',
                detail: 'all settings',
                alt: [],
                boost: 0,
            });
            for (const p of Array.isArray(t.params) ? t.params : []) {
                items.push({
                    id: `reset:${t.matchName}:${p.index}`,
                    kind: 'reset',
                    name: `Reset ${p.name}`,
                    matchName: t.matchName,
                    value: String(p.index),
                    detail: t.name,
                    alt: [`reset ${t.name} ${p.name}`],
                    boost: 0,
                });
            }
        }
        state.resetItems = items;
        if (items.length > 0 && !dragging) draw();
    }

    // ---- the update button and the update row

    const launcherUpdate = () =>
        state.updateStatus?.products?.find?.((p) => p && p.product === PRODUCT) ?? null;

    function setUpdateStatus(status) {
        state.updateStatus = status && typeof status === 'object' ? status : null;
        const before = state.updateItems.map((i) => i.id + i.name).join();
        const product = launcherUpdate();
        const release = product?.update?.release;
        state.updateItems =
            release && product.update.state !== 'installing'
                ? [
                      {
                          id: `update:${PRODUCT}`,
                          kind: 'update',
                          name: `Update ${product.name} to ${release.version}`,
                          matchName: PRODUCT,
                          value: '',
                          alt: ['upgrade zilk', 'new version'],
                          boost: 0,
                      },
                  ]
                : [];
        drawUpdateButton();
        if (
            before !== state.updateItems.map((i) => i.id + i.name).join() &&
            input.value.trim() !== '' &&
            !dragging
        ) {
            draw();
        }
    }

    async function askUpdateStatus() {
        try {
            setUpdateStatus(await call('update_status'));
        } catch {
            setUpdateStatus(null);
        }
    }

    function drawUpdateButton() {
        const product = launcherUpdate();
        const update = product?.update ?? {};
        const wanted = state.updateRequested || state.updateStatus?.auto === false;
        const label = updateButton.querySelector('.label');
        const fill = updateButton.querySelector('.fill');
        let text = null;
        let title = '';
        let width = 0;
        updateButton.classList.remove('failed');
        switch (update.state) {
            case 'available':
            case 'ready':
                if (wanted && update.release) {
                    text = `Update to ${update.release.version}`;
                    title =
                        update.release.notes ||
                        `Install ${product.name} ${update.release.version} now`;
                }
                break;
            case 'downloading': {
                if (wanted) {
                    const p =
                        update.total > 0
                            ? Math.min(100, Math.floor((100 * update.done) / update.total))
                            : 0;
                    text = `Downloading ${p}%`;
                    width = p;
                }
                break;
            }
            case 'installing':
                if (wanted) {
                    text = 'Installing…';
                    width = 100;
                }
                break;
            case 'failed':
                if (update.release) {
                    text = 'Update failed';
                    title = `${update.error ?? ''} Click to try again.`;
                    updateButton.classList.add('failed');
                }
                break;
            default:
                break;
        }
        const wasHidden = updateButton.hidden;
        updateButton.hidden = text === null;
        if (text === null) return;
        label.textContent = text;
        updateButton.title = title;
        fill.style.width = `${width}%`;
        if (wasHidden) {
            updateButton.classList.remove('slide');
            void updateButton.offsetWidth;
            updateButton.classList.add('slide');
        }
    }

    function startUpdate() {
        const state_ = launcherUpdate()?.update?.state;
        if (state_ === 'downloading' || state_ === 'installing') return;
        state.updateRequested = true;
        call('update_install', { product: PRODUCT }).catch(() => {});
        drawUpdateButton();
    }

    // ---- drawing

    function rowsThatFit() {
        return Math.max(MIN_ROWS, Math.floor((window.innerHeight - MARGIN - 54 - 13) / ROW_HEIGHT));
    }
    // The rows that fit the window, kept up to date by its resize events.
    let fitting = rowsThatFit();

    const favouriteKeys = () => new Set(state.favourites.map(itemKey));

    // The catalogue by id, made once per catalogue for the favourites of the empty bar.
    let byIdOf = null;
    let byId = null;
    function catalogueById() {
        if (byIdOf !== state.catalogue) {
            byIdOf = state.catalogue;
            byId = new Map(state.catalogue.map((e) => [e.id, e]));
        }
        return byId;
    }

    // What a query searches: the catalogue, the reset items and the update row, joined once
    // for as long as the three stay the same.
    let searchedOf = [];
    let searchedEntries = [];
    function searched() {
        const parts = [state.catalogue, state.resetItems, state.updateItems];
        if (parts.some((part, i) => part !== searchedOf[i])) {
            searchedOf = parts;
            searchedEntries = state.catalogue.concat(state.resetItems, state.updateItems);
        }
        return searchedEntries;
    }

    function computeRows() {
        const parsed = search.parsePrefix(input.value);
        setIfChanged(chip, 'hidden', !parsed.prefix);
        setIfChanged(chip, 'textContent', parsed.label ?? '');
        const now = Date.now();
        if (!parsed.prefix && parsed.text === '') {
            const byId = catalogueById();
            const favs = state.favourites.map((f) => {
                const current =
                    f.value === undefined || f.value === '' ? byId.get(f.id) : undefined;
                return { entry: current ?? f, score: 0, positions: [], favourite: true };
            });
            const keys = favouriteKeys();
            const recent = search
                .searchItems(
                    state.catalogue.concat(state.resetItems),
                    '',
                    state.usage,
                    state.recentsCount + favs.length,
                    now,
                    state.host
                )
                .filter((row) => !keys.has(itemKey(row.entry)))
                .slice(0, state.recentsCount);
            state.favouritesEnd = favs.length;
            return { rows: favs.concat(recent), parsed };
        }
        state.favouritesEnd = 0;
        const rows = search.searchItems(
            searched(),
            input.value,
            state.usage,
            fitting,
            now,
            state.host
        );
        return { rows, parsed };
    }

    function labelOf(entry) {
        const hotkey = state.hotkeys.get(itemKey(entry));
        if (hotkey) return showChord(hotkey);
        if (entry.shortcut) return showChord(entry.shortcut);
        return search.kindLabel(entry.kind) || entry.kind || '';
    }

    // A row's parts, made once and filled again by every draw; what the row does is looked up
    // by the list's own handlers from `rowActions`, as the draw left it.
    function makeRow() {
        const el = document.createElement('div');
        el.setAttribute('role', 'option');
        const name = document.createElement('span');
        name.className = 'name';
        const detail = document.createElement('span');
        detail.className = 'detail';
        const label = document.createElement('span');
        label.className = 'label';
        const star = document.createElement('span');
        el.append(name, detail, label, star);
        el.parts = { name, detail, label, star, marked: null };
        return el;
    }

    // The name with its highlighted positions in bold, one bold run per consecutive positions.
    function fillName(span, name, positions) {
        const marked = new Set(positions);
        const nodes = [];
        let run = '';
        let bold = false;
        const flush = () => {
            if (run === '') return;
            if (bold) {
                const b = document.createElement('b');
                b.textContent = run;
                nodes.push(b);
            } else {
                nodes.push(run);
            }
            run = '';
        };
        for (let i = 0; i < name.length; i++) {
            const on = marked.has(i);
            if (on !== bold) {
                flush();
                bold = on;
            }
            run += name[i];
        }
        flush();
        span.replaceChildren(...nodes);
    }

    function setIfChanged(node, property, value) {
        if (node[property] !== value) node[property] = value;
    }

    // Per shown row: its entry, whether it is a favourite of the empty bar (dragged, run on
    // release) and whether it offers "Remove from recents".
    let rowActions = [];

    function draw() {
        const { rows, parsed } = computeRows();
        state.rows = rows;
        state.selection = Math.max(0, Math.min(state.selection, rows.length - 1));
        const keys = favouriteKeys();
        const emptyBar = !parsed.prefix && parsed.text === '';
        // The rows of a drag in progress stay with it; new ones take their place.
        if (dragging) list.replaceChildren();
        rowActions = rows.map((row, index) => {
            const entry = row.entry;
            let el = list.children[index];
            if (!el) {
                el = makeRow();
                list.append(el);
            }
            const parts = el.parts;
            // Only what differs is written: a write of the same value still has the row's style
            // and text looked at again before the frame.
            let className = 'row';
            if (index === state.selection) className += ' selected';
            if (index > 0 && index === state.favouritesEnd) className += ' after-favourites';
            setIfChanged(el, 'className', className);
            if (el.hasAttribute('style')) el.removeAttribute('style');
            const key = itemKey(entry);
            if (el.dataset.key !== key) el.dataset.key = key;
            const name = String(entry.name ?? '');
            const positions = row.positions ?? [];
            const marked = `${name}\u0000${positions.join(',')}`;
            if (parts.marked !== marked) {
                parts.marked = marked;
                fillName(parts.name, name, positions);
            }
            const detailText = row.via ?? entry.detail;
            setIfChanged(parts.detail, 'hidden', !detailText);
            setIfChanged(parts.detail, 'textContent', detailText ? `· ${detailText}` : '');
            const label = labelOf(entry);
            setIfChanged(parts.label, 'textContent', label);
            if (parts.label.dataset.text !== label) parts.label.dataset.text = label;
            const on = keys.has(key);
            setIfChanged(parts.star, 'className', on ? 'star on' : 'star');
            setIfChanged(parts.star, 'textContent', on ? '★' : '☆');
            setIfChanged(
                parts.star,
                'title',
                `${on ? 'Remove from' : 'Add to'} favourites (Ctrl+D)`
            );
            return {
                entry,
                favourite: emptyBar && !!row.favourite,
                recent: emptyBar && !row.favourite && !!state.usage[entry.id],
            };
        });
        while (list.children.length > rows.length) list.lastElementChild.remove();
        list.classList.toggle('filled', rows.length > 0);
        markDone();
        let emptyText = null;
        if (state.waiting && (emptyBar || rows.length === 0)) {
            emptyText = `Waiting for ${state.host === 'aeft' ? 'After Effects' : 'Premiere'}… (is the Zilk plugin loaded?)`;
        } else if (rows.length === 0 && parsed.prefix) {
            emptyText = `No ${String(parsed.label).toLowerCase()} yet`;
        } else if (rows.length === 0 && parsed.text !== '') {
            emptyText = 'No matches';
        }
        setIfChanged(empty, 'hidden', emptyText === null);
        setIfChanged(empty, 'textContent', emptyText ?? '');
        scheduleCaret();
    }

    // The shown row an event of the list belongs to, with its index; none outside the rows.
    function rowAt(target) {
        const el = target.closest?.('.row');
        if (!el || el.parentNode !== list) return null;
        const index = Array.prototype.indexOf.call(list.children, el);
        const action = rowActions[index];
        return action ? { el, index, action } : null;
    }

    list.addEventListener('mousedown', (e) => {
        const row = rowAt(e.target);
        if (!row) return;
        if (e.target.closest('.star')) {
            // Toggles the favourite and does not run the row.
            e.preventDefault();
            e.stopPropagation();
            toggleFavourite(row.action.entry);
            return;
        }
        if (row.action.favourite || e.button !== 0) return;
        e.preventDefault();
        runRow(row.index, modsOf(e));
    });
    list.addEventListener('pointerdown', (e) => {
        const row = rowAt(e.target);
        if (!row || !row.action.favourite || e.target.closest('.star')) return;
        startFavouriteDrag(e, row.index);
    });
    list.addEventListener('mousemove', (e) => {
        const row = rowAt(e.target);
        if (!row || dragging || state.selection === row.index) return;
        select(row.index, false);
    });
    list.addEventListener('contextmenu', (e) => {
        const row = rowAt(e.target);
        if (!row || !row.action.recent) return;
        e.preventDefault();
        openMenu(e.clientX, e.clientY, row.action.entry.id);
    });

    // The row confirmed as applied, while its mark lasts.
    function markDone() {
        if (!state.done) return;
        const el = [...list.children].find((node) => node.dataset.key === state.done.key);
        if (!el) return;
        el.classList.add('done');
        el.querySelector('.label').textContent = state.done.label;
    }

    function select(index, scroll) {
        state.selection = index;
        [...list.children].forEach((el, i) => el.classList.toggle('selected', i === index));
        if (scroll) list.children[index]?.scrollIntoView({ block: 'nearest' });
    }

    // ---- running

    const modsOf = (e) => ({ shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey });

    async function runRow(index, mods) {
        const row = state.rows[index];
        if (!row) {
            closeBar(true);
            return;
        }
        if (row.entry.kind === 'update') {
            startUpdate();
            return;
        }
        const item = itemOf(row.entry);
        if (!mods.ctrl) {
            // The agent hides the bar and shows the outcome as a toast; the run goes out before
            // the page clears.
            call('bar_execute', { item, mods, keepOpen: false }).catch(() => {});
            forget();
            hideMenu();
            return;
        }
        let result = null;
        try {
            result = await call('bar_execute', { item, mods, keepOpen: true });
        } catch {
            result = null;
        }
        if (result && result.ok && result.applied > 0) {
            // Kept in the state, so that a redraw meanwhile keeps the mark.
            const done = {
                key: itemKey(row.entry),
                label: result.applied === 1 ? 'Applied' : `Applied to ${result.applied}`,
            };
            state.done = done;
            markDone();
            setTimeout(() => {
                if (state.done !== done) return;
                state.done = null;
                const el = [...list.children].find((node) => node.dataset.key === done.key);
                el?.classList.remove('done');
                const label = el?.querySelector('.label');
                if (label) label.textContent = label.dataset.text;
            }, 1200);
        }
        await loadUsage();
    }

    // ---- favourites

    function saveFavourites() {
        const others = state.allFavourites.filter(
            (f) => !(f && typeof f === 'object' && belongsHere(f))
        );
        state.allFavourites = others.concat(state.favourites);
        call('bar_set_favourites', { items: state.allFavourites }).catch(() => {});
    }

    function toggleFavourite(entry) {
        const key = itemKey(entry);
        const at = state.favourites.findIndex((f) => itemKey(f) === key);
        if (at >= 0) state.favourites.splice(at, 1);
        else state.favourites.push(favouriteOf(entry));
        saveFavourites();
        draw();
    }

    function startFavouriteDrag(e, index) {
        if (e.button !== 0 || resizing || dragging) return;
        e.preventDefault();
        const rows = [...list.children];
        const first = rows[0].getBoundingClientRect().top;
        const spacing =
            state.favouritesEnd > 1 ? rows[1].getBoundingClientRect().top - first : ROW_HEIGHT;
        dragging = {
            index,
            startY: e.clientY,
            moved: false,
            slot: index,
            spacing,
            rows,
            pointer: e.pointerId,
            mods: modsOf(e),
        };
        rows[index].setPointerCapture?.(e.pointerId);
        rows[index].addEventListener('pointermove', dragMove);
        rows[index].addEventListener('pointerup', dragEnd);
        rows[index].addEventListener('pointercancel', dragEnd);
    }

    function dragMove(e) {
        const d = dragging;
        if (!d) return;
        const dy = e.clientY - d.startY;
        if (!d.moved && Math.abs(dy) < 4) return;
        if (!d.moved) {
            d.moved = true;
            d.rows[d.index].classList.add('held');
        }
        const last = state.favouritesEnd - 1;
        const offset = Math.max(-d.index * d.spacing, Math.min((last - d.index) * d.spacing, dy));
        d.offset = offset;
        d.rows[d.index].style.transform = `translateY(${offset}px)`;
        d.slot = Math.max(0, Math.min(last, d.index + Math.round(offset / d.spacing)));
        for (let i = 0; i <= last; i++) {
            if (i === d.index) continue;
            let shift = 0;
            if (d.slot > d.index && i > d.index && i <= d.slot) shift = -d.spacing;
            if (d.slot < d.index && i < d.index && i >= d.slot) shift = d.spacing;
            const el = d.rows[i];
            el.style.transition = 'transform 150ms ease';
            el.style.transform = shift ? `translateY(${shift}px)` : '';
        }
    }

    function dragEnd(e) {
        const d = dragging;
        if (!d) return;
        const el = d.rows[d.index];
        el.removeEventListener('pointermove', dragMove);
        el.removeEventListener('pointerup', dragEnd);
        el.removeEventListener('pointercancel', dragEnd);
        if (!d.moved) {
            dragging = null;
            if (e.type === 'pointerup') runRow(d.index, modsOf(e));
            return;
        }
        el.style.transition = 'transform 160ms ease';
        el.style.transform = `translateY(${(d.slot - d.index) * d.spacing}px)`;
        setTimeout(() => {
            dragging = null;
            if (d.slot !== d.index) {
                const [moved] = state.favourites.splice(d.index, 1);
                state.favourites.splice(d.slot, 0, moved);
                saveFavourites();
            }
            state.selection = d.slot;
            draw();
        }, 160);
    }

    // ---- recents and the context menu

    function openMenu(x, y, id) {
        menuFor = id;
        menu.hidden = false;
        const w = menu.offsetWidth;
        const h = menu.offsetHeight;
        menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - w - 4))}px`;
        menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - h - 4))}px`;
    }

    function hideMenu() {
        menu.hidden = true;
        menuFor = null;
    }

    $('forget').addEventListener('mousedown', (e) => {
        e.preventDefault();
        e.stopPropagation();
        const id = menuFor;
        hideMenu();
        if (id === null) return;
        delete state.usage[id];
        call('bar_forget_recent', { id }).catch(() => {});
        draw();
    });

    document.addEventListener('contextmenu', (e) => e.preventDefault());
    document.addEventListener('mousedown', (e) => {
        if (!menu.hidden && !menu.contains(e.target)) hideMenu();
        if (!bar.contains(e.target) && !menu.contains(e.target)) closeBar(true);
    });

    // ---- keys

    // A key's own time is when it was typed; the field's change comes as the page handles it.
    document.addEventListener('keydown', (e) => (keyAt = e.timeStamp), true);
    document.addEventListener('keyup', () => (keyAt = null), true);

    document.addEventListener('keydown', (e) => {
        const chord = eventChord(e);
        if (chord && sameChord(chord, state.barChord)) {
            e.preventDefault();
            closeBar(true);
            return;
        }
        if (!menu.hidden) {
            hideMenu();
            if (e.key === 'Escape') {
                e.preventDefault();
                return;
            }
        }
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            if (state.rows.length === 0) return;
            const next = state.selection + (e.key === 'ArrowDown' ? 1 : -1);
            select(Math.max(0, Math.min(state.rows.length - 1, next)), true);
        } else if (e.key === 'Enter') {
            e.preventDefault();
            runRow(state.selection, modsOf(e));
        } else if ((e.ctrlKey || e.metaKey) && !e.altKey && e.code === 'KeyD') {
            e.preventDefault();
            const row = state.rows[state.selection];
            if (row) toggleFavourite(row.entry);
        } else if (e.key === 'Escape') {
            e.preventDefault();
            closeBar(true);
        } else if (e.key === 'Tab') {
            e.preventDefault(); // the field keeps the focus, and with it the next keys typed
        }
        scheduleCaret();
    });

    input.addEventListener('input', (e) => {
        field.typed(keyAt ?? e.timeStamp, input.value);
        keyAt = null;
        state.selection = 0;
        hideMenu();
        draw();
    });

    // ---- resizing by the bottom corners

    const barSize = () => ({
        width: window.innerWidth - MARGIN,
        height: window.innerHeight - MARGIN,
    });
    let resizeInFlight = false;
    let resizePending = null;

    function sendResize(size, save) {
        if (resizeInFlight) {
            resizePending = { size, save: save || (resizePending?.save ?? false) };
            return;
        }
        resizeInFlight = true;
        call('bar_resize', { width: size.width, height: size.height, save })
            .catch(() => {})
            .finally(() => {
                resizeInFlight = false;
                if (resizePending) {
                    const next = resizePending;
                    resizePending = null;
                    requestAnimationFrame(() => sendResize(next.size, next.save));
                }
            });
    }

    for (const grip of document.querySelectorAll('.grip')) {
        grip.addEventListener('pointerdown', (e) => {
            if (e.button !== 0 || resizing || dragging) return;
            e.preventDefault();
            e.stopPropagation();
            grip.setPointerCapture(e.pointerId);
            resizing = {
                side: Number(grip.dataset.side),
                x: e.screenX,
                y: e.screenY,
                start: barSize(),
                last: null,
            };
            document.body.classList.add('resizing');
        });
        grip.addEventListener('mousedown', (e) => {
            e.preventDefault(); // the input keeps the focus
            e.stopPropagation();
        });
        grip.addEventListener('pointermove', (e) => {
            if (!resizing) return;
            const r = resizing;
            const maxW = (screen.availWidth || 2400) - MARGIN;
            const maxH = (screen.availHeight || 1600) - MARGIN;
            const size = {
                width: Math.round(
                    Math.max(400, Math.min(maxW, r.start.width + r.side * 2 * (e.screenX - r.x)))
                ),
                height: Math.round(
                    Math.max(200, Math.min(maxH, r.start.height + (e.screenY - r.y)))
                ),
            };
            r.last = size;
            sendResize(size, false);
        });
        const finish = (e) => {
            if (!resizing) return;
            const size = e.type === 'pointercancel' || !resizing.last ? barSize() : resizing.last;
            resizing = null;
            document.body.classList.remove('resizing');
            input.focus();
            sendResize(size, true);
        };
        grip.addEventListener('pointerup', finish);
        grip.addEventListener('pointercancel', finish);
    }

    window.addEventListener('resize', () => {
        const now = rowsThatFit();
        if (now !== fitting) {
            fitting = now;
            if (input.value.trim() !== '' && !dragging) draw();
        }
        layoutEpoch++;
        scheduleCaret();
    });

    // ---- buttons

    updateButton.addEventListener('mousedown', (e) => {
        e.preventDefault(); // never takes the focus
        e.stopPropagation();
        startUpdate();
    });
    $('settings').addEventListener('mousedown', (e) => {
        e.preventDefault();
        e.stopPropagation();
        closeBar(false).then(() => call('settings_open').catch(() => {}));
    });

    // ---- the caret and its streak
    //
    // The caret's place is measured once per change (input, key, mouse, focus, selection, size,
    // fonts), since measuring lays out the text. The caret and the streak move by transforms,
    // which need no layout.

    const inkCache = new Map();
    let caretFrame = 0;
    let lastCaret = null;
    let lastLength = input.value.length;
    // The trail's own width, by which its transform scales it to the streak's length.
    let trailWidth = 0;
    // Bumped by what moves the caret without changing the field: a new size, loaded fonts.
    let layoutEpoch = 0;

    // The input's font, its size and its right padding; read again once fonts have loaded.
    let inputFont = null;
    function fontOfInput() {
        if (inputFont === null) {
            const style = getComputedStyle(input);
            inputFont = {
                font: style.font,
                size: parseFloat(style.fontSize) || 18,
                paddingRight: parseFloat(style.paddingRight) || 0,
            };
        }
        return inputFont;
    }

    // One canvas for every measurement, kept on the CPU: reading pixels back is the cost. It
    // only grows, and a character reads back only the part its outline can reach (the text
    // metrics' bounds and a margin for the smoothing), in which the scan finds what a scan of
    // the whole drawing would.
    let inkCanvas = null;
    let inkContext = null;
    function inkOf(ch) {
        const { font, size } = fontOfInput();
        const key = `${font}\u0000${ch}`;
        if (inkCache.has(key)) return inkCache.get(key);
        const scale = 8;
        if (inkCanvas === null) {
            inkCanvas = document.createElement('canvas');
            inkContext = inkCanvas.getContext('2d', { willReadFrequently: true });
        }
        const ctx = inkContext;
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.font = font;
        const metrics = ctx.measureText(ch);
        const width = Math.max(1, Math.ceil((metrics.width + 2 * size) * scale));
        const height = Math.ceil(3 * size * scale);
        if (inkCanvas.width < width || inkCanvas.height < height) {
            inkCanvas.width = Math.max(inkCanvas.width, width, Math.ceil(4 * size * scale));
            inkCanvas.height = Math.max(inkCanvas.height, height);
        } else {
            ctx.clearRect(0, 0, width, height);
        }
        ctx.setTransform(scale, 0, 0, scale, 0, 0);
        ctx.font = font;
        ctx.fillStyle = '#fff';
        ctx.textBaseline = 'middle';
        ctx.fillText(ch, size, 1.5 * size);
        // The outline's box in canvas pixels, with a margin of a quarter of the font size on
        // every side: a font's boxes can be a little short.
        const bounds = ctx.measureText(ch);
        const margin = Math.ceil((size / 4) * scale);
        const clamp = (v, hi) => Math.max(0, Math.min(hi, v));
        const x0 = clamp(Math.floor((size - bounds.actualBoundingBoxLeft) * scale) - margin, width);
        const x1 = clamp(Math.ceil((size + bounds.actualBoundingBoxRight) * scale) + margin, width);
        const y0 = clamp(
            Math.floor((1.5 * size - bounds.actualBoundingBoxAscent) * scale) - margin,
            height
        );
        const y1 = clamp(
            Math.ceil((1.5 * size + bounds.actualBoundingBoxDescent) * scale) + margin,
            height
        );
        let left = x1;
        let right = x0 - 1;
        if (x1 > x0 && y1 > y0) {
            const w = x1 - x0;
            const data = ctx.getImageData(x0, y0, w, y1 - y0).data;
            for (let y = 0; y < y1 - y0; y++) {
                const row = y * w * 4 + 3;
                for (let x = 0; x < left - x0; x++) {
                    if (data[row + x * 4] > 64) {
                        left = x0 + x;
                        break;
                    }
                }
                for (let x = w - 1; x > right - x0; x--) {
                    if (data[row + x * 4] > 64) {
                        right = x0 + x;
                        break;
                    }
                }
            }
        }
        const ink =
            right < left ? null : { left: left / scale - size, right: (right + 1) / scale - size };
        inkCache.set(key, ink);
        return ink;
    }
    // The width of one character laid out alone in the measuring element, by font and character.
    const widthCache = new Map();
    function widthAlone(ch) {
        const key = `${fontOfInput().font}\u0000${ch}`;
        let width = widthCache.get(key);
        if (width === undefined) {
            measure.textContent = ch;
            width = measure.getBoundingClientRect().width;
            widthCache.set(key, width);
        }
        return width;
    }

    // The characters most typed are measured while the page is idle, so that typing them finds
    // their ink and width ready. A character is taken only when the idle time left holds the
    // longest one measured so far (or the whole of an idle period, the most there is): the page
    // stays free for the keys.
    const WARM_CHARS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.@/%';
    const IDLE_PERIOD_MS = 50;
    let warmQueue = [];
    let warming = false;
    let warmCost = 2;
    function warmInk() {
        warmQueue = [...WARM_CHARS];
        if (warming || !window.requestIdleCallback) return;
        warming = true;
        const next = (deadline) => {
            const need = Math.min(warmCost, IDLE_PERIOD_MS - 1);
            while (warmQueue.length > 0 && deadline.timeRemaining() > need) {
                const ch = warmQueue.shift();
                const start = performance.now();
                inkOf(ch);
                widthAlone(ch);
                warmCost = Math.max(warmCost, performance.now() - start);
            }
            if (warmQueue.length > 0) requestIdleCallback(next);
            else warming = false;
        };
        requestIdleCallback(next);
    }
    document.fonts?.addEventListener?.('loadingdone', () => {
        inkCache.clear();
        widthCache.clear();
        inputFont = null;
        measuredFor = null;
        layoutEpoch++;
        warmInk();
        scheduleCaret();
    });

    function caretX() {
        const pos = input.selectionStart ?? input.value.length;
        const text = input.value;
        measure.textContent = text.slice(0, pos);
        const pen = measure.getBoundingClientRect().width - input.scrollLeft;
        const half = 0.5;
        let x;
        const prev = pos > 0 ? inkOf(text[pos - 1]) : null;
        const next = pos < text.length ? inkOf(text[pos]) : null;
        if (prev && next) {
            const prevStart = pen - widthAlone(text[pos - 1]);
            x = (prevStart + prev.right + pen + next.left) / 2 - half;
        } else if (prev) {
            const prevStart = pen - widthAlone(text[pos - 1]);
            x = prevStart + prev.right + 2;
        } else if (next) {
            x = pen + next.left - 2 - 1;
        } else {
            x = pen - half;
        }
        trailWidth = input.clientWidth;
        const limit = trailWidth - fontOfInput().paddingRight;
        return Math.min(x, limit);
    }

    // The caret blinks only after half a second of rest: a running animation ties every frame
    // to the display's rate, and a key press would wait for the next one before its rows show.
    let blinkTimer = 0;
    function restartBlink() {
        if (caret.classList.contains('blink')) caret.classList.remove('blink');
        clearTimeout(blinkTimer);
        blinkTimer = setTimeout(() => caret.classList.add('blink'), 500);
    }
    document.addEventListener(
        'keydown',
        () => {
            if (caret.classList.contains('blink')) restartBlink();
        },
        true
    );

    // What places the caret, as far as it can be read without a layout; the caret was last
    // placed for `placedFor`.
    const placing = () =>
        `${document.hasFocus() && document.activeElement === input}\u0000${input.selectionStart}\u0000${input.selectionEnd}\u0000${chip.hidden}\u0000${layoutEpoch}\u0000${input.value}`;
    let placedFor = null;

    // Something may have moved the caret: it is looked at in the next frame, and a frame is
    // asked for only when something that places it changed.
    function scheduleCaret() {
        if (caretFrame || placing() === placedFor) return;
        caretFrame = requestAnimationFrame(updateCaret);
    }

    // The streak from where the caret was to where it is. Its tail eases toward the caret with a
    // time constant of 90 ms (a step counts at most 50 ms) and it goes once within 0.5 px. It
    // moves by the transform of a trail that keeps its own layer (scaled to nothing at rest), so
    // a step neither lays out nor paints, and it steps at most about 60 times a second: a
    // display that draws faster gains nothing from more, and each step is a frame of the page.
    const STREAK_MS = 90;
    const STREAK_STEP_MS = 16;
    let tail = null;
    let streakTo = 0;
    let lastStep = 0;
    let streakFrame = 0;
    let streakTimer = 0;

    function dropStreak() {
        if (tail === null) return;
        tail = null;
        lastStep = 0;
        cancelAnimationFrame(streakFrame);
        clearTimeout(streakTimer);
        streakFrame = 0;
        streakTimer = 0;
        trail.style.transform = '';
    }

    function drawStreak() {
        trail.style.transform = `translateX(${tail}px) scaleX(${(streakTo - tail) / trailWidth})`;
    }

    function nextStreakStep() {
        if (streakFrame || streakTimer) return;
        const wait = lastStep ? STREAK_STEP_MS - (performance.now() - lastStep) : 0;
        if (wait > 1) {
            streakTimer = setTimeout(() => {
                streakTimer = 0;
                streakFrame = requestAnimationFrame(stepStreak);
            }, wait);
        } else {
            streakFrame = requestAnimationFrame(stepStreak);
        }
    }

    function stepStreak(time) {
        streakFrame = 0;
        if (tail === null) return;
        const step = Math.min(50, lastStep ? time - lastStep : 16);
        lastStep = time;
        tail = streakTo - (streakTo - tail) * Math.exp(-step / STREAK_MS);
        if (streakTo - tail < 0.5) {
            dropStreak();
            return;
        }
        drawStreak();
        nextStreakStep();
    }

    function startStreak(from, to) {
        if (to - from < 0.5 || trailWidth <= 0) {
            dropStreak();
            return;
        }
        tail = from;
        streakTo = to;
        drawStreak();
        nextStreakStep();
    }

    // What the caret's place was measured from; the same again needs no measuring.
    let measuredFor = null;
    let caretShown = false;

    function updateCaret() {
        caretFrame = 0;
        placedFor = placing();
        const focused = document.hasFocus() && document.activeElement === input;
        const ranged = input.selectionStart !== input.selectionEnd;
        if (!focused || ranged) {
            if (caretShown) caret.style.display = 'none';
            caretShown = false;
            dropStreak();
            lastCaret = null;
            measuredFor = null;
            return;
        }
        const inputs = `${input.selectionStart}\u0000${input.scrollLeft}\u0000${input.clientWidth}\u0000${input.value}`;
        if (lastCaret !== null && inputs === measuredFor) return;
        measuredFor = inputs;
        const x = caretX();
        const inserted = input.value.length > lastLength;
        lastLength = input.value.length;
        if (lastCaret !== null && x === lastCaret) return;
        if (!caretShown) caret.style.display = 'block';
        caretShown = true;
        caret.style.transform = `translateX(${x}px)`;
        restartBlink();
        if (lastCaret !== null && x > lastCaret && inserted) {
            startStreak(tail === null ? lastCaret : Math.min(tail, lastCaret), x);
        } else {
            dropStreak();
        }
        lastCaret = x;
    }

    for (const type of ['input', 'keyup', 'mouseup', 'focus', 'blur', 'select']) {
        input.addEventListener(type, scheduleCaret);
    }
    input.addEventListener('scroll', () => {
        layoutEpoch++;
        scheduleCaret();
    });
    document.addEventListener('selectionchange', scheduleCaret);
    window.addEventListener('focus', scheduleCaret);
    // A loss of focus alone leaves the field as it is: right after a show the host or the
    // system may still be handing the focus around while the bar stays.
    window.addEventListener('blur', () => {
        hideMenu();
        scheduleCaret();
    });
    // The window was hidden, whoever hid it (the page itself, the chord, another window in
    // front, a run): the next show starts empty. The page may learn when the hide was after keys
    // typed at the next show, which stay, and more than once: only what was typed before it goes.
    shell.onHidden((at) => {
        const text = field.hidden(at, input.value);
        if (text === input.value) return;
        input.value = text;
        state.selection = 0;
        if (!dragging) draw();
    });
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') hideMenu();
    });

    // ---- events from the agent

    // The event may come late, after keys typed at its show, or even after that show has ended:
    // it leaves the field, the chosen row and the context menu as they are. The field was
    // emptied when the window was last hidden, so all it holds was typed since.
    function onOpen(version) {
        draw();
        if (document.activeElement !== input) {
            input.focus();
            input.setSelectionRange(input.value.length, input.value.length);
        }
        scheduleCaret();
        loadCatalogue(version);
        loadUsage().then(() => {
            if (!dragging) draw();
        });
        loadResetItems();
        askUpdateStatus();
    }

    Promise.all([
        shell.listen('bar:open', ({ payload }) => onOpen(payload)),
        shell.listen('index:updated', ({ payload }) => loadCatalogue(payload)),
        shell.listen('update:state', ({ payload }) => setUpdateStatus(payload)),
    ]).then(() => {
        document.body.dataset.ready = '1';
    });

    // ---- start
    draw();
    loadCatalogue(0);
    loadUsage().then(() => {
        if (!dragging) draw();
    });
    askUpdateStatus();
    input.focus();
    warmInk();
})();
