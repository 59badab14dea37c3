// Notes locked with a password: opened with it through the unlock form,
// edited, and saved so that the NAS and this device only ever hold the
// ciphertext. The real app against the NAS stand-in over HTTPS and in the
// demo; what the NAS received is opened with openssl, the peer whose format
// Note Station's is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';
import { sent, assertNothingInClear } from './account_helpers.js';
import {
  fiveNotes, withAccount, click, clickRow, openRow, opened, pickEntry, typeInNote, screen, until, statusIs, opensslOpen,
  NOT_SENT,
} from './notes_helpers.js';
import { encryptNote } from '../fakenas/server.js';

// Not trimmed, not normalised: the bytes as typed are the key.
const PASSWORD = 'grüne Äpfel ';
const SECRET = '<p>The safe opens with 4711.</p>';

function lockedData() {
  const data = fiveNotes();
  const locked = (object_id, title, more) => ({
    owner: 'alice', object_id, notebook: 'b1', title, encrypt: true, password: PASSWORD, content: encryptNote(SECRET, PASSWORD), ...more,
  });
  data.notes.push(locked('n9', 'Locked', { tags: ['home'] }), locked('n10', 'Old locked', { recycle: true }));
  return data;
}

async function typePassword(app, text) {
  const field = await app.driver.findElement(By.id('unlock-pass'));
  await field.sendKeys(text, Key.ENTER);
}

const lockView = (app) => app.exec(() => {
  const $ = (id) => document.getElementById(id);
  const doc = $('content').contentDocument;
  return {
    form: !$('unlock').hidden,
    field: $('unlock-pass').value,
    focused: document.activeElement?.id ?? '',
    text: doc.body.textContent,
    design: doc.designMode,
    titleReadOnly: $('title').readOnly,
    tools: !$('tools').hidden,
    save: !$('save').hidden,
    history: !$('history').hidden,
    tags: !$('tags').hidden,
  };
});

const counts = (nas) => nas.control.counts();
const tokensAsked = (nas) => counts(nas)['SYNO.NoteStation.Note.Encrypt.create'] ?? 0;

test('a locked note on the NAS opens with its password, and its edits reach the NAS and the device only as ciphertext', () => withAccount(lockedData(), async ({ nas, app, device }) => {
  await openRow(app, 'Locked');
  assert.deepEqual(await lockView(app), {
    form: true, field: '', focused: 'unlock-pass', text: '', design: 'off', titleReadOnly: true,
    tools: false, save: false, history: false, tags: false,
  });

  // A wrong password: said so, the form stays with what was typed, and the
  // NAS is not asked for anything.
  await typePassword(app, 'grüne äpfel');
  await statusIs(app, 'Wrong password');
  let v = await lockView(app);
  assert.deepEqual([v.form, v.field, v.focused, v.text], [true, 'grüne äpfel', 'unlock-pass', '']);
  assert.equal(await app.exec(() => document.getElementById('unlock-pass').getAttribute('aria-invalid')), 'true');
  assert.equal(tokensAsked(nas), 0);

  // The right one, typed over the wrong one.
  await typePassword(app, PASSWORD);
  await statusIs(app, 'Encrypted note');
  v = await lockView(app);
  assert.deepEqual(v, {
    form: false, field: '', focused: v.focused, text: 'The safe opens with 4711.', design: 'on', titleReadOnly: false,
    tools: true, save: true, history: false, tags: false,
  });
  assert.equal(tokensAsked(nas), 1);

  await typeInNote(app, ' Code changed.');
  await statusIs(app, 'Saved');
  const [save] = sent(nas, 'Note', 'set').filter((p) => p.object_id === 'n9');
  assert.equal(save.brief, '');
  assert.equal('tag' in save, false, 'a locked note\'s tags are not sent');
  assert.match(save.token, /^[0-9a-f]{32}$/);
  assert.equal(tokensAsked(nas), 2, 'a fresh token before the save');
  assert.equal(save.check_conflict, true);
  const stored = nas.control.note('n9').content;
  assert.equal(save.content, stored);
  assert.equal(opensslOpen(stored, PASSWORD), 'NoTeStAtIoNMaGic<p>The safe opens with 4711. Code changed.</p>');
  assert.deepEqual(nas.control.note('n9').tags, ['home'], 'the tags stay as they were');

  // The device keeps the ciphertext only, and no draft of it ever.
  const copy = device.cached('note:n9');
  assert.equal(copy.content, stored);
  for (const key of ['password', 'token', 'unlocked', 'shownHtml', 'shownTitle']) assert.equal(key in copy, false, key);
  assert.equal(device.draft('n9'), null);
  assert.deepEqual(device.unsent(), []);

  // Opened again in the same run: no question, the text as saved.
  await openRow(app, 'First');
  await clickRow(app, 'Locked');
  await statusIs(app, 'Encrypted note');
  v = await lockView(app);
  assert.deepEqual([v.form, v.text], [false, 'The safe opens with 4711. Code changed.']);
  assert.equal(tokensAsked(nas), 3);
  assertNothingInClear(app.dirs, ['Code changed', 'The safe opens', PASSWORD, 'grüne']);
}, { https: true }));

test('a locked note that cannot be saved keeps its text on screen only, and the user on the note', () => withAccount(lockedData(), async ({ nas, app, device }) => {
  await openRow(app, 'Locked');
  await typePassword(app, PASSWORD);
  await statusIs(app, 'Encrypted note');

  // The NAS cannot be reached: said so, nothing kept on the device, and
  // leaving is refused until a save works.
  await nas.stop();
  await typeInNote(app, ' Offline line.');
  await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: 'the failed save' });
  assert.equal(device.draft('n9'), null);
  assert.deepEqual(device.unsent(), []);
  await clickRow(app, 'First');
  await waitFor(async () => (await screen(app)).status.startsWith(NOT_SENT), { what: 'the save tried again' });
  let s = await screen(app);
  assert.deepEqual([s.id, s.title], ['n9', 'Locked']);
  assert.match(s.text, /Offline line\./);
  await nas.start();
  await click(app, 'save');
  await statusIs(app, 'Saved');
  assert.match(opensslOpen(nas.control.note('n9').content, PASSWORD), /Offline line\.<\/p>$/);

  // Changed elsewhere: no conflict dialog and no retry; the user is told to
  // copy the text. The NAS keeps the other version.
  const other = encryptNote('<p>Changed on the phone.</p>', PASSWORD);
  nas.control.changeNote('n9', { content: other });
  await typeInNote(app, ' Mine.');
  await statusIs(app, 'Not saved: this note was changed somewhere else. Copy your text, then reopen the note.');
  s = await screen(app);
  assert.equal(s.conflict, false);
  assert.equal(nas.control.note('n9').content, other);
  assert.deepEqual(device.unsent(), []);
}, { https: true }));

test('switching to another note while one is unlocking leaves the other note alone and remembers no password', () => withAccount(lockedData(), async ({ nas, app }) => {
  await openRow(app, 'Locked');
  const slow = nas.control.fault({ api: 'Note.Encrypt', method: 'create', kind: 'hold' });
  await typePassword(app, PASSWORD);
  await waitFor(() => nas.control.held(slow) === 1, { what: 'the token asked for' });
  await openRow(app, 'Second');
  nas.control.release(slow);
  await waitFor(() => nas.control.held(slow) === 0, { what: 'the token answered' });
  // One more round trip, so the late answer has reached the page.
  const lists = counts(nas)['SYNO.NoteStation.Note.list'] ?? 0;
  await click(app, 'refresh');
  await waitFor(() => (counts(nas)['SYNO.NoteStation.Note.list'] ?? 0) > lists, { what: 'a refresh' });
  await until(app, () => document.getElementById('status').textContent !== 'Loading…', 'the refresh done');

  const s = await screen(app);
  assert.deepEqual([s.id, s.title, s.text], ['n2', 'Second', 'two']);
  assert.notEqual(s.status, 'Encrypted note');
  const v = await lockView(app);
  assert.deepEqual([v.form, v.design, v.titleReadOnly], [false, 'on', false]);

  // Not remembered: the note asks again.
  const asked = tokensAsked(nas);
  await clickRow(app, 'Locked');
  await until(app, () => !document.getElementById('unlock').hidden, 'the unlock form');
  assert.equal((await lockView(app)).field, '');
  assert.equal(tokensAsked(nas), asked);
}, { https: true }));

test('a locked note in the recycle bin opens read-only once unlocked', () => withAccount(lockedData(), async ({ app }) => {
  await pickEntry(app, 'Recycle bin');
  await openRow(app, 'Old locked');
  await typePassword(app, PASSWORD);
  await statusIs(app, 'Encrypted note');
  const v = await lockView(app);
  assert.deepEqual([v.form, v.text, v.design, v.titleReadOnly, v.tools, v.save], [false, 'The safe opens with 4711.', 'off', true, false, false]);
}, { https: true }));

test('the demo\'s Bank login opens with "pear", not with a wrong password, and keeps its edits', async () => {
  const app = await startApp();
  try {
    await click(app, 'demo');
    await statusIs(app, 'Demo: sample notes, nothing is saved');
    await clickRow(app, 'Bank login');
    await until(app, () => !document.getElementById('unlock').hidden, 'the unlock form');
    await typePassword(app, 'apple');
    await statusIs(app, 'Wrong password');
    assert.deepEqual(await app.exec(() => [document.getElementById('unlock').hidden, document.getElementById('unlock-pass').value]), [false, 'apple']);

    await typePassword(app, 'pear');
    await statusIs(app, 'Encrypted note');
    let v = await lockView(app);
    assert.deepEqual([v.form, v.design, v.titleReadOnly, v.tools, v.save], [false, 'on', false, true, true]);
    assert.match(v.text, /jordan\.sample/);

    await typeInNote(app, ' New PIN hint.');
    await statusIs(app, 'Saved');
    await clickRow(app, 'Pasta night');
    await opened(app, 'Pasta night');
    await clickRow(app, 'Bank login');
    await statusIs(app, 'Encrypted note');
    v = await lockView(app);
    assert.equal(v.form, false);
    assert.match(v.text, /New PIN hint\./);
    assert.doesNotMatch(app.logs(), /CONSOLE (JS|SECURITY) ERROR/);
  } finally {
    await app.quit();
  }
});
