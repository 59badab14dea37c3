// Organising notes on "This device", where the in-memory Note Station API
// answers and every change lands in the folder on this computer: a notebook,
// a move, tags, a star and a to-do with a sub-task survive a restart; then
// deleting the notebook puts the note in the bin, and emptying the bin takes
// its file off the disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';
import { click, clickRow, opened, pickEntry, rowTitles, statusIs, until } from './notes_helpers.js';
import { answer, choose, quietPage, sidebar, waitOpen } from './organise_helpers.js';

const localRoot = (dirs) => path.join(dirs.appData, 'local');
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const meta = (dirs) => readJson(path.join(localRoot(dirs), 'meta.json'));
const noteFiles = (dirs) => fs.readdirSync(path.join(localRoot(dirs), 'notes'));

async function openThisDevice(app) {
  if (await app.exec(() => !document.getElementById('login').hidden)) await click(app, 'local-start');
  await until(app, () => !document.getElementById('app').hidden
    && document.getElementById('account-server').textContent === 'Only on this device'
    && document.querySelectorAll('#notes .note-row').length > 0, 'the local account on screen');
}

const chips = (app) => app.exec(() => [...document.querySelectorAll('#tag-chips .tag-title')].map((e) => e.textContent));

test('a notebook, a move, tags, a star and a to-do are kept in the folder; the bin empties it again', async () => {
  let app = await startApp();
  const dirs = app.dirs;
  try {
    await openThisDevice(app);
    const [file] = noteFiles(dirs);
    const id = file.replace(/\.json$/, '');
    const note = () => readJson(path.join(localRoot(dirs), 'notes', file));

    await click(app, 'book-new');
    await waitOpen(app, 'book-dialog');
    await app.driver.findElement(By.id('book-name')).sendKeys('Recipes', Key.RETURN);
    await waitFor(() => meta(dirs).notebooks.some((b) => b.title === 'Recipes'), { what: 'the notebook in meta.json' });
    const book = meta(dirs).notebooks.find((b) => b.title === 'Recipes');

    await pickEntry(app, 'All notes');
    await clickRow(app, 'Welcome to Quillberry');
    await opened(app, 'Welcome to Quillberry');
    await choose(app, '#move', 'Recipes');
    await statusIs(app, 'Moved');
    const tagField = await app.driver.findElement(By.id('tag-new'));
    await tagField.click();
    await tagField.sendKeys('soup, quick', Key.RETURN);
    await waitFor(async () => (await chips(app)).length === 2, { what: 'two chips' });
    await click(app, 'star');
    await waitFor(() => meta(dirs).favorites.includes(id), { what: 'the star in meta.json' });
    assert.deepEqual([note().parent_id, note().tag], [book.object_id, ['soup', 'quick']]);

    await pickEntry(app, 'To-dos');
    await app.driver.findElement(By.id('todo-new')).sendKeys('Buy leeks', Key.RETURN);
    await waitFor(() => app.exec(() => document.querySelector('.todo-title')?.value === 'Buy leeks'), { what: 'the to-do on screen' });
    assert.ok(meta(dirs).todos.some((t) => t.title === 'Buy leeks'), 'the to-do in meta.json');
    await app.driver.findElement(By.css('.todo-more')).click();
    await app.driver.findElement(By.css('.todo-sub-new')).sendKeys('Organic', Key.RETURN);
    await waitFor(() => meta(dirs).subs.some((s) => s.title === 'Organic'), { what: 'the sub-task in meta.json' });

    // All of it is there again after a restart.
    await app.quit();
    app = await startApp({ dirs });
    await openThisDevice(app);
    const entries = await sidebar(app);
    for (const e of ['Favorites 1', 'To-dos 1', 'Recipes 1', 'quick 1', 'soup 1']) assert.ok(entries.includes(e), `${e} in ${entries}`);
    await pickEntry(app, 'To-dos');
    await waitFor(() => app.exec(() => document.querySelector('.todo-more')?.textContent === ' 0/1'), { what: 'the sub-task counted' });
    await pickEntry(app, 'Recipes');
    await clickRow(app, 'Welcome to Quillberry');
    await opened(app, 'Welcome to Quillberry');
    assert.deepEqual(await chips(app), ['soup', 'quick']);

    // The notebook goes, its note to the bin; emptying the bin deletes its file.
    await click(app, 'book-edit');
    await waitOpen(app, 'book-dialog');
    await answer(app, 'book-dialog', 'delete');
    await waitFor(() => note().recycle === true, { what: 'the note in the bin on disk' });
    await waitFor(() => !meta(dirs).notebooks.some((b) => b.title === 'Recipes'), { what: 'the notebook gone from meta.json' });
    await pickEntry(app, 'Recycle bin');
    assert.deepEqual(await rowTitles(app), ['Welcome to Quillberry']);
    await click(app, 'empty-bin');
    await waitOpen(app, 'bin-dialog');
    await answer(app, 'bin-dialog', 'ok');
    await statusIs(app, 'Recycle bin emptied');
    await waitFor(() => noteFiles(dirs).length === 0, { what: 'the note file deleted' });
    assert.equal(meta(dirs).favorites.includes(id), false);
    assert.deepEqual(quietPage(app), []);
  } finally {
    await app.quit();
  }
});
