import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Window } from 'happy-dom';

import { state, on } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import { makeDemo, sampleStore } from '../../page/demo.js';
import { makeTakeout, withMethod } from '../fixtures/keep/takeout.js';
import { importKeep, importKeepNote, importReport, keepBookTitle, photoRef, stopImport, NONE_FOUND, PLACEHOLDER_SRC } from '../../page/data/keepimport.js';

// Keep's HTML is parsed with the web view's DOMParser in the page.
globalThis.DOMParser = new Window().DOMParser;

let dir;
before(() => {
  dir = makeTakeout();
});
after(() => rmSync(dir, { recursive: true, force: true }));

const takeout = () => new File([readFileSync(join(dir, 'takeout.zip'))], 'takeout.zip');
const T0 = 1_700_000_000;

// The in-memory Note Station API behind the demo and "This device", with a
// way to fail or hold chosen calls: `failing` throws, or answers null (or a
// promise of null) to let the call through.
let store;
let failing;
function useDemo() {
  store = sampleStore();
  failing = () => null;
  const demo = makeDemo(store);
  state.mode = 'demo';
  state.account = { url: 'demo', user: 'Demo' };
  state.importing = false;
  state.statusText = '';
  setHandlers({ demo: async (cmd, args) => (await failing(cmd, args)) ?? demo(cmd, args) });
}
beforeEach(() => {
  settleReady();
  useDemo();
});

const bookNotes = (title) => {
  const book = store.notebooks.find((b) => b.title === title);
  return book ? store.notes.filter((n) => n.parent_id === book.object_id) : null;
};

test('a Takeout zip becomes a notebook of notes with their dates, text, tags and photos; the report says what was left', async () => {
  const shown = [];
  const stop = on('keep-imported', (id) => shown.push(id));
  try {
    await importKeep([takeout()]);
  } finally {
    stop();
  }
  const title = keepBookTitle();
  assert.equal(state.statusText, `Imported 11 notes into "${title}". Skipped 1 note from Keep's trash. 1 attachment was not in the export.`);
  assert.equal(state.importing, false);
  const notes = bookNotes(title);
  assert.deepEqual(shown, [store.notebooks.at(-1).object_id]);
  assert.equal(notes.length, 11);

  const byTitle = Object.fromEntries(notes.map((n) => [n.title, n]));
  const plain = byTitle['Plain text'];
  assert.deepEqual([plain.ctime, plain.mtime, plain.tag], [T0, T0 + 3600, ['Work']]);
  assert.equal(plain.brief, 'First line Second & <third> "quoted" \'single\'');
  assert.deepEqual(byTitle['Archived note'].tag, ['Work', 'work', 'Archived']);

  // Photos get a ref and a placeholder in file order; the recording is an attachment only.
  const photos = byTitle.Photos;
  const files = Object.values(photos.attachment);
  assert.deepEqual(files.map((f) => [f.name, f.type]), [['IMG_1.jpg', 'image'], ['drawing.png', 'image']]);
  const refs = files.map((f) => f.ref);
  assert.ok(refs.every(Boolean) && refs[0] !== refs[1]);
  assert.match(Buffer.from(refs[0], 'base64').toString(), /^\d{13}IMG_1\.jpg$/);
  assert.equal(
    photos.content,
    '<div>two photos, one lost</div>' +
      refs.map((ref) => `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER_SRC}" ref="${ref}"></div>`).join(''),
  );
  assert.equal(photos.mtime, T0 + 120, "Keep's time, not the upload's");
  const memo = byTitle['Voice memo'];
  assert.deepEqual(Object.values(memo.attachment).map((f) => [f.name, f.ref]), [['1a2b3c.3gp', undefined]]);
  assert.equal(memo.content, '<div>what I said</div>');
  assert.deepEqual(memo.tag, []);
});

test('notes that fail are named in the report and the rest are imported', async () => {
  const bad = new Set(['Groceries', 'Links', 'Buy milk', 'Untitled']);
  failing = (cmd, args) => {
    if (cmd === 'api' && args.method === 'create' && bad.has(args.params.title)) throw new Error('DSM error 117');
    if (cmd === 'attach' && args.files.some((f) => f.name === 'drawing.png')) throw new Error('DSM error 9001');
    return null;
  };
  await importKeep([takeout()]);
  assert.equal(
    state.statusText,
    `Imported 6 notes into "${keepBookTitle()}". Skipped 1 note from Keep's trash. ` +
      'Not imported: Groceries (DSM error 117); Photos (DSM error 9001); Links (DSM error 117) and 2 more.',
  );
  // A note that failed after its creation stays as far as it got.
  const photos = bookNotes(keepBookTitle()).find((n) => n.title === 'Photos');
  assert.equal(photos.content, '', 'created, without its text');
});

test('a photo the archive cannot give fails only its note', async () => {
  const zip = withMethod(join(dir, 'takeout.zip'), 'Takeout/Keep/IMG_1.jpg', 12);
  await importKeep([new File([zip], 'takeout.zip')]);
  assert.equal(
    state.statusText,
    `Imported 10 notes into "${keepBookTitle()}". Skipped 1 note from Keep's trash. ` +
      'Not imported: Photos (Takeout/Keep/IMG_1.jpg: unsupported compression).',
  );
  assert.equal(bookNotes(keepBookTitle()).find((n) => n.title === 'Photos').attachment, null, 'nothing of it uploaded');
});

test('what ends the import before any note: nothing in the export, an archive that is not one, no notebook', async () => {
  const cases = [
    [[new File(['{"a":1}'], 'Settings.json')], NONE_FOUND],
    [[new File(['not a zip'], 'takeout.zip')], 'Could not import: takeout.zip is not a zip file'],
    [[takeout()], 'Could not import: Too many notebooks', (cmd, args) => {
      if (cmd === 'api' && args.api.endsWith('Notebook')) throw new Error('Too many notebooks');
      return null;
    }],
  ];
  for (const [files, text, fail = () => null] of cases) {
    useDemo();
    failing = fail;
    const books = store.notebooks.length;
    await importKeep(files);
    assert.equal(state.statusText, text);
    assert.equal(store.notebooks.length, books, text);
    assert.equal(state.importing, false);
  }
});

test('one import at a time, and a stopped one keeps the notes made so far', async () => {
  let created = 0;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  failing = (cmd, args) => {
    if (cmd === 'api' && args.method === 'create' && args.api.endsWith('.Note') && ++created === 2) {
      stopImport();
      return held.then(() => null);
    }
    return null;
  };
  // The second start finds the first still running and is ignored.
  const first = importKeep([takeout()]);
  await importKeep([takeout()]);
  assert.equal(state.importing, true);
  release();
  await first;

  const notes = bookNotes(keepBookTitle());
  assert.equal(notes.length, 2);
  assert.equal(store.notebooks.filter((b) => b.title === keepBookTitle()).length, 1);
  assert.equal(state.statusText, `Import stopped. Imported 2 notes into "${keepBookTitle()}". Skipped 1 note from Keep's trash.`);
});

test("a note's calls as the NAS receives them: created with Keep's dates, files in one upload, then the text saved over the upload's version", async () => {
  const sent = [];
  state.mode = 'nas';
  state.account = { url: 'nas.example', user: 'ann' };
  setHandlers({
    host: (cmd, args) => {
      sent.push(cmd === 'api' ? [args.api, args.version, args.method, args.params, args.post] : [cmd, args]);
      if (cmd === 'attach') return { ver: 'v3', attachment: {} };
      return args.method === 'create' ? { object_id: 'n9', ver: 'v1' } : {};
    },
  });
  const note = {
    title: 'Trip', html: '<div>x</div>', brief: 'x', tags: ['Work'], ctime: T0, mtime: T0 + 5, missing: 0,
    files: [
      { name: 'a.bin', mimetype: 'image/heic', blob: async () => new Blob(['AB']) },
      { name: 'b.3gp', mimetype: 'audio/3gp', blob: async () => new Blob(['CD']) },
      { name: 'c.WEBP', mimetype: '', blob: async () => new Blob([new Uint8Array([0, 255])]) },
    ],
  };
  await importKeepNote(note, 'b7');

  const [create, attach, set] = sent;
  assert.deepEqual(create, ['SYNO.NoteStation.Note', 3, 'create', {
    title: 'Trip', parent_id: 'b7', encrypt: false, ctime: T0, mtime: T0 + 5, commit_msg: { device: 'desktop', listable: false },
  }, true]);
  const [cmd, args] = attach;
  assert.equal(cmd, 'attach');
  // Each file as the Blob the archive gave, for the byte channel to carry.
  const files = await Promise.all(args.files.map(async ({ name, data }) => [name, Buffer.from(await data.arrayBuffer()).toString('base64')]));
  assert.deepEqual({ ...args, files }, {
    objectId: 'n9', ver: 'v1', token: null, files: [['a.bin', 'QUI='], ['b.3gp', 'Q0Q='], ['c.WEBP', 'AP8=']],
  });
  assert.deepEqual(args.files.map((f) => f.ref !== undefined), [true, false, true]);
  const placeholders = args.files.filter((f) => f.ref).map((f) => `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER_SRC}" ref="${f.ref}"></div>`);
  assert.deepEqual(set, ['SYNO.NoteStation.Note', 3, 'set', {
    content: '<div>x</div>' + placeholders.join(''), brief: 'x', tag: ['Work'], mtime: T0 + 5,
    object_id: 'n9', commit_msg: { device: 'desktop' }, ver: 'v3', check_conflict: true,
  }, true]);

  // Without tags and files: no tag sent, no upload, the creation's version saved over.
  sent.length = 0;
  await importKeepNote({ ...note, tags: [], files: [] }, 'b7');
  assert.deepEqual(sent.map((s) => s[0] === 'attach' ? 'attach' : s[2]), ['create', 'set']);
  assert.equal('tag' in sent[1][3], false);
  assert.equal(sent[1][3].ver, 'v1');
});

test('the report, the notebook title and the photo reference', () => {
  const cases = [
    [{ imported: 1, title: 'K' }, 'Imported 1 note into "K".'],
    [{ imported: 0, title: 'K', trashed: 1, missing: 1 }, 'Imported 0 notes into "K". Skipped 1 note from Keep\'s trash. 1 attachment was not in the export.'],
    [{ imported: 5, title: 'K', trashed: 2, missing: 3 }, 'Imported 5 notes into "K". Skipped 2 notes from Keep\'s trash. 3 attachments were not in the export.'],
    [{ imported: 2, title: 'K', failures: ['a (x)', 'b (y)', 'c (z)'] }, 'Imported 2 notes into "K". Not imported: a (x); b (y); c (z).'],
  ];
  for (const [counts, text] of cases) assert.equal(importReport(counts), text);

  assert.equal(keepBookTitle(new Date(2025, 2, 7), 'en-US'), 'Google Keep (Mar 7, 2025)');
  assert.equal(keepBookTitle(new Date(2025, 2, 7), 'de-DE'), 'Google Keep (7. März 2025)');
  assert.equal(Buffer.from(photoRef(1700000000123, 'café.jpg'), 'base64').toString('utf8'), '1700000000123café.jpg');
});
