// To-dos on a NAS reached over HTTPS, and in the demo, whose in-memory API
// hands back its own list: added with Return (the page stays, nothing sent
// twice), ticked, renamed, given a due date in the past (shown late) and a
// reminder, given sub-tasks ("1/3"), cleared of its due date, and deleted
// once done; a linked note opens from its to-do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';
import { sent } from './account_helpers.js';
import { withAccount, opened, pickEntry } from './notes_helpers.js';
import { choose, hidden, quietPage } from './organise_helpers.js';

const owner = 'alice';
const DATA = {
  notebooks: [{ owner, object_id: 'b1', title: 'Notes', preset: true }],
  notes: [{ owner, object_id: 'n1', notebook: 'b1', title: 'Trip', content: '<p>Lisbon</p>' }],
  todos: [
    { owner, object_id: 't_pack', title: 'Pack' },
    { owner, object_id: 't_hotel', title: 'Book the hotel', note_id: 'n1', star: true },
  ],
};

// The rows as a person reads them: title, done, and what the details line shows.
const rows = (app) => app.exec(() => [...document.querySelectorAll('#notes .todo-row')].map((r) => ({
  title: r.querySelector('.todo-title').value,
  done: r.querySelector('.todo-done').checked,
  count: r.querySelector('.todo-more').textContent,
  late: r.querySelector('.todo-due').classList.contains('late'),
  remove: !!r.querySelector('.todo-line .todo-delete'),
})));

// A part of a to-do's row, found afresh (the list is drawn anew as it changes).
const part = (app, title, css) => waitFor(() => app.exec((t, c) => {
  const row = [...document.querySelectorAll('#notes .todo-row')].find((r) => r.querySelector('.todo-title').value === t);
  return row?.querySelector(c) ?? null;
}, title, css), { what: `${css} of "${title}"` });

const onNas = (nas, title) => nas.control.todos(owner).find((t) => t.title === title);

async function addTodo(app, ...keys) {
  const field = await app.driver.findElement(By.id('todo-new'));
  await field.click();
  await field.sendKeys(...keys);
}

// Types a date and time into a date field part by part, as its keyboard
// takes them (Tab moves from one part to the next), then leaves it.
async function typeDue(app, field, parts) {
  const { width } = await field.getRect();
  await app.driver.actions().move({ origin: field, x: -Math.floor(width / 2) + 16, y: 0 }).click().perform();
  for (const p of parts) await app.driver.actions().sendKeys(p, Key.TAB).perform();
  await app.driver.findElement(By.id('todo-new')).click();
}

test('to-dos on the NAS: add with Return, tick, rename, a late due date, sub-tasks, delete once done', () => withAccount(DATA, async ({ nas, app }) => {
  await pickEntry(app, 'To-dos');
  assert.deepEqual([await hidden(app, 'sort-row'), await hidden(app, 'todo-add')], [true, false]);
  const page = () => app.exec(() => [location.href, window.__stillHere ?? null]);
  await app.exec(() => { window.__stillHere = 'yes'; });
  const [href] = await page();

  await addTodo(app, 'Water plants', Key.RETURN);
  await waitFor(async () => (await rows(app)).some((r) => r.title === 'Water plants'), { what: 'the first to-do' });
  assert.ok(onNas(nas, 'Water plants'));
  await addTodo(app, 'Call mum', Key.RETURN, Key.RETURN);
  await waitFor(async () => (await rows(app)).some((r) => r.title === 'Call mum'), { what: 'the second to-do' });
  assert.deepEqual(await page(), [href, 'yes'], 'Return never sends the page away');
  assert.equal(sent(nas, 'Todo', 'create').filter((p) => p.title === 'Call mum').length, 1, 'a second Return sends nothing more');
  assert.equal(await app.exec(() => document.getElementById('todo-new').value), '');
  assert.deepEqual((await rows(app)).map((r) => r.title), ['Book the hotel', 'Call mum', 'Pack', 'Water plants']);

  // Ticked: it goes last and may now be deleted.
  await (await part(app, 'Water plants', '.todo-done')).click();
  await waitFor(() => onNas(nas, 'Water plants').done, { what: 'done on the NAS' });
  assert.deepEqual((await rows(app)).map((r) => [r.title, r.done, r.remove]),
    [['Book the hotel', false, false], ['Call mum', false, false], ['Pack', false, false], ['Water plants', true, true]]);

  // Renamed: Enter leaves the field, which takes the new title.
  const title = await part(app, 'Pack', '.todo-title');
  await title.click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys('Pack the bags', Key.RETURN).perform();
  await waitFor(() => onNas(nas, 'Pack the bags'), { what: 'the new title on the NAS' });

  // A due date in the past shows late; the reminder can be chosen once there is one.
  assert.equal(await app.exec((el) => el.disabled, await part(app, 'Pack the bags', '.todo-reminder')), true);
  await typeDue(app, await part(app, 'Pack the bags', '.todo-due'), ['01', '02', '2025', '09', '30']);
  const due = Math.floor(new Date(2025, 0, 2, 9, 30).getTime() / 1000);
  await waitFor(() => onNas(nas, 'Pack the bags').due_date === due, { what: 'the due date on the NAS' });
  assert.equal((await rows(app)).find((r) => r.title === 'Pack the bags').late, true);
  await choose(app, '.todo-row:has(.late) .todo-reminder', '1 hr before');
  await waitFor(() => onNas(nas, 'Pack the bags').reminder_offset === 3600, { what: 'the reminder on the NAS' });

  // Priority and notes.
  await choose(app, '.todo-row:has(.late) .todo-priority', 'High');
  await waitFor(() => onNas(nas, 'Pack the bags').priority === 300, { what: 'the priority on the NAS' });
  assert.equal(await app.exec(() => document.querySelector('.todo-row:has(.late)').classList.contains('p300')), true);

  // Sub-tasks: the field keeps the focus for the next one; the count follows.
  await (await part(app, 'Pack the bags', '.todo-more')).click();
  const notes = await part(app, 'Pack the bags', '.todo-comment');
  await notes.sendKeys('Check the weather first');
  await (await part(app, 'Pack the bags', '.todo-sub-new')).click();
  await waitFor(() => onNas(nas, 'Pack the bags').comment === 'Check the weather first', { what: 'the notes on the NAS' });
  const subs = () => app.exec(() => [...document.querySelectorAll('.todo-sub .todo-sub-title')].map((e) => e.value));
  for (const [i, sub] of ['Socks', 'Shirts', 'Charger'].entries()) {
    await app.driver.actions().sendKeys(sub, Key.RETURN).perform();
    await waitFor(async () => (await subs()).length === i + 1, { what: `the sub-task ${sub}` });
    assert.equal(await app.exec(() => document.activeElement?.placeholder), 'Add a sub-task', 'the field keeps the focus');
  }
  await (await part(app, 'Pack the bags', '.todo-sub:first-child .todo-done')).click();
  await waitFor(async () => (await rows(app)).find((r) => r.title === 'Pack the bags').count === ' 1/3', { what: '1/3' });
  const subsOnNas = () => nas.control.todos(owner).filter((t) => t.parent_id === 't_pack').map((t) => [t.title, t.done]);
  await waitFor(() => subsOnNas()[0]?.[1] === true, { what: 'the sub-task done on the NAS' });
  assert.deepEqual(subsOnNas(), [['Socks', true], ['Shirts', false], ['Charger', false]]);

  // Clearing the due date takes the reminder with it, in one change.
  const field = await part(app, 'Pack the bags', '.todo-due');
  const { width } = await field.getRect();
  await app.driver.actions().move({ origin: field, x: -Math.floor(width / 2) + 16, y: 0 }).click().sendKeys(Key.BACK_SPACE).perform();
  await app.driver.findElement(By.id('todo-new')).click();
  await waitFor(() => onNas(nas, 'Pack the bags').due_date === -1, { what: 'no due date on the NAS' });
  assert.deepEqual(sent(nas, 'Todo', 'set').at(-1), { due_date: -1, reminder_offset: -1, object_id: ['t_pack'] });

  // Deleted once done; an open one offers no delete.
  await (await part(app, 'Water plants', '.todo-line .todo-delete')).click();
  await waitFor(async () => (await rows(app)).length === 3, { what: 'the row gone' });
  assert.deepEqual((await rows(app)).map((r) => r.title), ['Book the hotel', 'Pack the bags', 'Call mum'], 'high priority first');
  assert.equal(onNas(nas, 'Water plants'), undefined);

  // The linked note opens from its to-do.
  await (await part(app, 'Book the hotel', '.todo-note')).click();
  await opened(app, 'Trip');
  assert.deepEqual(quietPage(app), []);
}, { https: true }));

test('the demo answers with its own list: a to-do added there shows once and stays while the demo runs', async () => {
  const app = await startApp();
  try {
    await app.driver.findElement(By.id('demo')).click();
    await waitFor(() => app.exec(() => document.querySelectorAll('#notes .note-row').length > 0), { what: 'the demo' });
    await pickEntry(app, 'To-dos');
    await addTodo(app, 'Water plants', Key.RETURN, Key.RETURN);
    await waitFor(async () => (await rows(app)).some((r) => r.title === 'Water plants'), { what: 'the new to-do' });
    await pickEntry(app, 'All notes');
    await pickEntry(app, 'To-dos');
    assert.deepEqual((await rows(app)).map((r) => r.title),
      ['Book the Lisbon hotel', 'Send Q3 plan to the team', 'Buy parmesan', 'Water plants', 'Renew passport']);
    assert.deepEqual((await rows(app)).map((r) => r.late), [false, true, false, false, false], 'the demo\'s overdue to-do shows late');
    assert.doesNotMatch(app.logs(), /CONSOLE (ERROR|WARN)|Unhandled|TypeError|ReferenceError/);
  } finally {
    await app.quit();
  }
});
