// The note index and its refresh: changes made elsewhere show up without
// undoing what is on screen, and what is on the device outlives a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, hideAndShow } from './harness.js';
import { startNas, signedIn, sent, cacheJson, unsentOnDisk } from './account_helpers.js';
import {
  fiveNotes, withAccount, click, openRow, opened, typeInNote, typeTitle, screen, rowTitles, statusIs, NOT_SENT, answerConflict,
} from './notes_helpers.js';

const lists = (nas) => sent(nas, 'Note', 'list').length;
const frameText = (app) => app.exec(() => document.getElementById('content').contentDocument.body.textContent);

async function refreshed(app) {
  await click(app, 'refresh');
  await statusIs(app, 'Up to date');
}

test('refreshes show changes made elsewhere and never undo what is on screen', () => withAccount(fiveNotes(), async ({ nas, app, device }) => {
  // Hidden and shown again within 30 s of the last fetch: no new one. The
  // button always fetches (and would wait for one the window had started).
  const before = lists(nas);
  await hideAndShow(app);
  await refreshed(app);
  assert.equal(lists(nas), before + 1);

  // An open, unedited note changed elsewhere shows its new text.
  await openRow(app, 'First');
  nas.control.changeNote('n1', { content: '<p>changed elsewhere</p>' });
  await click(app, 'refresh');
  await waitFor(async () => (await frameText(app)) === 'changed elsewhere', { what: 'the new text' });

  // An edited one keeps the edit.
  nas.control.fault({ api: 'Note', method: 'set', kind: 'reset', at: 'start', times: 'all' });
  await openRow(app, 'Second');
  await typeInNote(app, ' typed');
  await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: 'the failed save' });
  nas.control.changeNote('n2', { content: '<p>other</p>' });
  // The refresh tries the open note's edit again: still unsent, it is not called up to date.
  const listed = lists(nas);
  await click(app, 'refresh');
  await waitFor(async () => lists(nas) > listed && (await screen(app)).status.startsWith(NOT_SENT),
    { what: 'the refresh, and the edit tried again' });
  assert.match(await frameText(app), /two typed/);
  assert.deepEqual(device.unsent(), ['n2']);
  // From here on only that edit stays unsendable: it would meet "other".
  const onlySecondFails = () => {
    nas.control.clearFaults();
    nas.control.fault({ api: 'Note', method: 'set', params: { object_id: 'n2' }, kind: 'reset', at: 'start', times: 'all' });
  };
  onlySecondFails();

  // A list fetched across a write may predate it: it is dropped and a
  // forced refresh follows, so the row never shows the older text.
  await openRow(app, 'Third');
  const stale = nas.control.fault({ api: 'Note', method: 'list', kind: 'hold', process: true });
  const count = lists(nas);
  await click(app, 'refresh');
  await waitFor(() => nas.control.held(stale) === 1, { what: 'the slow list' });
  await typeInNote(app, ' fresh');
  await waitFor(() => /three fresh/.test(nas.control.note('n3').content), { what: 'the save' });
  nas.control.release(stale);
  await waitFor(() => lists(nas) === count + 2, { what: 'the second fetch' });
  await statusIs(app, 'Up to date');
  const snippet = () => app.exec(() => document.querySelector('#notes .note-row[data-id="n3"] .row-snippet').textContent);
  assert.match(await snippet(), /three fresh/);
  await waitFor(() => cacheJson(app.dirs, nas.url, 'alice', 'index')?.notes.find((n) => n.object_id === 'n3')?.ver
    === nas.control.note('n3').ver, { what: 'the index on disk with the saved version' });

  // Pending notes the NAS does not list yet: one typed into stays through a
  // refresh; one nobody typed in is gone once left.
  nas.control.fault({ api: 'Note', method: 'create', kind: 'reset', at: 'start', times: 'all' });
  await click(app, 'new');
  await opened(app, 'Untitled');
  await typeTitle(app, 'Kept');
  await typeInNote(app, 'kept here');
  await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: 'the failed creation' });
  await click(app, 'new');
  await opened(app, 'Untitled');
  await refreshed(app);
  assert.ok((await rowTitles(app)).includes('Kept'));
  await openRow(app, 'Fifth');
  await refreshed(app);
  const titles = await rowTitles(app);
  assert.ok(titles.includes('Kept') && !titles.includes('Untitled'), titles.join(', '));
  onlySecondFails();

  // A cached copy of the listed version opens with no request; with the
  // NAS unreachable, an older copy opens marked offline.
  await openRow(app, 'Fourth');
  const gets = sent(nas, 'Note', 'get').length;
  await openRow(app, 'Fifth');
  assert.equal(sent(nas, 'Note', 'get').length, gets);
  await openRow(app, 'Fourth');
  nas.control.changeNote('n5', { content: '<p>five, changed</p>' });
  await refreshed(app);
  nas.control.fault({ api: 'Note', method: 'get', kind: 'reset', at: 'start', times: 'all' });
  await openRow(app, 'Fifth');
  const offline = await screen(app);
  assert.equal(offline.id, 'n5');
  assert.equal(offline.text, 'five');
  assert.equal(offline.status, 'Not syncing: editing the copy on this device. Your changes are sent when your NAS can be reached.');
}));

test('keys typed while the open note is shown anew as changed elsewhere are kept, and its newer text too', () => withAccount(fiveNotes(), async ({ nas, app }) => {
  await openRow(app, 'First');
  nas.control.changeNote('n1', { content: '<p>changed elsewhere</p>' });
  // The new text waits at the NAS while the user types.
  const held = nas.control.fault({ api: 'Note', method: 'get', kind: 'hold' });
  await click(app, 'refresh');
  await waitFor(() => nas.control.held(held) === 1, { what: 'the note fetched anew' });
  await typeInNote(app, ' typed meanwhile');
  nas.control.release(held);
  // The words stand; their save meets the newer text and asks rather than replace it.
  const v = await waitFor(async () => { const s = await screen(app); return s.conflict && s; }, { what: 'the conflict asked' });
  assert.match(v.text, /one typed meanwhile/);
  assert.equal(nas.control.note('n1').content, '<p>changed elsewhere</p>');
  await answerConflict(app, 'copy');
  await waitFor(() => nas.control.notes('alice').some((n) => n.object_id !== 'n1' && /typed meanwhile/.test(n.content)),
    { what: 'the words in a copy on the NAS' });
  assert.equal(nas.control.note('n1').content, '<p>changed elsewhere</p>');
}));

test('a new note typed into without a connection survives a restart and is created by the next send', async () => {
  const nas = await startNas({ data: fiveNotes() });
  let app = null;
  try {
    app = await signedIn(nas, { rows: 5 });
    nas.control.fault({ api: 'Note', method: 'create', kind: 'reset', at: 'start', times: 'all' });
    await click(app, 'new');
    await opened(app, 'Untitled');
    await typeTitle(app, 'Packing');
    await typeInNote(app, 'Passport, charger');
    await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: 'the failed creation' });
    await waitFor(() => cacheJson(app.dirs, nas.url, 'alice', 'index')?.notes.some((n) => n.title === 'Packing' && n.pending),
      { what: 'the pending note in the index on disk' });
    await app.quit();

    // Still no connection: the copy on the device shows, and says so.
    nas.control.clearFaults();
    nas.control.clearRequests();
    await nas.stop();
    app = await startApp({ dirs: app.dirs });
    await statusIs(app, 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.');
    assert.ok((await rowTitles(app)).includes('Packing'));
    assert.equal(unsentOnDisk(app.dirs, nas.url, 'alice').length, 1);

    // The NAS answers again: "Sync now" creates the note, once.
    await nas.start();
    await click(app, 'account-btn');
    await click(app, 'sync-now');
    await waitFor(() => nas.control.notes('alice').some((n) => n.title === 'Packing' && /Passport, charger/.test(n.content)),
      { what: 'the note on the NAS' });
    await waitFor(() => unsentOnDisk(app.dirs, nas.url, 'alice').length === 0, { what: 'nothing unsent' });
    assert.equal(sent(nas, 'Note', 'create').length, 1);
  } finally {
    await app?.quit();
    await nas.close();
  }
});
