// Browsing the demo: the sidebar with its entries and counts, the note rows,
// search, keyboard walking, the row menu, focus mode, and the sort order and
// column widths that a restart keeps.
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

const openTitle = () => app.exec(() => import('./state.js').then(({ state }) => state.current?.title ?? null));

// Records the full-text requests and can make them fail, as a NAS out of reach would.
const watchSearch = (fail) => app.exec((failing) => Promise.all([import('./routing.js'), import('./demo.js')]).then(([routing, demo]) => {
  window.__fts = [];
  routing.setHandlers({
    demo: (cmd, args) => {
      if (cmd === 'api' && args.api === 'SYNO.NoteStation.FTS') {
        window.__fts.push(args.params.keyword);
        if (failing) return Promise.reject(new Error('Could not reach the NAS'));
      }
      return demo.demo(cmd, args);
    },
  });
}), fail);

async function type(text) {
  const box = await app.driver.findElement(By.id('search'));
  await box.clear();
  if (text) await box.sendKeys(text);
}

const settled = () => app.exec(() => import('./state.js').then(({ state }) => !state.searchTimer));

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
  assert.equal(await app.exec(() => document.getElementById('book-edit').hidden), false, 'Rename for an own notebook');
  await pick('2027');
  assert.deepEqual(await rows(), ['Lisbon trip']);
  await pick('To-dos');
  assert.equal(await app.exec(() => document.getElementById('sort-row').hidden && !document.getElementById('todo-add').hidden), true);
  await pick('All notes');
});

test('search: two words match at once, the full text adds more, offline says so, archived notes only under Archive', async () => {
  await watchSearch(false);
  await type('lisbon TRIP');
  assert.deepEqual(await rows(), ['Lisbon trip'], 'titles and previews match at once');
  assert.equal(await app.exec(() => document.querySelector('#notebooks .active')), null, 'no entry is marked while searching');
  assert.equal(await status(), '1 result for "lisbon TRIP"');
  await waitFor(settled, { what: 'the full-text request' });
  assert.deepEqual(await app.exec(() => window.__fts), ['"lisbon" "trip"'], 'one request for the burst of keys');

  // "parmesan" is past the preview's end: only the text holds it.
  await type('plenty parmesan');
  await waitFor(async () => (await rows()).includes('Pasta night'), { what: 'the full-text match' });
  assert.equal(await status(), '1 result for "plenty parmesan"');

  await watchSearch(true);
  await type('"lisbon" parmesan');
  await waitFor(settled, { what: 'the failed full-text request' });
  await waitFor(async () => (await status()).endsWith('(titles and previews only: full search needs a connection)'), { what: 'the offline wording' });
  assert.equal(await status(), '0 results for ""lisbon" parmesan" (titles and previews only: full search needs a connection)');
  assert.deepEqual(await app.exec(() => window.__fts), ['"lisbon" "parmesan"'], 'quotes typed are not sent twice');
  assert.equal(await app.exec(() => document.querySelector('#notes .list-hint').firstChild.textContent), 'No notes match “"lisbon" parmesan”.');
  await app.driver.findElement(By.css('#notes .list-hint button')).click();
  assert.deepEqual(await rows(), ['Welcome to Quillberry', 'Lisbon trip', 'Pasta night', 'Q3 planning', 'Bank login'], 'Clear search ends it');
  assert.equal(await status(), '');
  assert.equal(await app.exec(() => document.querySelector('#notebooks .active')?.dataset.label), 'All notes');

  await watchSearch(false);
  await app.exec(() => Promise.all([import('./routing.js'), import('./noteindex.js')]).then(([r, ix]) =>
    r.ns('Note', 3, 'set', { object_id: 'd3', tag: ['archived'], commit_msg: r.COMMIT_MSG }, true).then(() => ix.refreshIndex(true))));
  await waitFor(async () => (await sidebar()).includes('Archive 1'), { what: 'the archived note' });
  await type('pasta');
  await waitFor(settled, { what: 'the full-text request' });
  assert.match(await app.exec(() => document.querySelector('#notes .list-hint')?.textContent ?? ''), /No notes match “pasta”/);
  await pick('Archive');
  assert.equal(await app.exec(() => document.getElementById('search').value), '', 'picking an entry clears the search');
  await type('pasta');
  assert.deepEqual(await rows(), ['Pasta night'], 'inside Archive the search finds archived notes');
  await type('');
  await pick('All notes');
});

test('arrow keys walk the list, open each note and keep its row in view', async () => {
  await app.exec(() => Promise.all([import('./routing.js'), import('./noteindex.js')]).then(async ([r, ix]) => {
    for (let i = 1; i <= 80; i++) {
      const title = `Walk ${String(i).padStart(2, '0')}`;
      await r.ns('Note', 3, 'create', { title, parent_id: 'b4', encrypt: false, commit_msg: r.CREATE_MSG }, true);
    }
    await ix.refreshIndex(true);
  }));
  await pick('Work');
  await app.driver.findElement(By.css('#sort-select + .cs')).click();
  await app.driver.findElement(By.xpath('//*[contains(@class,"cs-item")][normalize-space()="Title, A to Z"]')).click();
  const shown = await app.exec(() => import('./state.js').then(({ state }) => state.shownNotes.length));
  assert.equal(shown, 81);
  assert.ok(await app.exec(() => document.querySelectorAll('#notes .note-row').length) < 60, 'only the rows in view exist');

  const search = await app.driver.findElement(By.id('search'));
  await search.click();
  await search.sendKeys(Key.ARROW_DOWN);
  await waitFor(async () => (await openTitle()) === 'Q3 planning', { what: 'the first note' });
  assert.equal(await app.exec(() => document.activeElement.id), 'search', 'from the search box the focus stays there');

  await app.exec(() => document.querySelector('#notes .note-row.active').focus());
  for (let i = 0; i < 45; i++) await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await waitFor(async () => (await openTitle()) === 'Walk 45', { what: 'the 46th note' });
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
  await waitFor(async () => (await openTitle()) === 'Walk 44', { what: 'the previous note' });
  await app.exec(() => { document.getElementById('notes').scrollTop = 0; });
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
  assert.equal(await app.exec(() => document.activeElement.id), 'search');
  await app.driver.findElement(By.css('#sort-select + .cs')).click();
  await app.driver.findElement(By.xpath('//*[contains(@class,"cs-item")][normalize-space()="Last changed, newest first"]')).click();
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
  await waitFor(async () => (await openTitle()) === 'Lisbon trip', { what: 'the note' });
  const mode = () => app.exec(() => ({
    on: document.getElementById('app').classList.contains('focus'),
    pressed: document.getElementById('focus').getAttribute('aria-pressed'),
    title: document.getElementById('focus').title,
    icon: document.querySelector('#focus use').getAttribute('href'),
  }));
  await app.driver.findElement(By.id('search')).click();
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  assert.deepEqual(await mode(), { on: true, pressed: 'true', title: 'Show the lists (⇧⌘F or Esc)', icon: '#i-compress' });
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.deepEqual(await mode(), { on: false, pressed: 'false', title: 'Focus: hide the lists (⇧⌘F, Esc to leave)', icon: '#i-expand' });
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

// Touch screens only; the rows here are made swipeable by hand and driven
// with touch events, since the test display has no touch screen.
test('swiping a row: 70 px snaps back, 90 px opens, a redraw waits for it, a tap closes it', async () => {
  await pick('Travel');
  const result = await app.exec(() => Promise.all([import('./state.js'), import('./swipe.js'), import('./notelist.js')]).then(async ([{ state }, swipe, list]) => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const item = document.querySelector('#notes .note-item');
    const row = item.querySelector('.note-row');
    swipe.swipeRow(item, row, list.afterSwipe);
    const fire = (type, x = 0, y = 0) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'touches', { value: type === 'touchend' || type === 'touchcancel' ? [] : [{ clientX: x, clientY: y }] });
      row.dispatchEvent(e);
    };
    const drag = async (dx, dy = 0, end = 'touchend') => {
      fire('touchstart', 200, 20);
      for (let i = 1; i <= 5; i++) fire('touchmove', 200 + (dx * i) / 5, 20 + (dy * i) / 5);
      const during = row.style.transform;
      fire(end);
      await sleep(300);
      return { during, after: row.style.transform, open: state.openSwipe === item };
    };
    const out = {};
    out.short = await drag(-70);
    out.vertical = await drag(-6, 40);
    out.cancelled = await drag(-150, 0, 'touchcancel');
    out.long = await drag(-90);
    // As an autosave would: a new title, then a redraw.
    const note = state.shownNotes[0];
    const title = () => document.querySelector('#notes .note-row .row-title').textContent;
    note.title = 'Lisbon trip, edited';
    list.renderNotes();
    out.waiting = { later: state.renderLater, title: title() };
    const run = state.noteRun;
    fire('touchstart', 100, 20);
    fire('touchend');
    row.click();
    await sleep(300);
    out.tapOpened = state.noteRun !== run;
    out.closed = { open: state.openSwipe, later: state.renderLater, title: title() };
    note.title = 'Lisbon trip';
    list.renderNotes();
    return out;
  }));
  assert.deepEqual(result, {
    short: { during: 'translateX(-70px)', after: '', open: false },
    vertical: { during: '', after: '', open: false },
    cancelled: { during: 'translateX(-150px)', after: '', open: false },
    long: { during: 'translateX(-90px)', after: 'translateX(-160px)', open: true },
    waiting: { later: true, title: 'Lisbon trip' },
    tapOpened: false,
    closed: { open: null, later: false, title: 'Lisbon trip, edited' },
  });
  await pick('All notes');
});

test('no page errors on the way', () => {
  assert.doesNotMatch(app.logs(), /CONSOLE (ERROR|WARN)|Unhandled|TypeError|ReferenceError/);
});
