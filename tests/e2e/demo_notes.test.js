// The demo as a visitor meets it: sample notes with no NAS, edited, formatted
// and made new; the edits stay while the program runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import {
  click, clickRow, opened, pickEntry, rowTitles, typeInNote, typeTitle, screen, until, statusIs,
} from './notes_helpers.js';

test('the demo opens with its sample notes; edits, formatting and new notes stay while it runs', async () => {
  const app = await startApp();
  try {
    assert.equal(await app.exec(() => document.getElementById('demo').hidden), false);
    await click(app, 'demo');
    await statusIs(app, 'Demo: sample notes, nothing is saved');
    const nav = await app.exec(() => Object.fromEntries([...document.querySelectorAll('#notebooks .nav-entry')]
      .map((b) => [b.dataset.label, b.querySelector('.nav-count').textContent])));
    assert.equal(nav['All notes'], '5');
    assert.equal(nav.Travel, '1');
    assert.ok('Family (alex)' in nav);
    assert.deepEqual((await rowTitles(app)).slice(0, 2), ['Welcome to Quillberry', 'Lisbon trip']);
    assert.equal(await app.exec(() => document.getElementById('account-avatar').dataset.state), 'demo');

    // Typing shows "Editing…", then "Saved"; the text is there after reopening.
    await clickRow(app, 'Lisbon trip');
    await opened(app, 'Lisbon trip');
    await typeInNote(app, ' Book the tram.');
    assert.equal((await screen(app)).status, 'Editing…');
    await statusIs(app, 'Saved');
    await clickRow(app, 'Pasta night');
    await opened(app, 'Pasta night');
    await clickRow(app, 'Lisbon trip');
    await opened(app, 'Lisbon trip');
    assert.match((await screen(app)).text, /Book the tram\./);

    // Block formats toggle; a bare address becomes a web link.
    const formatted = await app.exec(async () => {
      const frame = document.getElementById('content');
      const doc = frame.contentDocument;
      const first = doc.body.firstElementChild;
      const select = (node) => {
        frame.contentWindow.focus();
        const range = doc.createRange();
        range.selectNodeContents(node);
        doc.getSelection().removeAllRanges();
        doc.getSelection().addRange(range);
      };
      const press = (sel) => document.querySelector(`#tools ${sel}`).click();
      select(first);
      press('[data-arg="h1"]');
      const h1 = doc.body.firstElementChild.tagName;
      const on = document.querySelector('#tools [data-arg="h1"]').classList.contains('on');
      select(doc.body.firstElementChild);
      press('[data-arg="h1"]');
      const back = doc.body.firstElementChild.tagName;
      select(doc.body.querySelector('li'));
      press('[data-cmd="createLink"]');
      document.getElementById('link-url').value = 'example.com';
      document.querySelector('#link-dialog button[value="ok"]').click();
      await new Promise((r) => document.getElementById('link-dialog').addEventListener('close', () => setTimeout(r, 0), { once: true }));
      return { h1, on, back, href: doc.querySelector('a')?.getAttribute('href'), field: document.getElementById('link-url').value };
    });
    assert.deepEqual(formatted, { h1: 'H1', on: true, back: 'DIV', href: 'https://example.com', field: '' });
    await statusIs(app, 'Saved');

    // Someone else's view-only note and the recycle bin open read-only.
    await pickEntry(app, 'Family (alex)');
    await clickRow(app, "Grandma's lasagna");
    await opened(app, "Grandma's lasagna");
    let view = await app.exec(() => ({
      design: document.getElementById('content').contentDocument.designMode,
      tools: document.getElementById('tools').hidden,
      readOnly: document.getElementById('title').readOnly,
      status: document.getElementById('status').textContent,
    }));
    assert.deepEqual(view, { design: 'off', tools: true, readOnly: true, status: 'Shared by alex: view only' });
    await pickEntry(app, 'Recycle bin');
    assert.deepEqual(await rowTitles(app), ['Old shopping list']);
    await clickRow(app, 'Old shopping list');
    await statusIs(app, 'This note is in the recycle bin');
    view = await app.exec(() => ({
      design: document.getElementById('content').contentDocument.designMode,
      tools: document.getElementById('tools').hidden,
      save: document.getElementById('save').hidden,
    }));
    assert.deepEqual(view, { design: 'off', tools: true, save: true });

    // ＋ typed into survives; ＋ left untouched leaves nothing behind.
    await pickEntry(app, 'All notes');
    await click(app, 'new');
    await opened(app, 'Untitled');
    assert.equal(await app.exec(() => document.activeElement.id), 'title');
    await typeTitle(app, 'Groceries');
    await typeInNote(app, 'Milk and eggs');
    await statusIs(app, 'Saved');
    await click(app, 'new');
    await opened(app, 'Untitled');
    await clickRow(app, 'Welcome to Quillberry');
    await opened(app, 'Welcome to Quillberry');
    const titles = await rowTitles(app);
    assert.ok(titles.includes('Groceries'));
    assert.ok(!titles.includes('Untitled'));

    // Leaving the demo and starting it again shows the notes as they were left.
    await click(app, 'account-btn');
    await click(app, 'demo-leave');
    await until(app, () => !document.getElementById('login').hidden && document.getElementById('app').hidden, 'the sign-in screen');
    await click(app, 'demo');
    await statusIs(app, 'Demo: sample notes, nothing is saved');
    assert.ok((await rowTitles(app)).includes('Groceries'));
    await clickRow(app, 'Lisbon trip');
    await opened(app, 'Lisbon trip');
    const lisbon = await screen(app);
    assert.match(lisbon.text, /Book the tram\./);
    assert.match(lisbon.body, /href="https:\/\/example\.com"/);
    assert.doesNotMatch(app.logs(), /CONSOLE (JS|SECURITY) ERROR/);
  } finally {
    await app.quit();
  }
});
