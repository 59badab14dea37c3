// Made-up photos and files for the media stories: real formats, so the NAS stand-in tells
// a photo from a file as a NAS does, with bytes that differ from seed to seed.
import crypto from 'node:crypto';
import zlib from 'node:zlib';

export const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Bytes that look random but are the same for the same seed.
function noise(size, seed) {
  const out = Buffer.alloc(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

// A JPEG as far as its first bytes go (what a NAS sniffs), `size` bytes long.
export function jpeg(size, seed) {
  const bytes = noise(size, seed);
  Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00]).copy(bytes);
  return bytes;
}

export function pdf(size) {
  const head = Buffer.from('%PDF-1.4\n');
  return Buffer.concat([head, noise(size - head.length, 3)]);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A real PNG of width × height pixels of coloured noise, which any decoder shows.
export function png(width, height, seed) {
  const row = width * 3;
  const raw = Buffer.alloc((row + 1) * height);
  const pixels = noise(row * height, seed);
  for (let y = 0; y < height; y++) pixels.copy(raw, y * (row + 1) + 1, y * row, (y + 1) * row);
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(Buffer.concat([Buffer.from(type), data])) >>> 0);
    return Buffer.concat([length, Buffer.from(type), data, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}
