// Working while the NAS cannot be reached or has ended the sign-in: the saved
// account opens from its copy on this device, edits wait as drafts across
// restarts and go out once the NAS answers again; an ended session is
// renewed silently.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startApp, waitFor } from './harness.js';
import { startNas, notesOf, entryFile, signInFromForm, until } from './account_helpers.js';
import { openRow, typeInNote, click } from './notes_helpers.js';

const PASS = 'alice-pass';
const TITLES = ['Harbour walk', 'Tax papers'];
const OFFLINE_NOTE = 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.';

async function signedIn(nas, dirs) {
  const app = await startApp(dirs ? { dirs } : {});
  if (!dirs) await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: true });
  await until(app, (s) => s.screen === 'app' && s.online && s.titles.length === 2, 'signed in');
  // The index reaches the cache a moment after it arrived.
  await waitFor(() => fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'index')), { what: 'the cached index' });
  return app;
}

const nasText = (nas, id) => nas.control.note(id).content;

test('restart with the NAS stopped: the copy at once, an edit kept as a draft across restarts, sent when the NAS is back', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', TITLES) });
  let app = null;
  try {
    app = await signedIn(nas);
    // Opened once, so the note itself is on this device too.
    await openRow(app, 'Harbour walk');
    await app.quit();

    await nas.stop();
    app = await startApp({ dirs: app.dirs });
    let v = await until(app, (s) => s.status === OFFLINE_NOTE, 'the offline copy');
    assert.equal(v.screen, 'app');
    assert.deepEqual([...v.titles].sort(), [...TITLES].sort());
    assert.equal(v.online, false);
    assert.deepEqual(v.syncLine, { text: "Can't reach your NAS", state: 'bad' });
    assert.equal(v.dot, 'offline');
    assert.equal(v.server, 'Not syncing');

    await openRow(app, 'Harbour walk');
    await typeInNote(app, ' written offline');
    v = await until(app, (s) => s.status.startsWith('Not saved yet: kept on this device'), 'the failed save');
    assert.deepEqual(v.unsent, ['n_alice_0']);
    // The Accounts dialog says what waits.
    await click(app, 'sync-line');
    assert.equal(await app.exec(() => document.getElementById('sync-state').textContent),
      "Not syncing: Can't reach your NAS. 1 edit is kept on this device until then.");
    await app.quit();

    // Another restart, still offline: the draft is still there.
    app = await startApp({ dirs: app.dirs });
    v = await until(app, (s) => s.status === OFFLINE_NOTE, 'the offline copy again');
    assert.deepEqual(v.unsent, ['n_alice_0']);

    // The NAS answers again: "Sync now" signs in and sends the edit.
    await nas.start();
    await click(app, 'account-btn');
    await click(app, 'sync-now');
    v = await until(app, (s) => s.status === 'Sent 1 edit made while offline', 'the edit sent');
    assert.match(nasText(nas, 'n_alice_0'), /written offline/);
    v = await until(app, (s) => s.online && s.unsent.length === 0, 'synced');
    assert.equal(v.syncLine.state, 'ok');
    assert.match(await app.exec(() => document.getElementById('sync-state').textContent), /^Synced at .+\.$/);
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('the NAS ends the session while a note is open: the next save signs in again silently, once', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', TITLES) });
  let app = null;
  try {
    app = await signedIn(nas);
    await openRow(app, 'Tax papers');
    nas.control.expireSessions({ code: 106 });
    const before = nas.logins();
    await typeInNote(app, ' after the timeout');
    const v = await until(app, (s) => s.status === 'Saved', 'the save');
    assert.equal(nas.logins() - before, 1);
    assert.match(nasText(nas, 'n_alice_1'), /after the timeout/);
    assert.equal(v.screen, 'app');
    assert.equal(v.online, true);
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('the NAS back while a note is open with an unsent edit: Refresh sends it before saying anything is up to date', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', TITLES) });
  let app = null;
  try {
    app = await signedIn(nas);
    await openRow(app, 'Harbour walk');
    await nas.stop();
    await typeInNote(app, ' typed while the NAS was down');
    let v = await until(app, (s) => s.status.startsWith('Not saved yet: kept on this device'), 'the failed save');
    assert.deepEqual(v.unsent, ['n_alice_0']);

    await nas.start();
    // Every status shown from the press on, in order.
    await app.exec(() => {
      window.shownStatus = [];
      const line = document.getElementById('status');
      new MutationObserver(() => window.shownStatus.push(line.textContent))
        .observe(line, { childList: true, characterData: true, subtree: true });
    });
    await click(app, 'refresh');
    v = await until(app, (s) => s.online && s.unsent.length === 0 && s.status === 'Saved', 'the open note saved');
    assert.match(nasText(nas, 'n_alice_0'), /typed while the NAS was down/);
    const shown = await app.exec(() => window.shownStatus);
    assert.ok(!shown.slice(0, shown.indexOf('Saved')).includes('Up to date'), `shown: ${shown.join(' | ')}`);
  } finally {
    await app?.quit();
    await nas.close();
  }
});
