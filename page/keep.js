// Reading what other programs made: zip archives picked by the user (a
// Google Takeout export, or our own backup when it is restored), and, later,
// the Google Keep notes inside a Takeout export.
//
// DOM-free: a picked file is only used through size, name and
// slice(start, end).arrayBuffer()/.stream(), so Node can drive this with a
// Blob or a stand-in for one.

const NO_INFLATE = "Unzip the export first, then choose the files in its Keep folder";

// Signatures, little-endian as every number in a zip.
const END = 0x06054b50;
const END64 = 0x06064b50;
const LOCATOR64 = 0x07064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;

const END_SIZE = 22;
const LOCATOR_SIZE = 20;
const END64_SIZE = 56;
const CENTRAL_SIZE = 46;
const LOCAL_SIZE = 30;
// The end record, the longest comment it can carry and the zip64 locator
// before it: the end of any zip lies within this many final bytes.
const TAIL = END_SIZE + 0xffff + LOCATOR_SIZE;

const MAX16 = 0xffff;
const MAX32 = 0xffffffff;

const utf8 = new TextDecoder();

class Damaged extends Error {}

function fileName(file) {
  return typeof file?.name === "string" && file.name ? file.name : "This file";
}

// Reads [start, end) of the file. Callers have already checked the range
// against the file's size; a short read still means the file changed or lied.
async function bytes(file, start, end) {
  const buf = new Uint8Array(await file.slice(start, end).arrayBuffer());
  if (buf.length !== end - start) throw new Damaged("short read");
  return buf;
}

// A view that refuses to look outside the bytes actually read: every field
// of a record goes through here, so a length in the archive can never make
// us use bytes we do not have.
class Reader {
  constructor(buf) {
    this.buf = buf;
    this.view = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  }
  need(at, len) {
    if (!(at >= 0 && len >= 0 && at + len <= this.buf.length)) throw new Damaged("record runs past the bytes read");
  }
  u16(at) {
    this.need(at, 2);
    return this.view.getUint16(at, true);
  }
  u32(at) {
    this.need(at, 4);
    return this.view.getUint32(at, true);
  }
  // Beyond 2^53 no offset or size can lie inside a real file; the caller's
  // range check then refuses it.
  u64(at) {
    this.need(at, 8);
    const value = this.view.getBigUint64(at, true);
    return value > BigInt(Number.MAX_SAFE_INTEGER) ? Infinity : Number(value);
  }
  text(at, len) {
    this.need(at, len);
    return utf8.decode(this.buf.subarray(at, at + len));
  }
}

function within(size, start, len) {
  return Number.isFinite(start) && Number.isFinite(len) && start >= 0 && len >= 0 && start + len <= size;
}

// The zip64 extra block (id 1) carries, in this order, only the fields whose
// 32-bit slot reads 0xffffffff.
function applyZip64(rec, extra) {
  let at = 0;
  while (at + 4 <= extra.buf.length) {
    const id = extra.u16(at);
    const len = extra.u16(at + 2);
    extra.need(at + 4, len);
    if (id === 1) {
      const block = new Reader(extra.buf.subarray(at + 4, at + 4 + len));
      let p = 0;
      for (const key of ["size", "csize", "offset"]) {
        if (rec[key] === MAX32) {
          rec[key] = block.u64(p);
          p += 8;
        }
      }
    }
    at += 4 + len;
  }
}

// Where the central directory is and how many records it holds.
async function findDirectory(file, name) {
  const size = file.size;
  const tailStart = Math.max(0, size - TAIL);
  const tail = new Reader(await bytes(file, tailStart, size));
  let end = -1;
  for (let at = tail.buf.length - END_SIZE; at >= 0; at--) {
    if (tail.view.getUint32(at, true) === END) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new Error(`${name} is not a zip file`);

  let count = tail.u16(end + 10);
  let dirSize = tail.u32(end + 12);
  let dirStart = tail.u32(end + 16);
  if (dirStart === MAX32 || count === MAX16) {
    const locator = end - LOCATOR_SIZE;
    if (locator < 0 || tail.u32(locator) !== LOCATOR64) throw new Error(`${name}: unsupported zip`);
    const at = tail.u64(locator + 8);
    if (!within(size, at, END64_SIZE)) throw new Damaged("zip64 end record past the end of the file");
    const rec = new Reader(await bytes(file, at, at + END64_SIZE));
    if (rec.u32(0) !== END64) throw new Damaged("no zip64 end record where the locator points");
    count = rec.u64(32);
    dirSize = rec.u64(40);
    dirStart = rec.u64(48);
  }
  if (!within(size, dirStart, dirSize)) throw new Damaged("central directory past the end of the file");
  return { count, dirStart, dirSize };
}

function inflate(blob) {
  return blob.stream().pipeThrough(new DecompressionStream("deflate-raw"));
}

async function collect(stream) {
  const parts = [];
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
  }
  return new Blob(parts);
}

// Reads one entry on demand. A damaged or unsupported entry fails only its
// own read; the rest of the archive stays usable.
async function readEntry(file, rec) {
  if (rec.method !== 0 && rec.method !== 8) throw new Error(`${rec.name}: unsupported compression`);
  try {
    if (!within(file.size, rec.offset, LOCAL_SIZE)) throw new Damaged("local header past the end of the file");
    const head = new Reader(await bytes(file, rec.offset, rec.offset + LOCAL_SIZE));
    if (head.u32(0) !== LOCAL) throw new Damaged("no local header where the directory points");
    const start = rec.offset + LOCAL_SIZE + head.u16(26) + head.u16(28);
    if (!within(file.size, start, rec.csize)) throw new Damaged("entry data past the end of the file");
    const data = file.slice(start, start + rec.csize);
    return rec.method === 0 ? data : await collect(inflate(data));
  } catch (err) {
    if (err instanceof Damaged) throw new Error(`${rec.name}: damaged entry (${err.message})`);
    throw err;
  }
}

/**
 * The entries of a zip archive, in central-directory order, without folder
 * entries: [{ name, size, blob }]. `blob()` resolves with the entry's bytes
 * as a Blob (inflated when the entry is deflated). Only the archive's tail,
 * its central directory and, per `blob()` call, that entry's header and data
 * are read; the file is never read whole.
 */
export async function unzip(file) {
  if (typeof DecompressionStream !== "function") throw new Error(NO_INFLATE);
  const name = fileName(file);
  try {
    const { count, dirStart, dirSize } = await findDirectory(file, name);
    const dir = new Reader(await bytes(file, dirStart, dirStart + dirSize));
    const entries = [];
    let at = 0;
    let seen = 0;
    while (seen < count && at + CENTRAL_SIZE <= dir.buf.length && dir.u32(at) === CENTRAL) {
      const nameLen = dir.u16(at + 28);
      const extraLen = dir.u16(at + 30);
      const commentLen = dir.u16(at + 32);
      const rec = {
        method: dir.u16(at + 10),
        csize: dir.u32(at + 20),
        size: dir.u32(at + 24),
        offset: dir.u32(at + 42),
        name: dir.text(at + CENTRAL_SIZE, nameLen),
      };
      dir.need(at + CENTRAL_SIZE + nameLen, extraLen + commentLen);
      const extraAt = at + CENTRAL_SIZE + nameLen;
      applyZip64(rec, new Reader(dir.buf.subarray(extraAt, extraAt + extraLen)));
      at = extraAt + extraLen + commentLen;
      seen += 1;
      if (rec.name.endsWith("/")) continue;
      entries.push({ name: rec.name, size: rec.size, blob: () => readEntry(file, rec) });
    }
    // A count the directory cannot hold means the directory is cut short:
    // entries would go missing without a word.
    if (seen < count) throw new Damaged("fewer directory records than the archive counts");
    return entries;
  } catch (err) {
    if (err instanceof Damaged) throw new Error(`${name}: damaged zip (${err.message})`);
    throw err;
  }
}

// The Google Keep import (readKeep) builds on unzip and joins this module.
