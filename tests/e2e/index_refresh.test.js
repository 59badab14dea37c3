// The note index and its refresh: changes made elsewhere show up without
// undoing what is on screen, and what is on the device outlives a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { installFakeNas, call, startCall, typeInNote, typeTitle, screen, fake, until, statusIs } from './notes_helpers.js';

const inState = (app, fn, ...args) =>
  app.driver.executeScript(`return import('quillberry://app/state.js').then((m) => (${fn})(m.state, ...arguments))`, ...args);
const OFFLINE = 'Could not reach the NAS: connection refused';

test('refreshes show changes made elsewhere and never undo what is on screen', async () => {
  const app = await startApp();
  try {
    await app.exec(installFakeNas);
    // Focus and visibility refresh at most every 30 s.
    const lists = await fake(app, (f) => f.count('Note.list'));
    await call(app, 'noteindex.js', 'refreshIndex');
    await call(app, 'noteindex.js', 'refreshIndex');
    assert.equal(await fake(app, (f) => f.count('Note.list')), lists);

    // An open, unedited note changed elsewhere shows its new text.
    await call(app, 'editor.js', 'openNote', 'n1');
    await fake(app, (f) => Object.assign(f.note('n1'), { content: '<p>changed elsewhere</p>', ver: 'v7' }));
    await call(app, 'noteindex.js', 'refreshIndex', true);
    await until(app, () => document.getElementById('content').contentDocument.body.textContent === 'changed elsewhere', 'the new text');

    // An edited one keeps the edit.
    await fake(app, (f, t) => f.fails.set('Note.set', t), OFFLINE);
    await call(app, 'editor.js', 'openNote', 'n2');
    await typeInNote(app, ' typed');
    await fake(app, (f) => Object.assign(f.note('n2'), { content: '<p>other</p>', ver: 'v7' }));
    await call(app, 'noteindex.js', 'refreshIndex', true);
    assert.match((await screen(app)).text, /two typed/);
    await statusIs(app, `Not saved yet: kept on this device and sent when the NAS can be reached (${OFFLINE})`);
    assert.ok((await screen(app)).unsent.includes('n2'));

    // A list fetched across a write may predate it: it is dropped and a
    // forced refresh follows.
    await call(app, 'editor.js', 'openNote', 'n3');
    await fake(app, (f) => f.hold('Note.list'));
    const before = await fake(app, (f) => f.count('Note.list'));
    await startCall(app, 'noteindex.js', 'refreshIndex', true);
    await until(app, () => window.__fake.waiting('Note.list') === 1, 'the slow list');
    await app.exec(async () => {
      const { ns } = await import('quillberry://app/routing.js');
      await ns('Shortcut', 1, 'set', { object_id: 'n3' }, true);
      return true;
    });
    await fake(app, (f) => f.release('Note.list'));
    await until(app, async () => (await import('quillberry://app/state.js')).state.favorites.has('n3'), 'the favourite in the index');
    assert.equal(await fake(app, (f) => f.count('Note.list')), before + 2);

    // Pending notes the NAS does not list: one with an unsent edit stays,
    // one nobody typed in goes.
    await inState(app, (state) => {
      state.notes.unshift({ object_id: 'new-kept', title: 'Kept', pending: true }, { object_id: 'new-blank', title: 'Untitled', pending: true });
      state.unsent.add('new-kept');
    });
    await fake(app, (f) => f.fails.set('Note.create', 'Could not reach the NAS'));
    await call(app, 'noteindex.js', 'refreshIndex', true);
    assert.deepEqual(await inState(app, (state) => state.notes.filter((n) => n.pending).map((n) => n.object_id)), ['new-kept']);

    // A cached copy of the listed version opens with no request; with the
    // NAS unreachable, an older copy opens marked offline.
    await fake(app, (f) => f.fails.clear());
    await call(app, 'editor.js', 'openNote', 'n5');
    await call(app, 'editor.js', 'openNote', 'n4');
    const gets = await fake(app, (f) => f.count('Note.get'));
    await call(app, 'editor.js', 'openNote', 'n5');
    assert.equal(await fake(app, (f) => f.count('Note.get')), gets);
    await call(app, 'editor.js', 'openNote', 'n4');
    await inState(app, (state) => { state.notes.find((n) => n.object_id === 'n5').ver = 'v2'; });
    await fake(app, (f, t) => f.fails.set('Note.get', t), OFFLINE);
    await call(app, 'editor.js', 'openNote', 'n5');
    const offline = await screen(app);
    assert.equal(offline.id, 'n5');
    assert.equal(offline.text, 'five');
    assert.equal(offline.status, 'Not syncing: editing the copy on this device. Your changes are sent when your NAS can be reached.');
  } finally {
    await app.quit();
  }
});

test('a new note typed into without a connection survives a restart and is created by the next send', async () => {
  let app = await startApp();
  const dirs = app.dirs;
  try {
    await app.exec(installFakeNas, { realCache: true, fails: { 'Note.create': OFFLINE } });
    await call(app, 'saving.js', 'newNote');
    await typeTitle(app, 'Packing');
    await typeInNote(app, 'Passport, charger');
    await statusIs(app, `Not saved yet: kept on this device and sent when the NAS can be reached (${OFFLINE})`);
    await until(app, async () => {
      const index = JSON.parse(await window.__shell.invoke('cache_get', { name: 'index' }) ?? '{}');
      return (index.notes ?? []).some((n) => n.title === 'Packing' && n.pending);
    }, 'the index in the cache');
  } finally {
    await app.quit();
  }

  app = await startApp({ dirs });
  try {
    // Still no connection: the copy on the device shows, and says so.
    await app.exec(installFakeNas, { realCache: true, fails: { 'Notebook.list': OFFLINE } });
    await statusIs(app, 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.');
    assert.ok(await inState(app, (state) => state.notes.some((n) => n.title === 'Packing' && n.pending)));
    await fake(app, (f) => f.fails.clear());
    await call(app, 'noteindex.js', 'refreshIndex', true);
    await until(app, () => window.__fake.store.notes.some((n) => n.title === 'Packing' && /Passport, charger/.test(n.content)), 'the note on the NAS');
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 0, 'nothing unsent');
    assert.equal(await fake(app, (f) => f.count('Note.create')), 1);
    assert.deepEqual(JSON.parse(await app.exec(() => window.__shell.invoke('cache_get', { name: 'drafts' }))), []);
  } finally {
    await app.quit();
  }
});
