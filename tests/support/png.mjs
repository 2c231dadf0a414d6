// Reads the PNG pictures the suites take (8 bits a channel, RGB or RGBA, not interlaced), so
// that a suite can look at what a picture shows.
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The picture in `bytes` as {width, height, pixel(x, y)}, where a pixel is [r, g, b].
export function readPng(bytes) {
    assert.ok(bytes.subarray(0, 8).equals(SIGNATURE), 'not a PNG file');
    let header = null;
    const data = [];
    for (let at = 8; at < bytes.length;) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') header = body;
        else if (type === 'IDAT') data.push(body);
        else if (type === 'IEND') break;
        at += 12 + length;
    }
    assert.ok(header, 'the PNG file has no header');
    const width = header.readUInt32BE(0);
    const height = header.readUInt32BE(4);
    const [depth, colour, , , interlace] = header.subarray(8, 13);
    assert.ok(
        depth === 8 && (colour === 2 || colour === 6) && interlace === 0,
        'a PNG read here is 8-bit RGB or RGBA, not interlaced'
    );
    const channels = colour === 6 ? 4 : 3;
    const stride = width * channels;
    const raw = inflateSync(Buffer.concat(data));
    assert.equal(raw.length, height * (stride + 1), 'the PNG file is cut short');
    const pixels = Buffer.alloc(height * stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const row = y * stride;
        for (let i = 0; i < stride; i++) {
            const left = i >= channels ? pixels[row + i - channels] : 0;
            const up = y > 0 ? pixels[row - stride + i] : 0;
            const upLeft = y > 0 && i >= channels ? pixels[row - stride + i - channels] : 0;
            const guess = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
            assert.ok(guess !== undefined, `unknown PNG filter ${filter}`);
            pixels[row + i] = (line[i] + guess) & 0xff;
        }
    }
    return {
        width,
        height,
        pixel(x, y) {
            const at = y * stride + x * channels;
            return [pixels[at], pixels[at + 1], pixels[at + 2]];
        },
    };
}
