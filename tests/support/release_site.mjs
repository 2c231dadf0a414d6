// A local HTTPS release site for the updater's test build of the agent (zilk_update_agent):
// a certificate authority and a server certificate made with openssl in `work` (the agent
// trusts `ca` through CURL_CA_BUNDLE), and a server that answers each path from `route(url)`,
// or 404.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

// A certificate authority (`ca.pem`) and a certificate for this machine's loopback names
// signed by it (`server.key`, `server.pem`), made with openssl in `work`. The server certificate
// names localhost and 127.0.0.1 (Wine's TLS matches names, not addresses) and carries the usages
// a Windows client checks.
export function makeCertificates(work) {
    const ssl = (...args) => execFileSync('openssl', args, { cwd: work, stdio: 'pipe' });
    ssl(
        'req',
        '-x509',
        '-newkey',
        'rsa:2048',
        '-nodes',
        '-keyout',
        'ca.key',
        '-out',
        'ca.pem',
        '-days',
        '2',
        '-subj',
        '/CN=Zilk Test CA',
        '-addext',
        'basicConstraints=critical,CA:TRUE',
        '-addext',
        'keyUsage=critical,keyCertSign,cRLSign'
    );
    ssl(
        'req',
        '-newkey',
        'rsa:2048',
        '-nodes',
        '-keyout',
        'server.key',
        '-out',
        'server.csr',
        '-subj',
        '/CN=localhost'
    );
    fs.writeFileSync(
        path.join(work, 'server.ext'),
        'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' +
            'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n'
    );
    ssl(
        'x509',
        '-req',
        '-in',
        'server.csr',
        '-CA',
        'ca.pem',
        '-CAkey',
        'ca.key',
        '-CAcreateserial',
        '-out',
        'server.pem',
        '-days',
        '2',
        '-extfile',
        'server.ext'
    );
}

export async function startReleaseSite(work, route) {
    makeCertificates(work);
    const server = https.createServer(
        {
            key: fs.readFileSync(path.join(work, 'server.key')),
            cert: fs.readFileSync(path.join(work, 'server.pem')),
        },
        (req, res) => {
            const answer = route(req.url);
            if (!answer) {
                res.writeHead(404);
                res.end();
                return;
            }
            answer(req, res);
        }
    );
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        address: `127.0.0.1:${server.address().port}`,
        ca: path.join(work, 'ca.pem'),
        async close() {
            server.closeAllConnections();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}

// The signed release list of `product` at `version` for an installer of these bytes at `url`.
export function signedRelease({ product, version, url, bytes, privateKey }) {
    const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
    const message = ['zilk-update-v1', product, version, url, sha256].join('\n');
    const sig = crypto.sign(null, Buffer.from(message), privateKey).toString('base64url');
    return { version, url, sha256, size: bytes.length, notes: '', kid: 'zilk-update-1', sig };
}
