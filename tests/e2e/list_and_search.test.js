// Browsing the demo: the sidebar with its entries and counts, the note rows,
// the row menu, focus mode, and the sort order and column widths that a
// restart keeps. (Search and walking the list with the keys are in
// search_and_keys.test.js, against a NAS.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, Origin } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';

let app;

before(async () => {
  app = await startApp();
  await openDemo(app);
});

after(async () => {
  await app?.quit();
});

async function openDemo(a) {
  await a.driver.findElement(By.id('demo')).click();
  await waitFor(() => a.exec(() => document.querySelectorAll('#notes .note-row').length > 0), { what: 'the demo\'s notes' });
}

const rows = (a = app) => a.exec(() => [...document.querySelectorAll('#notes .note-row .row-title')].map((e) => e.textContent));

const sidebar = () => app.exec(() => [...document.querySelectorAll('#notebooks > *')].map((e) => (
  e.classList.contains('nav-heading')
    ? `# ${e.textContent}`
    : `${e.dataset.label}${e.querySelector('.nav-count').textContent ? ' ' + e.querySelector('.nav-count').textContent : ''}`
)));

const status = () => app.exec(() => document.getElementById('status').textContent);

async function pick(label) {
  const el = await app.exec((l) => [...document.querySelectorAll('#notebooks .nav-entry')].find((e) => e.dataset.label === l), label);
  assert.ok(el, `a sidebar entry "${label}"`);
  await el.click();
}

async function clickRow(title) {
  const el = await app.exec((t) => [...document.querySelectorAll('#notes .note-row')].find((e) => e.querySelector('.row-title').textContent === t), title);
  assert.ok(el, `a row "${title}"`);
  await el.click();
}

test('the demo opens with its notebooks, counts and notes', async () => {
  assert.deepEqual(await sidebar(), [
    'All notes 5', 'Favorites 1', 'To-dos 3', 'Attachments 1',
    'Notes 2', 'Travel 1', 'Recipes 1', 'Work 1',
    '# Shared with me', 'Family (alex) 1',
    '# Tags', '2027 1', 'planning 1', 'travel 1',
    'Archive', 'Recycle bin 1',
  ]);
  assert.deepEqual(await rows(), ['Welcome to Quillberry', 'Lisbon trip', 'Pasta night', 'Q3 planning', 'Bank login']);
  const look = await app.exec(() => {
    const row = (t) => [...document.querySelectorAll('#notes .note-row')].find((e) => e.querySelector('.row-title').textContent === t);
    const welcome = row('Welcome to Quillberry');
    const bank = row('Bank login');
    return {
      star: !!welcome.querySelector('.row-star'),
      noStar: !row('Lisbon trip').querySelector('.row-star'),
      time: welcome.querySelector('.row-time').textContent,
      bank: bank.querySelector('.row-snippet').textContent.trim(),
      lock: !!bank.querySelector('.row-snippet use[href="#i-lock"]'),
      list: [document.getElementById('notes').getAttribute('role'), document.getElementById('notes').getAttribute('aria-label')],
      active: document.querySelector('#notebooks .active')?.dataset.label,
    };
  });
  assert.match(look.time, /^[A-Z][a-z]{2} \d{1,2}$/, 'a note changed two days ago shows month and day');
  assert.deepEqual({ ...look, time: undefined }, {
    star: true, noStar: true, time: undefined, bank: 'Encrypted note', lock: true, list: ['list', 'Notes'], active: 'All notes',
  });
});

test('entries: Family (alex) is shared view-only, the bin holds the old list, tags and attachments filter', async () => {
  await pick('Family (alex)');
  assert.deepEqual(await rows(), ["Grandma's lasagna"]);
  assert.equal(await app.exec(() => document.getElementById('book-edit').hidden), true, 'no Rename for a shared notebook');
  await clickRow("Grandma's lasagna");
  await waitFor(async () => (await status()) === 'Shared by alex: view only', { what: 'the view-only note' });
  assert.equal(await app.exec(() => document.getElementById('title').readOnly), true);
  assert.equal(await app.exec(() => document.querySelector('#notes .note-row.active')?.getAttribute('aria-current')), 'true');

  await pick('Recycle bin');
  assert.deepEqual(await rows(), ['Old shopping list']);
  assert.equal(await app.exec(() => document.getElementById('empty-bin').hidden), false);

  await pick('Attachments');
  assert.deepEqual(await rows(), ['Lisbon trip']);
  assert.equal(await app.exec(() => document.querySelector('#notes .row-snippet').textContent), '2 photos · 1 file');
  assert.equal(await app.exec(() => document.getElementById('empty-bin').hidden), true);

  await pick('Notes');
  assert.deepEqual(await rows(), ['Welcome to Quillberry', 'Bank login']);
  // An own notebook can be renamed; any time a notebook can be made.
  assert.deepEqual(await app.exec(() => ['book-edit', 'book-new'].map((id) => document.getElementById(id).hidden)), [false, false]);
  await pick('2027');
  assert.deepEqual(await rows(), ['Lisbon trip']);
  await pick('To-dos');
  assert.equal(await app.exec(() => document.getElementById('sort-row').hidden && !document.getElementById('todo-add').hidden), true);
  await pick('All notes');
});

test('the row menu opens at the pointer and closes on Escape; bin rows have none', async () => {
  const row = await app.exec(() => document.querySelector('#notes .note-row'));
  await app.driver.actions().move({ origin: row, x: 10, y: 5 }).contextClick().perform();
  const menu = await app.exec(() => {
    const m = document.getElementById('row-menu');
    const r = m.getBoundingClientRect();
    return { hidden: m.hidden, inside: r.right <= innerWidth - 8 && r.bottom <= innerHeight - 8, focus: m.contains(document.activeElement) };
  });
  assert.deepEqual(menu, { hidden: false, inside: true, focus: true });
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await app.exec(() => document.getElementById('row-menu').hidden), true);

  await pick('Recycle bin');
  const binned = await app.exec(() => document.querySelector('#notes .note-row'));
  await app.driver.actions().move({ origin: binned, x: 10, y: 5 }).contextClick().perform();
  assert.equal(await app.exec(() => document.getElementById('row-menu').hidden), true);
  await pick('All notes');
});

test('focus mode: the shortcut and the button hide the lists, Escape brings them back', async () => {
  await pick('Travel');
  await clickRow('Lisbon trip');
  await waitFor(() => app.exec(() => document.getElementById('title').value === 'Lisbon trip'), { what: 'the note' });
  const mode = () => app.exec(() => ({
    on: document.getElementById('app').classList.contains('focus'),
    pressed: document.getElementById('focus').getAttribute('aria-pressed'),
    title: document.getElementById('focus').title,
    icon: document.querySelector('#focus use').getAttribute('href'),
  }));
  await app.driver.findElement(By.id('search')).click();
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  assert.deepEqual(await mode(), { on: true, pressed: 'true', title: 'Show the lists (Ctrl+Shift+F or Esc)', icon: '#i-compress' });
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.deepEqual(await mode(), { on: false, pressed: 'false', title: 'Focus: hide the lists (Ctrl+Shift+F, Esc to leave)', icon: '#i-expand' });
  await app.driver.findElement(By.id('focus')).click();
  assert.equal((await mode()).on, true);
  await app.driver.findElement(By.id('focus')).click();
  assert.equal((await mode()).on, false);
});

test('the sort order and column widths survive a restart; a double click restores a width', async () => {
  let a = await startApp();
  try {
    await openDemo(a);
    await a.driver.findElement(By.css('#sort-select + .cs')).click();
    await a.driver.findElement(By.xpath('//*[contains(@class,"cs-item")][normalize-space()="Title, Z to A"]')).click();
    assert.deepEqual(await rows(a), ['Welcome to Quillberry', 'Q3 planning', 'Pasta night', 'Lisbon trip', 'Bank login']);

    const drag = async (col, dx) => {
      const handle = await a.driver.findElement(By.css(`.col-handle[data-col="${col}"]`));
      await a.driver.actions().move({ origin: handle }).press().move({ origin: Origin.POINTER, x: dx, y: 0 }).release().perform();
    };
    await drag('side', 40);
    await drag('list', 500);
    const widths = () => a.exec(() => ({
      side: Math.round(document.getElementById('side').getBoundingClientRect().width),
      list: Math.round(document.getElementById('list').getBoundingClientRect().width),
      stored: [localStorage.getItem('col-side'), localStorage.getItem('col-list')],
      max: Math.round(innerWidth * 0.45),
    }));
    const before = await widths();
    assert.ok(Math.abs(before.side - 250) <= 2, `side ${before.side}`);
    assert.equal(before.list, before.max, 'a far drag stops at 45 % of the window');
    assert.deepEqual(before.stored, [`${before.side}px`, `${before.list}px`]);

    const dirs = a.dirs;
    await a.quit();
    a = await startApp({ dirs });
    await openDemo(a);
    assert.deepEqual(await rows(a), ['Welcome to Quillberry', 'Q3 planning', 'Pasta night', 'Lisbon trip', 'Bank login']);
    assert.equal(await a.exec(() => document.querySelector('#sort-select + .cs').textContent.trim()), 'Title, Z to A');
    const after = await widths();
    assert.deepEqual([after.side, after.list], [before.side, before.list]);

    const handle = await a.driver.findElement(By.css('.col-handle[data-col="side"]'));
    await a.driver.actions().doubleClick(handle).perform();
    assert.deepEqual(await a.exec(() => [Math.round(document.getElementById('side').getBoundingClientRect().width), localStorage.getItem('col-side')]), [210, null]);
  } finally {
    await a.quit();
  }
});

test('no page errors on the way', () => {
  assert.doesNotMatch(app.logs(), /CONSOLE (ERROR|WARN)|Unhandled|TypeError|ReferenceError/);
});
