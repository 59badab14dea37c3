// Notebooks on a NAS reached over HTTPS: making one (Enter saves the name,
// never deletes), renaming it, moving a note into it with an edit still
// unsaved, and deleting it, which sends its notes to the recycle bin. The
// default notebook offers no Delete, and Escape changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { sent } from './account_helpers.js';
import { withAccount, click, openRow, pickEntry, typeInNote, statusIs, rowTitles } from './notes_helpers.js';
import { answer, choose, quietPage, selected, sidebar, statusClear, waitOpen } from './organise_helpers.js';

const owner = 'alice';
const DATA = {
  notebooks: [{ owner, object_id: 'b1', title: '', preset: true }, { owner, object_id: 'b2', title: 'Work' }],
  notes: [
    { owner, object_id: 'n1', notebook: 'b1', title: 'Packing list', content: '<p>socks</p>' },
    { owner, object_id: 'n2', notebook: 'b2', title: 'Budget', content: '<p>numbers</p>' },
  ],
};

const dialog = (app) => app.exec(() => ({
  label: document.getElementById('book-label').textContent,
  name: document.getElementById('book-name').value,
  selected: document.activeElement?.id === 'book-name'
    && document.activeElement.selectionStart === 0 && document.activeElement.selectionEnd === document.activeElement.value.length,
  remove: document.getElementById('book-delete').hidden ? null : document.getElementById('book-delete').textContent,
  hint: document.getElementById('book-hint').textContent,
}));

const writes = (nas) => ['create', 'set', 'delete'].reduce((n, m) => n + sent(nas, 'Notebook', m).length, 0);

test('a notebook is made, renamed, given a note and deleted; the default one cannot be deleted', () => withAccount(DATA, async ({ nas, app }) => {
  // Made: Enter in the name field saves it, though Delete would come first in the form.
  await click(app, 'book-new');
  await waitOpen(app, 'book-dialog');
  assert.deepEqual(await dialog(app), { label: 'Notebook name', name: '', selected: true, remove: null, hint: '' });
  await app.driver.findElement(By.id('book-name')).sendKeys('Trips', Key.RETURN);
  await waitFor(async () => (await selected(app)) === 'Trips', { what: 'the new notebook selected' });
  const made = nas.control.notebooks(owner).find((b) => b.title === 'Trips');
  assert.ok(made, 'made on the NAS');
  assert.deepEqual(sent(nas, 'Notebook', 'create'), [{ title: 'Trips', commit_msg: { device: 'desktop' } }]);
  await statusClear(app);

  // Renamed: the dialog opens with the name selected, so typing replaces it.
  await click(app, 'book-edit');
  await waitOpen(app, 'book-dialog');
  assert.deepEqual(await dialog(app), { label: 'Notebook name', name: 'Trips', selected: true, remove: 'Delete notebook', hint: '' });
  await app.driver.findElement(By.id('book-name')).sendKeys('Travel plans');
  await answer(app, 'book-dialog', 'save');
  await waitFor(async () => (await selected(app)) === 'Travel plans', { what: 'the renamed notebook selected' });
  assert.equal(nas.control.notebooks(owner).find((b) => b.object_id === made.object_id).title, 'Travel plans');

  // A note moves in with the edit typed just before: the edit is saved first.
  await pickEntry(app, 'All notes');
  await openRow(app, 'Packing list');
  await typeInNote(app, ' and a towel');
  await choose(app, '#move', 'Travel plans');
  await statusIs(app, 'Moved');
  const moved = nas.control.note('n1');
  assert.equal(moved.parent_id, made.object_id);
  assert.match(moved.content, /socks and a towel/);
  assert.ok((await sidebar(app)).includes('Travel plans 1'));

  // Deleted: the dialog says what happens to its note, which goes to the bin.
  await pickEntry(app, 'Travel plans');
  await click(app, 'book-edit');
  await waitOpen(app, 'book-dialog');
  assert.equal((await dialog(app)).hint, 'Deleting moves its 1 note to the recycle bin.');
  await answer(app, 'book-dialog', 'delete');
  await waitFor(async () => (await selected(app)) === 'All notes', { what: 'All notes selected' });
  await statusClear(app);
  assert.equal(nas.control.notebooks(owner).some((b) => b.object_id === made.object_id), false);
  assert.equal(nas.control.note('n1').recycle, true);
  assert.equal(await app.exec(() => document.getElementById('bar').hidden), true, 'the open note went to the bin with its notebook');
  assert.deepEqual(await sidebar(app), ['*All notes 1', 'Favorites', 'To-dos', 'Attachments', 'Default notebook', 'Work 1', 'Archive', 'Recycle bin 1']);
  await pickEntry(app, 'Recycle bin');
  assert.deepEqual(await rowTitles(app), ['Packing list']);

  // The default notebook: no Delete and no hint; Escape sends nothing.
  const before = writes(nas);
  await pickEntry(app, 'Default notebook');
  await click(app, 'book-edit');
  await waitOpen(app, 'book-dialog');
  assert.deepEqual(await dialog(app), { label: 'Notebook name', name: '', selected: true, remove: null, hint: '' });
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitOpen(app, 'book-dialog', false);
  await pickEntry(app, 'Work');
  await click(app, 'book-edit');
  await waitOpen(app, 'book-dialog');
  await answer(app, 'book-dialog', 'save');
  await waitOpen(app, 'book-dialog', false);
  await statusClear(app);
  assert.equal(writes(nas), before, 'neither Escape nor an unchanged name sends anything');
  assert.deepEqual(quietPage(app), []);
}, { https: true }));

test('a moved note is saved as before, and a change made elsewhere before the move is never written over', () => withAccount({
  ...DATA, notebooks: [...DATA.notebooks, { owner, object_id: 'b3', title: 'Home' }],
}, async ({ nas, app }) => {
  await openRow(app, 'Packing list');
  await choose(app, '#move', 'Work');
  await statusIs(app, 'Moved');
  await typeInNote(app, ' and a hat');
  await statusIs(app, 'Saved');
  assert.match(nas.control.note('n1').content, /socks and a hat/);

  nas.control.changeNote('n1', { content: '<p>boots</p>' });
  await choose(app, '#move', 'Home');
  await statusIs(app, 'Moved');
  await typeInNote(app, ' and gloves');
  await waitFor(() => app.exec(() => document.getElementById('conflict-dialog').open), { what: 'the conflict asked' });
  assert.deepEqual([nas.control.note('n1').content, nas.control.note('n1').parent_id], ['<p>boots</p>', 'b3']);
}));
