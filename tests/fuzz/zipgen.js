// A seeded generator of damaged and hostile zip archives for the page's zip
// reader (page/keep.js): real archives from tests/fixtures/zip and archives
// written here, then changed where a zip is most fragile (its sizes, offsets,
// counts, checksums, names and data). Every archive is listed and every entry
// read, as a blob and as a stream. What must hold, whatever the bytes:
//   - the reader answers, within a few seconds per archive;
//   - it fails only with its own words (not a zip, damaged zip or entry,
//     unsupported zip or compression), never with a TypeError or RangeError;
//   - an entry that reads gives exactly its declared size, and what an
//     untouched archive holds;
//   - it never reads a range past the end of the file, and never reads the
//     whole of a large file at once.
// The same seed makes the same archives, so a failing run is reproduced by
// its seed and case number.
//
//   node tests/fuzz/zipgen.js --seconds 60          (a random seed, printed)
//   node tests/fuzz/zipgen.js --seed 7 --cases 500
import { readFileSync } from 'node:fs';
import { deflateRawSync, gzipSync } from 'node:zlib';

import { unzip } from '../../page/keep.js';
import { commandLine, runCases } from './seeded.js';

const FIXTURES = new URL('../fixtures/zip/', import.meta.url);
const OWN_WORDS = [
  / is not a zip file$/,
  /: damaged zip \(/,
  /: unsupported zip$/,
  /: damaged entry \(/,
  /: unsupported compression$/,
];
const CASE_LIMIT_MS = 5000;

const crcOf = (data) => {
  const gz = gzipSync(data);
  return gz.readUInt32LE(gz.length - 8);
};

// An archive of { name, data, method } entries; `lie` may change a central
// record's fields ({ crc, size, csize, offset }) after the honest ones are set.
function writeZip(items) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const item of items) {
    const name = Buffer.from(item.name);
    const packed = item.method === 8 ? deflateRawSync(item.data) : Buffer.from(item.data);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(item.method, 8);
    head.writeUInt32LE(crcOf(item.data), 14);
    head.writeUInt32LE(packed.length, 18);
    head.writeUInt32LE(item.data.length, 22);
    head.writeUInt16LE(name.length, 26);
    const rec = Buffer.alloc(46);
    rec.writeUInt32LE(0x02014b50, 0);
    rec.writeUInt16LE(20, 4);
    rec.writeUInt16LE(20, 6);
    rec.writeUInt16LE(item.method, 10);
    rec.writeUInt32LE(item.lie?.crc ?? crcOf(item.data), 16);
    rec.writeUInt32LE(item.lie?.csize ?? packed.length, 20);
    rec.writeUInt32LE(item.lie?.size ?? item.data.length, 24);
    rec.writeUInt16LE(name.length, 28);
    rec.writeUInt32LE(item.lie?.offset ?? offset, 42);
    parts.push(head, name, packed);
    central.push(rec, name);
    offset += 30 + name.length + packed.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(items.length, 8);
  end.writeUInt16LE(items.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...parts, dir, end]));
}

function noise(r, size) {
  const out = Buffer.alloc(size);
  let word = 0;
  for (let i = 0; i < size; i++) {
    if (i % 4 === 0) word = r.int(2 ** 32);
    out[i] = (word >>> (8 * (i % 4))) & 0xff;
  }
  return out;
}

function madeHere(r) {
  const items = [];
  const count = 1 + r.int(6);
  for (let i = 0; i < count; i++) {
    const kind = r.int(4);
    const size = r.pick([0, 1, 100, 4096, 70_000, 300_000]);
    const data =
      kind === 0 ? Buffer.alloc(size) : kind === 1 ? Buffer.from('note text '.repeat(size / 10 + 1)).subarray(0, size)
        : noise(r, size);
    const item = { name: r.pick(['notes/n1.json', 'meta.json', 'files/n1/f1', 'a/', 'é.txt', '']) + i, data, method: r.pick([0, 8]) };
    if (r.chance(0.3)) {
      const lie = r.pick(['crc', 'size', 'csize', 'offset']);
      item.lie = { [lie]: r.pick([0, 1, 0xffff, 0xffffffff, r.int(2 ** 32), size + 1, size - 1].map((v) => Math.max(0, v) >>> 0)) };
    }
    items.push(item);
  }
  return { bytes: writeZip(items), intact: !items.some((i) => i.lie), items };
}

const FIELD_VALUES = [0, 1, 0x7f, 0x80, 0xff, 0xffff, 0xfffe, 0x7fffffff, 0xffffffff, 0xfffffffe];
const SIGNATURES = [0x06054b50, 0x06064b50, 0x07064b50, 0x02014b50, 0x04034b50];

function signatureOffsets(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found = [];
  for (let at = 0; at + 4 <= bytes.length; at++) if (SIGNATURES.includes(view.getUint32(at, true))) found.push(at);
  return found;
}

// One to four changes, mostly to the fields after a record's signature.
function damage(r, original) {
  let bytes = original.slice();
  const marks = signatureOffsets(bytes);
  const changes = 1 + r.int(4);
  for (let c = 0; c < changes; c++) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const kind = r.int(6);
    const at = marks.length && r.chance(0.8) ? r.pick(marks) + r.int(48) : r.int(Math.max(1, bytes.length));
    if (kind <= 1 && at + 4 <= bytes.length) view.setUint32(at, r.pick(FIELD_VALUES) >>> 0, true);
    else if (kind === 2 && at + 2 <= bytes.length) view.setUint16(at, r.pick(FIELD_VALUES) & 0xffff, true);
    else if (kind === 3 && at < bytes.length) bytes[at] ^= 1 << r.int(8);
    else if (kind === 4) bytes = bytes.slice(0, r.int(bytes.length + 1));
    else {
      const into = Math.min(at, bytes.length);
      const from = r.int(bytes.length + 1);
      const piece = bytes.subarray(from, from + r.int(64));
      const copy = new Uint8Array(bytes.length + piece.length);
      copy.set(bytes.subarray(0, into), 0);
      copy.set(piece, into);
      copy.set(bytes.subarray(into), into + piece.length);
      bytes = copy;
    }
  }
  return bytes;
}

// The picked file: a Blob that refuses reads outside itself and records them.
class WatchedFile {
  constructor(blob, log, name = 'archive.zip') {
    Object.assign(this, { blob, log, name });
  }
  get size() {
    return this.blob.size;
  }
  slice(start, end) {
    if (!(start >= 0 && end >= start && end <= this.blob.size)) this.log.bad = `slice(${start}, ${end}) of ${this.blob.size}`;
    return new WatchedFile(this.blob.slice(start, end), this.log, this.name);
  }
  arrayBuffer() {
    this.log.whole = Math.max(this.log.whole, this.blob.size);
    return this.blob.arrayBuffer();
  }
  stream() {
    return this.blob.stream();
  }
}

function ownWords(err) {
  return err instanceof Error && err.constructor === Error && OWN_WORDS.some((re) => re.test(err.message));
}

async function readAll(entry) {
  const blob = await entry.blob();
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let streamed = 0;
  const reader = (await entry.stream()).getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    streamed += value.length;
  }
  return { bytes, streamed };
}

// Runs one archive; returns a text saying what went wrong, or null.
async function check(bytes, expect) {
  const log = { whole: 0, bad: null };
  const file = new WatchedFile(new Blob([bytes]), log);
  let entries;
  try {
    entries = await unzip(file);
  } catch (err) {
    return ownWords(err) ? null : `listing failed with ${err?.constructor?.name}: ${err?.message ?? err}`;
  }
  for (const entry of entries) {
    try {
      const { bytes: data, streamed } = await readAll(entry);
      if (data.length !== entry.size || streamed !== entry.size) return `${entry.name}: read ${data.length}/${streamed} bytes of ${entry.size}`;
      const want = expect?.get(entry.name);
      if (want && Buffer.compare(Buffer.from(data), want) !== 0) return `${entry.name}: other bytes than were written`;
    } catch (err) {
      if (!ownWords(err)) return `${entry.name}: failed with ${err?.constructor?.name}: ${err?.message ?? err}`;
    }
  }
  if (log.bad) return `read outside the file: ${log.bad}`;
  if (log.whole > 1 << 20 && log.whole >= bytes.length) return `read the whole file (${log.whole} bytes)`;
  return null;
}

function withLimit(promise) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(`no answer within ${CASE_LIMIT_MS} ms`), CASE_LIMIT_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** Runs `cases` archives (or as many as fit in `seconds`) made from `seed`: see runCases. */
export function run(options) {
  const fixtures = ['basic.zip', 'python.zip', 'zip64.zip', 'bzip2.zip'].map(
    (name) => new Uint8Array(readFileSync(new URL(name, FIXTURES))),
  );
  return runCases(options, (r) => {
    let bytes;
    let expect = null;
    if (r.chance(0.5)) {
      bytes = r.pick(fixtures);
    } else {
      const made = madeHere(r);
      bytes = made.bytes;
      if (made.intact) expect = new Map(made.items.map((i) => [i.name, Buffer.from(i.data)]));
    }
    if (!expect || r.chance(0.8)) {
      bytes = damage(r, bytes);
      expect = null;
    }
    return withLimit(check(bytes, expect));
  });
}

await commandLine(import.meta.url, 'zip reader', run);
