// Saving against a NAS that can be slow, fail or refuse: no edit is ever lost
// and no newer version on the NAS is overwritten unless the user says so.
// The real app and host against the NAS stand-in; what the device keeps is
// read from its encrypted cache on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.js';
import { sent } from './account_helpers.js';
import {
  fiveNotes, withAccount, click, clickRow, openRow, opened, typeInNote, typeTitle, tool, answerConflict, screen,
  rowTitles, until, statusIs, NOT_SENT,
} from './notes_helpers.js';
import { encryptNote } from '../fakenas/server.js';

const nasText = (nas, id) => nas.control.note(id).content;
const setsOf = (nas, id) => sent(nas, 'Note', 'set').filter((p) => p.object_id === id);

test('an edit is kept on the device as it is typed, and saved on the version it was based on', () => withAccount(fiveNotes(), async ({ nas, app, device }) => {
  const opened1 = nas.control.note('n1').ver;
  await openRow(app, 'First');
  // Held on its way, so the draft can be seen before the save lands.
  const slow = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold' });
  await typeInNote(app, ' more');
  assert.equal((await screen(app)).status, 'Editing…');
  await device.waitUnsent(['n1'], 'the draft listed');
  assert.match(device.draft('n1').content, /one more/);
  await waitFor(() => nas.control.held(slow) === 1, { what: 'the save' });
  nas.control.release(slow);
  await statusIs(app, 'Saved');
  const [first] = setsOf(nas, 'n1');
  assert.deepEqual([first.ver, first.check_conflict, first.commit_msg], [opened1, true, { device: 'desktop' }]);
  assert.match(nasText(nas, 'n1'), /one more/);
  await device.waitUnsent([], 'the draft dropped');

  // Refused as stale while the NAS still holds exactly the saved text: only
  // the version number moved, so the save goes again on the NAS's version.
  const ours = nas.control.note('n1').ver;
  const { ver: moved } = nas.control.changeNote('n1', {});
  await typeInNote(app, ' again');
  await waitFor(() => /one more again/.test(nasText(nas, 'n1')), { what: 'the retried save' });
  await statusIs(app, 'Saved');
  assert.equal((await screen(app)).conflict, false);
  assert.deepEqual(setsOf(nas, 'n1').slice(1).map((p) => p.ver), [ours, moved]);

  // Typing during a slow save: the save sends what it had, the rest goes
  // with the next one.
  const held = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold' });
  await typeInNote(app, ' X');
  await waitFor(() => nas.control.held(held) === 1, { what: 'the slow save' });
  await typeInNote(app, ' Y');
  nas.control.release(held);
  await waitFor(() => /again X Y/.test(nasText(nas, 'n1')), { what: 'the rest to be saved' });
  await statusIs(app, 'Saved');
  await device.waitUnsent([], 'nothing left unsent');

  // An edit that could not be sent and is then undone: the kept draft must
  // not send the text the user took back.
  nas.control.fault({ api: 'Note', method: 'set', kind: 'reset', at: 'start', times: 'all' });
  await typeInNote(app, ' oops');
  await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: 'the failed save' });
  await device.waitUnsent(['n1'], 'the edit kept');
  await tool(app, 'undo');
  await device.waitUnsent([], 'the draft dropped by the undo');
  assert.doesNotMatch((await screen(app)).text, /oops/);
  assert.doesNotMatch(nasText(nas, 'n1'), /oops/);
}));

// Changes a note on the NAS behind the app's back, then types in it.
async function meetConflict({ nas, app }, title, id, typed) {
  await openRow(app, title);
  const theirs = nas.control.changeNote(id, { content: '<p>theirs</p>' }).ver;
  await typeInNote(app, typed);
  await until(app, () => document.getElementById('conflict-dialog').open, 'the conflict dialog');
  assert.equal((await screen(app)).status, 'Not saved: this note was changed somewhere else');
  assert.equal(nasText(nas, id), '<p>theirs</p>');
  return theirs;
}

test('a real conflict is never overwritten silently: each answer of the dialog does what it says', () => withAccount(fiveNotes(), async (ctx) => {
  const { nas, app, device } = ctx;
  // Cancel: nothing is sent, the edit stays on screen and on the device.
  const theirs = await meetConflict(ctx, 'First', 'n1', ' mine');
  await answerConflict(app, 'cancel');
  let s = await screen(app);
  assert.equal(s.id, 'n1');
  assert.match(s.text, /one mine/);
  assert.deepEqual(device.unsent(), ['n1']);
  assert.equal(nasText(nas, 'n1'), '<p>theirs</p>');
  // Leaving is refused while the edit is unresolved: the dialog asks again.
  await clickRow(app, 'Fifth');
  await until(app, () => document.getElementById('conflict-dialog').open, 'the dialog again');
  assert.equal((await screen(app)).id, 'n1');

  // Keep mine: it replaces theirs on their version, without the check.
  await answerConflict(app, 'mine');
  await statusIs(app, 'Saved your version. The one it replaced is in History.');
  assert.match(nasText(nas, 'n1'), /one mine/);
  const mine = setsOf(nas, 'n1').at(-1);
  assert.equal(mine.ver, theirs);
  assert.equal(mine.check_conflict, undefined);
  s = await screen(app);
  assert.equal(s.id, 'n1');
  assert.match(s.text, /one mine/);
  await device.waitUnsent([], 'the edit delivered');

  // Keep both: theirs stays, mine becomes a new note beside it, in its notebook.
  await meetConflict(ctx, 'Second', 'n2', ' mine');
  await answerConflict(app, 'copy');
  await statusIs(app, 'Your version was kept as a new note');
  assert.equal(nasText(nas, 'n2'), '<p>theirs</p>');
  const copies = nas.control.notes('alice').filter((n) => n.title === 'Second (my edits)');
  assert.deepEqual(copies.map((n) => n.parent_id), ['b2']);
  assert.match(copies[0].content, /two mine/);
  s = await screen(app);
  assert.equal(s.id, 'n2');
  assert.equal(s.text, 'theirs');

  // Discard mine: nothing is sent and the latest shows.
  await meetConflict(ctx, 'Third', 'n3', ' mine');
  const sets = sent(nas, 'Note', 'set').length;
  await answerConflict(app, 'reload');
  await statusIs(app, 'Showing the latest version');
  assert.equal((await screen(app)).text, 'theirs');
  await device.waitUnsent([], 'the edit given up');
  assert.equal(sent(nas, 'Note', 'set').length, sets);
  assert.equal(nasText(nas, 'n3'), '<p>theirs</p>');
}));

test('leaving a note during a slow save opens the next one at once and keeps the edit until the NAS has all of it', () => withAccount(fiveNotes(), async ({ nas, app, device }) => {
  // Typed more after the slow save began: the rest goes out on the version
  // that save made.
  await openRow(app, 'First');
  let held = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold' });
  await typeInNote(app, ' a');
  await waitFor(() => nas.control.held(held) === 1, { what: 'the slow save' });
  await typeInNote(app, ' b');
  await openRow(app, 'Second');
  assert.equal(nas.control.held(held), 1, 'the next note opened before the save finished');
  assert.ok(device.unsent().includes('n1'));
  assert.match(device.draft('n1').content, /one a b/);
  nas.control.release(held);
  await waitFor(() => /one a b/.test(nasText(nas, 'n1')), { what: 'the rest of the edit on the NAS' });
  await device.waitUnsent([], 'no unsent edit');
  const versions = nas.control.note('n1').versions;
  assert.deepEqual(setsOf(nas, 'n1').map((p) => p.ver), [versions[2], versions[1]]);
  assert.equal(nas.control.notes('alice').some((n) => n.title.endsWith('(my edits)')), false);

  // Nothing typed after the save began: the kept draft holds exactly what
  // was sent, so it goes, and nothing is sent twice.
  await openRow(app, 'Third');
  held = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold' });
  await typeInNote(app, ' c');
  await waitFor(() => nas.control.held(held) === 1, { what: 'the slow save' });
  const before = sent(nas, 'Note', 'set').length;
  await openRow(app, 'Fourth');
  assert.equal((await screen(app)).id, 'n4');
  assert.ok(device.unsent().includes('n3'));
  nas.control.release(held);
  await waitFor(() => /three c/.test(nasText(nas, 'n3')), { what: 'the save' });
  await device.waitUnsent([], 'the draft dropped');
  assert.equal(sent(nas, 'Note', 'set').length, before);
}));

test('a new note exists only on the device until its first save creates it, exactly once', () => withAccount(fiveNotes(), async ({ nas, app, device }) => {
  // Left untouched: nothing remains, nothing was sent.
  await click(app, 'new');
  await opened(app, 'Untitled');
  assert.match((await screen(app)).id, /^new-/);
  assert.equal(await app.exec(() => document.activeElement.id), 'title');
  await openRow(app, 'First');
  assert.ok(!(await rowTitles(app)).includes('Untitled'));
  assert.equal(sent(nas, 'Note', 'create').length, 0);

  // Typed into, with its creation slow: the autosave, two presses of Save
  // and a pass over the unsent edits (＋ pressed again) all share one creation.
  await click(app, 'new');
  await opened(app, 'Untitled');
  const pending = (await screen(app)).id;
  const held = nas.control.fault({ api: 'Note', method: 'create', kind: 'hold' });
  await typeTitle(app, 'Plan');
  await typeInNote(app, 'hello');
  await device.waitUnsent([pending], 'the draft');
  await click(app, 'save');
  await click(app, 'save');
  await waitFor(() => nas.control.held(held) === 1, { what: 'the creation' });
  await click(app, 'new');
  await opened(app, 'Untitled');
  nas.control.release(held);
  await waitFor(() => nas.control.notes('alice').some((n) => n.title === 'Plan' && /hello/.test(n.content)), { what: 'the note on the NAS' });
  await device.waitUnsent([], 'no unsent edit');
  assert.equal(sent(nas, 'Note', 'create').length, 1);
  assert.deepEqual(sent(nas, 'Note', 'create')[0].commit_msg, { device: 'desktop', listable: false });
  assert.equal(nas.control.notes('alice').filter((n) => /Plan/.test(n.title)).length, 1);
  const [made] = nas.control.notes('alice').filter((n) => n.title === 'Plan');
  const rows = () => app.exec(() => [...document.querySelectorAll('#notes .note-row')]
    .map((r) => [r.querySelector('.row-title').textContent, r.dataset.id]));
  await waitFor(async () => (await rows()).some(([t, id]) => t === 'Plan' && id === made.object_id), { what: 'the row under the NAS\'s id' });
  assert.ok(!(await rows()).some(([, id]) => id === pending), 'the pending id is gone');
}));

test('edits made without a connection are sent later; one whose note was deleted elsewhere becomes a copy', () => withAccount(fiveNotes(), async ({ nas, app, device }) => {
  nas.control.fault({ api: 'Note', method: 'set', kind: 'reset', at: 'start', times: 'all' });
  for (const [title, typed] of [['Fourth', ' offline'], ['Third', ' too'], ['Second', ' refused']]) {
    await openRow(app, title);
    await typeInNote(app, typed);
    await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: `the failed save of ${title}` });
  }
  await openRow(app, 'Fifth');
  await device.waitUnsent(['n2', 'n3', 'n4'], 'three edits kept');

  // Back online; meanwhile n4 was deleted on another device, and the NAS
  // won't take n2's edit for a reason of its own: that one stays on the
  // device, is reported, and holds up no other.
  nas.control.clearFaults();
  nas.control.fault({ api: 'Note', method: 'set', params: { object_id: 'n2' }, kind: 'error', code: 117, times: 'all' });
  nas.control.deleteNote('n4');
  await click(app, 'refresh');
  await device.waitUnsent(['n2'], 'the other edits sent');
  await statusIs(app, 'An edit to “Second” is kept on this device but the NAS won\'t take it: DSM error 117');
  assert.match(device.draft('n2').content, /two refused/);
  assert.equal(nasText(nas, 'n2'), '<p>two</p>');
  assert.match(nasText(nas, 'n3'), /three too/);
  const copies = nas.control.notes('alice').filter((n) => n.title === 'Fourth (my edits)');
  assert.deepEqual(copies.map((n) => n.parent_id), ['b1']);
  assert.match(copies[0].content, /four offline/);
  await waitFor(async () => (await rowTitles(app)).includes('Fourth (my edits)'), { what: 'the copy in the list' });
}));

test('a locked note opens to its password form: no text on screen, nothing to edit', () => {
  const data = fiveNotes();
  data.notes.push({
    owner: 'alice', object_id: 'n9', notebook: 'b1', title: 'Locked', encrypt: true, password: 'pw',
    content: encryptNote('<p>secret</p>', 'pw'),
  });
  return withAccount(data, async ({ app }) => {
    await openRow(app, 'Locked');
    const s = await app.exec(() => ({
      form: !document.getElementById('unlock').hidden,
      design: document.getElementById('content').contentDocument.designMode,
      text: document.getElementById('content').contentDocument.body.textContent,
      tools: document.getElementById('tools').hidden,
    }));
    assert.deepEqual(s, { form: true, design: 'off', text: '', tools: true });
  });
});
