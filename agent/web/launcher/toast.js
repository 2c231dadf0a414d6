'use strict';
// The toast: writes the text of the newest toast, asks the agent to size and place the
// window, fades in, and after its time fades out and asks to be hidden. A newer toast cancels
// everything the older one still had pending.
(() => {
    const shell = window.zilkShell;
    const toast = document.getElementById('toast');
    let current = null;
    let timers = [];

    function cancel() {
        timers.forEach(clearTimeout);
        timers = [];
    }
    function later(ms, work) {
        timers.push(setTimeout(work, ms));
    }

    const counted = (word) => (n, noun) => (n > 1 ? ` ${word} ${n} ${noun}` : '');
    const to = counted('to');
    const from = counted('from');
    const on = counted('on');
    const params = {
        scale: ['Scale', '%'],
        opacity: ['Opacity', '%'],
        rotation: ['Rotation', '°'],
        volume: ['Volume', ' dB'],
    };

    function itemText(item, result, app) {
        item = item ?? {};
        result = result ?? {};
        const name = item.name ?? '';
        const kind = item.kind;
        const match = item.matchName;
        const value = item.value ?? '';
        const n = Number.isInteger(result.applied) ? result.applied : 0;
        const noun = app === 'aeft' ? 'layers' : 'clips';
        const error = typeof result.error === 'string' ? result.error : '';
        if (!(result.ok !== false && n > 0)) {
            const step = /^step (\d+)/.exec(error);
            if (kind === 'userCommand' && step) return `${name} stopped at step ${step[1]}`;
            if (kind === 'userCommand') return `${name} didn't run`;
            if (error === 'plugin did not answer') {
                return `${app === 'aeft' ? 'After Effects' : 'Premiere'} didn't answer`;
            }
            if (error !== '' && result.ok === false) return `${name} didn't work`;
            if (kind === 'reset') return 'Nothing to reset';
            return `Nothing to apply ${name} to`;
        }
        switch (kind) {
            case 'videoEffect':
            case 'audioEffect':
            case 'videoTransition':
            case 'mogrt':
            case 'effect':
                return `${name} added${to(n, noun)}`;
            case 'preset':
            case 'animationPreset':
                return `${name} applied${to(n, noun)}`;
            case 'removeEffect':
                return `${name.replace(/^Remove /, '')} removed${from(n, noun)}`;
            case 'reset':
                return `${name.replace(/^Reset /, '')} reset${on(n, noun)}`;
            case 'param':
                if (params[match])
                    return `${params[match][0]} set to ${value}${params[match][1]}${on(n, noun)}`;
                return name;
            case 'sequence':
            case 'comp':
                return `Opened ${name}`;
            case 'clip':
                return `${name} inserted`;
            case 'footage':
                return `${name} added to the comp`;
            case 'command':
                switch (match) {
                    case 'marker':
                        return value === '' ? 'Marker added' : `Marker “${value}” added`;
                    case 'clearEffects':
                        return `Effects removed${from(n, noun)}`;
                    case 'resetAll':
                        return `All parameters reset${on(n, noun)}`;
                    case 'rippleDelete':
                        return 'Ripple deleted';
                    case 'lift':
                        return 'Deleted';
                    case 'exportFrame':
                        return 'Frame exported';
                    default:
                        return name;
                }
            case 'userCommand':
                return `${name} done`;
            default:
                return name;
        }
    }

    async function show(payload) {
        cancel();
        const seq = payload.seq;
        current = seq;
        toast.className = '';
        toast.textContent =
            typeof payload.text === 'string'
                ? payload.text
                : itemText(payload.item, payload.result, payload.app ?? 'ppro');
        document.documentElement.style.setProperty('--opacity', String(payload.opacity / 100));
        document.documentElement.style.setProperty('--size', String(payload.size / 100));
        const box = toast.getBoundingClientRect();
        await shell
            .invoke('toast_place', {
                seq,
                width: Math.ceil(box.width),
                height: Math.ceil(box.height),
            })
            .catch(() => {});
        if (seq !== current) return;
        requestAnimationFrame(() => {
            if (seq !== current) return;
            toast.className = 'in';
        });
        later(payload.duration * 1000, () => {
            toast.className = 'out';
            later(220, () => shell.invoke('toast_hide', { seq }).catch(() => {}));
        });
    }

    shell.listen('toast:show', ({ payload }) => show(payload));
    shell.listen('toast:hidden', () => {
        cancel();
        toast.className = '';
    });
    toast.addEventListener('mousedown', (event) => {
        event.preventDefault();
        cancel();
        toast.className = '';
        if (current !== null) shell.invoke('toast_hide', { seq: current }).catch(() => {});
    });
})();
