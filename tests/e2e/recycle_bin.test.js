// The recycle bin on a NAS reached over HTTPS: notes go there by the Delete
// key (asked first), the note bar (the open note's edit saved first) and the
// row menu (the note asked about, not the one open); they come back with
// Restore, go for good with Delete forever, and emptying the bin deletes
// them one at a time, stopping where the NAS fails and keeping the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { sent } from './account_helpers.js';
import { withAccount, click, opened, openRow, pickEntry, rowTitles, screen, statusIs, typeInNote, typeTitle } from './notes_helpers.js';
import { answer, hidden, menuItem, quietPage, rowOf, waitOpen } from './organise_helpers.js';

const owner = 'alice';
const t = Math.floor(Date.now() / 1000) - 3600;
const note = (id, title, i) => ({ owner, object_id: id, notebook: 'b1', title, content: `<p>${title.toLowerCase()}</p>`, mtime: t - i });
const DATA = {
  notebooks: [{ owner, object_id: 'b1', title: 'Notes', preset: true }],
  notes: [note('n1', 'One', 1), note('n2', 'Two', 2), note('n3', 'Three', 3), note('n4', 'Four', 4)],
};

const inBin = (nas) => nas.control.notes(owner).filter((n) => n.recycle).map((n) => n.object_id).sort();

test('notes go to the bin three ways, come back with Restore and go for good', () => withAccount(DATA, async ({ nas, app }) => {
  // The Delete key on a focused row asks first; Enter answers the question.
  await app.exec((row) => row.focus(), await rowOf(app, 'One'));
  await app.driver.actions().sendKeys(Key.DELETE).perform();
  await waitOpen(app, 'trash-dialog');
  assert.equal(await app.exec(() => document.getElementById('trash-text').textContent), 'Delete “One”? It goes to the recycle bin.');
  await app.driver.actions().sendKeys(Key.RETURN).perform();
  await statusIs(app, 'Moved to the recycle bin');
  assert.deepEqual(inBin(nas), ['n1']);

  // The bar: the open note's last words go with it.
  await openRow(app, 'Two');
  await typeInNote(app, ' last words');
  await click(app, 'trash');
  await statusIs(app, 'Moved to the recycle bin');
  assert.equal(await app.exec(() => document.getElementById('bar').hidden), true);
  assert.match(nas.control.note('n2').content, /two last words/);

  // The row menu acts on the note it was opened on, not the open one.
  // (From the keyboard: WebDriver's right click also sends a left click.)
  await openRow(app, 'Four');
  await app.exec((row) => row.focus(), await rowOf(app, 'Three'));
  await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  await menuItem(app, 'delete');
  await waitOpen(app, 'trash-dialog');
  await answer(app, 'trash-dialog', 'ok');
  await statusIs(app, 'Moved to the recycle bin');
  assert.deepEqual(inBin(nas), ['n1', 'n2', 'n3']);
  assert.equal((await screen(app)).title, 'Four', 'the open note stays open');
  assert.deepEqual(await rowTitles(app), ['Four']);

  // In the bin: read-only, with Restore and Delete forever only.
  await pickEntry(app, 'Recycle bin');
  assert.equal(await hidden(app, 'empty-bin'), false);
  await openRow(app, 'One');
  await statusIs(app, 'This note is in the recycle bin');
  const bar = await app.exec(() => ['restore', 'purge', 'trash', 'archive', 'star', 'save']
    .filter((id) => !document.getElementById(id).hidden));
  assert.deepEqual(bar, ['restore', 'purge']);
  await click(app, 'restore');
  await statusIs(app, 'Restored');
  assert.deepEqual(await rowTitles(app), ['Two', 'Three']);
  assert.deepEqual(inBin(nas), ['n2', 'n3']);

  await openRow(app, 'Two');
  await click(app, 'purge');
  await waitOpen(app, 'purge-dialog');
  assert.equal(await app.exec(() => document.getElementById('purge-text').textContent), 'Delete this note forever? This cannot be undone.');
  await answer(app, 'purge-dialog', 'ok');
  await statusIs(app, 'Deleted');
  assert.equal(nas.control.notes(owner).some((n) => n.object_id === 'n2'), false);
  assert.deepEqual(await rowTitles(app), ['Three']);
  await pickEntry(app, 'All notes');
  assert.deepEqual(await rowTitles(app), ['One', 'Four']);

  // A new note gets its bin button once its first save has made it on the NAS.
  await click(app, 'new');
  await opened(app, 'Untitled');
  assert.equal(await hidden(app, 'trash'), true, 'nothing to delete on the NAS yet');
  await typeTitle(app, 'Scratch');
  await statusIs(app, 'Saved');
  await waitFor(async () => !(await hidden(app, 'trash')), { what: 'the bin button' });
  await click(app, 'trash');
  await statusIs(app, 'Moved to the recycle bin');
  assert.equal(nas.control.notes(owner).find((n) => n.title === 'Scratch').recycle, true);
  assert.deepEqual(quietPage(app), []);
}, { https: true }));

test('emptying a bin of three stops where the NAS fails the second delete, and the rest stay', () => withAccount(DATA, async ({ nas, app }) => {
  for (const title of ['One', 'Two', 'Three']) {
    await openRow(app, title);
    await click(app, 'trash');
    await statusIs(app, 'Moved to the recycle bin');
  }
  await pickEntry(app, 'Recycle bin');
  await click(app, 'empty-bin');
  await waitOpen(app, 'bin-dialog');
  assert.equal(await app.exec(() => document.getElementById('bin-text').textContent), 'Delete 3 notes in the recycle bin forever? This cannot be undone.');

  const first = nas.control.fault({ api: 'Note', method: 'delete', kind: 'hold' });
  await answer(app, 'bin-dialog', 'ok');
  await waitFor(() => nas.control.held(first) === 1, { what: 'the first delete at the NAS' });
  await statusIs(app, 'Deleting 1 of 3…');
  nas.control.fault({ api: 'Note', method: 'delete', kind: 'error', code: 117 });
  nas.control.release(first);
  await statusIs(app, 'Stopped after 1 of 3: DSM error 117');
  assert.equal(sent(nas, 'Note', 'delete').filter((p) => p.recycle === false).length, 2, 'nothing sent after the failure');
  assert.equal(inBin(nas).length, 2);
  assert.equal((await rowTitles(app)).length, 2, 'the two left are still in the bin');

  await click(app, 'empty-bin');
  await waitOpen(app, 'bin-dialog');
  assert.equal(await app.exec(() => document.getElementById('bin-text').textContent), 'Delete 2 notes in the recycle bin forever? This cannot be undone.');
  await answer(app, 'bin-dialog', 'ok');
  await statusIs(app, 'Recycle bin emptied');
  assert.deepEqual(inBin(nas), []);
  assert.deepEqual(await rowTitles(app), []);
  assert.equal(await hidden(app, 'empty-bin'), true);
  assert.deepEqual(nas.control.notes(owner).map((n) => n.object_id), ['n4']);
  assert.deepEqual(quietPage(app), []);
}, { https: true }));
