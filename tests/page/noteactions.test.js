// The note actions against a NAS: what they send, what the index shows
// afterwards, and what stops them.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, on, subscribe } from '../../page/core/state.js';
import { setHandlers } from '../../page/core/routing.js';
import { setEditReader } from '../../page/core/openedit.js';
import { BUSY } from '../../page/core/organise.js';
import { archive, emptyBin, moveNote, restore, setTags, trash } from '../../page/data/noteactions.js';
import { changeBooks } from '../../page/data/notebooks.js';
import { openOn, note, entry } from './nasfake.js';

const books = () => [{ object_id: 'b1', title: '', preset: true }, { object_id: 'b2', title: 'Work' }];
const tagsOf = (id) => state.tags.filter((t) => t.items.includes(id)).map((t) => t.title);

// The statuses shown while `work` runs.
async function statuses(work) {
  const seen = [];
  const stop = subscribe('statusText', () => seen.push(state.statusText));
  try {
    await work();
  } finally {
    stop();
  }
  return seen;
}

// The open note as the editor would hold it, with an edit typed or not.
function openNote(id, { typed = null } = {}) {
  const rec = { ...entry(id), content: `<p>${entry(id).title}</p>`, tag: tagsOf(id) };
  rec.shownHtml = rec.content;
  rec.shownTitle = rec.title;
  state.current = rec;
  setEditReader({
    changed: () => typed !== null && state.current === rec,
    title: () => rec.title,
    setTitle: () => {},
    html: () => typed ?? rec.content,
    text: () => typed ?? '',
  });
  return rec;
}

afterEach(() => {
  setEditReader({});
  setHandlers({ host: null });
});

test('one note action at a time: a second one while the first is on its way is refused', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'One'), note('n2', 'Two')] });
  const held = nas.hold('Note.set');
  const first = archive('n1', true);
  await held.arrived;
  const said = await statuses(() => trash('n2'));
  assert.deepEqual(said, [BUSY]);
  assert.deepEqual(nas.sent('Note.delete'), [], 'the second note is left alone');
  held.release();
  await first;
  assert.equal(state.statusText, 'Archived');
  await trash('n2');
  assert.equal(entry('n2').recycle, true, 'once the first is done the next one runs');
});

test('archiving swaps every archive tag for "Archived", checked against the version; the note leaves', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'Taxes', { tag: ['archived', 'money'] }), note('n2', 'Plain')] });
  const left = [];
  const stop = on('note-left', (id) => left.push(id));
  try {
    await archive('n1', true);
    await archive('n2', true);
    await archive('n1', false);
  } finally {
    stop();
  }
  assert.deepEqual(nas.sent('Note.set').map((p) => [p.object_id, p.tag, p.ver, p.check_conflict]), [
    ['n1', ['money', 'Archived'], 'v1', true],
    ['n2', ['Archived'], 'v1', true],
    ['n1', ['money'], 'v2', true],
  ]);
  assert.deepEqual(left, ['n1', 'n2', 'n1']);
  assert.deepEqual(tagsOf('n2'), ['Archived']);
  assert.deepEqual(state.tags.map((t) => t.title), ['Archived', 'money'], 'the lower-case one went with its last note');
  assert.equal(state.statusText, 'Moved out of the archive');
});

test('the open note\'s tags: a change goes out whole; a refused one changes nothing here', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'Pasta', { tag: ['recipes'] })] });
  const open = openNote('n1');
  await setTags(['recipes', 'dinner']);
  assert.deepEqual(open.tag, ['recipes', 'dinner']);
  assert.equal(open.ver, 'v2', 'the next change is checked against the version this one made');

  await setTags([]);
  assert.deepEqual(state.tags, [], 'its last tags dropped from the index');
  assert.equal(nas.sent('Tag.list').length, 1, 'without asking the NAS again');

  nas.fail('Note.set', 'DSM error 1064');
  await setTags(['late']);
  assert.match(state.statusText, /^Could not change tags: DSM error 1064/);
  assert.deepEqual([open.tag, state.tags, open.ver], [[], [], 'v3']);
  assert.equal(state.tagging, false);
});

test('the open note\'s edit is saved before it goes to the bin; when that save is refused it stays', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'Draft'), note('n2', 'Other')] });
  openNote('n1', { typed: '<p>Draft, finished</p>' });
  await trash('n1');
  assert.deepEqual(nas.calls.slice(-2).map((c) => c.key), ['Note.set', 'Note.delete']);
  assert.equal(nas.store.notes.find((n) => n.object_id === 'n1').content, '<p>Draft, finished</p>', 'the bin keeps the latest text');
  assert.equal(state.statusText, 'Moved to the recycle bin');

  openNote('n2', { typed: '<p>mine</p>' });
  nas.store.notes.find((n) => n.object_id === 'n2').content = '<p>theirs</p>';
  nas.fail('Note.set', 'DSM error 1064');
  await trash('n2');
  assert.deepEqual(nas.sent('Note.delete').length, 1, 'no delete after the refused save');
  assert.equal(entry('n2').recycle, false);
  assert.equal(state.statusText, 'Not saved: this note was changed somewhere else');
});

test('moving waits for the open note\'s save and snaps back when it fails', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'Plan')] });
  const open = openNote('n1');
  assert.equal(await moveNote('b2'), true);
  assert.deepEqual([open.parent_id, entry('n1').parent_id, open.ver, state.statusText], ['b2', 'b2', 'v1', 'Moved']);
  assert.deepEqual(nas.sent('Note.set').at(-1), { parent_id: 'b2', object_id: 'n1', commit_msg: { device: 'desktop' } });

  nas.fail('Note.set', 'DSM error 117');
  assert.equal(await moveNote('b1'), false);
  assert.equal(entry('n1').parent_id, 'b2');
  assert.equal(state.statusText, 'Could not move: DSM error 117');
});

test('emptying the bin: one note at a time, stopping at the first failure; others\' notes untouched', async () => {
  const binned = ['a', 'b', 'c', 'd', 'e'].map((id) => note(id, id.toUpperCase(), { recycle: true }));
  const theirs = note('x', 'Theirs', { recycle: true, perm: 'rw' });
  const nas = await openOn({ notebooks: books(), notes: [...binned, theirs] });
  nas.fail('Note.delete', 'DSM error 117', 2);
  const said = await statuses(() => emptyBin());
  assert.deepEqual(said, ['Deleting 1 of 5…', 'Deleting 2 of 5…', 'Deleting 3 of 5…', 'Stopped after 2 of 5: DSM error 117']);
  assert.deepEqual(state.notes.filter((n) => n.recycle).map((n) => n.object_id), ['c', 'd', 'e', 'x']);

  await emptyBin();
  assert.equal(state.statusText, 'Recycle bin emptied');
  assert.deepEqual(nas.sent('Note.delete').map((p) => [p.object_id, p.recycle]), [['a', false], ['b', false], ['c', false], ['c', false], ['d', false], ['e', false]]);
  assert.deepEqual(state.notes.map((n) => n.object_id), ['x']);
});

test('deleting a notebook sends its notes to the bin, archived ones too; restoring one lands it in the default notebook', async () => {
  const nas = await openOn({
    notebooks: books(),
    notes: [note('n1', 'A', { parent_id: 'b2' }), note('n2', 'B', { parent_id: 'b2', tag: ['Archived'] }), note('n3', 'C', { parent_id: 'b2' }), note('n4', 'D')],
  });
  state.navKey = 'book:b2';
  await changeBooks({ kind: 'book', id: 'b2' }, 'delete', 'Work');
  assert.deepEqual(nas.sent('Notebook.delete'), [{ object_id: 'b2' }]);
  assert.deepEqual(state.notes.filter((n) => n.recycle).map((n) => n.object_id).sort(), ['n1', 'n2', 'n3']);
  assert.equal(state.navKey, 'all');

  await restore('n1');
  assert.deepEqual([entry('n1').recycle, entry('n1').parent_id, state.statusText], [false, 'b1', 'Restored']);
});

test('the notebook dialog sends nothing for Cancel, Escape or an unchanged name, and clears the status', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'A', { parent_id: 'b2', tag: ['trip'] })] });
  for (const [target, answer, typed] of [
    [{ kind: 'book', id: 'b2' }, 'save', 'Work'],
    [{ kind: 'book', id: 'b2' }, '', 'Elsewhere'],
    [{ kind: 'new' }, 'cancel', 'Trips'],
    [{ kind: 'tag', title: 'trip' }, 'save', 'trip'],
  ]) {
    state.statusText = 'before';
    await changeBooks(target, answer, typed);
    assert.equal(state.statusText, '', JSON.stringify([target, answer]));
  }
  assert.deepEqual(nas.calls.filter((c) => !c.key.endsWith('.list')), []);
});

test('a new notebook is selected once made; a renamed tag follows on the open note', async () => {
  const nas = await openOn({ notebooks: books(), notes: [note('n1', 'A', { tag: ['trip', 'x'] })] });
  await changeBooks({ kind: 'new' }, 'save', '  Trips  ');
  assert.deepEqual(nas.sent('Notebook.create'), [{ title: 'Trips', commit_msg: { device: 'desktop' } }]);
  const made = state.books.find((b) => b.title === 'Trips');
  assert.equal(state.navKey, 'book:' + made.object_id);

  const open = openNote('n1');
  await changeBooks({ kind: 'tag', title: 'trip' }, 'save', 'travel');
  assert.deepEqual(nas.sent('Tag.set'), [{ tag_id: 'trip', title: 'travel' }]);
  assert.deepEqual([open.tag, state.navKey], [['travel', 'x'], 'tag:travel']);

  nas.fail('Tag.delete', 'DSM error 117');
  await changeBooks({ kind: 'tag', title: 'travel' }, 'delete', 'travel');
  assert.equal(state.statusText, 'Could not change notebooks: DSM error 117');
  assert.deepEqual(open.tag, ['travel', 'x']);
});
