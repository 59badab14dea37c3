import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  archiveTags, bookHint, followedTags, sameHeader, binNotes, binQuestion, moveTargets, renameTagIn, renamedTitles, retag,
  stoppedText, tagHint, tagTitlesOf, typedTags,
} from '../../page/core/organise.js';

test('what "Add tag" adds: split at commas, trimmed, without empties, carried titles or repeats', () => {
  const cases = [
    ['travel, 2027, travel', ['travel'], ['2027']],
    [' a ,, b,a ', [], ['a', 'b']],
    ['Travel', ['travel'], ['Travel']],      // titles compare exactly
    [' , ', [], []],
  ];
  for (const [typed, carried, added] of cases) assert.deepEqual(typedTags(typed, carried), added, typed);
});

test('archiving appends "Archived" once; unarchiving drops every capitalisation', () => {
  assert.deepEqual(archiveTags(['archived', 'money'], true), ['money', 'Archived']);
  assert.deepEqual(archiveTags(['ARCHIVED', 'money', 'Archived'], false), ['money']);
  assert.deepEqual(archiveTags([], true), ['Archived']);
});

test('a note\'s new tag list reads in the index without asking the NAS', () => {
  const tags = [
    { tag_id: 't1', title: 'recipes', items: ['n1'] },
    { tag_id: 't2', title: 'travel', items: ['n1', 'n2'] },
  ];
  const after = retag(tags, 'n1', ['travel', 'Zebra', 'apple']);
  assert.deepEqual(after, [
    { title: 'apple', items: ['n1'] },
    { tag_id: 't2', title: 'travel', items: ['n2', 'n1'] },
    { title: 'Zebra', items: ['n1'] },
  ], 'the last note of "recipes" left it, so it went; new tags sort by title, case aside');
  assert.equal(tags[1].items.length, 2, 'records are replaced, not changed in place');
  assert.strictEqual(retag(after, 'n9', [])[0], after[0], 'untouched records stay the same');
  assert.deepEqual(tagTitlesOf(after, 'n1'), ['apple', 'travel', 'Zebra']);
});

test('renaming a tag everywhere merges it into a title the notes already carry', () => {
  const tags = [{ tag_id: 'a', title: 'trip', items: ['n1', 'n2'] }, { tag_id: 'b', title: 'travel', items: ['n2', 'n3'] }];
  assert.deepEqual(renameTagIn(tags, 'trip', 'travel'), [{ tag_id: 'b', title: 'travel', items: ['n2', 'n3', 'n1'] }]);
  assert.deepEqual(renameTagIn(tags, 'trip', 'journeys').map((t) => [t.title, t.items]), [['journeys', ['n1', 'n2']], ['travel', ['n2', 'n3']]]);
  assert.deepEqual(renamedTitles(['trip', 'travel', 'x'], 'trip', 'travel'), ['travel', 'x']);
});

test('the notebook dialog\'s hint counts every note of the notebook, none for the default one', () => {
  const notes = [{ parent_id: 'b2', recycle: true }, { parent_id: 'b2' }, { parent_id: 'b2' }, { parent_id: 'b1' }];
  assert.equal(bookHint({ object_id: 'b2' }, notes), 'Deleting moves its 3 notes to the recycle bin.');
  assert.equal(bookHint({ object_id: 'b1' }, notes), 'Deleting moves its 1 note to the recycle bin.');
  assert.equal(bookHint({ object_id: 'b1', preset: true }, notes), '');
  assert.equal(bookHint({ object_id: 'b3' }, notes), '');
  assert.equal(tagHint(1), 'Deleting removes it from 1 note; the notes stay.');
  assert.equal(tagHint(3), 'Deleting removes it from 3 notes; the notes stay.');
});

test('a note moves only to the user\'s own notebooks', () => {
  const books = [{ object_id: 'b1', title: '', preset: true }, { object_id: 'b2', title: 'Work', perm: 'owner' }, { object_id: 'b5', title: 'Family', perm: 'ro' }];
  assert.deepEqual(moveTargets(books), [{ id: 'b1', label: 'Default notebook' }, { id: 'b2', label: 'Work' }]);
});

test('the bin holds the user\'s own notes only, and says so by count', () => {
  const notes = [{ object_id: 'a', recycle: true }, { object_id: 'b', recycle: true, perm: 'rw' }, { object_id: 'c' }];
  assert.deepEqual(binNotes(notes).map((n) => n.object_id), ['a']);
  assert.equal(binQuestion(1), 'Delete 1 note in the recycle bin forever? This cannot be undone.');
  assert.equal(binQuestion(5), 'Delete 5 notes in the recycle bin forever? This cannot be undone.');
  assert.equal(stoppedText(2, 5, 'DSM error 117'), 'Stopped after 2 of 5: DSM error 117');
});

test('a stored copy of the same version is stale when the bin, its notebook or its tags changed without one', () => {
  const tags = [{ title: 'b', items: ['n1'] }, { title: 'a', items: ['n1'] }];
  const entry = { object_id: 'n1', parent_id: 'b1', recycle: false };
  const copy = { object_id: 'n1', parent_id: 'b1', recycle: false, tag: ['a', 'b'] };
  assert.equal(sameHeader(copy, entry, tags), true, 'the order of the note\'s own list is its own');
  assert.equal(sameHeader(copy, { ...entry, recycle: true }, tags), false);
  assert.equal(sameHeader(copy, { ...entry, parent_id: 'b2' }, tags), false);
  assert.equal(sameHeader(copy, entry, [{ title: 'a', items: ['n1'] }, { title: 'c', items: ['n1'] }]), false, 'a tag renamed everywhere');
  assert.equal(sameHeader({ ...copy, tag: undefined }, entry, []), true);
});

test('the open note\'s tags follow a fresh list: kept in its own order, gained ones after, unchanged ones left alone', () => {
  const list = (...pairs) => pairs.map(([title, items]) => ({ title, items }));
  const cases = [
    ['nothing changed', ['b', 'a'], list(['a', ['n1']], ['b', ['n1', 'n2']]), null],
    ['renamed elsewhere', ['b', 'travel'], list(['b', ['n1']], ['trips', ['n1']]), ['b', 'trips']],
    ['deleted elsewhere', ['travel'], list(['other', ['n2']]), []],
    ['gained elsewhere', [], list(['a', ['n1']]), ['a']],
    ['a repeat in its own list', ['a', 'a'], list(['a', ['n1']]), ['a']],
    ['no list of its own, and none listed', undefined, list(['a', ['n2']]), null],
  ];
  for (const [what, carried, tags, want] of cases) assert.deepEqual(followedTags(carried, tags, 'n1'), want, what);
});
