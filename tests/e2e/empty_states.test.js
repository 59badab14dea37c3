// Empty lists that tell what to do: a NAS account with no notes offers a new one, and
// Favorites, Archive, the recycle bin and a search with no match each say in one line what
// belongs there (with the button that does it, where one fits); a notebook just made and a
// tag whose notes are all archived say so too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { signedIn, startNas } from './account_helpers.js';
import { click, opened, pickEntry, rowTitles, until } from './notes_helpers.js';
import { selected, waitOpen } from './organise_helpers.js';

// The list's hint as it shows: its words and its buttons, when the hint is what is seen
// at its place (nothing covers or clips it).
const listHint = (app) => app.exec(() => {
  const box = document.querySelector('#notes .list-hint');
  const r = box?.getBoundingClientRect();
  if (!r || document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.list-hint') !== box) return null;
  return {
    text: [...box.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join(''),
    buttons: [...box.querySelectorAll('button')].map((b) => b.textContent),
  };
});

test('an empty account, its empty entries and a search with no match say what to do', async () => {
  const nas = await startNas();
  let app = null;
  try {
    app = await signedIn(nas, { rows: 0 });
    const entries = [
      ['Favorites', 'No favorites yet. Star a note to keep it here.', []],
      ['Archive', 'Nothing archived. Archive a note to keep it out of your lists without deleting it.', []],
      ['Recycle bin', 'The recycle bin is empty. Deleted notes wait here before they are gone for good.', []],
      ['All notes', 'No notes yet.', ['New note']],
    ];
    for (const [label, text, buttons] of entries) {
      await pickEntry(app, label);
      await until(app, new Function(`return document.getElementById('list-title').textContent === ${JSON.stringify(label)};`), label);
      assert.deepEqual(await listHint(app), { text, buttons }, label);
    }

    await app.driver.findElement(By.id('search')).sendKeys('zebra');
    await until(app, () => /No notes match/.test(document.querySelector('#notes .list-hint')?.textContent ?? ''), 'no match');
    assert.deepEqual(await listHint(app), { text: 'No notes match “zebra”.', buttons: ['Clear search'] });
    await app.driver.findElement(By.css('#notes .list-hint button')).click();
    assert.deepEqual(await listHint(app), { text: 'No notes yet.', buttons: ['New note'] });

    await app.driver.findElement(By.css('#notes .list-hint button')).click();
    await opened(app, 'Untitled');
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('a notebook just made, and a tag whose only note is archived, say so instead of a blank list', async () => {
  const nas = await startNas({
    data: {
      notebooks: [{ owner: 'alice', object_id: 'b1', title: 'Notes', preset: true }],
      notes: [
        { owner: 'alice', object_id: 'n1', notebook: 'b1', title: 'Groceries', content: '<p>milk</p>' },
        { owner: 'alice', object_id: 'n2', notebook: 'b1', title: 'Tax return', content: '<p>forms</p>', tags: ['money', 'Archived'] },
      ],
    },
  });
  let app = null;
  try {
    app = await signedIn(nas, { rows: 1 });
    await click(app, 'book-new');
    await waitOpen(app, 'book-dialog');
    await app.driver.findElement(By.id('book-name')).sendKeys('Trips', Key.RETURN);
    await waitFor(async () => (await selected(app)) === 'Trips', { what: 'the new notebook selected' });
    await waitFor(async () => (await listHint(app))?.text === 'This notebook is empty.', { what: 'the empty notebook' });
    assert.deepEqual((await listHint(app)).buttons, ['New note']);

    await pickEntry(app, 'money');
    await waitFor(async () => (await listHint(app))?.text === 'The notes with this tag are archived.', { what: 'the archived tag' });
    assert.deepEqual((await listHint(app)).buttons, ['Show the archive']);
    await app.driver.findElement(By.css('#notes .list-hint button')).click();
    await waitFor(async () => (await selected(app)) === 'Archive', { what: 'the archive' });
    assert.deepEqual(await rowTitles(app), ['Tax return']);
    await waitFor(() => app.exec(() => !!document.activeElement?.closest('.note-row')?.textContent.includes('Tax return')),
      { what: 'the focus on its row' });
  } finally {
    await app?.quit();
    await nas.close();
  }
});
