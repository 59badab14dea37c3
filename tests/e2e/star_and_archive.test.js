// Favorites and the archive on a NAS reached over HTTPS: the star (which
// waits for the NAS, so a double press sends one change), and archiving and
// unarchiving from the note bar, the row menu and the keyboard's menu keys:
// the note leaves All notes for the Archive and comes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { appWindow, waitFor, xdo } from './harness.js';
import { sent } from './account_helpers.js';
import { withAccount, click, openRow, pickEntry, rowTitles, statusIs } from './notes_helpers.js';
import { menuItem, menuItems, quietPage, rowOf, sidebar } from './organise_helpers.js';

const owner = 'alice';
const t = Math.floor(Date.now() / 1000) - 3600;
const DATA = {
  notebooks: [{ owner, object_id: 'b1', title: 'Notes', preset: true }],
  notes: [
    { owner, object_id: 'n1', notebook: 'b1', title: 'Lisbon', content: '<p>tram</p>', tags: ['travel'], mtime: t + 3 },
    { owner, object_id: 'n2', notebook: 'b1', title: 'Porto', content: '<p>bridge</p>', mtime: t + 2 },
    { owner, object_id: 'n3', notebook: 'b1', title: 'Faro', content: '<p>beach</p>', mtime: t + 1 },
  ],
};

const star = (app) => app.exec(() => {
  const b = document.getElementById('star');
  return { pressed: b.getAttribute('aria-pressed'), icon: b.querySelector('use').getAttribute('href'), disabled: b.disabled };
});
const barClosed = (app) => waitFor(() => app.exec(() => document.getElementById('bar').hidden), { what: 'the note closed' });

test('the star waits for the NAS: two quick presses make one favorite; a third takes it away', () => withAccount(DATA, async ({ nas, app }) => {
  await openRow(app, 'Lisbon');
  assert.deepEqual(await star(app), { pressed: 'false', icon: '#i-star-o', disabled: false });
  const hold = nas.control.fault({ api: 'Shortcut', method: 'set', kind: 'hold' });
  await click(app, 'star');
  await waitFor(() => nas.control.held(hold) === 1, { what: 'the first press at the NAS' });
  assert.equal((await star(app)).disabled, true);
  await app.exec(() => document.getElementById('star').click());
  nas.control.release(hold);
  await waitFor(async () => (await star(app)).pressed === 'true', { what: 'the star on' });
  assert.deepEqual(await star(app), { pressed: 'true', icon: '#i-star', disabled: false });
  assert.equal(sent(nas, 'Shortcut', 'set').length, 1);
  assert.deepEqual(nas.control.shortcuts(owner), [{ id: 'n1', category: 'note' }]);
  assert.ok((await sidebar(app)).includes('Favorites 1'));
  assert.equal(await app.exec(() => !!document.querySelector('#notes .note-row.active .row-star')), true, 'the row shows the star');

  await click(app, 'star');
  await waitFor(async () => (await star(app)).pressed === 'false', { what: 'the star off' });
  assert.deepEqual(nas.control.shortcuts(owner), []);
  assert.deepEqual(sent(nas, 'Shortcut', 'delete'), [{ object_id: 'n1' }]);
  assert.deepEqual(quietPage(app), []);
}, { https: true }));

test('archive and unarchive from the bar, the row menu and the keyboard: the note leaves All notes and comes back', () => withAccount(DATA, async ({ nas, app }) => {
  // The bar: the note closes and goes to the Archive.
  await openRow(app, 'Lisbon');
  await click(app, 'archive');
  await statusIs(app, 'Archived');
  await barClosed(app);
  assert.deepEqual(await rowTitles(app), ['Porto', 'Faro']);
  assert.deepEqual(nas.control.note('n1').tags, ['travel', 'Archived']);
  const entries = await sidebar(app);
  assert.ok(entries.includes('travel') && entries.includes('Archive 1'), 'an archived note counts under Archive only');

  // The row menu, from a right click on another note.
  await app.driver.actions().contextClick(await rowOf(app, 'Faro')).perform();
  assert.deepEqual(await menuItems(app), ['Archive', 'Delete…']);
  await menuItem(app, 'archive');
  await statusIs(app, 'Archived');
  assert.deepEqual(await rowTitles(app), ['Porto']);

  await pickEntry(app, 'Archive');
  assert.deepEqual(await rowTitles(app), ['Lisbon', 'Faro']);
  await openRow(app, 'Lisbon');
  assert.equal(await app.exec(() => document.getElementById('archive').title), 'Unarchive');
  await click(app, 'archive');
  await statusIs(app, 'Moved out of the archive');
  await barClosed(app);
  assert.deepEqual(nas.control.note('n1').tags, ['travel']);
  assert.deepEqual(await rowTitles(app), ['Faro']);

  // The keyboard: Shift+F10 on a focused row opens its menu on the first item.
  const faro = await rowOf(app, 'Faro');
  await app.exec((row) => row.focus(), faro);
  await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  await waitFor(async () => (await menuItems(app)) !== null, { what: 'the row menu' });
  assert.deepEqual(await menuItems(app), ['Unarchive', 'Delete…']);
  assert.equal(await app.exec(() => document.activeElement?.dataset.do), 'archive');
  await app.driver.actions().sendKeys(Key.RETURN).perform();
  await statusIs(app, 'Moved out of the archive');
  assert.deepEqual(await rowTitles(app), []);
  await pickEntry(app, 'All notes');
  assert.deepEqual(await rowTitles(app), ['Lisbon', 'Porto', 'Faro']);
  assert.deepEqual(nas.control.note('n3').tags, []);

  // The menu key does the same as Shift+F10.
  await app.exec((row) => row.focus(), await rowOf(app, 'Porto'));
  // WebDriver has no menu key: it comes from the window system, as from a keyboard.
  xdo('windowfocus', '--sync', appWindow(app));
  xdo('key', 'Menu');
  await waitFor(async () => (await menuItems(app)) !== null, { what: 'the row menu from the menu key' });
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await menuItems(app), null);
  assert.equal(await app.exec(() => document.activeElement?.querySelector('.row-title')?.textContent), 'Porto', 'the focus goes back to the row');
  assert.deepEqual(quietPage(app), []);
}, { https: true }));
