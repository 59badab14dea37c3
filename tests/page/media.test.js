import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  attachRefusal, briefOfText, canAttach, countLabel, deleteQuestion, downloadsPlace, fileLabel, folderOf, mapAfterDelete,
  mediaButtonLabel, mediaOf, noteFolder, pastedName, photoRef, photosByRef, queue, tries, withCount,
} from '../../page/core/media.js';

const later = () => new Promise((resolve) => setImmediate(resolve));

test('the queue runs three jobs at a time, in order, and takes no more once told to stop', async () => {
  const started = [];
  const finish = [];
  let running = 0;
  let most = 0;
  let goOn = true;
  const jobs = Array.from({ length: 7 }, (_, i) => () => {
    started.push(i);
    running += 1;
    most = Math.max(most, running);
    return new Promise((resolve) => finish.push(() => { running -= 1; resolve(); }));
  });
  const done = queue(jobs, () => goOn);
  await later();
  assert.deepEqual(started, [0, 1, 2]);
  // Another note opens while the first three are on their way: they finish,
  // nothing further starts.
  goOn = false;
  finish.splice(0).forEach((f) => f());
  await done;
  assert.deepEqual(started, [0, 1, 2]);
  assert.equal(most, 3);

  // A failing job ends only itself.
  const ran = [];
  await queue([() => { throw new Error('x'); }, async () => ran.push('b'), async () => ran.push('c'), async () => ran.push('d')]);
  assert.deepEqual(ran, ['b', 'c', 'd']);
});

test('a preview is tried three times in a row; only the third failure is passed on', async () => {
  let calls = 0;
  const flaky = async () => {
    calls += 1;
    if (calls < 3) throw new Error(`try ${calls}`);
    return 'picture';
  };
  assert.equal(await tries(flaky), 'picture');
  assert.equal(calls, 3);

  calls = 0;
  await assert.rejects(tries(async () => { calls += 1; throw new Error(`try ${calls}`); }), /try 3/);
  assert.equal(calls, 3);
});

test('the Media dialog and its questions are worded by count', () => {
  const cases = [
    [countLabel(1, 0), '1 item'],
    [countLabel(3, 0), '3 items'],
    [countLabel(3, 2), '3 items · 2 selected'],
    [withCount('Download', 0), 'Download'],
    [withCount('Delete', 2), 'Delete (2)'],
    [mediaButtonLabel(3), 'Media (3)'],
    [deleteQuestion(['harbor.jpg']), 'Delete "harbor.jpg" from this note? This cannot be undone.'],
    [deleteQuestion(['a.jpg', 'b.pdf', 'c.txt']), 'Delete 3 files from this note? This cannot be undone.'],
    [fileLabel({ name: 'itinerary.pdf', size: 180000 }), 'itinerary.pdf (176 KB)'],
    [fileLabel({ name: 'odd.bin' }), 'odd.bin (1 KB)'],
    [noteFolder('  Lisbon trip '), 'Lisbon trip'],
    [noteFolder(''), 'Quillberry'],
    [briefOfText(' two\n\n  words\t'), 'two words'],
    [briefOfText('x'.repeat(250)).length, 200],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('where a saved file went reads from the Downloads folder on', () => {
  const cases = [
    ['/home/ana/Downloads/harbor.jpg', 'Downloads/harbor.jpg', 'Downloads'],
    ['/home/ana/Downloads/Lisbon trip/harbor (2).jpg', 'Downloads/Lisbon trip/harbor (2).jpg', 'Downloads/Lisbon trip'],
    ['/data/Saved/harbor.jpg', '/data/Saved/harbor.jpg', '/data/Saved'],
  ];
  for (const [path, place, folder] of cases) {
    assert.equal(downloadsPlace(path), place);
    assert.equal(folderOf(downloadsPlace(path)), folder);
  }
});

test('a note\'s media: in map order, none while it is locked; its photos by ref', () => {
  const attachment = {
    f2: { name: 'b.jpg', type: 'image', ref: 'r2' },
    f1: { name: 'a.pdf', type: 'binary' },
    bad: null,
  };
  assert.deepEqual(mediaOf({ attachment }).map(([id]) => id), ['f2', 'f1']);
  assert.deepEqual(mediaOf({ attachment, encrypt: true }), []);
  assert.deepEqual(mediaOf({ attachment, encrypt: true, unlocked: true }).length, 2);
  assert.deepEqual(mediaOf({ attachment: null }), []);
  assert.deepEqual(mediaOf(null), []);
  assert.deepEqual([...photosByRef({ attachment })].map(([ref, { id }]) => [ref, id]), [['r2', 'f2']]);
});

test('files can be attached only to the user\'s own note, open for editing, on the NAS', () => {
  const cases = [
    [{ perm: 'owner' }, true],
    [{ pending: true }, true],
    [{ encrypt: true, unlocked: true }, true],
    [{ encrypt: true }, false],
    [{ recycle: true }, false],
    [{ perm: 'ro' }, false],
    [{ perm: 'rw' }, false],
    [{ offline: true }, false],
    [null, false],
  ];
  for (const [note, want] of cases) {
    assert.equal(canAttach(note), want, JSON.stringify(note));
    assert.equal(attachRefusal(note) === null, want, JSON.stringify(note));
  }
  assert.equal(attachRefusal({ recycle: true }), 'Files cannot be added to a note in the recycle bin');
  assert.equal(attachRefusal({ perm: 'rw' }), 'Files cannot be added to a note someone shared with you');
});

test('a deletion\'s attachment map: the NAS\'s answer, else the old map without the deleted files', () => {
  const old = { f1: { name: 'a' }, f2: { name: 'b' } };
  assert.deepEqual(mapAfterDelete(old, ['f1'], undefined), { f2: { name: 'b' } });
  assert.deepEqual(mapAfterDelete(old, ['f1'], { f3: { name: 'c' } }), { f3: { name: 'c' } });
  assert.deepEqual(mapAfterDelete(null, ['f1']), {});
});

test('a pasted picture is named by its time and type; refs follow Note Station\'s recipe', () => {
  const at = new Date(2025, 2, 7, 14, 5, 9);
  assert.equal(pastedName('image/png', at), 'Pasted image 2025-03-07 14.05.09.png');
  assert.equal(pastedName('image/jpeg', at), 'Pasted image 2025-03-07 14.05.09.jpg');
  assert.equal(pastedName('', at), 'Pasted image 2025-03-07 14.05.09.png');
  assert.equal(Buffer.from(photoRef(1741356309000, 'café.png'), 'base64').toString('utf8'), '1741356309000café.png');
});
