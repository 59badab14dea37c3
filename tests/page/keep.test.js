import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { unzip } from "../../page/keep.js";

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
  // The stored giant comes back as a range of the file, not as bytes in memory.
  assert.equal((await entries[0].blob()).size, 2 ** 32 + 2 ** 20);

  const read = log.reduce((sum, [a, b]) => sum + (b - a), 0);
  assert.ok(log.every(([a, b]) => b - a < size), "no read of the whole file");
  assert.ok(read < 200_000, `read ${read} bytes of ${size}`);
});
