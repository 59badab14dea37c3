// Finding a note in a NAS account: the search box matches titles and previews at once and
// asks the NAS's full-text search for the rest, says so when it cannot, and keeps archived
// notes to the Archive; the arrow keys walk a long list, opening each note on the way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { startNas, signedIn, sent } from './account_helpers.js';
import { click, pickEntry, rowTitles, statusIs } from './notes_helpers.js';

const DAY = 86400;
const t0 = Math.floor(Date.now() / 1000) - 30 * DAY;

async function withNotes(notes, story) {
  const nas = await startNas({ data: { notes: notes.map((n) => ({ owner: 'alice', ...n })) } });
  let app = null;
  try {
    app = await signedIn(nas);
    await story({ nas, app });
  } finally {
    await app?.quit();
    await nas.close();
  }
}

async function type(app, text) {
  const box = await app.driver.findElement(By.id('search'));
  await box.clear();
  if (text) await box.sendKeys(text);
}

const status = (app) => app.exec(() => document.getElementById('status').textContent);
const keywords = (nas) => sent(nas, 'FTS', 'search').map((p) => p.keyword);
const hint = (app) => app.exec(() => document.querySelector('#notes .list-hint')?.firstChild?.textContent ?? '');
const activeEntry = (app) => app.exec(() => document.querySelector('#notebooks .active')?.dataset.label ?? null);

// "parmesan" comes after the first 200 characters: only the NAS's full text holds it.
const SEARCHED = [
  { object_id: 'n_lisbon', title: 'Lisbon trip', content: '<p>Tram 28 at nine, then the harbor.</p>', mtime: t0 + 5 * DAY },
  { object_id: 'n_pasta', title: 'Pasta night', content: `<p>${'Boil the water well. '.repeat(12)}Plenty of parmesan.</p>`, mtime: t0 + 4 * DAY },
  { object_id: 'n_q3', title: 'Q3 planning', content: '<p>Budget review.</p>', mtime: t0 + 3 * DAY },
  { object_id: 'n_bank', title: 'Bank login', content: '<p>Ask at the counter.</p>', mtime: t0 + 2 * DAY },
];
const ALL = ['Lisbon trip', 'Pasta night', 'Q3 planning', 'Bank login'];

test('search: two words match at once, the full text adds more, offline says so, archived notes only under Archive', () => withNotes(SEARCHED, async ({ nas, app }) => {
  await type(app, 'lisbon TRIP');
  assert.deepEqual(await rowTitles(app), ['Lisbon trip'], 'titles and previews match at once');
  assert.equal(await activeEntry(app), null, 'no entry is marked while searching');
  assert.equal(await status(app), '1 result for "lisbon TRIP"');
  await waitFor(() => keywords(nas).length === 1, { what: 'the full-text request' });
  assert.deepEqual(keywords(nas), ['"lisbon" "trip"'], 'one request for the burst of keys');

  await type(app, 'plenty parmesan');
  await waitFor(async () => (await rowTitles(app)).includes('Pasta night'), { what: 'the full-text match' });
  assert.equal(await status(app), '1 result for "plenty parmesan"');

  // The NAS cannot be reached for the full text: titles and previews only, and it says so.
  nas.control.fault({ api: 'FTS', method: 'search', kind: 'reset', at: 'start', times: 'all' });
  await type(app, '"lisbon" parmesan');
  await statusIs(app, '0 results for ""lisbon" parmesan" (titles and previews only: full search needs a connection)');
  assert.deepEqual(keywords(nas).at(-1), '"lisbon" "parmesan"', 'quotes typed are not sent twice');
  assert.equal(await hint(app), 'No notes match “"lisbon" parmesan”.');
  await app.driver.findElement(By.css('#notes .list-hint button')).click();
  assert.deepEqual(await rowTitles(app), ALL, 'Clear search ends it');
  assert.equal(await status(app), '');
  assert.equal(await activeEntry(app), 'All notes');
  nas.control.clearFaults();

  // Archived elsewhere: found only inside Archive.
  nas.control.changeNote('n_pasta', { tags: ['Archived'] });
  await click(app, 'refresh');
  await waitFor(() => app.exec(() => document.querySelector('#notebooks .nav-entry[data-label="Archive"] .nav-count')?.textContent === '1'),
    { what: 'the archived note' });
  const asked = keywords(nas).length;
  await type(app, 'pasta');
  await waitFor(() => keywords(nas).length === asked + 1, { what: 'the full-text request' });
  await waitFor(async () => /No notes match “pasta”/.test(await hint(app)), { what: 'no match outside Archive' });
  await pickEntry(app, 'Archive');
  assert.equal(await app.exec(() => document.getElementById('search').value), '', 'picking an entry clears the search');
  await type(app, 'pasta');
  assert.deepEqual(await rowTitles(app), ['Pasta night'], 'inside Archive the search finds archived notes');
}));

const openTitle = (app) => app.exec(() => (document.getElementById('title').hidden ? null : document.getElementById('title').value));

// A notebook of 81 notes, and one note elsewhere.
const WALKED = [
  { object_id: 'n_q3', notebook: 'nb_work', title: 'Q3 planning', content: '<p>Budget.</p>', mtime: t0 },
  { object_id: 'n_other', title: 'Elsewhere', content: '<p>Not at work.</p>', mtime: t0 },
  ...Array.from({ length: 80 }, (_, i) => ({
    object_id: `n_walk${i + 1}`, notebook: 'nb_work', title: `Walk ${String(i + 1).padStart(2, '0')}`, content: `<p>Step ${i + 1}</p>`, mtime: t0 + i,
  })),
];

test('arrow keys walk the list, open each note and keep its row in view', async () => {
  const nas = await startNas({
    data: {
      notebooks: [{ owner: 'alice', object_id: 'nb_home', title: 'Home', preset: true }, { owner: 'alice', object_id: 'nb_work', title: 'Work' }],
      notes: WALKED.map((n) => ({ owner: 'alice', notebook: 'nb_home', ...n })),
    },
  });
  let app = null;
  try {
    app = await signedIn(nas);
    await pickEntry(app, 'Work');
    await app.driver.findElement(By.css('#sort-select + .cs')).click();
    await app.driver.findElement(By.xpath('//*[contains(@class,"cs-item")][normalize-space()="Title, A to Z"]')).click();
    assert.equal(await app.exec(() => document.querySelector('#notebooks .nav-entry[data-label="Work"] .nav-count').textContent), '81');
    assert.ok(await app.exec(() => document.querySelectorAll('#notes .note-row').length) < 60, 'only the rows in view exist');

    const search = await app.driver.findElement(By.id('search'));
    await search.click();
    await search.sendKeys(Key.ARROW_DOWN);
    await waitFor(async () => (await openTitle(app)) === 'Q3 planning', { what: 'the first note' });
    assert.equal(await app.exec(() => document.activeElement.id), 'search', 'from the search box the focus stays there');

    // Into the list: a click on the open note's row puts the focus there.
    await app.driver.findElement(By.css('#notes .note-row.active')).click();
    for (let i = 0; i < 45; i++) await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await waitFor(async () => (await openTitle(app)) === 'Walk 45', { what: 'the 46th note' });
    const view = await app.exec(() => {
      const list = document.getElementById('notes').getBoundingClientRect();
      const row = document.activeElement.getBoundingClientRect();
      return {
        focused: document.activeElement.querySelector?.('.row-title')?.textContent,
        active: document.querySelector('#notes .note-row.active .row-title')?.textContent,
        inside: row.top >= list.top - 1 && row.bottom <= list.bottom + 1,
      };
    });
    assert.deepEqual(view, { focused: 'Walk 45', active: 'Walk 45', inside: true });

    await app.driver.actions().sendKeys(Key.ARROW_UP).perform();
    await waitFor(async () => (await openTitle(app)) === 'Walk 44', { what: 'the previous note' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    assert.equal(await app.exec(() => document.activeElement.id), 'search');
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('in a narrow window Ctrl+F from an open note brings the list with the search box ready', () => withNotes(SEARCHED, async ({ app }) => {
  await app.driver.manage().window().setRect({ width: 600, height: 800 });
  await waitFor(() => app.exec(() => innerWidth <= 700), { what: 'a narrow window' });
  await app.driver.findElement(By.css('#notes .note-row')).click();
  await waitFor(async () => (await openTitle(app)) === 'Lisbon trip', { what: 'the note open' });
  assert.equal(await app.exec(() => document.getElementById('app').dataset.pane), 'note');
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
  assert.deepEqual(await app.exec(() => [document.getElementById('app').dataset.pane, document.activeElement.id]), ['notes', 'search']);
  await app.driver.actions().sendKeys('bank').perform();
  await waitFor(async () => (await rowTitles(app)).join() === 'Bank login', { what: 'the match' });
}));
