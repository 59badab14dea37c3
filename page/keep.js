// Reading what other programs made: zip archives picked by the user (a
// Google Takeout export, or our own backup when it is restored), and the
// Google Keep notes inside a Takeout export.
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

// Deflate makes at most about 1032 bytes of one; real files (notes, Keep's
// JSON, photos) stay far below this ratio. An entry that declares more is a
// trap, refused before a byte is inflated. Small entries are let off: their
// ratio says little and they cost little.
const MAX_RATIO = 200;
const RATIO_FREE = 1 << 20;

// CRC-32 (the zip polynomial), eight bytes a step.
const CRC_TABLES = (() => {
  const tables = Array.from({ length: 8 }, () => new Uint32Array(256));
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    tables[0][n] = c >>> 0;
  }
  for (let n = 0; n < 256; n++) {
    for (let t = 1; t < 8; t++) tables[t][n] = (tables[t - 1][n] >>> 8) ^ tables[0][tables[t - 1][n] & 0xff];
  }
  return tables;
})();

// Takes and returns the running value before its final inversion.
function crcUpdate(crc, buf) {
  const [t0, t1, t2, t3, t4, t5, t6, t7] = CRC_TABLES;
  let i = 0;
  const end8 = buf.length - (buf.length % 8);
  for (; i < end8; i += 8) {
    const a = crc ^ (buf[i] | (buf[i + 1] << 8) | (buf[i + 2] << 16) | (buf[i + 3] << 24));
    crc =
      t7[a & 0xff] ^ t6[(a >>> 8) & 0xff] ^ t5[(a >>> 16) & 0xff] ^ t4[a >>> 24] ^
      t3[buf[i + 4]] ^ t2[buf[i + 5]] ^ t1[buf[i + 6]] ^ t0[buf[i + 7]];
  }
  for (; i < buf.length; i++) crc = t0[(crc ^ buf[i]) & 0xff] ^ (crc >>> 8);
  return crc >>> 0;
}

/** CRC-32 of the bytes, as a zip stores it. */
export function crc32(buf) {
  return (crcUpdate(0xffffffff, buf) ^ 0xffffffff) >>> 0;
}

const damagedEntry = (rec, why) => new Error(`${rec.name}: damaged entry (${why})`);

// The entry's bytes as they pass: never more than the directory declares
// (inflation stops there), and at the end exactly that many with the
// declared CRC, or the stream fails. Memory stays that of one chunk.
function verified(rec, source) {
  const reader = source.getReader();
  let count = 0;
  let crc = 0xffffffff;
  return new ReadableStream({
    async pull(controller) {
      let step;
      try {
        step = await reader.read();
      } catch {
        throw damagedEntry(rec, "its data does not inflate");
      }
      if (step.done) {
        if (count !== rec.size) throw damagedEntry(rec, "shorter than the directory says");
        if (((crc ^ 0xffffffff) >>> 0) !== rec.crc) throw damagedEntry(rec, "wrong checksum");
        controller.close();
        return;
      }
      count += step.value.length;
      if (count > rec.size) {
        reader.cancel().catch(() => {});
        throw damagedEntry(rec, "longer than the directory says");
      }
      crc = crcUpdate(crc, step.value);
      controller.enqueue(step.value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
}

async function drain(stream, keep) {
  const parts = [];
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (keep) parts.push(value);
  }
  return parts;
}

// Where one entry's data lies, after its local header: checked, never read.
async function entryData(file, rec) {
  if (rec.method !== 0 && rec.method !== 8) throw new Error(`${rec.name}: unsupported compression`);
  if (rec.overlaps) throw damagedEntry(rec, "its data overlaps another entry's");
  if (rec.method === 0 && rec.csize !== rec.size) throw damagedEntry(rec, "stored with two different sizes");
  if (rec.method === 8 && rec.size > RATIO_FREE && rec.size > rec.csize * MAX_RATIO)
    throw damagedEntry(rec, "it would inflate far more than real data does");
  try {
    if (!within(file.size, rec.offset, LOCAL_SIZE)) throw new Damaged("local header past the end of the file");
    const head = new Reader(await bytes(file, rec.offset, rec.offset + LOCAL_SIZE));
    if (head.u32(0) !== LOCAL) throw new Damaged("no local header where the directory points");
    const start = rec.offset + LOCAL_SIZE + head.u16(26) + head.u16(28);
    if (!within(file.size, start, rec.csize)) throw new Damaged("entry data past the end of the file");
    return file.slice(start, start + rec.csize);
  } catch (err) {
    if (err instanceof Damaged) throw damagedEntry(rec, err.message);
    throw err;
  }
}

// A blob's bytes a slice at a time, each read only when the reader asks for
// it. The stream WebKit itself makes of a picked file reads on ahead of its
// reader, so a large entry sat in memory whole while it was being written out.
function sliceStream(blob, step = 1 << 19) {
  let at = 0;
  return new ReadableStream({
    async pull(controller) {
      if (at >= blob.size) {
        controller.close();
        return;
      }
      const end = Math.min(at + step, blob.size);
      const chunk = new Uint8Array(await blob.slice(at, end).arrayBuffer());
      if (chunk.length !== end - at) throw new Damaged("short read");
      at = end;
      controller.enqueue(chunk);
    },
  }, { highWaterMark: 0 });
}

// A damaged or unsupported entry fails only its own read; the rest of the
// archive stays usable.
async function entryStream(file, rec) {
  const data = await entryData(file, rec);
  const raw = sliceStream(data);
  return verified(rec, rec.method === 0 ? raw : raw.pipeThrough(new DecompressionStream("deflate-raw")));
}

// A stored entry comes back as its range of the picked file once its
// checksum is known good, so a large one is never held in memory.
async function entryBlob(file, rec) {
  const stream = await entryStream(file, rec);
  if (rec.method === 0) {
    await drain(stream, false);
    return entryData(file, rec);
  }
  return new Blob(await drain(stream, true));
}

// Entries whose data ranges cross (the "one body, many entries" trap) are
// all marked: none of them can be told to be the real one.
function markOverlaps(recs) {
  const sorted = [...recs].sort((a, b) => a.offset - b.offset);
  for (let i = 1; i < sorted.length; i++) {
    const prev = sorted[i - 1];
    if (sorted[i].offset < prev.offset + LOCAL_SIZE + prev.csize) {
      prev.overlaps = true;
      sorted[i].overlaps = true;
    }
  }
}

/**
 * The entries of a zip archive, in central-directory order, without folder
 * entries: [{ name, size, blob, stream }]. `blob()` resolves with the entry's
 * bytes as a Blob (inflated when the entry is deflated); `stream()` with a
 * ReadableStream of them. Both check the entry as it is read: its declared
 * size, a ratio no real data reaches, and its CRC; a damaged entry fails
 * with its name and "damaged entry" (a stream fails at its end, so a reader
 * must not keep what it received before). Only the archive's tail, its
 * central directory and, per read, that entry's header and data are read;
 * the file is never read whole.
 */
export async function unzip(file) {
  if (typeof DecompressionStream !== "function") throw new Error(NO_INFLATE);
  const name = fileName(file);
  try {
    const { count, dirStart, dirSize } = await findDirectory(file, name);
    const dir = new Reader(await bytes(file, dirStart, dirStart + dirSize));
    const recs = [];
    let at = 0;
    let seen = 0;
    while (seen < count && at + CENTRAL_SIZE <= dir.buf.length && dir.u32(at) === CENTRAL) {
      const nameLen = dir.u16(at + 28);
      const extraLen = dir.u16(at + 30);
      const commentLen = dir.u16(at + 32);
      const rec = {
        method: dir.u16(at + 10),
        crc: dir.u32(at + 16),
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
      recs.push(rec);
    }
    // A count the directory cannot hold means the directory is cut short:
    // entries would go missing without a word.
    if (seen < count) throw new Damaged("fewer directory records than the archive counts");
    markOverlaps(recs);
    return recs
      .filter((rec) => !rec.name.endsWith("/"))
      .map((rec) => ({
        name: rec.name,
        size: rec.size,
        blob: () => entryBlob(file, rec),
        stream: () => entryStream(file, rec),
      }));
  } catch (err) {
    if (err instanceof Damaged) throw new Error(`${name}: damaged zip (${err.message})`);
    throw err;
  }
}

// ---- Google Keep notes in a Takeout export ----
//
// cleanHtml needs an HTML parser: the web view's DOMParser. Its documents are
// inert (no scripts run, nothing loads), so Keep's HTML can be parsed before
// it is cleaned. Node tests put a DOMParser of their own on globalThis.

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const escapeHtml = (text) => text.replace(/[&<>"]/g, (c) => ESCAPES[c]);
const text = (value) => (typeof value === "string" ? value : "");
const list = (value) => (Array.isArray(value) ? value : []);
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// Cuts by characters, not UTF-16 units, so an emoji is never split in half.
function cut(value, max) {
  if (value.length <= max) return value;
  return Array.from(value.slice(0, 2 * max)).slice(0, max).join("");
}

const baseName = (path) => path.slice(path.lastIndexOf("/") + 1);
function stem(path) {
  const base = baseName(path);
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base).toLowerCase();
}

const KEPT = new Set(["p", "div", "br", "b", "strong", "i", "em", "u", "s", "del", "strike", "a", "ul", "ol", "li", "h1", "h2", "h3", "blockquote"]);
const DROPPED = "script, style, template, iframe, object, embed, img, svg, math";
const SAFE_HREF = /^(https?|mailto):/i;

// Keep writes bold, italic, underline and strike-through as inline styles on
// spans; these are the tags that carry them once styles are gone.
function styleMarks(style) {
  const decl = new Map();
  for (const part of (style ?? "").split(";")) {
    const colon = part.indexOf(":");
    if (colon < 0) continue;
    const value = part.slice(colon + 1).replace(/!\s*important/i, "");
    decl.set(part.slice(0, colon).trim().toLowerCase(), value.trim().toLowerCase());
  }
  const marks = [];
  const weight = decl.get("font-weight") ?? "";
  if (weight === "bold" || (/^\d+$/.test(weight) && Number(weight) >= 600 && Number(weight) <= 900)) marks.push("b");
  if (decl.get("font-style") === "italic") marks.push("i");
  const decoration = `${decl.get("text-decoration") ?? ""} ${decl.get("text-decoration-line") ?? ""}`;
  if (decoration.includes("underline")) marks.push("u");
  if (decoration.includes("line-through")) marks.push("s");
  return marks;
}

function unwrap(el) {
  const parent = el.parentNode;
  while (el.firstChild) parent.insertBefore(el.firstChild, el);
  el.remove();
}

function removeComments(root) {
  const stack = [root];
  while (stack.length) {
    for (const node of Array.from(stack.pop().childNodes)) {
      if (node.nodeType === 8) node.remove();
      else if (node.nodeType === 1) stack.push(node);
    }
  }
}

function parseBody(html) {
  const doc = new DOMParser().parseFromString("<!doctype html><html><head></head><body></body></html>", "text/html");
  doc.body.innerHTML = html;
  return doc.body;
}

/** Keep's HTML reduced to plain formatting: no scripts, styles, classes or handlers. */
export function cleanHtml(html) {
  const body = parseBody(html);
  for (const el of Array.from(body.querySelectorAll(DROPPED))) el.remove();
  removeComments(body);
  // Innermost first, so unwrapping an element never skips one of its children.
  for (const el of Array.from(body.querySelectorAll("*")).reverse()) {
    if (el.firstChild) {
      for (const tag of styleMarks(el.getAttribute("style"))) {
        const mark = el.ownerDocument.createElement(tag);
        while (el.firstChild) mark.appendChild(el.firstChild);
        el.appendChild(mark);
      }
    }
    const tag = el.localName.toLowerCase();
    if (!KEPT.has(tag)) {
      unwrap(el);
      continue;
    }
    const href = tag === "a" ? (el.getAttribute("href") ?? "").trim() : "";
    for (const name of el.getAttributeNames()) el.removeAttribute(name);
    if (SAFE_HREF.test(href)) el.setAttribute("href", href);
  }
  return body.innerHTML;
}

// A checklist item's HTML is one paragraph in Keep; kept as a block it would
// push the item's text onto the line below its box, so its paragraphs become
// lines of the item.
function cleanItemHtml(html) {
  const body = parseBody(cleanHtml(html));
  const blocks = Array.from(body.childNodes);
  if (!blocks.every((node) => node.nodeType === 1 && (node.localName === "p" || node.localName === "div"))) return body.innerHTML;
  return blocks.map((block) => block.innerHTML).join("<br>");
}

function plainLines(value) {
  return value
    .split(/\r?\n/)
    .map((line) => (line ? `<div>${escapeHtml(line)}</div>` : "<br>"))
    .join("");
}

function checklist(items) {
  const rows = items.map((item) => {
    const body = text(item.textHtml) ? cleanItemHtml(item.textHtml) : escapeHtml(text(item.text));
    return item.isChecked === true ? `<li>☑ <s>${body}</s></li>` : `<li>☐ ${body}</li>`;
  });
  return `<ul>${rows.join("")}</ul>`;
}

function annotation(note) {
  const url = text(note.url).trim();
  const label = escapeHtml([note.title, note.url, note.description].map((v) => text(v).trim()).find(Boolean) ?? "");
  if (/^https?:/i.test(url)) return `<div><a href="${escapeHtml(url)}">${label}</a></div>`;
  return label ? `<div>${label}</div>` : "";
}

/** Whether a parsed JSON value is one note of a Keep export. */
export function isKeepNote(value) {
  return (
    isObject(value) &&
    typeof value.createdTimestampUsec === "number" &&
    Number.isFinite(value.createdTimestampUsec) &&
    value.createdTimestampUsec > 0 &&
    ["textContent", "listContent", "title", "attachments"].some((key) => Object.hasOwn(value, key))
  );
}

const seconds = (usec) => Math.floor(usec / 1_000_000);
// A time Keep could have written: after 1970 and before the year 10000. Past
// that it would reach the NAS as 1e+302 seconds.
const LAST_USEC = 253_402_300_800 * 1_000_000;
const isTime = (usec) => typeof usec === "number" && usec > 0 && usec < LAST_USEC;

/**
 * A Keep note as Note Station fields: { title, html, brief, tags, ctime,
 * mtime }. Fields of an unexpected type count as absent.
 */
export function keepNote(note) {
  const items = list(note.listContent).filter(isObject);
  const parts = [];
  if (text(note.textContentHtml)) parts.push(cleanHtml(note.textContentHtml));
  else if (text(note.textContent)) parts.push(plainLines(note.textContent));
  if (items.length) parts.push(checklist(items));
  for (const a of list(note.annotations)) if (isObject(a)) parts.push(annotation(a));
  const html = parts.filter(Boolean).join("") || "<div><br></div>";

  const joined = [text(note.textContent), ...items.map((item) => text(item.text))].join("\n");
  const brief = cut(joined.replace(/\s+/g, " ").trim(), 200);
  const firstLine = joined.split(/\r?\n/).map((line) => line.trim()).find(Boolean) ?? "";
  const title = text(note.title).trim() || cut(firstLine, 80) || "Untitled";

  const tags = [];
  for (const label of list(note.labels)) {
    const name = isObject(label) ? text(label.name).trim() : "";
    if (name && !tags.includes(name)) tags.push(name);
  }
  if (note.isArchived === true && !tags.includes("Archived")) tags.push("Archived");

  const edited = isTime(note.userEditedTimestampUsec) ? seconds(note.userEditedTimestampUsec) : null;
  const ctime = isTime(note.createdTimestampUsec) ? seconds(note.createdTimestampUsec) : (edited ?? Math.floor(Date.now() / 1000));
  const mtime = edited ?? ctime;
  return { title, html, brief, tags, ctime, mtime };
}

// A picked file that is not a zip is one entry, named by its path within a
// picked folder when the picker gives one.
function looseEntry(file) {
  return { name: file.webkitRelativePath || fileName(file), size: file.size, blob: async () => file };
}

/**
 * The Keep notes among the picked files (a Takeout .zip, or the .json files
 * and media of its Keep folder): { notes, trashed }. Each note is keepNote's
 * fields plus `files` ({ name, mimetype, size, blob }, read only when
 * `blob()` is called) and `missing`, the attachments the picked files lack.
 * Only the .json entries are read here; an AbortSignal in `signal` stops the
 * reading between entries.
 */
export async function readKeep(files, { signal } = {}) {
  const entries = [];
  for (const file of files) {
    signal?.throwIfAborted();
    if (/\.zip$/i.test(text(file.name))) for (const entry of await unzip(file)) entries.push(entry);
    else entries.push(looseEntry(file));
  }

  const byName = new Map();
  const byBase = new Map();
  const byStem = new Map();
  for (const entry of entries) {
    byName.set(entry.name, entry);
    byBase.set(baseName(entry.name), entry);
    if (!/\.(json|html)$/i.test(entry.name)) byStem.set(stem(entry.name), entry);
  }

  const notes = [];
  let trashed = 0;
  for (const entry of entries) {
    if (!/\.json$/i.test(entry.name)) continue;
    signal?.throwIfAborted();
    let value;
    try {
      value = JSON.parse(await (await entry.blob()).text());
    } catch {
      continue; // unreadable or not JSON: some other file of the export
    }
    if (!isKeepNote(value)) continue;
    if (value.isTrashed === true) {
      trashed += 1;
      continue;
    }
    const folder = entry.name.slice(0, entry.name.lastIndexOf("/") + 1);
    const found = [];
    let missing = 0;
    for (const attachment of list(value.attachments)) {
      const path = isObject(attachment) ? text(attachment.filePath) : "";
      const file = path && (byName.get(folder + path) ?? byBase.get(baseName(path)) ?? byStem.get(stem(path)));
      if (!file) {
        missing += 1;
        continue;
      }
      found.push({ name: baseName(file.name), mimetype: text(attachment.mimetype), size: file.size, blob: file.blob });
    }
    notes.push({ ...keepNote(value), files: found, missing });
  }
  return { notes, trashed };
}
