import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { makeLocal, restoreSummary, unreadableSummary, READS } from '../../page/local.js';

const ID = /^[A-Za-z0-9_-]{1,80}$/;

// The bytes a file's data stands for, as the byte channel reads it: a Blob,
// bytes, or a stream of bytes.
async function bytesOf(data) {
  if (data == null) return Buffer.alloc(0);
  if (typeof data.arrayBuffer === 'function') return Buffer.from(await data.arrayBuffer());
  if (typeof data.getReader === 'function') {
    const parts = [];
    for await (const chunk of data) parts.push(Buffer.from(chunk));
    return Buffer.concat(parts);
  }
  return Buffer.from(data);
}

const fromBase64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

// The host's local store, in memory, with its checks: a note or meta text
// must parse and an id must be a valid one. A test can hold any command
// (slow host) or make it fail (refusing host); every call is logged.
function fakeHost({ notes = {}, meta = null, broken = [] } = {}) {
  const disk = { notes: new Map(Object.entries(notes)), meta, files: new Map(), broken };
  const log = [];
  const held = [];
  let refuse = null;
  const checkId = (id) => {
    if (typeof id !== 'string' || !ID.test(id)) throw `Bad id: ${JSON.stringify(id)}`;
  };
  async function host(cmd, args) {
    log.push({ cmd, args });
    const hold = held.find((h) => h.when(cmd, args));
    if (hold) await hold.promise;
    const refusal = refuse?.(cmd, args);
    if (refusal) throw refusal;
    switch (cmd) {
      case 'local_load':
        return { meta: disk.meta === null ? null : JSON.parse(disk.meta), notes: [...disk.notes.values()].map((t) => JSON.parse(t)), broken: disk.broken };
      case 'local_index': {
        // As the host keeps it: the notes without their texts, as one JSON text.
        const headers = [...disk.notes.values()].map((t) => ({ ...JSON.parse(t), content: undefined }));
        return JSON.stringify({ meta: disk.meta === null ? null : JSON.parse(disk.meta), notes: headers, broken: disk.broken });
      }
      case 'local_put_note':
        JSON.parse(args.json);
        checkId(args.id);
        disk.notes.set(args.id, args.json);
        return null;
      case 'local_put_meta':
        JSON.parse(args.json);
        disk.meta = args.json;
        return null;
      case 'local_delete_note':
        checkId(args.id);
        disk.notes.delete(args.id);
        for (const key of [...disk.files.keys()]) if (key.startsWith(args.id + '/')) disk.files.delete(key);
        return null;
      case 'local_file_put': {
        checkId(args.noteId);
        checkId(args.fileId);
        // Kept as base64, so a test can compare files as text.
        const bytes = await bytesOf(args.data);
        if (args.size !== undefined && bytes.length !== args.size) throw 'The upload was stopped before its end; nothing of it was kept';
        disk.files.set(`${args.noteId}/${args.fileId}`, bytes.toString('base64'));
        return null;
      }
      case 'local_file_delete':
        disk.files.delete(`${args.noteId}/${args.fileId}`);
        return null;
      case 'local_export':
        return `/home/ann/Downloads/Quillberry export ${args.label}`;
      default:
        return { passed: cmd };
    }
  }
  return {
    host,
    disk,
    log,
    // Calls after `from` (an index into log), as "cmd id" lines.
    writes: (from = 0) =>
      log.slice(from).filter((c) => c.cmd !== 'local_load' && c.cmd !== 'local_index').map((c) => [c.cmd, c.args.id ?? c.args.noteId ?? ''].join(' ').trim()),
    hold(when) {
      let release;
      const promise = new Promise((r) => (release = r));
      const h = { when, promise };
      held.push(h);
      return () => {
        held.splice(held.indexOf(h), 1);
        release();
      };
    },
    refuse(fn) {
      refuse = fn;
    },
    note: (id) => (disk.notes.has(id) ? JSON.parse(disk.notes.get(id)) : undefined),
    meta: () => JSON.parse(disk.meta),
  };
}

const tick = () => new Promise((r) => setImmediate(r));

function nsArgs(key, params) {
  const dot = key.lastIndexOf('.');
  return { api: 'SYNO.NoteStation.' + key.slice(0, dot), version: 1, method: key.slice(dot + 1), params, post: !READS.has(key) };
}

// An opened account over a fake host, with a Note Station call helper.
async function opened(seed) {
  const fake = fakeHost(seed);
  const handler = makeLocal({ host: fake.host });
  const broken = await handler.openLocal();
  const call = (key, params = {}) => handler.local('api', nsArgs(key, params));
  return { ...fake, ...handler, broken, call };
}

const noteRec = (id, extra = {}) => ({
  object_id: id, title: id, parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1',
  ctime: 1, mtime: 1, content: `<p>${id}</p>`, brief: id, attachment: null, tag: [], ...extra,
});
const seedNotes = (...notes) => Object.fromEntries(notes.map((n) => [n.object_id, JSON.stringify(n)]));
const DEFAULT_META = { version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] };

test('first opening creates the default notebook and the welcome note and writes both; the next opening creates nothing', async () => {
  const a = await opened();
  assert.deepEqual(a.broken, []);
  assert.deepEqual(a.writes(), ['local_put_meta', `local_put_note ${[...a.disk.notes.keys()][0]}`]);
  assert.equal(a.disk.meta, JSON.stringify(DEFAULT_META), 'meta members in their order');
  const [id] = a.disk.notes.keys();
  assert.match(id, /^n[0-9a-z]+$/);
  const welcome = a.note(id);
  assert.equal(welcome.title, 'Welcome to Quillberry');
  assert.equal(welcome.parent_id, 'local-default');
  assert.match(welcome.content, /^<p>Your notes live only on this device\. Nothing is sent to a server\.<\/p><ul>/);

  const again = makeLocal({ host: a.host });
  const from = a.log.length;
  assert.deepEqual(await again.openLocal(), []);
  assert.deepEqual(a.writes(from), []);
  const listed = await again.local('api', nsArgs('Note.list', {}));
  assert.deepEqual(listed.notes.map((n) => n.object_id), [id]);
});

test('a folder with notes but no meta file gets the default notebook and its meta file, no welcome note', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1'), noteRec('n2')) });
  assert.deepEqual(a.writes(), ['local_put_meta']);
  assert.deepEqual(a.meta(), DEFAULT_META);
  assert.deepEqual([...a.disk.notes.keys()], ['n1', 'n2']);
});

test('a to-do finds its sub-tasks again on opening, also one its saved record does not list yet', async () => {
  const todo = { object_id: 't1', title: 'Pack', parent_id: '', subs: [{ object_id: 's1', title: 'Socks', parent_id: 't1' }] };
  const subs = [{ object_id: 's1', title: 'Socks', parent_id: 't1', done: true }, { object_id: 's2', title: 'Charger', parent_id: 't1' }];
  const a = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify({ ...DEFAULT_META, todos: [todo], subs }) });
  const listed = await a.call('Todo.list');
  assert.deepEqual(listed.todos[0].subs.map((s) => [s.object_id, !!s.done]), [['s1', true], ['s2', false]]);
  assert.deepEqual(a.writes(), [], 'nothing written for it');
});

test('unreadable note files are reported and never written, deleted or restored over', async () => {
  const odd = { notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META), broken: ['nbad.json'] };
  odd.notes.x = JSON.stringify({ title: 'no id' });
  odd.notes.y = JSON.stringify(noteRec('n1', { title: 'second file, same id' }));
  const a = await opened(odd);
  assert.equal(a.broken.length, 3);
  assert.equal(a.broken[0], 'nbad.json');
  assert.equal(unreadableSummary(a.broken), '3 note files could not be read and were left untouched on disk.');
  assert.equal(unreadableSummary(['a.json']), '1 note file could not be read and was left untouched on disk.');
  assert.deepEqual(a.writes(), [], 'opening writes nothing over them');
  // A purge of that id must not remove the unreadable file.
  await a.call('Note.delete', { object_id: 'nbad' });
  assert.ok(!a.writes().includes('local_delete_note nbad'));
});

test('each call writes exactly what it changed', async () => {
  const seed = {
    notes: seedNotes(
      noteRec('n1', { tag: ['work'] }),
      noteRec('n2', { tag: ['work', 'home'], parent_id: 'b1' }),
      noteRec('n3', { tag: ['work'], parent_id: 'b1' }),
      noteRec('n4', { attachment: { f1: { name: 'a.png', type: 'image', size: 3 }, f2: { name: 'b.pdf', type: 'binary', size: 3 } } }),
    ),
    meta: JSON.stringify({ ...DEFAULT_META, notebooks: [...DEFAULT_META.notebooks, { object_id: 'b1', title: 'Work' }] }),
  };
  const cases = [
    ['starring writes only meta', 'Shortcut.set', { object_id: 'n1' }, ['local_put_meta']],
    ['editing writes only the note', 'Note.set', { object_id: 'n1', content: '<p>new</p>' }, ['local_put_note n1']],
    ['renaming a tag writes its three notes', 'Tag.set', { tag_id: 'work', title: 'Work' }, ['local_put_note n1', 'local_put_note n2', 'local_put_note n3']],
    ['deleting a tag writes its notes', 'Tag.delete', { tag_id: 'home' }, ['local_put_note n2']],
    ['deleting a notebook writes its notes and meta', 'Notebook.delete', { object_id: 'b1' }, ['local_put_note n2', 'local_put_note n3', 'local_put_meta']],
    ['moving to the bin writes the note', 'Note.delete', { object_id: 'n1', recycle: true }, ['local_put_note n1']],
    ['purging deletes the file', 'Note.delete', { object_id: 'n1' }, ['local_delete_note n1']],
    ['deleting an attachment writes the note, then deletes that file',
      'Note.set', { object_id: 'n4', attachment: [{ action: 'delete', file_id: 'f1' }] }, ['local_put_note n4', 'local_file_delete n4']],
    ['a new notebook writes meta', 'Notebook.create', { title: 'Home' }, ['local_put_meta']],
    ['a to-do writes meta', 'Todo.create', { title: 'Milk' }, ['local_put_meta']],
    ['a locked-note token writes nothing', 'Note.Encrypt.create', { object_id: 'n1' }, []],
    ['a read writes nothing', 'Note.get', { object_id: 'n1' }, []],
  ];
  for (const [what, key, params, expected] of cases) {
    const a = await opened(structuredClone(seed));
    const from = a.log.length;
    await a.call(key, params);
    assert.deepEqual(a.writes(from), expected, what);
  }
});

test('a new note is written under its new id; a save equal to the last written text writes nothing', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  const made = await a.call('Note.create', { title: 'Hi', parent_id: 'local-default', commit_msg: { device: 'desktop', listable: false } });
  assert.equal(a.note(made.object_id).title, 'Hi');
  const from = a.log.length;
  await a.call('Shortcut.set', { object_id: 'n1' });
  await a.call('Shortcut.set', { object_id: 'n1' });
  assert.deepEqual(a.writes(from), ['local_put_meta']);
  // The in-memory API's failure fails the call before anything is written.
  await assert.rejects(a.call('Note.set', { object_id: 'nope' }), { message: 'This note no longer exists' });
  assert.deepEqual(a.writes(from), ['local_put_meta']);
});

test('under interleaved saves and a slow host, writes run one at a time and each writes the state of its turn', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1'), noteRec('n2')), meta: JSON.stringify(DEFAULT_META) });
  const from = a.log.length;
  const release = a.hold((cmd, args) => cmd === 'local_put_note' && args.id === 'n1');
  const first = a.call('Note.set', { object_id: 'n1', content: '<p>one</p>' });
  await tick();
  const second = a.call('Note.set', { object_id: 'n1', content: '<p>two</p>' });
  const other = a.call('Note.set', { object_id: 'n2', content: '<p>other</p>' });
  const third = a.call('Note.set', { object_id: 'n1', content: '<p>three</p>' });
  await tick();
  assert.deepEqual(a.writes(from), ['local_put_note n1'], 'nothing starts while the first write runs');
  release();
  await Promise.all([first, second, other, third]);
  const puts = a.log.slice(from).filter((c) => c.cmd === 'local_put_note').map((c) => [c.args.id, JSON.parse(c.args.json).content]);
  // The second job already saw the third text; the fourth found it written.
  assert.deepEqual(puts, [['n1', '<p>one</p>'], ['n1', '<p>three</p>'], ['n2', '<p>other</p>']]);
  assert.equal(a.note('n1').content, '<p>three</p>');
});

test('a failed write fails only its own call and is made again: with the next write of that note, and before later writes', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1'), noteRec('n2')), meta: JSON.stringify(DEFAULT_META) });
  const FULL = 'Could not save on this device: No space left on device';
  a.refuse((cmd) => cmd.startsWith('local_put') && FULL);
  const failed = a.call('Note.set', { object_id: 'n1', content: '<p>kept in memory</p>' });
  const star = a.call('Shortcut.set', { object_id: 'n2' });
  await assert.rejects(failed, (err) => err === FULL);
  await assert.rejects(star, (err) => err === FULL);
  assert.equal(a.note('n1').content, '<p>n1</p>');
  // The change stays in memory.
  assert.equal((await a.call('Note.get', { object_id: 'n1' })).content, '<p>kept in memory</p>');

  a.refuse(null);
  const from = a.log.length;
  await a.call('Note.set', { object_id: 'n2', content: '<p>later</p>' });
  assert.deepEqual(a.writes(from), ['local_put_note n1', 'local_put_meta', 'local_put_note n2'], 'earlier failures first');
  assert.equal(a.note('n1').content, '<p>kept in memory</p>');
  assert.deepEqual(a.meta().favorites, ['n2']);

  // The same note's next write carries the failed change too.
  a.refuse((cmd) => cmd === 'local_put_note' && FULL);
  await assert.rejects(a.call('Note.set', { object_id: 'n1', title: 'renamed' }));
  a.refuse(null);
  await a.call('Note.set', { object_id: 'n1', content: '<p>again</p>' });
  assert.equal(a.note('n1').title, 'renamed');
});

test('a failed note write keeps the files that note still lists', async () => {
  const a = await opened({
    notes: seedNotes(noteRec('n1', { attachment: { f1: { name: 'a.png', type: 'image', size: 3 } } })),
    meta: JSON.stringify(DEFAULT_META),
  });
  const from = a.log.length;
  a.refuse((cmd) => cmd === 'local_put_note' && 'Could not save on this device: Read-only file system');
  await assert.rejects(a.call('Note.set', { object_id: 'n1', attachment: [{ action: 'delete', file_id: 'f1' }] }));
  assert.deepEqual(a.writes(from), ['local_put_note n1']);
});

test('attach stores the bytes before the note that lists them', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  const from = a.log.length;
  const got = await a.local('attach', {
    objectId: 'n1', ver: 'v1', token: '',
    files: [{ name: 'photo.JPG', data: new Blob([fromBase64('AAECAw==')]), ref: 'r1' }, { name: 'doc.pdf', data: fromBase64('AAEC') }],
  });
  assert.deepEqual(a.writes(from), ['local_file_put n1', 'local_file_put n1', 'local_put_note n1']);
  assert.equal(got.ver, 'v2');
  const ids = Object.keys(got.attachment);
  assert.ok(ids.every((id) => /^f[0-9a-z]+$/.test(id)) && new Set(ids).size === 2);
  assert.deepEqual(Object.values(got.attachment), [
    { name: 'photo.JPG', type: 'image', size: 4, ref: 'r1' },
    { name: 'doc.pdf', type: 'binary', size: 3 },
  ]);
  assert.equal(a.disk.files.get(`n1/${ids[0]}`), 'AAECAw==');
  assert.deepEqual(a.note('n1').attachment, got.attachment);
  assert.ok(a.note('n1').mtime > 1);

  const before = a.log.length;
  await assert.rejects(a.local('attach', { objectId: 'gone', files: [{ name: 'x.png', data: fromBase64('AA==') }] }), { message: 'This note no longer exists' });
  assert.deepEqual(a.writes(before), [], 'no stray bytes for a note that is gone');
});

test('commands outside the store answer at once or go to the host as they are', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  for (const cmd of ['cache_get', 'cache_put', 'cache_clear', 'disk_space', 'login', 'use_account', 'cache_move']) {
    assert.equal(await a.local(cmd, { name: 'index' }), null, cmd);
  }
  assert.equal(await a.local('cache_size', {}), 0);
  const from = a.log.length;
  assert.deepEqual(await a.local('decrypt', { content: 'x', password: 'p' }), { passed: 'decrypt' });
  await a.local('attachment', { objectId: 'n1', fileId: 'f1', name: 'a.png', thumb: true, token: 't', save: 1 });
  await a.local('attachment', { objectId: 'n1', fileId: 'f1', name: 'a.png' });
  assert.deepEqual(a.log.slice(from).map((c) => [c.cmd, c.args]), [
    ['decrypt', { content: 'x', password: 'p' }],
    ['local_file_get', { noteId: 'n1', fileId: 'f1', name: 'a.png', save: true, folder: null }],
    ['local_file_get', { noteId: 'n1', fileId: 'f1', name: 'a.png', save: false, folder: null }],
  ]);
});

test('export waits for every earlier write, and fails while one still cannot be written', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  const release = a.hold((cmd) => cmd === 'local_put_note');
  const saving = a.call('Note.set', { object_id: 'n1', content: '<p>last edit</p>' });
  const exporting = a.exportLocal('2025-03-07');
  await tick();
  assert.ok(!a.writes().includes('local_export'));
  release();
  await saving;
  assert.equal(await exporting, '/home/ann/Downloads/Quillberry export 2025-03-07');

  const READONLY = 'Could not save on this device: Read-only file system';
  a.refuse((cmd) => cmd === 'local_put_note' && READONLY);
  await assert.rejects(a.call('Note.set', { object_id: 'n1', content: '<p>unsaved</p>' }));
  const from = a.log.length;
  await assert.rejects(a.exportLocal('x'), (err) => err === READONLY);
  assert.ok(!a.writes(from).includes('local_export'), 'no backup without that edit');
  a.refuse(null);
  await a.exportLocal('x');
  assert.equal(a.note('n1').content, '<p>unsaved</p>');
});

test('restore summaries count notes, name what was left out, and choose the words by count', () => {
  const cases = [
    [{ added: 1, skipped: 0 }, 'Restored 1 note.'],
    [{ added: 3, skipped: 2 }, 'Restored 3 notes. 2 notes were already here and kept as is.'],
    [{ added: 0, skipped: 1 }, 'Restored 0 notes. 1 note was already here and kept as is.'],
    [{ added: 2, skipped: 0, damaged: ['notes/n1.json'] }, 'Restored 2 notes. 1 entry of the backup is damaged and left out: notes/n1.json.'],
    [{ added: 0, skipped: 0, damaged: ['a', 'b', 'c', 'd', 'e'] }, 'Restored 0 notes. 5 entries of the backup are damaged and left out: a, b, c and 2 more.'],
    [{ added: 1, skipped: 1, refused: [{ name: 'notes/n2.json', why: 'nested more than 128 levels deep' }] },
      'Restored 1 note. 1 note was already here and kept as is. 1 note could not be stored on this device: notes/n2.json (nested more than 128 levels deep).'],
    [{ added: 4, skipped: 0, stopped: true }, 'Restore stopped. Restored 4 notes.'],
  ];
  for (const [counts, text] of cases) assert.equal(restoreSummary(counts), text);
});

// ---- Restore, through archives made by Info-ZIP's zip -----------------------

// Lays a fake host's disk out as the local folder is laid out, and zips it the
// way a user might: as the export made it, or unpacked and zipped again
// inside a folder.
function zipOf(disk, { folder = null, extra = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'qb-restore-'));
  try {
    const base = folder ? join(root, folder) : root;
    mkdirSync(join(base, 'notes'), { recursive: true });
    if (disk.meta !== null) writeFileSync(join(base, 'meta.json'), disk.meta);
    for (const [id, json] of disk.notes) writeFileSync(join(base, 'notes', id + '.json'), json);
    for (const [key, data] of disk.files) {
      mkdirSync(join(base, 'files', key.split('/')[0]), { recursive: true });
      writeFileSync(join(base, 'files', key), Buffer.from(data, 'base64'));
    }
    for (const [path, text] of Object.entries(extra)) {
      mkdirSync(join(base, path, '..'), { recursive: true });
      writeFileSync(join(base, path), text);
    }
    const out = join(root, 'out.zip');
    const made = spawnSync('zip', ['-q', '-r', out, folder ?? '.'], { cwd: root });
    assert.equal(made.status, 0, String(made.stderr));
    return new File([readFileSync(out)], 'Quillberry backup.zip');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// A device with notes in two notebooks, a favorite, a tag, a to-do with a
// sub-task, a note in the bin and a photo.
async function usedDevice() {
  const a = await opened();
  const book = await a.call('Notebook.create', { title: 'Trips' });
  const lisbon = await a.call('Note.create', { title: 'Lisbon', parent_id: book.object_id });
  await a.call('Note.set', { object_id: lisbon.object_id, content: '<p>tram 28</p>', tag: ['travel'] });
  const bin = await a.call('Note.create', { title: 'Old', parent_id: 'local-default' });
  await a.call('Note.delete', { object_id: bin.object_id, recycle: true });
  await a.call('Shortcut.set', { object_id: lisbon.object_id });
  const todo = await a.call('Todo.create', { title: 'Pack' });
  await a.call('Todo.create', { title: 'Socks', parent_id: todo.object_id });
  const pixels = new Blob([Uint8Array.from({ length: 5000 }, (_, i) => (i * 31) & 255)]);
  await a.local('attach', { objectId: lisbon.object_id, files: [{ name: 'tram.png', data: pixels }] });
  return a;
}

const snapshot = (disk) => ({
  notes: Object.fromEntries([...disk.notes].map(([id, t]) => [id, JSON.parse(t)])),
  files: Object.fromEntries(disk.files),
});

test('a backup restores into a fresh device with every note, notebook, favorite, to-do and file; restoring again adds nothing', async () => {
  const source = await usedDevice();
  for (const folder of [null, 'Quillberry export 2025-03-07']) {
    const backup = zipOf(source.disk, { folder });
    const target = await opened();
    const welcome = [...target.disk.notes.keys()];
    const from = target.log.length;

    const counts = await target.restoreLocal(backup);
    assert.deepEqual(counts, { added: 3, skipped: 0, damaged: [], refused: [], stopped: false }, String(folder));

    const got = snapshot(target.disk);
    const want = snapshot(source.disk);
    for (const id of welcome) delete got.notes[id];
    assert.deepEqual(got, want, 'notes and files byte for byte');
    const meta = target.meta();
    const sourceMeta = source.meta();
    assert.deepEqual(meta.notebooks, sourceMeta.notebooks);
    assert.deepEqual(meta.favorites, sourceMeta.favorites);
    assert.deepEqual([meta.todos, meta.subs], [sourceMeta.todos, sourceMeta.subs]);

    // Each note's files reach the disk before the note itself.
    const order = target.writes(from);
    for (const [key] of source.disk.files) {
      const id = key.split('/')[0];
      assert.ok(order.indexOf(`local_file_put ${id}`) < order.indexOf(`local_put_note ${id}`));
    }
    assert.equal(order.at(-1), 'local_put_meta');

    const again = await target.restoreLocal(backup);
    assert.deepEqual(again, { added: 0, skipped: 3, damaged: [], refused: [], stopped: false });
    assert.equal(restoreSummary(again), 'Restored 0 notes. 3 notes were already here and kept as is.');
  }
});

test('restore merges: notes here are kept as they are, strays land in the default notebook, bad entries are named', async () => {
  const source = fakeHost({
    meta: JSON.stringify({ ...DEFAULT_META, notebooks: [...DEFAULT_META.notebooks, { object_id: 'b9', title: 'Gone?' }], favorites: ['n1', 'nx'] }),
    notes: seedNotes(
      noteRec('n1', { title: 'from the backup' }),
      noteRec('n2', { parent_id: 'bmissing' }),
      noteRec('n3', { attachment: { f1: { name: 'lost.png', type: 'image', size: 9 } } }),
      noteRec('n4', { parent_id: 'b9' }),
      noteRec('nbroken'),
    ),
  });
  const backup = zipOf(source.disk, {
    extra: { 'notes/nbad.json': '{ not json', 'notes/nnum.json': '42', 'notes/nslash.json': JSON.stringify(noteRec('a/b')), 'notes/readme.txt': 'not a note' },
  });
  const target = await opened({
    notes: seedNotes(noteRec('n1', { title: 'kept here' })),
    meta: JSON.stringify(DEFAULT_META),
    broken: ['nbroken.json'],
  });

  const counts = await target.restoreLocal(backup);
  counts.damaged.sort();
  // Here already: n1, and nbroken (an unreadable file here). Not notes at all: nbad, nnum, nslash.
  assert.deepEqual(counts, {
    added: 3, skipped: 2, damaged: ['notes/nbad.json', 'notes/nnum.json', 'notes/nslash.json'], refused: [], stopped: false,
  });
  assert.equal(target.note('n1').title, 'kept here');
  assert.equal(target.note('nbroken'), undefined, 'an unreadable file is never written over');
  assert.equal(target.note('n2').parent_id, 'local-default');
  assert.equal(target.note('n4').parent_id, 'b9');
  assert.deepEqual(target.note('n3').attachment, { f1: { name: 'lost.png', type: 'image', size: 9 } }, 'listed though the archive lacks it');
  assert.deepEqual(target.meta().notebooks.map((b) => b.object_id), ['local-default', 'b9']);
  assert.deepEqual(target.meta().favorites, ['n1']);
});

test('restore refuses an archive that is not a backup, and writes meta even when a note write fails', async () => {
  const target = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  const stranger = zipOf({ meta: null, notes: new Map(), files: new Map() }, { extra: { 'photos/a.txt': 'hello' } });
  await assert.rejects(target.restoreLocal(stranger), {
    message: "This isn't a Quillberry backup. Choose the “Quillberry backup.zip” from an export.",
  });
  await assert.rejects(target.restoreLocal(new File(['plain text'], 'notes.zip')), { message: 'notes.zip is not a zip file' });

  const source = fakeHost({
    meta: JSON.stringify({ ...DEFAULT_META, notebooks: [...DEFAULT_META.notebooks, { object_id: 'b2', title: 'Two' }] }),
    notes: seedNotes(noteRec('n2', { parent_id: 'b2' }), noteRec('n3', { parent_id: 'b2' })),
  });
  const FULL = 'Could not save on this device: No space left on device';
  target.refuse((cmd, args) => cmd === 'local_put_note' && args.id === 'n3' && FULL);
  const from = target.log.length;
  await assert.rejects(target.restoreLocal(zipOf(source.disk)), (err) => err === FULL);
  assert.equal(target.writes(from).at(-1), 'local_put_meta');
  assert.deepEqual(target.meta().notebooks.map((b) => b.object_id), ['local-default', 'b2']);
  assert.ok(target.note('n2'));
});

test('a note whose file cannot be stored is left out with the reason; the others are restored', async () => {
  const source = fakeHost({
    meta: JSON.stringify(DEFAULT_META),
    notes: seedNotes(noteRec('n1', { attachment: { f1: { name: 'a.bin', type: 'binary', size: 3 } } }), noteRec('n2')),
  });
  source.disk.files.set('n1/f1', 'AAEC');
  const target = await opened({ meta: JSON.stringify(DEFAULT_META), notes: seedNotes(noteRec('n0')) });
  target.refuse((cmd) => cmd === 'local_file_put' && 'Could not save on this device: Input/output error');
  assert.deepEqual(await target.restoreLocal(zipOf(source.disk)), {
    added: 1, skipped: 0, damaged: [], refused: [{ name: 'notes/n1.json', why: 'Could not save on this device: Input/output error' }], stopped: false,
  });
  assert.equal(target.note('n1'), undefined);
  assert.ok(target.note('n2'));
});

test('opening again reads the disk only after the writes asked for before; a failed load fails the opening', async () => {
  const a = await opened({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  const release = a.hold((cmd) => cmd === 'local_put_note');
  const saving = a.call('Note.set', { object_id: 'n1', content: '<p>just typed</p>' });
  const reopening = a.openLocal();
  await tick();
  assert.equal(a.log.filter((c) => c.cmd === 'local_load').length, 1);
  release();
  await saving;
  await reopening;
  assert.equal((await a.call('Note.get', { object_id: 'n1' })).content, '<p>just typed</p>');

  const READ = 'Could not read meta.json: Permission denied';
  a.refuse((cmd) => cmd === 'local_load' && READ);
  await assert.rejects(a.openLocal(), (err) => err === READ);
});

// A wrong checksum used to restore silently and a damaged entry was counted as "already
// here"; a note nested past what the host stores was taken in, and every later save of it
// then failed.
test('damaged entries are named, notes the host could not store are left out, and a stop ends between notes', async () => {
  const deep = (n) => { let v = 1; for (let i = 0; i < n; i += 1) v = [v]; return v; };
  const source = fakeHost({
    meta: JSON.stringify({ ...DEFAULT_META, todos: [{ object_id: 't1', title: 'ok' }, { object_id: 't2', title: 'deep', subs: deep(130) }] }),
    notes: seedNotes(noteRec('n1'), noteRec('n2', { deep: deep(127) }), noteRec('n3', { deep: deep(128) }), noteRec('n4')),
  });
  const bytes = new Uint8Array(await zipOf(source.disk).arrayBuffer());
  // The checksum the directory gives for n4's note file no longer matches its bytes.
  const buf = Buffer.from(bytes.buffer);
  let at = -1;
  for (let i = buf.indexOf('PK\x01\x02', 0, 'latin1'); i >= 0; i = buf.indexOf('PK\x01\x02', i + 4, 'latin1')) {
    if (buf.toString('latin1', i + 46, i + 46 + buf.readUInt16LE(i + 28)).endsWith('notes/n4.json')) at = i;
  }
  buf.writeUInt32LE((buf.readUInt32LE(at + 16) ^ 1) >>> 0, at + 16);
  const target = await opened({ meta: JSON.stringify(DEFAULT_META), notes: seedNotes(noteRec('n0')) });

  const counts = await target.restoreLocal(new File([bytes], 'Quillberry backup.zip'));
  assert.deepEqual(counts, {
    added: 2, skipped: 0, damaged: ['notes/n4.json'],
    refused: [{ name: 'notes/n3.json', why: 'nested more than 128 levels deep' }, { name: 'meta.json', why: '1 record nested more than 128 levels deep' }],
    stopped: false,
  });
  assert.ok(target.note('n1') && target.note('n2'));
  assert.equal(target.note('n3'), undefined);
  assert.equal(target.note('n4'), undefined, 'a wrong checksum never restores');
  assert.deepEqual(target.meta().todos.map((t) => t.object_id), ['t1']);

  // Stopped before the first note: nothing comes in, and the meta file is still written.
  const stopper = new AbortController();
  stopper.abort();
  const fresh = await opened({ meta: JSON.stringify(DEFAULT_META), notes: seedNotes(noteRec('n0')) });
  const from = fresh.log.length;
  const stopped = await fresh.restoreLocal(zipOf(source.disk), { signal: stopper.signal });
  assert.equal(stopped.stopped, true);
  assert.equal(stopped.added, 0);
  assert.equal(fresh.writes(from).at(-1), 'local_put_meta');
});

test('the notes\' headers draw the list while the notes are read; a note\'s text and every change wait for them', async () => {
  const fake = fakeHost({ notes: seedNotes(noteRec('n1'), noteRec('n2', { title: 'Second' })), meta: JSON.stringify(DEFAULT_META) });
  const release = fake.hold((cmd) => cmd === 'local_load');
  const { local, openLocal, previewLocal } = makeLocal({ host: fake.host });
  const call = (key, params = {}) => local('api', nsArgs(key, params));
  const full = openLocal();
  assert.equal(await previewLocal(), true);

  const listed = await call('Note.list', {});
  assert.deepEqual(listed.notes.map((n) => [n.object_id, n.title]), [['n1', 'n1'], ['n2', 'Second']]);
  assert.deepEqual((await call('Notebook.list')).notebooks.map((b) => b.object_id), ['local-default']);

  const got = [];
  const opening = call('Note.get', { object_id: 'n1' }).then((n) => got.push(n));
  const edit = call('Note.set', { object_id: 'n2', title: 'Renamed' });
  await tick();
  assert.deepEqual(got, [], 'no text before the notes are read');
  assert.deepEqual(fake.writes(), [], 'nothing written from the headers');

  // The list's entries are the page's to change; the notes read from disk do not see it.
  listed.notes[0].title = 'Changed in the list';
  release();
  await full;
  await Promise.all([opening, edit]);
  assert.equal(got[0].content, '<p>n1</p>');
  assert.equal(got[0].title, 'n1');
  assert.equal(fake.note('n2').title, 'Renamed');
  assert.equal(fake.note('n2').content, '<p>n2</p>', 'the edit kept the text it never saw');
});

test('no preview without the host\'s headers, after the notes are in, or once an opening failed', async () => {
  // No headers to offer (a host without any, or a refusal): the opening goes on alone.
  const bare = fakeHost();
  const none = makeLocal({ host: async (cmd, args) => (cmd === 'local_index' ? null : bare.host(cmd, args)) });
  const noneFull = none.openLocal();
  assert.equal(await none.previewLocal(), false);
  await noneFull;

  // The notes read first: their account stays, the late headers are passed over.
  const fake = fakeHost({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  const late = fake.hold((cmd) => cmd === 'local_index');
  const handler = makeLocal({ host: fake.host });
  const full = handler.openLocal();
  const preview = handler.previewLocal();
  await full;
  late();
  assert.equal(await preview, false);
  assert.equal((await handler.local('api', nsArgs('Note.get', { object_id: 'n1' }))).content, '<p>n1</p>');

  // An opening that fails leaves nothing open, not even the headers.
  const failing = fakeHost({ notes: seedNotes(noteRec('n1')), meta: JSON.stringify(DEFAULT_META) });
  failing.refuse((cmd) => (cmd === 'local_load' ? 'Could not read the notes folder: Permission denied' : null));
  const broken = makeLocal({ host: failing.host });
  const failed = broken.openLocal();
  assert.equal(await broken.previewLocal(), true);
  await assert.rejects(failed, /Permission denied/);
  await assert.rejects(broken.local('api', nsArgs('Note.list', {})), /not open/);
});
