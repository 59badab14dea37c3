// Sharing a note from its share dialog: people and groups of the NAS, the
// public link and what it means, a NAS that does not let the user share, and
// a password-locked copy for sharing where the link must ask for a password.
// The real app against the NAS stand-in over HTTPS, and in the demo; the
// locked copy on the stand-in is opened with openssl.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';
import { sent } from './account_helpers.js';
import {
  fiveNotes, withAccount, click, clickRow, openRow, opened, typeInNote, screen, until, statusIs, opensslOpen,
} from './notes_helpers.js';

const OWN_NETWORK = 'This address only works on your own network. To share with people elsewhere, set up QuickConnect or DDNS in DSM (Control Panel > External Access).';
const REFUSED = 'Your NAS does not allow you to share. An administrator can turn it on in Note Station\'s settings.';

const dialog = (app) => app.exec(() => {
  const $ = (id) => document.getElementById(id);
  return {
    open: $('share-dialog').open,
    title: $('share-title').textContent,
    public: $('share-public').checked,
    publicEnabled: !$('share-public').disabled,
    link: $('share-link-row').hidden ? null : $('share-link').value,
    hint: $('share-hint').textContent,
    error: $('share-error').textContent,
    people: [...document.querySelectorAll('#share-people > li')].map((li) => li.firstChild?.textContent ?? li.textContent),
    choices: [...$('share-who').options].map((o) => o.text),
    lockShown: !$('share-lock').hidden,
  };
});

const shareDialogSays = (app, check, what) => waitFor(async () => {
  const d = await dialog(app);
  return check(d) ? d : false;
}, { what });

// Picks an entry of one of the page's own drop-downs, as a person does.
async function choose(app, selectId, text) {
  await app.driver.findElement(By.css(`#${selectId} + .cs`)).click();
  await app.driver.findElement(By.xpath(`//*[contains(@class,"cs-item")][normalize-space()="${text}"]`)).click();
}

const aclOnNas = (nas, id) => nas.control.note(id).acl;
const calls = (nas) => nas.control.requests({}).map((r) => `${r.api?.replace('SYNO.NoteStation.', '')}.${r.apiMethod}`)
  .filter((c) => c.startsWith('Permission'));

test('a note is shared with a person and by its public link, the link copied, the sharing taken back, and a NAS that forbids it says so', () => withAccount(fiveNotes(), async ({ nas, app }) => {
  await openRow(app, 'First');
  await click(app, 'share');
  let d = await shareDialogSays(app, (x) => x.choices.length > 0, 'the people to share with');
  assert.deepEqual(d, {
    open: true, title: 'Share “First”', public: false, publicEnabled: true, link: null, hint: '', error: '',
    people: ['Not shared with anyone on your NAS yet.'], choices: ['bob', 'users (group)', 'family (group)'], lockShown: true,
  });

  // A person, with edit rights: sharing is turned on first.
  await choose(app, 'share-who', 'bob');
  await choose(app, 'share-perm', 'Can edit');
  nas.control.clearRequests();
  await click(app, 'share-add');
  await shareDialogSays(app, (x) => x.people[0] === 'bob, can edit', 'bob in the list');
  assert.deepEqual(calls(nas), ['Permission.set', 'Permission.User.set']);
  assert.deepEqual(aclOnNas(nas, 'n1').dsm_user, { 1027: { name: 'bob', perm: 'rw' } });

  // The public link: an address on this machine only works on the user's own network.
  await click(app, 'share-public');
  d = await shareDialogSays(app, (x) => x.link, 'the link');
  assert.match(d.link, /^https:\/\/127\.0\.0\.1:\d+\/ns\/sharing\/[0-9a-f]+$/);
  assert.equal(d.hint, OWN_NETWORK);
  assert.deepEqual(aclOnNas(nas, 'n1').public, { perm: 'ro' });

  // Copied, then pasted at the end of the note as a person would: the link arrives.
  await click(app, 'share-copy');
  assert.equal(await app.exec(() => document.getElementById('share-copy').textContent), 'Copied');
  await waitFor(() => app.exec(() => document.getElementById('share-copy').textContent === 'Copy'), { what: 'Copy again' });
  await app.driver.findElement(By.css('#share-dialog button[value="close"]')).click();
  await app.driver.findElement(By.id('content')).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END, 'v').keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await screen(app)).text.endsWith(d.link), { what: 'the link pasted into the note' });

  // The list shows the note as shared.
  const sharedIcon = () => app.exec(() => [...document.querySelectorAll('#notes .note-row')]
    .find((r) => r.querySelector('.row-title')?.textContent === 'First')?.querySelector('use[href="#i-share"]') != null);
  await waitFor(sharedIcon, { what: 'the share icon on the row' });

  // Taken back: bob, then the link.
  await click(app, 'share');
  await shareDialogSays(app, (x) => x.public && x.link && x.people[0] === 'bob, can edit', 'the dialog as the NAS has it');
  nas.control.clearRequests();
  await app.driver.findElement(By.css('#share-people button')).click();
  await shareDialogSays(app, (x) => x.people[0] === 'Not shared with anyone on your NAS yet.', 'bob gone');
  assert.deepEqual(sent(nas, 'Permission.User', 'delete').map((p) => [p.username, p.uid]), [['bob', 1027]]);
  await click(app, 'share-public');
  d = await shareDialogSays(app, (x) => x.hint === 'The link no longer works.', 'the link off');
  assert.deepEqual([d.public, d.link], [false, null]);
  assert.deepEqual(calls(nas), ['Permission.set', 'Permission.User.delete', 'Permission.set', 'Permission.Public.delete']);
  assert.equal(aclOnNas(nas, 'n1').public, undefined);

  // A NAS where this user may not share: the box goes back, nothing changed.
  nas.control.setSharingAllowed(false);
  await click(app, 'share-public');
  d = await shareDialogSays(app, (x) => x.error === REFUSED && x.publicEnabled, 'the refusal');
  assert.equal(d.public, false);
  assert.equal(aclOnNas(nas, 'n1').public, undefined);
  await app.driver.findElement(By.css('#share-dialog button[value="close"]')).click();
  await waitFor(async () => !(await sharedIcon()), { what: 'the row no longer shared' });
}, { https: true }));

test('a locked copy for sharing holds the note\'s latest text encrypted with the chosen password, and gets its link', () => withAccount(fiveNotes(), async ({ nas, app }) => {
  await openRow(app, 'Second');
  // The edit's save is held on its way: the copy must wait for it.
  const slow = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold' });
  await typeInNote(app, ' and a half');
  await click(app, 'share');
  await shareDialogSays(app, (x) => x.open && x.choices.length > 0, 'the dialog');
  await app.driver.findElement(By.css('#share-lock > summary')).click();

  const tryPasswords = async (one, two) => {
    for (const [id, text] of [['share-pass', one], ['share-pass2', two]]) {
      const field = await app.driver.findElement(By.id(id));
      await field.clear();
      await field.sendKeys(text);
    }
    await click(app, 'share-lock-go');
  };
  await tryPasswords('abc', 'abc');
  await shareDialogSays(app, (x) => x.error === 'Use a password of at least 4 characters.', 'too short');
  await tryPasswords('tulip', 'tulips');
  await shareDialogSays(app, (x) => x.error === 'The passwords do not match.', 'no match');
  assert.equal(sent(nas, 'Note', 'create').length, 0);

  // Two quick presses make one copy, once the note's own save is through.
  await waitFor(() => nas.control.held(slow) === 1, { what: 'the note\'s save' });
  await tryPasswords('tulip', 'tulip');
  await click(app, 'share-lock-go');
  assert.equal(await app.exec(() => document.getElementById('share-lock-go').disabled), true);
  assert.equal(sent(nas, 'Note', 'create').length, 0);
  nas.control.release(slow);
  const d = await shareDialogSays(app, (x) => /^Created the locked copy/.test(x.hint), 'the copy made');
  assert.equal(d.hint, 'Created the locked copy “Second (shared)”. Send this link, and send the password separately.');
  assert.deepEqual([d.title, d.public, d.lockShown, d.error], ['Share “Second (shared)”', true, false, '']);
  assert.match(d.link, /\/ns\/sharing\/[0-9a-f]+$/);

  const creates = sent(nas, 'Note', 'create');
  assert.equal(creates.length, 1);
  assert.deepEqual([creates[0].title, creates[0].parent_id, creates[0].encrypt, creates[0].commit_msg],
    ['Second (shared)', 'b2', true, { device: 'desktop', listable: false }]);
  const copy = nas.control.notes('alice').find((n) => n.title === 'Second (shared)');
  assert.equal(copy.encrypt, true);
  assert.equal(opensslOpen(copy.content, 'tulip'), 'NoTeStAtIoNMaGic<p>two and a half</p>');
  assert.deepEqual(copy.acl.public, { perm: 'ro' });
  // The note itself is untouched by the copy, and saved first.
  assert.equal(nas.control.note('n2').content, '<p>two and a half</p>');
  assert.equal(nas.control.note('n2').acl, null);

  await app.driver.findElement(By.css('#share-dialog button[value="close"]')).click();
  await until(app, () => [...document.querySelectorAll('#notes .row-title')].some((e) => e.textContent === 'Second (shared)'), 'the copy in the list');
}, { https: true }));

test('the demo shares from memory, and "This device" offers neither sharing nor history', async () => {
  const app = await startApp();
  try {
    await click(app, 'demo');
    await statusIs(app, 'Demo: sample notes, nothing is saved');
    await clickRow(app, 'Lisbon trip');
    await opened(app, 'Lisbon trip');
    assert.equal(await app.exec(() => document.getElementById('history').hidden), true);
    await click(app, 'share');
    await shareDialogSays(app, (x) => x.choices.length > 0, 'the demo\'s people');
    assert.deepEqual((await dialog(app)).choices, ['alex', 'family (group)']);
    await click(app, 'share-public');
    const d = await shareDialogSays(app, (x) => x.link, 'the demo link');
    assert.deepEqual([d.link, d.hint], ['https://notes.example.com/ns/sharing/d2', 'Anyone who has this link can read the note, but not change it.']);
    await click(app, 'share-add');
    await shareDialogSays(app, (x) => x.people[0] === 'alex, can view', 'alex added');
    await app.driver.findElement(By.css('#share-dialog button[value="close"]')).click();

    await click(app, 'account-btn');
    await click(app, 'demo-leave');
    await until(app, () => !document.getElementById('login').hidden, 'the sign-in screen');
    await click(app, 'local-start');
    await until(app, () => document.querySelectorAll('#notes .note-row').length > 0, 'the welcome note');
    await clickRow(app, 'Welcome to Quillberry');
    await opened(app, 'Welcome to Quillberry');
    assert.deepEqual(await app.exec(() => ['share', 'history'].map((id) => document.getElementById(id).hidden)), [true, true]);
    assert.doesNotMatch(app.logs(), /CONSOLE (JS|SECURITY) ERROR/);
  } finally {
    await app.quit();
  }
});
