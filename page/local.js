// The "This device" account: notes that live only in a folder on this
// computer. Note Station calls are answered by the in-memory API over a store
// loaded from disk, and every change is written back through the host's
// local store commands.
//
// These files are the user's only copy, so two rules shape everything here:
// writes reach the disk one at a time in the order they were asked for, each
// writing the state as it is when its turn comes (an older save can never
// land after a newer one); and a write that fails is reported to whoever
// caused it and made again later, never dropped.
//
// DOM-free: the host call is injectable (makeLocal), so Node can drive this
// with a slow or failing fake host.

import { backend, methodKey, now } from './backend.js';
import { unzip } from './keep.js';
import { native } from './core/routing.js';
import { errorMessage } from './core/errors.js';

/** Method keys answered without any write. */
export const READS = new Set([
  'Notebook.list',
  'Note.list',
  'Note.get',
  'Shortcut.list',
  'Tag.list',
  'Todo.list',
  'FTS.search',
  'Note.Encrypt.create',
]);

/** Method keys that can change many notes at once. */
export const TOUCH_MANY = new Set(['Tag.set', 'Tag.delete', 'Notebook.delete']);

/** Method keys a preview (the notes without their texts) answers: what draws the list. */
export const LISTS = new Set(['Notebook.list', 'Note.list', 'Shortcut.list', 'Tag.list', 'Todo.list']);

const DEFAULT_BOOK = 'local-default';
const WELCOME_TITLE = 'Welcome to Quillberry';
const WELCOME =
  '<p>Your notes live only on this device. Nothing is sent to a server.</p><ul><li>Format text with the toolbar</li><li>Organize notes into notebooks and tags</li><li>Star a note to favorite it</li></ul><p>They are kept in your home folder, so Déjà Dup or any backup tool of your desktop saves them with your other files. Export all notes in Settings makes a copy you can take anywhere.</p>';
const NOT_A_BACKUP = "This isn't a Quillberry backup. Choose the “Quillberry backup.zip” from an export.";
// How many notes' files a restore has on their way at once.
const RESTORE_AHEAD = 2;
const NOT_OPEN = 'The notes on this device are not open';

// Note and file ids the host accepts in a path.
const ID = /^[A-Za-z0-9_-]{1,80}$/;
const NOTE_ENTRY = /(?:^|\/)notes\/[A-Za-z0-9_-]{1,80}\.json$/;

// The encrypted offline copy has no role here: these notes are the originals.
const NO_ANSWER = new Set(['cache_get', 'cache_put', 'cache_clear', 'disk_space', 'login', 'use_account', 'cache_move']);

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const records = (v) => (Array.isArray(v) ? v.filter(isRecord) : []);
const noop = () => {};

// Each to-do gets its sub-tasks back from the store's own list. The page
// hangs a new sub-task on its to-do only once the call that made it has
// answered, after that call's write of meta.json: without this, one added
// last before closing would not show under its to-do again.
function attachSubs(store) {
  for (const todo of store.todos) {
    const own = store.subs.filter((s) => s.parent_id === todo.object_id);
    const ids = new Set(own.map((s) => s.object_id));
    const kept = records(todo.subs).filter((s) => !ids.has(s.object_id));
    if (own.length || kept.length) todo.subs = [...own, ...kept];
  }
}

// The store as loaded: notes that parsed but hold no usable note, or repeat another file's
// note id, are left on disk like unreadable ones (taking them in would send writes the host
// refuses, and the account would not open).
function storeOf(loaded) {
  const meta = isRecord(loaded?.meta) ? loaded.meta : null;
  const broken = Array.isArray(loaded?.broken) ? [...loaded.broken] : [];
  const notes = [];
  const seen = new Set();
  for (const note of Array.isArray(loaded?.notes) ? loaded.notes : []) {
    if (!isRecord(note) || typeof note.object_id !== 'string' || !ID.test(note.object_id)) {
      broken.push('a note file without a usable note id');
    } else if (seen.has(note.object_id)) {
      broken.push(`a second note file for the note id ${note.object_id}`);
    } else {
      seen.add(note.object_id);
      notes.push(note);
    }
  }
  const books = records(meta?.notebooks);
  const store = {
    notebooks: books.length ? books : [{ object_id: DEFAULT_BOOK, title: '', preset: true }],
    notes,
    favorites: new Set(Array.isArray(meta?.favorites) ? meta.favorites : []),
    todos: records(meta?.todos),
    subs: records(meta?.subs),
  };
  attachSubs(store);
  return { meta, broken, store };
}

function metaJson(store) {
  return JSON.stringify({
    version: 1,
    notebooks: store.notebooks,
    favorites: [...store.favorites],
    todos: store.todos,
    subs: store.subs,
  });
}

// How many bytes a file handed to "attach" holds: a Blob or File, bytes, or text.
function byteSize(data) {
  if (data == null) return 0;
  if (typeof data.size === 'number') return data.size;
  if (typeof data.byteLength === 'number') return data.byteLength;
  return new TextEncoder().encode(String(data)).length;
}

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

/** The status line after a restore: "Restored 3 notes. 2 notes were already here and kept as is." */
// A few names of a list, and how many more.
function listed(names) {
  const shown = names.slice(0, 3).join(', ');
  return names.length > 3 ? `${shown} and ${names.length - 3} more` : shown;
}

/**
 * The status line after a restore: what came in, what was here already, and
 * what was left out and why: entries damaged in the archive (a wrong
 * checksum, data that does not inflate, a note file that is no note) and
 * notes this device would not store.
 */
export function restoreSummary({ added, skipped, damaged = [], refused = [], stopped = false }) {
  const parts = [`${stopped ? 'Restore stopped. ' : ''}Restored ${plural(added, 'note', 'notes')}.`];
  if (skipped) parts.push(`${plural(skipped, 'note was', 'notes were')} already here and kept as is.`);
  if (damaged.length) {
    parts.push(`${plural(damaged.length, 'entry', 'entries')} of the backup ${damaged.length === 1 ? 'is' : 'are'} damaged and left out: ${listed(damaged)}.`);
  }
  if (refused.length) {
    parts.push(`${plural(refused.length, 'note', 'notes')} could not be stored on this device: ${listed(refused.map((r) => `${r.name} (${r.why})`))}.`);
  }
  return parts.join(' ');
}

// The host stores note and meta files only up to this depth of nesting (its
// reader refuses deeper ones, so they could never be written back): a backup
// must not bring in what would break every later save.
export const MAX_STORED_DEPTH = 128;
const TOO_DEEP = `nested more than ${MAX_STORED_DEPTH} levels deep`;

/** How deeply a parsed JSON value nests its objects and arrays, as the host counts. */
export function jsonDepth(value) {
  let deepest = 0;
  const stack = [[value, 1]];
  while (stack.length) {
    const [v, depth] = stack.pop();
    if (v === null || typeof v !== 'object') continue;
    if (depth > deepest) deepest = depth;
    for (const child of Object.values(v)) if (child !== null && typeof child === 'object') stack.push([child, depth + 1]);
  }
  return deepest;
}

// Whether the zip reader (or JSON) found an entry damaged, rather than
// something else failing.
const isDamage = (err) => err instanceof SyntaxError || /: damaged entry \(|: unsupported compression$/.test(String(err?.message ?? err));

/** The status line after opening with unreadable note files, or "" when all were read. */
export function unreadableSummary(broken) {
  const n = broken.length;
  if (!n) return '';
  return n === 1
    ? '1 note file could not be read and was left untouched on disk.'
    : `${n} note files could not be read and were left untouched on disk.`;
}

// Looks entries up by path, also inside an archive that was unpacked and
// zipped again within a folder ("Quillberry backup/notes/…").
function entryIndex(entries) {
  const exact = new Map();
  const nested = new Map();
  for (const entry of entries) {
    if (!exact.has(entry.name)) exact.set(entry.name, entry);
    for (let at = entry.name.indexOf('/'); at >= 0; at = entry.name.indexOf('/', at + 1)) {
      const tail = entry.name.slice(at + 1);
      if (tail && !nested.has(tail)) nested.set(tail, entry);
    }
  }
  return (path) => exact.get(path) ?? nested.get(path);
}

async function entryBytes(entry) {
  return new Uint8Array(await (await entry.blob()).arrayBuffer());
}

async function entryJson(entry) {
  return JSON.parse(new TextDecoder().decode(await entryBytes(entry)));
}

/**
 * A local account handler over the host function `host(cmd, args)` (a
 * promise of the command's result; it rejects with the host's error text).
 * Returns { local, openLocal, previewLocal, exportLocal, restoreLocal }.
 */
export function makeLocal({ host = native } = {}) {
  // The opened account: its store and what is known to be on disk. Queued
  // jobs hold on to the account they were asked for, so a job still waiting
  // when the account is opened again writes the store it belongs to.
  let acct = null;
  let tail = Promise.resolve();
  // The first opening while it reads the notes: until it is done, `acct` may be a preview
  // (the notes without their texts) that answers only the list.
  let opening = null;

  function opened() {
    if (!acct) throw new Error(NOT_OPEN);
    return acct;
  }

  // The account with its notes, once a preview has given way to it. Only a preview waits:
  // an open account is used at once, so that calls keep the order they were made in.
  async function withNotes() {
    await opening?.catch(noop);
    const a = opened();
    if (a.preview) throw new Error(NOT_OPEN);
    return a;
  }

  function newAccount(store, broken) {
    const a = {
      store,
      newId: null,
      be: null,
      saved: new Map(), // note id → JSON text last written
      savedMeta: '',
      // Ids whose last write failed, and whether the meta file is owed a
      // write: made again before the next job's own writes.
      unsaved: new Set(),
      metaDue: false,
      // Ids of note files the host could not read: never written over,
      // never deleted, never handed out again.
      untouchable: new Set(broken.filter((n) => n.endsWith('.json')).map((n) => n.slice(0, -5))),
      issued: new Set(),
    };
    a.newId = idMaker(a);
    a.be = backend(store, a.newId);
    return a;
  }

  // The prefix, the time in milliseconds in base 36, and up to six base-36
  // digits of a random fraction; tried again in the unlikely case it is taken.
  function idMaker(a) {
    const taken = (id) =>
      a.issued.has(id) ||
      a.untouchable.has(id) ||
      [a.store.notes, a.store.notebooks, a.store.todos, a.store.subs].some((list) => list.some((r) => r.object_id === id));
    return (prefix) => {
      for (;;) {
        const id = prefix + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
        if (!taken(id)) {
          a.issued.add(id);
          return id;
        }
      }
    };
  }

  // ---- The write queue ----------------------------------------------------

  // Runs `work` after every job asked for before it has finished, whether
  // that one succeeded or failed. Only this job's own failure reaches its
  // caller.
  function enqueue(a, work) {
    const run = tail.then(async () => {
      if (a) await retryQuietly(a);
      try {
        return await work();
      } catch (err) {
        // The job stopped part-way; what it skipped in the meta file is owed.
        if (a) a.metaDue = true;
        throw err;
      }
    });
    tail = run.then(noop, noop);
    return run;
  }

  // Earlier failed writes, in the order they failed, before anything newer.
  // Still failing: left for the next job; the failure was reported when it
  // happened.
  async function retryQuietly(a) {
    for (const id of [...a.unsaved]) await writeNote(a, id).catch(noop);
    if (a.metaDue) await writeMeta(a).catch(noop);
  }

  async function writeMeta(a) {
    const json = metaJson(a.store);
    if (json === a.savedMeta) {
      a.metaDue = false;
      return;
    }
    try {
      await host('local_put_meta', { json });
    } catch (err) {
      a.metaDue = true;
      throw err;
    }
    a.savedMeta = json;
    a.metaDue = false;
  }

  // `saved` changes only after a successful write, so a failed write is made
  // again the next time this note is written.
  async function writeNote(a, id, note = a.store.notes.find((n) => n.object_id === id)) {
    if (a.untouchable.has(id)) return;
    try {
      if (!note) {
        await host('local_delete_note', { id });
        a.saved.delete(id);
      } else {
        const json = JSON.stringify(note);
        if (a.saved.get(id) !== json) {
          await host('local_put_note', { id, json });
          a.saved.set(id, json);
        }
      }
    } catch (err) {
      a.unsaved.add(id);
      throw err;
    }
    a.unsaved.delete(id);
  }

  // Every note that changed, and the files of notes that left the store.
  // One failing note does not keep the others from the disk; the first
  // failure is reported once all were tried.
  async function writeChanged(a) {
    const notes = new Map(a.store.notes.map((n) => [n.object_id, n]));
    for (const id of a.saved.keys()) if (!notes.has(id)) notes.set(id, undefined);
    let first = null;
    for (const [id, note] of notes) {
      // The store as this job found it. A note the page purges meanwhile is
      // taken care of by the purge's own job, which comes after this one.
      try {
        await writeNote(a, id, note);
      } catch (err) {
        first ??= { err };
      }
    }
    if (first) throw first.err;
  }

  // ---- Opening ------------------------------------------------------------

  async function openLocal() {
    // A reload reads the disk only after every write asked for before it.
    const run = enqueue(null, async () => {
      if (acct && !acct.preview) await retryQuietly(acct);
      const { meta, broken, store } = storeOf(await host('local_load', {}));
      const notes = store.notes;
      const a = newAccount(store, broken);
      for (const note of notes) a.saved.set(note.object_id, JSON.stringify(note));
      a.savedMeta = meta ? metaJson(store) : '';
      acct = a;

      if (!meta && notes.length === 0) {
        a.be.call({
          api: 'SYNO.NoteStation.Note',
          method: 'create',
          params: { title: WELCOME_TITLE, parent_id: store.notebooks[0].object_id, content: WELCOME },
        });
      }
      // Every loaded note is on disk as loaded; only what opening added
      // (the welcome note) is new. The same as writing everything that
      // changed, without serialising a large account a second time.
      await writeMeta(a);
      for (const note of store.notes) {
        if (!a.saved.has(note.object_id)) await writeNote(a, note.object_id, note);
      }
      return broken;
    });
    opening = run;
    run.then(noop, () => {
      // Nothing was opened after all: the preview must not look like an open account.
      if (acct?.preview) acct = null;
    }).finally(() => {
      if (opening === run) opening = null;
    });
    return run;
  }

  // The list before the notes: the host's index of the notes without their texts, set up
  // while the first openLocal reads every note. Answers whether there is one to draw. It
  // answers only the list; anything else waits for the notes (a note opened meanwhile
  // needs its text, and nothing may be written from a store without texts).
  async function previewLocal() {
    if (acct || !opening) return false;
    let text;
    try {
      text = await host('local_index', {});
    } catch {
      return false;
    }
    if (typeof text !== 'string' || acct || !opening) return false;
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      return false;
    }
    const { store } = storeOf(parsed);
    const readOnly = () => {
      throw new Error(NOT_OPEN);
    };
    acct = { preview: true, store, be: backend(store, readOnly) };
    return true;
  }

  // ---- Commands -----------------------------------------------------------

  async function api(args) {
    const key = methodKey(args.api, args.method);
    let a = opened();
    if (a.preview) {
      // The headers were parsed for the list alone and go with the preview, so they are
      // handed over as they are: at 10,000 notes, copying them took longer than drawing.
      if (key === 'Note.list') return { notes: [...a.store.notes] };
      if (LISTS.has(key)) return a.be.call(args);
      a = await withNotes();
    }
    const params = args.params ?? {};
    // Runs at once: its failure fails the command before anything is written.
    const result = a.be.call(args);
    if (READS.has(key)) return result;

    const gone = Array.isArray(params.attachment)
      ? params.attachment.filter((x) => x?.action === 'delete').map((x) => x.file_id)
      : [];
    await enqueue(a, async () => {
      if (key.startsWith('Note.') && params.object_id != null) await writeNote(a, params.object_id);
      else if (key === 'Note.create') await writeNote(a, result.object_id);
      else if (TOUCH_MANY.has(key)) await writeChanged(a);
      // Only once the note file no longer lists them.
      for (const fileId of gone) await host('local_file_delete', { noteId: params.object_id, fileId });
      await writeMeta(a);
    });
    return result;
  }

  async function attach({ objectId, files }) {
    let a = opened();
    if (a.preview) a = await withNotes();
    a.be.find(objectId); // no bytes on disk for a note that is gone
    const list = (files ?? []).map((f) => {
      const file = { fileId: a.newId('f'), name: f.name, size: byteSize(f.data) };
      if (f.ref !== undefined) file.ref = f.ref;
      return { file, data: f.data ?? null };
    });
    // The bytes reach the disk before the note that lists them: an
    // interruption leaves a stray file, never a note missing its file.
    for (const { file, data } of list) {
      await host('local_file_put', { noteId: objectId, fileId: file.fileId, data });
    }
    const result = a.be.attach(objectId, list.map(({ file }) => file));
    a.be.find(objectId).mtime = now();
    await enqueue(a, () => writeNote(a, objectId));
    return { ver: result.ver, attachment: result.attachment };
  }

  async function local(cmd, args) {
    args ??= {};
    if (cmd === 'api') return api(args);
    if (cmd === 'attach') return attach(args);
    if (cmd === 'attachment') {
      // No thumbnails here: a preview is the whole original picture.
      return host('local_file_get', {
        noteId: args.objectId,
        fileId: args.fileId,
        name: args.name,
        save: Boolean(args.save),
        folder: args.folder ?? null,
      });
    }
    if (cmd === 'cache_size') return 0;
    if (NO_ANSWER.has(cmd)) return null;
    return host(cmd, args);
  }

  // ---- Export and restore -------------------------------------------------

  // The export copies what is on disk, so everything asked for before must
  // be there first; a write that still fails fails the export rather than
  // leave that change out of the backup unsaid.
  async function exportLocal(label) {
    if (acct?.preview) await withNotes();
    const a = acct;
    await enqueue(null, async () => {
      if (!a) return;
      for (const id of [...a.unsaved]) await writeNote(a, id);
      await writeMeta(a);
    });
    return host('local_export', { label });
  }

  // Merges a backup into this account. Notes already here are never
  // replaced, so restoring twice, or onto a device that kept going, loses
  // nothing.
  async function restoreLocal(file, { signal } = {}) {
    let a = opened();
    if (a.preview) a = await withNotes();
    const counts = { added: 0, skipped: 0, damaged: [], refused: [], stopped: false };
    let failure = null;
    try {
      await restoreInto(a, file, counts, signal);
    } catch (err) {
      failure = { err };
    }
    // Also after a failure: no restored note may point at a notebook that
    // is not saved.
    try {
      await enqueue(a, () => writeMeta(a));
    } catch (err) {
      failure ??= { err };
    }
    if (failure) throw failure.err;
    return counts;
  }

  async function restoreInto(a, file, counts, signal) {
    const { store } = a;
    const entries = await unzip(file);
    const entryFor = entryIndex(entries);
    const metaEntry = entryFor('meta.json');
    if (!metaEntry) throw new Error(NOT_A_BACKUP);
    let meta;
    try {
      meta = await entryJson(metaEntry);
    } catch (err) {
      if (isDamage(err)) throw new Error(`The backup's meta.json is damaged: ${err.message}`);
      throw err;
    }
    if (!isRecord(meta)) throw new Error(NOT_A_BACKUP);

    // A record of the meta file sits two levels down in it.
    let deepRecords = 0;
    const storable = (list) => records(list).filter((r) => {
      const ok = jsonDepth(r) + 2 <= MAX_STORED_DEPTH;
      if (!ok) deepRecords += 1;
      return ok;
    });
    const hasBook = (id) => store.notebooks.some((b) => b.object_id === id);
    for (const book of storable(meta.notebooks)) {
      if (!book.preset && !hasBook(book.object_id)) store.notebooks.push(book);
    }
    const preset = store.notebooks.find((b) => b.preset)?.object_id ?? '';
    const noteIds = new Set(store.notes.map((n) => n.object_id));
    const here = (id) => a.untouchable.has(id) || noteIds.has(id);

    // A note's files go to the disk before the note, and notes join the store
    // in archive order; but the files of the next few notes are already on
    // their way while one is written, so the disk's waits (each file made
    // durable before it is put in place) overlap instead of adding up.
    const claimed = new Set();
    const inFlight = [];
    const storeFiles = async (note, id, entry) => {
      for (const fileId of isRecord(note.attachment) ? Object.keys(note.attachment) : []) {
        // A file the archive lacks is passed over; the note still lists it.
        const found = ID.test(fileId) && entryFor(`files/${id}/${fileId}`);
        if (!found) continue;
        try {
          // Streamed from the archive to the file a piece at a time. An entry
          // found damaged on the way (its checksum is checked at its end)
          // leaves no file behind, nor does one the host cannot store.
          await host('local_file_put', { noteId: id, fileId, data: await found.stream(), size: found.size });
        } catch (err) {
          return isDamage(err)
            ? () => counts.damaged.push(found.name)
            : () => counts.refused.push({ name: entry.name, why: errorMessage(err) });
        }
      }
      return null;
    };
    // A file that is damaged or cannot be stored keeps its note out.
    const settle = async ({ note, id, files }) => {
      const left = await files;
      if (left) {
        left();
        return;
      }
      store.notes.push(note);
      noteIds.add(id);
      await enqueue(a, () => writeNote(a, id));
      counts.added += 1;
    };

    for (const entry of entries) {
      if (!NOTE_ENTRY.test(entry.name)) continue;
      if (signal?.aborted) {
        counts.stopped = true;
        break;
      }
      let note;
      try {
        note = await entryJson(entry);
      } catch (err) {
        if (!isDamage(err)) throw err;
        counts.damaged.push(entry.name);
        continue;
      }
      const id = note?.object_id;
      if (!isRecord(note) || typeof id !== 'string' || !ID.test(id)) {
        counts.damaged.push(entry.name);   // a note file with no note in it
        continue;
      }
      if (here(id) || claimed.has(id)) {
        counts.skipped += 1;
        continue;
      }
      if (jsonDepth(note) > MAX_STORED_DEPTH) {
        counts.refused.push({ name: entry.name, why: TOO_DEEP });
        continue;
      }
      if (!hasBook(note.parent_id)) note.parent_id = preset;
      claimed.add(id);
      inFlight.push({ note, id, files: storeFiles(note, id, entry) });
      if (inFlight.length >= RESTORE_AHEAD) await settle(inFlight.shift());
    }
    while (inFlight.length) await settle(inFlight.shift());

    for (const id of Array.isArray(meta.favorites) ? meta.favorites : []) {
      if (noteIds.has(id)) store.favorites.add(id);
    }
    for (const key of ['todos', 'subs']) {
      for (const todo of storable(meta[key])) {
        if (!store[key].some((t) => t.object_id === todo.object_id)) store[key].push(todo);
      }
    }
    if (deepRecords) counts.refused.push({ name: metaEntry.name, why: `${plural(deepRecords, 'record', 'records')} ${TOO_DEEP}` });
  }

  return { local, openLocal, previewLocal, exportLocal, restoreLocal };
}

// The page's one local account, calling the host through the page's routing.
export const { local, openLocal, previewLocal, exportLocal, restoreLocal } = makeLocal();
