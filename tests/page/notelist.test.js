// The note list's DOM-free rules: sort orders, times, previews and sizes,
// which notes each sidebar entry shows and counts, and the swipe gesture.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { sortNotes, sortedView, sortKeyOr, SORT_KEYS, SORT_LABELS } from '../../page/sorting.js';
import { when, snippet, attachmentSummary, sizeText, titleOf } from '../../page/format.js';
import { filterFor, countEntries, countsView, navEntries, splitKey, isSharedOut } from '../../page/filters.js';
import { gestureAxis, dragOffset, restsOpen } from '../../page/swipe.js';
import { SORTS } from '../../page/prefs.js';

const titles = (list) => list.map((n) => n.title);

test('title orders: numbers by value, case and accents ignored, ties keep the index order', () => {
  const notes = ['Note 10', 'note 2', 'Zebra', 'éclair', 'Eclair', 'apple', 'Note 1', undefined]
    .map((title, i) => ({ object_id: `n${i}`, title }));
  assert.deepEqual(titles(sortNotes(notes, 'title')),
    [undefined, 'apple', 'éclair', 'Eclair', 'Note 1', 'note 2', 'Note 10', 'Zebra']);
  assert.deepEqual(titles(sortNotes(notes, 'title-z')),
    ['Zebra', 'Note 10', 'note 2', 'Note 1', 'éclair', 'Eclair', 'apple', undefined]);
});

test('time orders: missing times count as 0, ties keep the index order', () => {
  const notes = [
    { title: 'a', mtime: 5, ctime: 1 },
    { title: 'b', mtime: 9 },
    { title: 'c', ctime: 7 },
    { title: 'd', mtime: 5, ctime: 7 },
  ];
  const cases = [
    ['modified', ['b', 'a', 'd', 'c']],
    ['modified-old', ['c', 'a', 'd', 'b']],
    ['created', ['c', 'd', 'a', 'b']],
    ['created-old', ['b', 'a', 'c', 'd']],
    ['no such order: newest change first', ['b', 'a', 'd', 'c'], 'random'],
  ];
  for (const [name, expected, key = name] of cases) {
    assert.deepEqual(titles(sortNotes(notes, key)), expected, name);
  }
});

test('the six sort keys are the stored preference\'s choices', () => {
  assert.deepEqual(SORT_KEYS, SORTS);
  assert.deepEqual(Object.keys(SORT_LABELS), SORT_KEYS);
  assert.equal(sortKeyOr('title-z'), 'title-z');
  assert.equal(sortKeyOr('titles'), 'modified');
});

test('the kept sorted copy follows edits made in place and new lists', () => {
  const sorted = sortedView();
  const a = { title: 'a', mtime: 1 };
  const b = { title: 'b', mtime: 2 };
  const notes = [a, b];
  const first = sorted(notes, 'modified');
  assert.deepEqual(titles(first), ['b', 'a']);
  assert.equal(sorted(notes, 'modified'), first, 'unchanged: the same copy');
  a.mtime = 3;
  assert.deepEqual(titles(sorted(notes, 'modified')), ['a', 'b'], 'a time changed in place');
  a.title = 'z';
  assert.deepEqual(titles(sorted(notes, 'title')), ['b', 'z'], 'another order');
  notes.unshift({ title: 'c', mtime: 0 });
  assert.deepEqual(titles(sorted(notes, 'title')), ['b', 'c', 'z'], 'a note added');
  notes.reverse();
  assert.deepEqual(titles(sorted(notes, 'modified')), ['z', 'b', 'c'], 'the index reordered');
});

test('changes made in place keep the kept copy in the order a full sort gives', () => {
  let seed = 11;
  const random = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 2 ** 32;
  };
  const words = ['Note 2', 'note 10', 'Éclair', 'apple', '', 'Zebra', 'note 1'];
  const notes = Array.from({ length: 200 }, (_, i) => ({ id: i, title: words[i % words.length], mtime: Math.floor(random() * 20) }));
  for (const key of ['modified', 'title-z']) {
    const sorted = sortedView();
    sorted(notes, key);
    for (let round = 0; round < 60; round++) {
      // One to three edits in place, now and then twenty (a full sort).
      const edits = round % 15 === 14 ? 20 : 1 + Math.floor(random() * 3);
      for (let e = 0; e < edits; e++) {
        const n = notes[Math.floor(random() * notes.length)];
        if (random() < 0.5) n.mtime = Math.floor(random() * 20);
        else n.title = words[Math.floor(random() * words.length)];
      }
      assert.deepEqual(sorted(notes, key).map((n) => n.id), sortNotes(notes, key).map((n) => n.id), `${key}, round ${round}`);
      const rank = sorted.rank();
      assert.ok(sorted(notes, key).every((n, i) => rank.get(n) === i), 'positions follow');
    }
  }
});

test('times: the time of day today, month and day this year, the year before that', () => {
  const now = new Date(2024, 5, 15, 18, 30);
  const at = (...parts) => new Date(...parts).getTime() / 1000;
  const cases = [
    [at(2024, 5, 15, 15, 7), '3:07 PM'],
    [at(2024, 5, 15, 0, 5), '12:05 AM'],
    [at(2024, 5, 15, 12, 0), '12:00 PM'],
    [at(2024, 5, 15, 23, 59, 59), '11:59 PM'],
    [at(2024, 5, 14, 23, 59), 'Jun 14'],
    [at(2024, 2, 4, 9, 0), 'Mar 4'],
    [at(2024, 11, 31, 9, 0), 'Dec 31'],
    [at(2023, 2, 4, 9, 0), 'Mar 4, 2023'],
    [at(2025, 0, 1, 9, 0), 'Jan 1, 2025'],
    [0, ''],
    [undefined, ''],
    [NaN, ''],
    [8.64e15, ''],
  ];
  for (const [seconds, expected] of cases) assert.equal(when(seconds, now), expected, String(seconds));
});

test('the preview line: encrypted, attachments, the brief, or a fallback', () => {
  const photos = { f1: { type: 'image' }, f2: { type: 'image' }, f3: { type: 'file' } };
  const cases = [
    ['brief with runs of white space', { brief: '  Flights\n\tbooked.   Hotel  ' }, {}, { lock: false, text: 'Flights booked. Hotel' }],
    ['empty brief', { brief: ' \n ' }, {}, { lock: false, text: 'No additional text' }],
    ['no brief', {}, {}, { lock: false, text: 'No additional text' }],
    ['encrypted', { encrypt: true, brief: 'secret' }, {}, { lock: true, text: 'Encrypted note' }],
    ['encrypted, in Attachments', { encrypt: true, attachment: photos }, { inAttachments: true }, { lock: true, text: 'Encrypted note' }],
    ['in Attachments', { brief: 'x', attachment: photos }, { inAttachments: true }, { lock: false, text: '2 photos · 1 file' }],
  ];
  for (const [name, note, opts, expected] of cases) assert.deepEqual(snippet(note, opts), expected, name);
});

test('attachment counts: singular, plural, zero counts left out', () => {
  const cases = [
    [{ a: { type: 'image' } }, '1 photo'],
    [{ a: { type: 'file' }, b: { type: 'pdf' } }, '2 files'],
    [{ a: { type: 'image' }, b: { type: 'image' }, c: { type: 'file' } }, '2 photos · 1 file'],
    [{ a: { type: 'file' }, b: null }, '1 file'],
    [null, ''],
  ];
  for (const [map, expected] of cases) assert.equal(attachmentSummary(map), expected);
});

test('titles and sizes as the page writes them', () => {
  assert.equal(titleOf({ title: '' }), 'Untitled');
  assert.equal(titleOf({}), 'Untitled');
  assert.equal(titleOf({ title: 'Lisbon' }), 'Lisbon');
  const sizes = [
    [0, '1 KB'], [10, '1 KB'], [1536, '2 KB'], [180000, '176 KB'],
    [1048576, '1024 KB'], [1048577, '1.0 MB'], [2400000, '2.3 MB'], [undefined, '1 KB'], [-5, '1 KB'],
  ];
  for (const [bytes, expected] of sizes) assert.equal(sizeText(bytes), expected, String(bytes));
});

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

test('swipe: sideways past 8 px moves the row; past half the strip it stays open', () => {
  const axes = [[0, 0, null], [8, -8, null], [-9, 3, 'x'], [3, 9, 'y'], [-10, 10, 'y'], [-12, 11, 'x']];
  for (const [dx, dy, axis] of axes) assert.equal(gestureAxis(dx, dy), axis, `${dx},${dy}`);
  const offsets = [[0, -70, -70], [0, -300, -160], [0, 40, 0], [-160, 90, -70], [-160, -20, -160]];
  for (const [rest, dx, offset] of offsets) assert.equal(dragOffset(rest, dx), offset, `${rest}+${dx}`);
  assert.equal(restsOpen(dragOffset(0, -70)), false, '70 px snaps back');
  assert.equal(restsOpen(dragOffset(0, -90)), true, '90 px opens');
  assert.equal(restsOpen(-80), false, 'exactly half snaps back');
  assert.equal(restsOpen(-150, true), false, 'a cancelled touch always snaps back');
});
