// The index is written to the cache by its owner when it changes: a change
// made here, or a fetch that brought something new. Opening from the copy,
// drawing, and a refresh that brings exactly what is stored write nothing.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';

import { state, subscribe } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import { addNote, goLive, indexChanged, loadCached } from '../../page/data/noteindex.js';

const ACCOUNT = { url: 'nas.example', user: 'ann', insecure: false };
const BOOKS = [{ object_id: 'b1', title: 'Notes', preset: true }];
const note = (id, title, ver = 'v1') => ({ object_id: id, title, parent_id: 'b1', ver, mtime: 100 });

// What the cache holds for a list of notes, as the page writes it.
const indexText = (notes) => JSON.stringify({ notes, books: BOOKS, favorites: [], presetBook: 'b1', tags: [], todos: [] });

let nas;        // the notes the NAS lists
let stored;     // the cache's "index" entry
let writes;     // every "index" written

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout'] });
  nas = [note('n1', 'One'), note('n2', 'Two')];
  stored = indexText(nas);
  writes = [];
  state.mode = 'nas';
  state.account = ACCOUNT;
  state.leaving = null;
  settleReady();
  const answers = {
    'Notebook.list': () => ({ notebooks: BOOKS }),
    // As a NAS answers: a page from the offset, at most `limit`, and the total.
    'Note.list': ({ offset, limit }) => ({ notes: structuredClone(nas.slice(offset, offset + limit)), offset, total: nas.length }),
    'Shortcut.list': () => ({ shortcuts: [] }),
    'Tag.list': () => ({ tags: [] }),
    'Todo.list': () => ({ todos: [] }),
  };
  setHandlers({
    host: async (cmd, args) => {
      if (cmd === 'api') return answers[`${args.api.replace('SYNO.NoteStation.', '')}.${args.method}`](args.params ?? {});
      if (cmd === 'cache_get') return args.name === 'index' ? stored : null;
      if (cmd === 'cache_put' && args.name === 'index') {
        stored = args.text;
        writes.push(JSON.parse(args.text).notes.map((n) => n.title));
      }
      return null;
    },
  });
});

afterEach(() => {
  mock.timers.reset();
  setHandlers({ host: null });
});

// Lets the host's answers and the cache's write settle after the quiet spell.
async function quietSpell() {
  mock.timers.tick(800);
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

test('opening from the copy and a refresh that brings the same index write nothing', async () => {
  const drawn = [];
  const stop = subscribe('notes', () => drawn.push(state.notes.length));
  assert.equal(await loadCached(), true);
  assert.deepEqual((await goLive()).ok, true);
  await quietSpell();
  stop();
  assert.ok(drawn.length >= 2, 'the list was drawn from the copy and again from the NAS');
  assert.deepEqual(writes, []);
});

test('a refresh that brings a change writes it once, after the quiet spell', async () => {
  await loadCached();
  nas = [note('n1', 'One, edited elsewhere', 'v2'), note('n2', 'Two')];
  await goLive();
  assert.deepEqual(writes, [], 'not before the quiet spell');
  await quietSpell();
  assert.deepEqual(writes, [['One, edited elsewhere', 'Two']]);
});

test('changes made here are written together, once per quiet spell', async () => {
  await loadCached();
  await goLive();
  addNote({ object_id: 'new-1', title: 'Untitled', pending: true });
  state.notes[0].title = 'Untitled idea';
  indexChanged();
  await quietSpell();
  assert.deepEqual(writes, [['Untitled idea', 'One', 'Two']]);
});

test('a write scheduled for one account is dropped once another is in use', async () => {
  await loadCached();
  state.notes[0].title = 'One, edited';
  indexChanged();
  state.account = { url: 'other.example', user: 'bob', insecure: false };
  await quietSpell();
  assert.deepEqual(writes, []);
});

test('an account with more notes than one list call brings is fetched in pages until complete', async () => {
  nas = Array.from({ length: 10_005 }, (_, i) => note(`n${i}`, `Note ${i}`));
  assert.equal((await goLive()).ok, true);
  assert.equal(state.notes.length, 10_005);
  assert.equal(new Set(state.notes.map((n) => n.object_id)).size, 10_005);
});
