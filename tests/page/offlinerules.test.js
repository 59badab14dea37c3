import { test } from 'node:test';
import assert from 'node:assert/strict';

import { mb, gb, diskFigures, keptOffline, countText, offlineChoices } from '../../page/core/offlinerules.js';

test('sizes in KB and MB, disks in GB', () => {
  const cases = [
    [mb, 0, '0 KB'],
    [mb, 511, '0 KB'],
    [mb, 512, '1 KB'],
    [mb, 1536, '2 KB'],
    [mb, 1048575, '1024 KB'],
    [mb, 1048576, '1.0 MB'],
    [mb, 999999999, '953.7 MB'],
    [mb, -5, '0 KB'],
    [mb, NaN, '0 KB'],
    [gb, 999999999, '953.7 MB'],
    [gb, 1e9, '1.0 GB'],
    [gb, 99.94e9, '99.9 GB'],
    [gb, 1e11, '100 GB'],
    [gb, 250e9, '250 GB'],
    [gb, 1536, '2 KB'],
  ];
  for (const [fn, bytes, text] of cases) assert.equal(fn(bytes), text, `${fn.name}(${bytes})`);
});

test('the disk bar: other files, the copy, and the share it takes', () => {
  const total = 500e9;
  let f = diskFigures(250e6, [200e9, total]);
  assert.equal(f.line, '200 GB free of 500 GB · Quillberry uses under 0.1% of this disk');
  assert.equal(f.other, ((total - 200e9 - 250e6) / total) * 100);
  assert.equal(f.quill, 0.05);

  f = diskFigures(5e9, [20e9, 100e9]);
  assert.equal(f.line, '20.0 GB free of 100 GB · Quillberry uses 5.0% of this disk');
  assert.equal(f.other, 75);

  // Figures that cannot make a bar, and shares kept within the bar.
  for (const disk of [null, [], [1], [10, 0], ['a', 5], [-1, 10]]) assert.equal(diskFigures(1, disk), null, JSON.stringify(disk));
  const odd = diskFigures(200, [0, 100]);
  assert.equal(odd.other, 0);
  assert.equal(odd.quill, 100);
  assert.equal(diskFigures(0, [50, 100]).line, '0 KB free of 0 KB · Quillberry uses under 0.1% of this disk');
});

test('which notes are kept offline', () => {
  const chosen = new Set(['b1', 'favorites']);
  const favorites = new Set(['fav']);
  const cases = [
    [{ object_id: 'x', parent_id: 'b1' }, true],
    [{ object_id: 'x', parent_id: 'b2' }, false],
    [{ object_id: 'fav', parent_id: 'b2' }, true],
    [{ object_id: 'x', parent_id: 'b1', recycle: true }, false],
    [{ object_id: 'fav', parent_id: 'b2', recycle: true }, false],
    [{ object_id: 'new-1', parent_id: 'b1', pending: true }, false],
  ];
  for (const [note, kept] of cases) assert.equal(keptOffline(note, chosen, favorites), kept, JSON.stringify(note));
  assert.equal(keptOffline({ object_id: 'fav', parent_id: 'b2' }, new Set(['b1']), favorites), false);
});

test('the choices: favourites first, notebooks in order with their names and counts', () => {
  assert.deepEqual([0, 1, 2].map(countText), ['0 notes', '1 note', '2 notes']);

  const notes = [
    { object_id: 'a', parent_id: 'b1' },
    { object_id: 'b', parent_id: 'b1', recycle: true },
    { object_id: 'c', parent_id: 'b2' },
  ];
  const books = [{ object_id: 'b2', title: 'Work' }, { object_id: 'b1', title: '', preset: true }];
  assert.deepEqual(offlineChoices(notes, books, new Set(['b', 'c']), new Set(['b1'])), [
    { id: 'favorites', name: 'Favorites', count: 1, on: false },
    { id: 'b2', name: 'Work', count: 1, on: false },
    { id: 'b1', name: 'Default notebook', count: 1, on: true },
  ]);
});
