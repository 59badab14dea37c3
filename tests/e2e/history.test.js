// A note's history on the NAS: its versions newest first, older ones a page
// at a time, a preview of an old version that runs nothing and fetches
// nothing, and restoring one. The real app against the NAS stand-in over HTTPS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import {
  fiveNotes, withAccount, click, openRow, pickEntry, typeInNote, screen, until, statusIs,
} from './notes_helpers.js';

const RESTORED = 'Restored that version. The one it replaced is still in the history.';

const entries = (app) => app.exec(() => [...document.querySelectorAll('#history-list > button')]
  .map((b) => b.querySelector('.version-who').textContent));

const dialog = (app) => app.exec(() => {
  const $ = (id) => document.getElementById(id);
  return {
    open: $('history-dialog').open,
    head: $('history-head').textContent,
    list: !$('history-list-view').hidden,
    preview: !$('history-preview').hidden,
    more: !$('history-more').hidden,
    restore: !$('history-restore').hidden,
  };
});

// The preview frame runs no script of the page's, so WebDriver reads it from inside.
async function previewText(app) {
  const d = app.driver;
  await d.switchTo().frame(await d.findElement(By.id('history-view')));
  try {
    return await d.executeScript(() => ({
      heading: document.querySelector('h3')?.textContent ?? null,
      text: document.body?.innerText ?? '',
      bold: document.querySelectorAll('h3 b').length,
      pictures: [...document.images].map((i) => (i.src.startsWith('data:image/svg+xml,') && i.complete ? 'frame' : i.src)),
    }));
  } finally {
    await d.switchTo().defaultContent();
  }
}

const pick = (app, index) => app.driver.findElement(By.css(`#history-list > button:nth-child(${index})`)).click();

const untilPreview = (app, pattern, what) => waitFor(async () => {
  const p = await previewText(app);
  return pattern.test(p.text) ? p : false;
}, { what });

test('a note\'s versions are listed newest first, an old one is shown without running anything in it, and restoring brings it back', () => withAccount(fiveNotes(), async ({ nas, app }) => {
  const tracker = '/tracker.png';
  const vers = [];
  for (let i = 1; i <= 5; i += 1) {
    const old = i === 2
      ? { title: 'Plan <b>bold</b>', content: `<p>edit 2</p><script>document.body.append('SCRIPT RAN')</script>`
        + `<img src="x" onerror="document.body.append('HANDLER RAN')"><img src="${nas.url}${tracker}">`
        + '<img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref="cmVmMQ==">' }
      : { title: 'First', content: `<p>edit ${i}</p>` };
    vers.push(nas.control.changeNote('n1', old).ver);
  }
  await openRow(app, 'First');
  assert.equal((await screen(app)).text, 'edit 5');

  // What was just typed is saved first and heads the list.
  await typeInNote(app, ' typed');
  await click(app, 'history');
  await until(app, () => document.querySelectorAll('#history-list > button').length === 7, 'seven versions');
  let who = await entries(app);
  assert.equal(who[0], 'Current');
  assert.equal(who[6], 'First version · Alice Liddell');
  assert.deepEqual(who.slice(1, 6), Array(5).fill('Alice Liddell'));
  assert.deepEqual(await dialog(app), { open: true, head: 'History of “First”', list: true, preview: false, more: false, restore: false });
  assert.match(nas.control.note('n1').content, /edit 5 typed/);

  // The version with a script, a handler, a title in markup, a remote picture
  // and a photo of the note's own: each picture a plain frame, nothing asked for.
  await pick(app, 5);
  const shown = await untilPreview(app, /edit 2/, 'edit 2 shown');
  assert.equal(shown.heading, 'Plan <b>bold</b>');
  assert.equal(shown.bold, 0);
  assert.doesNotMatch(shown.text, /RAN/);
  assert.deepEqual(shown.pictures, ['frame', 'frame', 'frame']);
  assert.deepEqual(app.logs().match(/.*Refused to load.*/g) ?? [], [], 'no picture refused on the console');
  assert.match((await dialog(app)).head, /^Version of /);
  assert.equal((await dialog(app)).restore, true);
  assert.deepEqual(nas.control.requests({ path: tracker }), [], 'nothing fetched from the old version');

  // Another version picked before the first one arrives: only the second shows.
  const slow = nas.control.fault({ api: 'Note', method: 'get', kind: 'hold', params: { ver: vers[0] } });
  await click(app, 'history-back');
  assert.deepEqual(await dialog(app), { open: true, head: 'History of “First”', list: true, preview: false, more: false, restore: false });
  await pick(app, 6);
  await waitFor(() => nas.control.held(slow) === 1, { what: 'edit 1 asked for' });
  await click(app, 'history-back');
  await pick(app, 4);
  await untilPreview(app, /edit 3/, 'edit 3 shown');
  nas.control.release(slow);
  await waitFor(() => nas.control.held(slow) === 0, { what: 'edit 1 answered' });
  // A round trip later the late answer has arrived, and changed nothing.
  await click(app, 'history-back');
  await pick(app, 4);
  assert.match((await untilPreview(app, /edit 3/, 'edit 3 still')).text, /edit 3/);

  // Restored: the dialog closes, the note opens again with the old text,
  // and the history holds one more version.
  await click(app, 'history-back');
  await pick(app, 5);
  await untilPreview(app, /edit 2/, 'edit 2 again');
  await click(app, 'history-restore');
  await statusIs(app, RESTORED);
  assert.equal((await dialog(app)).open, false);
  const s = await screen(app);
  assert.deepEqual([s.id, s.title], ['n1', 'Plan <b>bold</b>']);
  assert.match(s.text, /^edit 2/);
  const there = nas.control.note('n1');
  assert.match(there.content, /^<p>edit 2<\/p>/);
  assert.equal(there.versions.length, 8);
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('#notes .row-title')].map((e) => e.textContent)).then((t) => t.includes('Plan <b>bold</b>')), true);

  await click(app, 'history');
  await until(app, () => document.querySelectorAll('#history-list > button').length === 8, 'eight versions');
  who = await entries(app);
  assert.equal(who[0], 'Current');
  await pick(app, 2);
  assert.match((await untilPreview(app, /typed/, 'the replaced version kept')).text, /edit 5 typed/);
}, { https: true }));

test('a long history is listed 50 versions at a time, and someone else\'s view-only note cannot be restored', () => {
  const data = fiveNotes();
  const past = (n, who) => Array.from({ length: n }, (_, i) => ({ title: 'Log', content: `<p>entry ${i + 1}</p>`, author: who }));
  data.notes.push({ owner: 'alice', object_id: 'n6', notebook: 'b1', title: 'Log', content: '<p>entry 120</p>', history: past(119, 'alice') });
  data.notebooks.push({ owner: 'bob', object_id: 'bb', title: 'Bob\'s', preset: true });
  data.notes.push({ owner: 'bob', object_id: 'n7', notebook: 'bb', title: 'Bob plans', content: '<p>now</p>', history: past(2, 'bob'), shared: { alice: 'ro' } });
  return withAccount(data, async ({ app }) => {
    await openRow(app, 'Log');
    await click(app, 'history');
    const count = () => app.exec(() => document.querySelectorAll('#history-list > button').length);
    for (const [listed, more] of [[50, true], [100, true], [120, false]]) {
      await waitFor(async () => (await count()) === listed && (await dialog(app)).more === more, { what: `${listed} versions` });
      if (more) await click(app, 'history-more');
    }
    assert.equal((await entries(app))[119], 'First version · Alice Liddell');
    await app.driver.findElement(By.css('#history-dialog button[value="cancel"]')).click();

    await pickEntry(app, 'Shared notes');
    await openRow(app, 'Bob plans');
    await click(app, 'history');
    await until(app, () => document.querySelectorAll('#history-list > button').length === 3, 'three versions');
    await pick(app, 2);
    await untilPreview(app, /entry 2/, 'an old version of bob\'s');
    assert.deepEqual(await dialog(app), { open: true, head: (await dialog(app)).head, list: false, preview: true, more: false, restore: false });
  });
});
