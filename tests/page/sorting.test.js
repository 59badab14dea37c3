// The note list's sort orders.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { sortNotes, sortedView, sortKeyOr, SORT_KEYS, SORT_LABELS } from '../../page/core/sorting.js';
import { SORTS } from '../../page/core/prefs.js';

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
