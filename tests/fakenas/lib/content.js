// Note bodies and attachment bytes: the locked-note format, plain-text
// previews, media types, and the small preview images a NAS makes of photos.
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import { deflateSync } from 'node:zlib';

// Note Station's constant at the head of every locked note's plaintext; a
// decryption that does not start with it used the wrong password.
const MAGIC = Buffer.from('NoTeStAtIoNMaGic', 'ascii');
const SALTED = Buffer.from('Salted__', 'ascii');

function keyIv(password, salt) {
  const pass = Buffer.from(password, 'utf8');
  const d1 = createHash('md5').update(Buffer.concat([pass, salt])).digest();
  const d2 = createHash('md5').update(Buffer.concat([d1, pass, salt])).digest();
  const d3 = createHash('md5').update(Buffer.concat([d2, pass, salt])).digest();
  return { key: Buffer.concat([d1, d2]), iv: d3 };
}

export function encryptNote(html, password, salt = randomBytes(8)) {
  const { key, iv } = keyIv(password, salt);
  const c = createCipheriv('aes-256-cbc', key, iv);
  const body = Buffer.concat([c.update(Buffer.concat([MAGIC, Buffer.from(html, 'utf8')])), c.final()]);
  return Buffer.concat([SALTED, salt, body]).toString('base64');
}

// The note's HTML, or null when `content` is not a locked note that opens
// with `password`.
export function decryptNote(content, password) {
  if (typeof content !== 'string' || typeof password !== 'string') return null;
  const text = content.trim();
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const raw = Buffer.from(text, 'base64');
  if (raw.length < 32 || raw.length % 16 || !raw.subarray(0, 8).equals(SALTED)) return null;
  const { key, iv } = keyIv(password, raw.subarray(8, 16));
  try {
    const d = createDecipheriv('aes-256-cbc', key, iv);
    const plain = Buffer.concat([d.update(raw.subarray(16)), d.final()]);
    if (plain.length < 16 || !plain.subarray(0, 16).equals(MAGIC)) return null;
    return new TextDecoder('utf-8', { fatal: true }).decode(plain.subarray(16));
  } catch {
    return null;
  }
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

export function plainText(html) {
  return String(html ?? '')
    .replace(/<(script|style)[^>]*>[\s\S]*?<\/\1>/gi, ' ')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, e) => {
      if (e[0] === '#') {
        const n = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
        return Number.isFinite(n) && n > 0 && n < 0x110000 ? String.fromCodePoint(n) : m;
      }
      return ENTITIES[e.toLowerCase()] ?? m;
    })
    .replace(/\s+/g, ' ')
    .trim();
}

export function briefOf(html) {
  return [...plainText(html)].slice(0, 200).join('');
}

const BY_EXT = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp',
  heic: 'image/heic', bmp: 'image/bmp', svg: 'image/svg+xml', pdf: 'application/pdf',
  txt: 'text/plain', html: 'text/html', htm: 'text/html', json: 'application/json',
  zip: 'application/zip', mp3: 'audio/mpeg', m4a: 'audio/mp4', mp4: 'video/mp4',
  doc: 'application/msword', docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

// The media type a NAS serves a file with: by its bytes first, as a file
// server sniffing would, then by its name, then what the uploader claimed.
export function mediaType(data, name, claimed) {
  const b = data || Buffer.alloc(0);
  if (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'image/png';
  if (b.subarray(0, 4).toString('latin1') === 'GIF8') return 'image/gif';
  if (b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP') return 'image/webp';
  if (b.subarray(0, 5).toString('latin1') === '%PDF-') return 'application/pdf';
  const ext = /\.([a-z0-9]+)$/i.exec(name || '')?.[1]?.toLowerCase();
  if (ext && BY_EXT[ext]) return BY_EXT[ext];
  if (claimed && claimed !== 'application/octet-stream') return claimed.split(';')[0].trim();
  return 'application/octet-stream';
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// A real, decodable PNG of one colour: the preview of a photo. Its colour
// comes from the photo's bytes, so two photos give two different previews.
export function previewPng(source, size = 32) {
  const [r, g, b] = createHash('md5').update(source).digest();
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: RGB
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
