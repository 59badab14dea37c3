// What a person does with notes in the real app, through WebDriver's own input: click a
// row, type in the note or its title, press a button, answer a dialog; and what the screen
// then says. Nothing here calls into the page's modules.
import { execFileSync } from 'node:child_process';
import { By, Key, error } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { startNas, signedIn, cacheJson, unsentOnDisk } from './account_helpers.js';

export const NOT_SENT = 'Not saved yet: kept on this device and sent when the NAS can be reached (';

// Five notes of alice's in two notebooks, newest first.
export function fiveNotes(owner = 'alice') {
  const t = Math.floor(Date.now() / 1000) - 86400;
  const note = (id, title, content, mtime, notebook = 'b1') => ({ owner, object_id: id, notebook, title, content, ctime: t, mtime });
  return {
    notebooks: [{ owner, object_id: 'b1', title: 'Notes', preset: true }, { owner, object_id: 'b2', title: 'Work' }],
    notes: [
      note('n1', 'First', '<p>one</p>', t + 50),
      note('n2', 'Second', '<p>two</p>', t + 40, 'b2'),
      note('n3', 'Third', '<p>three</p>', t + 30),
      note('n4', 'Fourth', '<p>four</p>', t + 20),
      note('n5', 'Fifth', '<p>five</p>', t + 10),
    ],
  };
}

// Runs a story against alice's account on a NAS holding `data`, signed in from the form.
// `device` reads what the device keeps of her account: the unsent edits and their drafts.
// `options` go to the NAS stand-in ({ https: true } for a NAS reached over TLS).
export async function withAccount(data, story, options = {}) {
  const nas = await startNas({ ...options, data });
  let app = null;
  try {
    // All notes lists her own notes outside the recycle bin; notes others share
    // with her have an entry of their own.
    app = await signedIn(nas, { rows: data.notes.filter((n) => n.owner === 'alice' && !n.recycle).length });
    const device = {
      unsent: () => unsentOnDisk(app.dirs, nas.url, 'alice').sort(),
      draft: (id) => cacheJson(app.dirs, nas.url, 'alice', `draft:${id}`),
      cached: (name) => cacheJson(app.dirs, nas.url, 'alice', name),
      waitUnsent: (ids, what) => waitFor(() => JSON.stringify(device.unsent()) === JSON.stringify([...ids].sort()),
        { what: `${what}: unsent ${JSON.stringify(ids)}` }),
    };
    await story({ nas, app, device });
  } finally {
    await app?.quit();
    await nas.close();
  }
}

export const rowTitles = (app) =>
  app.exec(() => [...document.querySelectorAll('#notes .note-row .row-title')].map((e) => e.textContent));

// Clicks an element found afresh each time: the list redraws under the pointer.
async function clickFresh(app, find, arg, what) {
  await waitFor(async () => {
    const el = await app.exec(find, arg);
    if (!el) return false;
    try {
      await el.click();
      return true;
    } catch (e) {
      if (e instanceof error.StaleElementReferenceError) return false;
      throw e;
    }
  }, { what });
}

// Clicks the row with that title, without waiting for what follows.
export function clickRow(app, title) {
  return clickFresh(app, (t) => [...document.querySelectorAll('#notes .note-row')]
    .find((r) => r.querySelector('.row-title')?.textContent === t) ?? null, title, `the row "${title}"`);
}

// Clicks a sidebar entry by its label.
export function pickEntry(app, label) {
  return clickFresh(app, (l) => [...document.querySelectorAll('#notebooks .nav-entry')]
    .find((e) => e.dataset.label === l) ?? null, label, `the entry "${label}"`);
}

// The note with this title is open and done loading.
export const opened = (app, title) => waitFor(() => app.exec((t) => document.getElementById('title').value === t
  && !document.getElementById('title').hidden
  && document.getElementById('status').textContent !== 'Loading…', title), { what: `"${title}" open` });

export async function openRow(app, title) {
  await clickRow(app, title);
  await opened(app, title);
}

export const click = (app, id) => app.driver.findElement(By.id(id)).click();

// Puts the caret at the end of the note's text and types there.
export async function typeInNote(app, text) {
  await app.driver.findElement(By.id('content')).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(text).perform();
}

// Replaces the title with what is typed.
export async function typeTitle(app, text) {
  await app.driver.findElement(By.id('title')).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(text).perform();
}

// A button of the formatting bar, by its command (undo, bold, …).
export const tool = (app, cmd) => app.driver.findElement(By.css(`#tools [data-cmd="${cmd}"]`)).click();

export const answerConflict = (app, value) =>
  app.driver.findElement(By.css(`#conflict-dialog button[value="${value}"]`)).click();

// What the screen shows of the open note; `id` from the page's read-only automation view.
export function screen(app) {
  return app.exec(() => {
    const doc = document.getElementById('content').contentDocument;
    return {
      id: window.__automation.openNote,
      title: document.getElementById('title').value,
      body: doc?.body?.innerHTML ?? '',
      text: doc?.body?.textContent ?? '',
      status: document.getElementById('status').textContent,
      conflict: document.getElementById('conflict-dialog').open,
    };
  });
}

export async function until(app, check, what, timeout = 15000) {
  return waitFor(() => app.exec(check), { what, timeout });
}

export async function statusIs(app, text, timeout = 15000) {
  let last;
  try {
    return await waitFor(async () => {
      last = await app.exec(() => document.getElementById('status').textContent);
      return last === text ? last : false;
    }, { what: `status "${text}"`, timeout });
  } catch (e) {
    e.message += `\nlast status: "${last}"`;
    throw e;
  }
}

// What `openssl enc -d -aes-256-cbc -md md5` makes of a locked note's content
// (Note Station's format is OpenSSL's): the marker Note Station puts before
// the HTML, then the HTML.
export function opensslOpen(content, password) {
  return execFileSync('openssl', ['enc', '-d', '-aes-256-cbc', '-md', 'md5', '-a', '-A', '-pass', 'env:NOTE_PASSWORD'], {
    input: content, env: { ...process.env, NOTE_PASSWORD: password }, stdio: ['pipe', 'pipe', 'ignore'],
  }).toString('utf8');
}
