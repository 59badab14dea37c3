// Search matching from the index in memory, the full-text keyword, the
// status wording and which matches the list may show.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { searchWords, ftsKeyword, localMatches, matcher, resultText, searchFilter, idSet } from '../../page/core/matching.js';

test('words: lower case, split at runs of white space, double quotes left out', () => {
  const cases = [
    ['Lisbon trip', ['lisbon', 'trip']],
    ['  lisbon \t\n TRIP  ', ['lisbon', 'trip']],
    ['"lisbon" tr"ip', ['lisbon', 'trip']],
    ['"', []],
    ['', []],
    ['Pastéis', ['pastéis']],
  ];
  for (const [text, words] of cases) assert.deepEqual(searchWords(text), words, text);
});

test('the full-text keyword: each word in straight double quotes, one space apart', () => {
  assert.equal(ftsKeyword(searchWords('lisbon trip')), '"lisbon" "trip"');
  assert.equal(ftsKeyword(searchWords('say "hi"')), '"say" "hi"');
  assert.equal(ftsKeyword(['a"b']), '"ab"');
});

test('local matches: every word in the title or preview, never the bin, encrypted by title only', () => {
  const notes = [
    { object_id: 'lisbon', title: 'Lisbon trip', brief: 'Flights booked' },
    { object_id: 'split', title: 'Trip ideas', brief: 'maybe LISBON in May' },
    { object_id: 'across', title: 'Lisbon', brief: 'trip' },
    { object_id: 'one', title: 'Lisbon', brief: 'a city' },
    { object_id: 'binned', title: 'Lisbon trip', recycle: true },
    { object_id: 'locked', title: 'Bank', brief: 'lisbon trip', encrypt: true },
    { object_id: 'lockedTitle', title: 'Lisbon trip codes', encrypt: true },
    { object_id: 'bare' },
  ];
  const cases = [
    ['lisbon trip', ['lisbon', 'split', 'across', 'lockedTitle']],
    ['LISBON', ['lisbon', 'split', 'across', 'one', 'lockedTitle']],
    ['bank', ['locked']],
    ['"trip" lisbon', ['lisbon', 'split', 'across', 'lockedTitle']],
    ['nothing here', []],
    ['"', []],
  ];
  for (const [text, ids] of cases) assert.deepEqual(localMatches(notes, searchWords(text)), ids, text);
  // A title edited in place is searched as it is now.
  notes[3].title = 'Porto trip';
  assert.deepEqual(localMatches(notes, searchWords('porto')), ['one']);
});

test('status wording, online and offline', () => {
  assert.equal(resultText(1, 'lisbon'), '1 result for "lisbon"');
  assert.equal(resultText(0, 'x y'), '0 results for "x y"');
  assert.equal(resultText(3, 'trip', true),
    '3 results for "trip" (titles and previews only: full search needs a connection)');
});

test('shown matches: not in the bin, archived only while Archive is selected', () => {
  const notes = [
    { object_id: 'a' }, { object_id: 'b', recycle: true }, { object_id: 'c' }, { object_id: 'd' },
  ];
  const ids = new Set(['a', 'b', 'c']);
  const archived = new Set(['c', 'd']);
  const shown = (inArchive) => notes.filter(searchFilter(ids, archived, inArchive)).map((n) => n.object_id);
  assert.deepEqual(shown(false), ['a']);
  assert.deepEqual(shown(true), ['c']);
});

test('typing on narrows, widening and edits between keystrokes start over', () => {
  const match = matcher();
  const notes = [
    { object_id: 'a', title: 'Lisbon trip', brief: '' },
    { object_id: 'b', title: 'Lists', brief: 'shopping' },
    { object_id: 'c', title: 'Porto', brief: 'not lisbon' },
  ];
  const steps = [
    ['li', ['a', 'b', 'c']],
    ['lis', ['a', 'b', 'c']],
    ['lisb', ['a', 'c']],
    ['lisbon trip', ['a']],
    ['lisbon', ['a', 'c']],
    ['li', ['a', 'b', 'c']],
  ];
  for (const [text, ids] of steps) assert.deepEqual(match(notes, searchWords(text)), ids, text);
  match(notes, searchWords('lis'));
  notes[1].title = 'Groceries';
  assert.deepEqual(match(notes, searchWords('lisb')), ['a', 'c'], 'a title changed in place');
  notes[1].brief = 'lisbon bakery';
  assert.deepEqual(match(notes, searchWords('lisbo')), ['a', 'b', 'c'], 'a preview changed in place');
  notes[0].recycle = true;
  assert.deepEqual(match(notes, searchWords('lisbon')), ['b', 'c'], 'moved to the bin');
  notes.push({ object_id: 'd', title: 'Lisbon again' });
  assert.deepEqual(match(notes, searchWords('lisbon')), ['b', 'c', 'd'], 'a note added');
});

test('a word never matches across two notes, and each note counts once', () => {
  const match = matcher();
  const notes = [
    { object_id: 'a', title: 'Trip', brief: 'trip trip' },
    { object_id: 'b', title: 'Lisbon', brief: '' },
    { object_id: 'c', title: 'x', brief: 'trip' },
  ];
  assert.deepEqual(match(notes, ['triplisbon']), []);
  assert.deepEqual(match(notes, ['trip']), ['a', 'c']);
  assert.deepEqual(match(notes, ['x\u0001trip']), [], 'a separator typed in a word finds nothing');
});

test('the set of matches behaves as a set of ids, also for ids the index lacks', () => {
  const notes = [{ object_id: 'a' }, { object_id: 'b' }, { object_id: 'c' }];
  const ids = idSet(notes, ['c', 'a', 'zz', 'a', 'zz', 'c']);
  assert.equal(ids.size, 3);
  assert.deepEqual([...ids], ['c', 'a', 'zz']);
  assert.deepEqual(['a', 'b', 'c', 'zz', 'q'].map((id) => ids.has(id)), [true, false, true, true, false]);
  notes.reverse();
  assert.deepEqual(['a', 'b', 'c'].map((id) => idSet(notes, ['a']).has(id)), [true, false, false], 'a reordered index');
});
