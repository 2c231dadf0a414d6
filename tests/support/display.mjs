// A private virtual display for the suites that show real windows under Wine. Xvfb picks a free
// display number itself and writes it on a pipe once it accepts clients, so the display is
// ready when this answers, and two suites never take the same number. It does not reset when
// its last client goes (-noreset): a program that connects during a reset may hang in
// XOpenDisplay.
import { spawn } from 'node:child_process';

// Answers { display, stop }; `display` is the value for DISPLAY (":<n>").
export function startXvfb() {
    const xvfb = spawn(
        'Xvfb',
        ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
        { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }
    );
    let said = '';
    xvfb.stderr.setEncoding('utf8');
    xvfb.stderr.on('data', (d) => (said += d));
    return new Promise((resolve, reject) => {
        let number = '';
        xvfb.on('error', reject);
        xvfb.on('exit', (code, signal) =>
            reject(new Error(`Xvfb ended (${code ?? signal}) before it was ready: ${said}`))
        );
        xvfb.stdio[3].setEncoding('utf8');
        xvfb.stdio[3].on('data', (d) => {
            number += d;
            if (!number.includes('\n')) return;
            resolve({
                display: `:${number.trim()}`,
                stop: () =>
                    new Promise((done) => {
                        if (xvfb.exitCode !== null || xvfb.signalCode !== null) return done();
                        xvfb.once('exit', () => done());
                        xvfb.kill();
                    }),
            });
        });
    });
}
