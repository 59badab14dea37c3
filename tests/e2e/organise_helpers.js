// What a person does to organise notes in the real app: the sidebar's
// entries, the page's own drop-downs, dialog buttons and the row menu.
// Nothing here calls into the page's modules.
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.js';

// The sidebar as a person reads it: each entry's label and count, the
// selected one marked with "*".
export const sidebar = (app) => app.exec(() => [...document.querySelectorAll('#notebooks .nav-entry')].map((e) => {
  const count = e.querySelector('.nav-count').textContent;
  return `${e.classList.contains('active') ? '*' : ''}${e.dataset.label}${count ? ' ' + count : ''}`;
}));

export const selected = (app) => app.exec(() => document.querySelector('#notebooks .active')?.dataset.label ?? null);

export const hidden = (app, id) => app.exec((i) => {
  const el = document.getElementById(i);
  return el.hidden || getComputedStyle(el).display === 'none';
}, id);

// Picks an option of one of the page's drop-downs (the button that stands in
// for the select named by `css`) by its text.
export async function choose(app, css, label) {
  await app.driver.findElement(By.css(`${css} + .cs`)).click();
  const item = await waitFor(async () => {
    const found = await app.driver.findElements(By.xpath(`//*[contains(@class,"cs-item")][normalize-space()="${label}"]`));
    return found[0] ?? false;
  }, { what: `the choice "${label}"` });
  await item.click();
}

// Presses the button of an open dialog that gives `value` as its answer.
export const answer = (app, dialog, value) => app.driver.findElement(By.css(`#${dialog} button[value="${value}"]`)).click();

export const isOpen = (app, dialog) => app.exec((id) => document.getElementById(id).open, dialog);

export const waitOpen = (app, dialog, open = true) =>
  waitFor(async () => (await isOpen(app, dialog)) === open, { what: `${dialog} ${open ? 'open' : 'closed'}` });

// The row of a note by its title, found afresh.
export const rowOf = (app, title) => waitFor(() => app.exec((t) => [...document.querySelectorAll('#notes .note-row')]
  .find((r) => r.querySelector('.row-title')?.textContent === t) ?? null, title), { what: `the row "${title}"` });

// The row menu's items as shown, and a press on one of them.
export const menuItems = (app) => app.exec(() => {
  const m = document.getElementById('row-menu');
  return m.hidden ? null : [...m.querySelectorAll('button')].map((b) => `${b.querySelector('span').textContent}${b.disabled ? ' (off)' : ''}`);
});
export const menuItem = (app, what) => app.driver.findElement(By.css(`#row-menu [data-do="${what}"]`)).click();

// The status line has nothing to say.
export const statusClear = (app) => waitFor(() => app.exec(() => document.getElementById('status').textContent === ''),
  { what: 'an empty status line' });

// The page said nothing on its console: no error, no warning.
export const quietPage = (app) => app.logs().match(/.*(?:CONSOLE (?:ERROR|WARN)|Unhandled|TypeError|ReferenceError).*/g) ?? [];
