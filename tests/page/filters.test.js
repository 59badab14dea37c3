// Which notes each sidebar entry shows and counts, and how records read.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { filterFor, countEntries, countsView, emptyListNote, navEntries, splitKey, isSharedOut, bookLabel, isArchived } from '../../page/core/filters.js';

// A small index with one note for each rule: own, favourite, with files,
// encrypted with files, archived (two spellings), in the bin, shared loose,
// shared in a shared notebook, shared in the bin.
function index() {
  const n = (object_id, fields = {}) => ({ object_id, title: object_id, parent_id: 'b1', ...fields });
  const files = { f: { name: 'a.jpg', type: 'image' } };
  return {
    notes: [
      n('plain'),
      n('fav', { parent_id: 'b2' }),
      n('files', { attachment: files }),
      n('locked', { encrypt: true, attachment: files }),
      n('arch1'),
      n('arch2', { parent_id: 'b2' }),
      n('binned', { recycle: true }),
      n('binnedArch', { recycle: true }),
      n('loose', { perm: 'rw', parent_id: 'other' }),
      n('inShared', { perm: 'ro', parent_id: 'b9' }),
      n('theirsBinned', { perm: 'ro', parent_id: 'b9', recycle: true }),
      n('owned', { perm: 'owner', parent_id: 'b2' }),
    ],
    books: [
      { object_id: 'b1', title: 'Notes', preset: true },
      { object_id: 'b2', title: '' },
      { object_id: 'b9', title: 'Family', perm: 'ro', owner: { display_name: 'alex' } },
    ],
    tags: [
      { tag_id: 't1', title: 'ARCHIVED', items: ['arch1', 'binnedArch'] },
      { tag_id: 't2', title: 'archived', items: ['arch2'] },
      { tag_id: 't3', title: 'a:b', items: ['plain', 'arch1', 'binned'] },
      { tag_id: 't4', title: 'travel', items: ['fav', 'loose'] },
    ],
    todos: [{ object_id: 't', done: false }, { object_id: 'u', done: true }, { object_id: 'v' }],
    favorites: new Set(['fav', 'binned', 'arch1']),
  };
}

test('each sidebar key shows its notes', () => {
  const ix = index();
  const cases = [
    ['all', ['plain', 'fav', 'files', 'locked', 'owned']],
    ['fav', ['fav']],
    ['todo', []],
    ['files', ['files']],
    ['book:b1', ['plain', 'files', 'locked']],
    ['book:b2', ['fav', 'owned']],
    ['book:b9', ['inShared']],
    ['shared', ['loose']],
    ['tag:a:b', ['plain']],
    ['tag:travel', ['fav', 'loose']],
    ['tag:a', []],
    ['archive', ['arch1', 'arch2']],
    ['bin', ['binned', 'binnedArch']],
    ['nonsense', ['plain', 'fav', 'files', 'locked', 'owned']],
    ['', ['plain', 'fav', 'files', 'locked', 'owned']],
  ];
  for (const [key, expected] of cases) {
    assert.deepEqual(ix.notes.filter(filterFor(key, ix)).map((n) => n.object_id), expected, key);
  }
});

test('the counts in one pass agree with every filter; to-dos count those not done', () => {
  const ix = index();
  const counts = countEntries(ix);
  for (const entry of navEntries(ix)) {
    if (!entry.key || entry.key === 'todo') continue;
    assert.equal(counts.get(entry.key) ?? 0, ix.notes.filter(filterFor(entry.key, ix)).length, entry.key);
  }
  assert.equal(counts.get('todo'), 2);
  assert.equal(countEntries({ notes: [], todos: [{ done: true }] }).get('todo'), undefined, 'zero is no count');
});

test('kept counts follow every change made in place', () => {
  const ix = index();
  const counted = countsView();
  const check = (what) => assert.deepEqual(counted(ix), countEntries(ix), what);
  check('first count');
  const edits = [
    ['a note moved to the bin', () => { ix.notes[0].recycle = true; }],
    ['a note moved to another notebook', () => { ix.notes[1].parent_id = 'b1'; }],
    ['an attachment added', () => { ix.notes[0].attachment = { f: { type: 'file' } }; ix.notes[0].recycle = false; }],
    ['a favorite added', () => { ix.favorites.add('files'); }],
    ['a favorite swapped for another', () => { ix.favorites.delete('files'); ix.favorites.add('plain'); }],
    ['a note tagged in place', () => { ix.tags[3].items.push('plain'); }],
    ['a tag item replaced in place', () => { ix.tags[3].items[0] = 'owned'; }],
    ['a note archived', () => { ix.tags[1].items.push('fav'); }],
    ['a to-do done', () => { ix.todos[0].done = true; }],
    ['a notebook shared', () => { ix.books[1].perm = 'ro'; }],
    ['a note removed', () => { ix.notes.pop(); }],
  ];
  for (const [what, edit] of edits) {
    edit();
    check(what);
  }
});

test('the sidebar: fixed entries, own notebooks, shared heading, tags without archive tags', () => {
  const shown = (ix) => navEntries(ix).map((e) => e.heading ? `# ${e.heading}` : `${e.key} ${e.label}`);
  const fixed = ['all All notes', 'fav Favorites', 'todo To-dos', 'files Attachments'];
  const end = ['archive Archive', 'bin Recycle bin'];
  assert.deepEqual(shown(index()), [
    ...fixed, 'book:b1 Notes', 'book:b2 Default notebook',
    '# Shared with me', 'book:b9 Family (alex)', 'shared Shared notes',
    '# Tags', 'tag:a:b a:b', 'tag:travel travel', ...end,
  ]);
  // Only a loose shared note in the bin: no heading. A shared notebook
  // without an owner's name says "shared".
  const ix = {
    notes: [{ object_id: 'x', perm: 'rw', recycle: true }],
    books: [{ object_id: 'b', title: 'Mine' }],
    tags: [{ title: 'Archived', items: ['x'] }],
  };
  assert.deepEqual(shown(ix), [...fixed, 'book:b Mine', ...end]);
  ix.books.push({ object_id: 's', title: 'Theirs', perm: 'rw' });
  assert.deepEqual(shown(ix), [...fixed, 'book:b Mine', '# Shared with me', 'book:s Theirs (shared)', ...end]);
});

test('keys split at the first colon only', () => {
  assert.deepEqual(splitKey('tag:a:b:'), { kind: 'tag', arg: 'a:b:' });
  assert.deepEqual(splitKey('all'), { kind: 'all', arg: '' });
  assert.deepEqual(splitKey('book:'), { kind: 'book', arg: '' });
});

test('the share mark: sharing on and reaching a link, a user or a group', () => {
  const cases = [
    [null, false],
    [{ enabled: true }, false],
    [{ enabled: true, public: { perm: 'ro' } }, true],
    [{ enabled: false, public: { perm: 'ro' } }, false],
    [{ enabled: true, dsm_user: { 1026: { name: 'alex', perm: 'rw' } } }, true],
    [{ dsm_group: { 100: { name: 'family', perm: 'ro' } } }, true],
    [{ enabled: true, dsm_user: {}, dsm_group: {}, public: {} }, false],
  ];
  for (const [acl, expected] of cases) assert.equal(isSharedOut({ acl }), expected, JSON.stringify(acl));
});

test('records as the page names them: notebooks with their owner, archived notes by any archive tag', () => {
  assert.equal(bookLabel({ title: '' }), 'Default notebook');
  assert.equal(bookLabel({ title: 'Plans', perm: 'rw', owner: { display_name: 'Bob' } }), 'Plans (Bob)');
  assert.equal(bookLabel({ title: 'Plans', perm: 'ro' }), 'Plans (shared)');
  assert.equal(bookLabel({ title: 'Mine', perm: 'owner' }), 'Mine');

  const tags = [{ title: 'Archived', items: ['a'] }, { title: 'archived', items: ['b'] }, { title: 'home', items: ['c'] }];
  assert.deepEqual(['a', 'b', 'c', 'd'].map((id) => isArchived(tags, id)), [true, true, false, false]);
  assert.equal(isArchived(undefined, 'a'), false);
});


test('an empty list offers a new note only where one can be written', () => {
  const ix = { books: [{ object_id: 'b1', perm: 'owner' }, { object_id: 'b2', perm: 'ro', owner: { display_name: 'Alex' } }] };
  const offered = (key) => emptyListNote(key, ix).action === 'new';
  assert.deepEqual(['all', 'book:b1', 'book:b2', 'book:gone', 'fav', 'archive', 'bin', 'tag:x', 'files', 'shared'].filter(offered),
    ['all', 'book:b1', 'book:gone']);
});

test('an empty tag says where its notes are when they are all put away', () => {
  const tags = (items) => [{ title: 'money', items }, { title: 'Archived', items: ['a'] }];
  const notes = [{ object_id: 'a' }, { object_id: 'b', recycle: true }];
  const cases = [
    [['a'], { text: 'The notes with this tag are archived.', action: 'archive' }],
    [['a', 'b'], { text: 'The notes with this tag are archived.', action: 'archive' }],
    [['b'], { text: 'The notes with this tag are in the recycle bin.', action: 'bin' }],
    [['gone'], { text: 'No notes carry this tag.', action: null }],
  ];
  for (const [items, expected] of cases) {
    assert.deepEqual(emptyListNote('tag:money', { notes, tags: tags(items) }), expected, items.join());
  }
});
