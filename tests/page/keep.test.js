import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { deflateRawSync, gzipSync } from "node:zlib";

import { unzip } from "../../page/keep.js";
import { run as runZipGenerator } from "../fuzz/zipgen.js";

// Archives made by Info-ZIP's zip and Python's zipfile (tests/fixtures/zip/make.sh),
// and what Python's zipfile reads from each: the oracle.
const DIR = new URL("../fixtures/zip/", import.meta.url);
const fixture = (name) => new Uint8Array(readFileSync(new URL(name, DIR)));
const expected = JSON.parse(readFileSync(new URL("expected.json", DIR), "utf8"));

const asFile = (bytes, name = "archive.zip") => new File([bytes], name);
const bytesOf = async (entry) => new Uint8Array(await (await entry.blob()).arrayBuffer());
const b64 = (bytes) => Buffer.from(bytes).toString("base64");

test("entries read back as Python's zipfile reads them; folders left out; bzip2 refused alone", async () => {
  for (const [archive, items] of Object.entries(expected)) {
    const entries = await unzip(asFile(fixture(archive), archive));
    const files = items.filter((i) => !i.name.endsWith("/"));
    assert.deepEqual(entries.map((e) => [e.name, e.size]), files.map((i) => [i.name, i.size]), archive);
    for (const [i, item] of files.entries()) {
      const read = entries[i].blob();
      if (item.method === 0 || item.method === 8) {
        assert.equal(b64(await bytesOf(entries[i])), item.data, `${archive}: ${item.name}`);
      } else {
        await assert.rejects(read, { message: `${item.name}: unsupported compression` }, archive);
      }
    }
  }
});

test("a file that is not a zip fails with its name", async () => {
  const cases = [
    [new TextEncoder().encode("just some notes, not an archive\n"), "notes.zip"],
    [new Uint8Array(0), "empty.zip"],
    [new Uint8Array(70000).fill(0x50), "big.zip"],
  ];
  for (const [bytes, name] of cases) {
    await assert.rejects(unzip(asFile(bytes, name)), { message: `${name} is not a zip file` });
  }
});

test("without a decompression stream the page asks for an unpacked export", async () => {
  const saved = globalThis.DecompressionStream;
  delete globalThis.DecompressionStream;
  try {
    await assert.rejects(unzip(asFile(fixture("basic.zip"))), {
      message: "Unzip the export first, then choose the files in its Keep folder",
    });
  } finally {
    globalThis.DecompressionStream = saved;
  }
});

// Byte surgery on real archives. Positions are found, not hard-coded.
function find(bytes, sig, from = bytes.length - 4, step = -1) {
  const v = new DataView(bytes.buffer);
  for (let at = from; at >= 0 && at + 4 <= bytes.length; at += step) if (v.getUint32(at, true) === sig) return at;
  throw new Error("signature not found");
}
const END = (b) => find(b, 0x06054b50);
const FIRST_CENTRAL = (b) => find(b, 0x02014b50, 0, 1);
// The nth central record, and the local header it points at (in basic.zip the
// first is the folder "docs/", the second docs/readme.txt).
const CENTRAL = (b, nth) => {
  let at = FIRST_CENTRAL(b);
  const v = new DataView(b.buffer);
  for (let i = 0; i < nth; i++) at += 46 + v.getUint16(at + 28, true) + v.getUint16(at + 30, true) + v.getUint16(at + 32, true);
  return at;
};
const LOCAL = (b, nth) => new DataView(b.buffer).getUint32(CENTRAL(b, nth) + 42, true);
function edit(name, change) {
  const bytes = fixture(name).slice();
  change(new DataView(bytes.buffer), bytes);
  return bytes;
}

test("counts, offsets and lengths that point outside the file or the record fail the archive", async () => {
  const cases = [
    ["directory size cut short", edit("basic.zip", (v, b) => v.setUint32(END(b) + 12, v.getUint32(END(b) + 12, true) - 20, true))],
    ["directory offset past the end", edit("basic.zip", (v, b) => v.setUint32(END(b) + 16, b.length + 100, true))],
    ["directory size past the end", edit("basic.zip", (v, b) => v.setUint32(END(b) + 12, 0x7fffffff, true))],
    ["more entries counted than present", edit("basic.zip", (v, b) => v.setUint16(END(b) + 10, v.getUint16(END(b) + 10, true) + 1, true))],
    ["a name running past the directory", edit("basic.zip", (v, b) => v.setUint16(CENTRAL(b, 3) + 28, 5000, true))],
    ["an extra field running past the directory", edit("basic.zip", (v, b) => v.setUint16(CENTRAL(b, 3) + 30, 5000, true))],
    ["zip64 end record past the end", edit("zip64.zip", (v, b) => v.setBigUint64(find(b, 0x07064b50) + 8, 1n << 40n, true))],
    ["zip64 end record elsewhere", edit("zip64.zip", (v, b) => v.setBigUint64(find(b, 0x07064b50) + 8, 0n, true))],
    ["zip64 count beyond any number", edit("zip64.zip", (v, b) => v.setBigUint64(find(b, 0x06064b50) + 32, 1n << 62n, true))],
  ];
  for (const [what, bytes] of cases) {
    await assert.rejects(unzip(asFile(bytes, "cut.zip")), /^Error: cut\.zip: damaged zip \(/, what);
  }
});

test("a zip64 marker without its locator is an unsupported zip", async () => {
  const bytes = edit("basic.zip", (v, b) => v.setUint16(END(b) + 10, 0xffff, true));
  await assert.rejects(unzip(asFile(bytes, "odd.zip")), { message: "odd.zip: unsupported zip" });
});

test("a file cut short loses its end record", async () => {
  const bytes = fixture("basic.zip");
  await assert.rejects(unzip(asFile(bytes.slice(0, bytes.length - 10), "part.zip")), { message: "part.zip is not a zip file" });
});

test("a damaged entry fails only its own read", async () => {
  const cases = [
    ["header offset past the end", (v, b) => v.setUint32(CENTRAL(b, 1) + 42, b.length, true)],
    ["header offset at no header", (v, b) => v.setUint32(CENTRAL(b, 1) + 42, 1, true)],
    ["data past the end", (v, b) => v.setUint32(CENTRAL(b, 1) + 20, b.length, true)],
    ["local name length past the end", (v, b) => v.setUint16(LOCAL(b, 1) + 26, 0xffff, true)],
  ];
  for (const [what, change] of cases) {
    // docs/readme.txt is the first file; docs/raw.bin must stay readable.
    const entries = await unzip(asFile(edit("basic.zip", change)));
    await assert.rejects(entries[0].blob(), /^Error: docs\/readme\.txt: damaged entry \(/, what);
    const raw = expected["basic.zip"].find((i) => i.name === "docs/raw.bin");
    assert.equal(b64(await bytesOf(entries.find((e) => e.name === "docs/raw.bin"))), raw.data, what);
  }
});

test("deflated data that does not inflate fails that entry's read", async () => {
  const entries = await unzip(asFile(edit("basic.zip", (v, b) => {
    const at = LOCAL(b, 1);
    const data = at + 30 + v.getUint16(at + 26, true) + v.getUint16(at + 28, true);
    b.fill(0xff, data, data + 8);
  })));
  await assert.rejects(entries[0].blob());
});

// A stand-in for a picked file of several gigabytes: zeros, except the parts
// Python's zipfile wrote that are not. Every read is logged; a read of more
// than a few megabytes throws, since the reader must never load the archive.
class SparseFile {
  constructor(size, parts, log, start = 0, end = size, name = "big.zip") {
    Object.assign(this, { total: size, parts, log, start, end, name });
  }
  get size() {
    return this.end - this.start;
  }
  slice(s = 0, e = this.size) {
    const clamp = (x) => Math.min(Math.max(x < 0 ? this.size + x : x, 0), this.size);
    return new SparseFile(this.total, this.parts, this.log, this.start + clamp(s), this.start + clamp(e));
  }
  async arrayBuffer() {
    this.log.push([this.start, this.end]);
    if (this.size > 4 << 20) throw new Error(`read of ${this.size} bytes`);
    const out = new Uint8Array(this.size);
    for (const [at, bytes] of this.parts) {
      const from = Math.max(at, this.start);
      const to = Math.min(at + bytes.length, this.end);
      if (from < to) out.set(bytes.subarray(from - at, to - at), from - this.start);
    }
    return out.buffer;
  }
  stream() {
    return new ReadableStream({
      start: async (c) => {
        c.enqueue(new Uint8Array(await this.arrayBuffer()));
        c.close();
      },
    });
  }
}

test("an archive over 4 GB is listed and read through its zip64 records by byte ranges only", async () => {
  const { size, parts } = JSON.parse(readFileSync(new URL("big.sparse.json", DIR), "utf8"));
  const log = [];
  const file = new SparseFile(size, parts.map(([at, b]) => [at, Buffer.from(b, "base64")]), log);
  const entries = await unzip(file);
  assert.deepEqual(entries.map((e) => [e.name, e.size]), [["big.bin", 2 ** 32 + 2 ** 20], ["after.txt", 1920]]);

  const readme = expected["basic.zip"].find((i) => i.name === "docs/readme.txt").data;
  assert.equal(b64(await bytesOf(entries[1])), readme, "an entry whose header lies past 4 GB");
  // The giant is not read here: checking its CRC means reading all 4 GB. How a
  // stored entry is read (in ranges, handed back as a range) is tested below.

  const read = log.reduce((sum, [a, b]) => sum + (b - a), 0);
  assert.ok(log.every(([a, b]) => b - a < size), "no read of the whole file");
  assert.ok(read < 200_000, `read ${read} bytes of ${size}`);
});

// ---- Archives written here, for what no zip tool writes on purpose ----

// CRC-32 from gzip's trailer: an oracle that owes nothing to the reader.
const crcOf = (data) => {
  const gz = gzipSync(data);
  return gz.readUInt32LE(gz.length - 8);
};

// A zip of { name, data, method (0 stored, 8 deflated), and, to lie in the
// directory, size, crc, or sameAs: the index of an earlier entry whose local
// header and data this one points at }.
function makeZip(items) {
  const locals = [];
  const central = [];
  let offset = 0;
  const placed = [];
  for (const item of items) {
    const name = Buffer.from(item.name);
    const packed = item.method === 8 ? deflateRawSync(item.data) : Buffer.from(item.data);
    const crc = item.crc ?? crcOf(item.data);
    const size = item.size ?? item.data.length;
    let at = offset;
    if (item.sameAs === undefined) {
      const head = Buffer.alloc(30);
      head.writeUInt32LE(0x04034b50, 0);
      head.writeUInt16LE(20, 4);
      head.writeUInt16LE(item.method, 8);
      head.writeUInt32LE(crc, 14);
      head.writeUInt32LE(packed.length, 18);
      head.writeUInt32LE(size, 22);
      head.writeUInt16LE(name.length, 26);
      locals.push(head, name, packed);
      offset += 30 + name.length + packed.length;
      placed.push({ at, packed });
    } else {
      at = placed[item.sameAs].at;
      placed.push(placed[item.sameAs]);
    }
    const rec = Buffer.alloc(46);
    rec.writeUInt32LE(0x02014b50, 0);
    rec.writeUInt16LE(20, 4);
    rec.writeUInt16LE(20, 6);
    rec.writeUInt16LE(item.method, 10);
    rec.writeUInt32LE(crc, 16);
    rec.writeUInt32LE(placed.at(-1).packed.length, 20);
    rec.writeUInt32LE(size, 24);
    rec.writeUInt16LE(name.length, 28);
    rec.writeUInt32LE(at, 42);
    central.push(rec, name);
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(items.length, 8);
  end.writeUInt16LE(items.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...locals, dir, end]));
}

const text = (t) => Buffer.from(t);
const zeros = (n) => Buffer.alloc(n);

// Reads an entry through its stream: the bytes handed out before it ended,
// and how it ended.
async function streamed(entry) {
  let received = 0;
  try {
    const reader = (await entry.stream()).getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return { received, error: null };
      received += value.length;
    }
  } catch (err) {
    return { received, error: err.message };
  }
}

test("a wrong checksum fails the entry's read, stored or deflated, and never restores silently", async () => {
  const readme = text("hello zip, hello reader\n".repeat(80));
  const entries = await unzip(asFile(makeZip([
    { name: "good.txt", data: readme, method: 8 },
    { name: "deflated.txt", data: readme, method: 8, crc: (crcOf(readme) ^ 1) >>> 0 },
    { name: "stored.bin", data: text("stored bytes"), method: 0, crc: 0 },
  ])));
  assert.deepEqual(await bytesOf(entries[0]), new Uint8Array(readme));
  for (const entry of entries.slice(1)) {
    const message = `${entry.name}: damaged entry (wrong checksum)`;
    await assert.rejects(entry.blob(), { message });
    assert.equal((await streamed(entry)).error, message);
  }
  // A byte changed inside a real archive's stored entry, its CRC left as it was.
  const flipped = await unzip(asFile(edit("basic.zip", (v, b) => {
    let nth = 0;
    const nameAt = (n) => Buffer.from(b.subarray(CENTRAL(b, n) + 46, CENTRAL(b, n) + 46 + v.getUint16(CENTRAL(b, n) + 28, true))).toString();
    while (nameAt(nth) !== "docs/raw.bin") nth += 1;
    const at = LOCAL(b, nth);
    const data = at + 30 + v.getUint16(at + 26, true) + v.getUint16(at + 28, true);
    b[data] ^= 0xff;
  })));
  const raw = flipped.find((e) => e.name === "docs/raw.bin");
  await assert.rejects(raw.blob(), { message: "docs/raw.bin: damaged entry (wrong checksum)" });
});

test("declared sizes and a ratio no real data reaches bound what inflating an entry may cost", async () => {
  const tenMiB = zeros(10 << 20);
  const cases = [
    // 10 MiB of zeros packs into about 10 KB: declared honestly, still refused unread.
    ["a bomb declared as such", { data: tenMiB, method: 8 }, "it would inflate far more than real data does", 0],
    // Declared small, inflating far past it: stopped at the declared size.
    ["a bomb declared small", { data: tenMiB, method: 8, size: 1000 }, "longer than the directory says", 1000],
    ["less than declared", { data: text("short"), method: 8, size: 50 }, "shorter than the directory says", 5],
    ["stored, with two sizes", { data: text("stored"), method: 0, size: 60 }, "stored with two different sizes", 0],
  ];
  for (const [what, item, why, most] of cases) {
    const [entry] = await unzip(asFile(makeZip([{ name: "x.bin", ...item }])));
    await assert.rejects(entry.blob(), { message: `x.bin: damaged entry (${why})` }, what);
    const { received, error } = await streamed(entry);
    assert.equal(error, `x.bin: damaged entry (${why})`, what);
    assert.ok(received <= most, `${what}: handed out ${received} bytes`);
  }
  // Small entries compress as they like; real text of a few hundred KB reads back.
  const small = zeros(512 << 10);
  const [ok] = await unzip(asFile(makeZip([{ name: "ok.bin", data: small, method: 8 }])));
  assert.deepEqual(await bytesOf(ok), new Uint8Array(small));
});

test("entries that share one body are all refused; the rest of the archive reads", async () => {
  const body = text("the one body every entry points at ".repeat(100));
  const items = [{ name: "e0.txt", data: body, method: 8 }];
  for (let i = 1; i < 2000; i++) items.push({ name: `e${i}.txt`, data: body, method: 8, sameAs: 0 });
  items.push({ name: "own.txt", data: text("a body of its own"), method: 8 });
  const entries = await unzip(asFile(makeZip(items)));
  assert.equal(entries.length, 2001);
  for (const entry of [entries[0], entries[1], entries[1999]]) {
    await assert.rejects(entry.blob(), { message: `${entry.name}: damaged entry (its data overlaps another entry's)` });
  }
  assert.equal(new TextDecoder().decode(await bytesOf(entries[2000])), "a body of its own");
});

// A picked file that logs every read, to see how the reader takes it.
class LoggedFile {
  constructor(blob, log) {
    Object.assign(this, { blob, log, name: "logged.zip" });
  }
  get size() {
    return this.blob.size;
  }
  slice(start, end) {
    return new LoggedFile(this.blob.slice(start, end), this.log);
  }
  arrayBuffer() {
    this.log.push(["whole", this.blob.size]);
    return this.blob.arrayBuffer();
  }
  stream() {
    this.log.push(["stream", this.blob.size]);
    return this.blob.stream();
  }
}

test("a stored entry is checked as a stream and handed back as a range of the picked file", async () => {
  const data = randomBytes(6 << 20);
  const log = [];
  const file = new LoggedFile(new Blob([makeZip([{ name: "photo.jpg", data, method: 0 }])]), log);
  const [entry] = await unzip(file);
  const blob = await entry.blob();
  assert.ok(blob instanceof LoggedFile, "a range of the file, not a copy in memory");
  // Read in bounded slices as it is checked, never whole.
  assert.ok(log.every(([how, n]) => how === "stream" || n <= 1 << 19), JSON.stringify(log));
  assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), new Uint8Array(data));
});

// The seeded generator of damaged archives that `make fuzz` runs for minutes, here for a
// fixed seed and a few seconds: whatever it found once stays found.
test("a fixed-seed run of damaged and hostile archives fails only in the reader's own words", async () => {
  const { cases, failures } = await runZipGenerator({ seed: 20261213, cases: 150 });
  assert.equal(cases, 150);
  assert.deepEqual(failures, []);
});
