// Working with the keyboard alone, against a NAS reached over HTTPS: every
// control that waits for the NAS keeps the focus (or hands it to what took
// its place) once the NAS has answered, so the next key press lands where the
// person expects; and walking the list with the arrows goes on past a locked
// note.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { encryptNote } from '../fakenas/server.js';
import { withAccount, clickRow, opened, pickEntry, statusIs } from './notes_helpers.js';
import { quietPage } from './organise_helpers.js';

const owner = 'alice';
const t0 = Math.floor(Date.now() / 1000) - 86400;
const DATA = {
  notebooks: [{ owner, object_id: 'b1', title: 'Notes', preset: true }, { owner, object_id: 'b2', title: 'Work' }],
  notes: [
    { owner, object_id: 'n1', notebook: 'b1', title: 'Groceries', content: '<p>milk</p>', mtime: t0 + 30 },
    { owner, object_id: 'n2', notebook: 'b1', title: 'Bank', encrypt: true, password: 'pear', content: encryptNote('<p>PIN hint</p>', 'pear'), mtime: t0 + 20 },
    {
      owner, object_id: 'n3', notebook: 'b1', title: 'Plans', content: '<p>garden, then garage</p>', mtime: t0 + 10,
      history: [{ title: 'Plans', content: '<p>garden</p>' }],
    },
  ],
  todos: [{ owner, object_id: 't1', title: 'Pay rent', done: true }],
};

// What has the keyboard: a field or control by its id, else by its name.
const focused = (app) => app.exec(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'nothing';
  if (a.classList.contains('note-row')) return a.querySelector('.row-title').textContent;
  return a.id || a.getAttribute('aria-label') || a.textContent.trim();
});

const keys = (app, ...k) => app.driver.actions().sendKeys(...k).perform();

// Presses Tab (Shift+Tab with `back`) until `name` (or a name it matches) has the
// focus, as a person does.
async function tabTo(app, name, back = false) {
  const seen = [];
  for (let i = 0; i < 60; i++) {
    const now = await focused(app);
    if (name instanceof RegExp ? name.test(now) : now === name) return;
    seen.push(now);
    if (back) await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    else await keys(app, Key.TAB);
  }
  throw new Error(`Tab never reached "${name}": ${seen.join(' | ')}`);
}

const focusIs = (app, name, what) => waitFor(async () => (await focused(app)) === name, { what: `the focus on ${what ?? name}` })
  .catch(async (e) => { throw new Error(`${e.message} (it is on "${await focused(app)}")`); });

const openTitle = (app) => app.exec(() => document.getElementById('title').value);

test('with the keyboard alone, the focus stays where the work is: star, notebook, sharing, history, to-dos, the app lock, and walking past a locked note', () => withAccount(DATA, async ({ nas, app }) => {
  // Walking down the list: the locked note shows its password form, and the
  // arrows still walk on from its row.
  await clickRow(app, 'Groceries');
  await opened(app, 'Groceries');
  await keys(app, Key.ARROW_DOWN);
  await waitFor(() => app.exec(() => !document.getElementById('unlock').hidden), { what: 'the password form' });
  await focusIs(app, 'Bank', 'the locked note\'s row');
  await keys(app, Key.ARROW_DOWN);
  await opened(app, 'Plans');
  await focusIs(app, 'Plans', 'the next row');

  // The star: pressed twice from the keyboard, a favorite and not again.
  await tabTo(app, 'star');
  await keys(app, Key.SPACE);
  await waitFor(() => nas.control.shortcuts(owner).some((s) => s.id === 'n3'), { what: 'the favorite on the NAS' });
  await focusIs(app, 'star');
  await keys(app, Key.ENTER);
  await waitFor(() => !nas.control.shortcuts(owner).some((s) => s.id === 'n3'), { what: 'the favorite gone' });
  await focusIs(app, 'star');

  // Another notebook, chosen from the drop-down with the arrows.
  await tabTo(app, 'Notebook: Notes', true);
  await keys(app, Key.ARROW_DOWN);
  await focusIs(app, 'Notes', 'the open menu');
  await keys(app, Key.ARROW_DOWN, Key.ENTER);
  await waitFor(() => nas.control.note('n3').parent_id === 'b2', { what: 'the move on the NAS' });
  await focusIs(app, 'Notebook: Work', 'the drop-down');

  // Sharing: the public link, a person added and taken away again.
  await tabTo(app, 'share');
  await keys(app, Key.ENTER);
  await waitFor(() => app.exec(() => document.getElementById('share-dialog').open && !document.getElementById('share-add').disabled),
    { what: 'the share dialog with its candidates' });
  await tabTo(app, 'share-public');
  await keys(app, Key.SPACE);
  await waitFor(() => app.exec(() => !document.getElementById('share-link-row').hidden), { what: 'the link' });
  await focusIs(app, 'share-public', 'the link\'s box');
  await tabTo(app, 'share-add');
  await keys(app, Key.ENTER);
  await waitFor(() => app.exec(() => document.getElementById('share-people').textContent.includes('bob, can view')), { what: 'bob listed' });
  await focusIs(app, 'share-add', 'Add');
  await tabTo(app, 'Remove bob');
  await keys(app, Key.ENTER);
  await waitFor(() => app.exec(() => document.getElementById('share-people').textContent === 'Not shared with anyone on your NAS yet.'),
    { what: 'nobody listed' });
  await focusIs(app, 'Person or group: bob', 'the choice of whom to add');
  await keys(app, Key.ESCAPE);

  // History: the first version brought back, and the History button ready again.
  await tabTo(app, 'history');
  await keys(app, Key.ENTER);
  await waitFor(() => app.exec(() => document.querySelectorAll('#history-list > button').length > 1), { what: 'the versions' });
  await tabTo(app, /First version/);
  await keys(app, Key.ENTER);
  await tabTo(app, 'history-restore');
  await keys(app, Key.ENTER);
  await statusIs(app, 'Restored that version. The one it replaced is still in the history.');
  assert.equal(nas.control.note('n3').content, '<p>garden</p>');
  await focusIs(app, 'history', 'the History button');
  assert.equal(await openTitle(app), 'Plans');

  // A finished to-do deleted: the field that adds one takes the focus.
  await pickEntry(app, 'To-dos');
  await waitFor(() => app.exec(() => !!document.querySelector('#notes [aria-label="Delete to-do"]')), { what: 'the to-do' });
  await tabTo(app, 'todo-new');
  await tabTo(app, 'Delete to-do');
  await keys(app, Key.ENTER);
  await waitFor(() => nas.control.todos(owner).length === 0, { what: 'the to-do gone from the NAS' });
  await focusIs(app, 'todo-new', 'Add a to-do');

  // The app lock turned off: the button that asked is gone, its neighbour has the focus.
  try {
    await tabTo(app, 'settings', true);
    await keys(app, Key.ENTER);
    await tabTo(app, 'lock-change');
    await keys(app, Key.ENTER);
    await focusIs(app, 'pin-new');
    await keys(app, '2468', Key.TAB, '2468', Key.ENTER);
    await waitFor(() => app.exec(() => document.getElementById('lock-change').textContent === 'Change PIN'), { what: 'the PIN set' });
    await tabTo(app, 'lock-off');
    await keys(app, Key.ENTER);
    await focusIs(app, 'pin-current');
    await keys(app, '2468', Key.ENTER);
    await waitFor(() => app.exec(() => document.getElementById('lock-change').textContent === 'Set a PIN'), { what: 'the lock off' });
    await focusIs(app, 'lock-change', 'Set a PIN');
  } finally {
    try {
      execFileSync('secret-tool', ['clear', 'service', 'Quillberry', 'username', 'app-lock']);
    } catch {
      // nothing left behind
    }
  }
  assert.deepEqual(quietPage(app), []);
}, { https: true }));
