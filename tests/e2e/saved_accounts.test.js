// Saved accounts against the NAS stand-in: a password changed on the NAS, two
// accounts whose sign-ins overlap, an account's address fixed (and a fix that
// fails), and removing an account.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, waitFor, secretLookup } from './harness.js';
import {
  startNas, notesOf, accountKey, accountFolder, entryFile, signInFromForm, until, view,
} from './account_helpers.js';
import { call } from './notes_helpers.js';

const ALICE = ['Harbour walk', 'Tax papers'];
const BOB = ['Garage plans'];

function both() {
  const a = notesOf('alice', ALICE);
  const b = notesOf('bob', BOB);
  return { notebooks: [...a.notebooks, ...b.notebooks], notes: [...a.notes, ...b.notes] };
}

// Signs in from the form and waits until the account's index is on disk.
async function signIn(app, nas, user, pass, url = nas.url) {
  await signInFromForm(app, { url, user, pass, insecure: true });
  await until(app, (s) => s.screen === 'app' && s.online && s.account === `${user} @ ${url}`, `${user} signed in`);
  await waitFor(() => fs.existsSync(entryFile(app.dirs, url, user, 'index')), { what: `${user}'s cached index` });
}

const savedList = (dirs) => JSON.parse(fs.readFileSync(path.join(dirs.appConfig, 'accounts.json'), 'utf8'));

const openAccounts = (app) => app.exec(() => { document.getElementById('account-btn').click(); return true; });

// Clicks the pick button of a row in the Accounts dialog.
const pickRow = (app, user) => app.exec((u) => {
  const row = [...document.querySelectorAll('#account-list .account-row')].find((r) => r.querySelector('strong').textContent === u);
  row.querySelector('.account-pick').click();
  return true;
}, user);

test('a password changed on the NAS: the cached notes first, then the sign-in screen with the NAS\'s reason', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', ALICE) });
  let app = null;
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await app.quit();
    nas.control.setPassword('alice', 'changed-elsewhere');
    // Slow enough to see the copy first.
    nas.control.fault({ kind: 'delay', api: 'SYNO.API.Auth', method: 'login', ms: 1500 });
    app = await startApp({ dirs: app.dirs });
    let v = await until(app, (s) => s.screen === 'app' && s.titles.length === 2, 'the cached notes');
    assert.equal(v.status, 'Connecting…');
    v = await until(app, (s) => s.screen === 'login', 'the sign-in screen');
    assert.equal(v.loginError, 'Wrong username or password');
    assert.equal(v.formOpen, true);
    assert.deepEqual(await app.exec(() => [document.getElementById('url').value, document.getElementById('user').value]),
      [nas.url, 'alice']);
    assert.equal(v.focused, 'pass');
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('two accounts: picking B while A is still connecting shows only B, and nothing of A lands in B\'s cache', async () => {
  const nas = await startNas({ https: true, data: both() });
  let app = null;
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await call(app, 'editor.js', 'openNote', 'n_alice_0');
    await app.exec(() => { document.getElementById('account-btn').click(); document.getElementById('account-add').click(); return true; });
    await signIn(app, nas, 'bob', 'bob-pass');
    assert.deepEqual((await view(app)).saved, [`alice @ ${nas.url}`, `bob @ ${nas.url}`]);
    // Next start opens alice, whose sign-in then takes its time.
    await app.exec((label) => { localStorage.setItem('lastAccount', label); return true; }, `alice @ ${nas.url}`);
    await app.quit();

    nas.control.fault({ kind: 'delay', api: 'SYNO.API.Auth', method: 'login', ms: 2500 });
    app = await startApp({ dirs: app.dirs });
    await until(app, (s) => s.account === `alice @ ${nas.url}` && s.titles.length === 2 && !s.online, 'alice connecting');
    await openAccounts(app);
    await pickRow(app, 'bob');
    await until(app, (s) => s.account === `bob @ ${nas.url}` && s.online, 'bob signed in');
    // Alice's sign-in comes back after bob's and must change nothing.
    await waitFor(() => nas.control.sessions().some((s) => s.user === 'alice'), { what: "alice's late sign-in" });
    await new Promise((r) => setTimeout(r, 1500));
    const v = await view(app);
    assert.equal(v.account, `bob @ ${nas.url}`);
    assert.deepEqual(v.notes, BOB);
    assert.equal(v.online, true);

    // On disk: bob's folder holds bob's index and none of alice's notes.
    const index = JSON.parse((await app.invoke('cache_get', { name: 'index' })).ok);
    assert.deepEqual(index.notes.map((n) => n.title), BOB);
    for (const id of ['n_alice_0', 'n_alice_1']) {
      assert.ok(!fs.existsSync(entryFile(app.dirs, nas.url, 'bob', `note:${id}`)), `${id} in bob's cache`);
    }
    assert.ok(fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'note:n_alice_0')));
  } finally {
    await app?.quit();
    await nas.close();
  }
});

async function closedPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

test('fixing an account\'s address keeps its offline copy; a fix that fails leaves it under the old name', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', ALICE) });
  const oldUrl = nas.url;
  const newUrl = `https://localhost:${nas.port}`;
  const badUrl = `https://127.0.0.1:${await closedPort()}`;
  let app = null;
  const typeAndSend = (url) => app.exec((u) => {
    document.getElementById('url').value = u;
    document.getElementById('pass').value = 'alice-pass';
    document.getElementById('login-submit').click();
    return true;
  }, url);
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await call(app, 'editor.js', 'openNote', 'n_alice_0');
    await openAccounts(app);
    await app.exec(() => { document.getElementById('reconnect').click(); return true; });
    let v = await view(app);
    assert.equal(v.screen, 'login');
    assert.equal(v.loginError, 'If your NAS has a new address, change it here. The notes on this device come with it.');
    assert.equal(v.focused, 'pass');
    assert.equal(await app.exec(() => document.getElementById('login').classList.contains('fixing')), true);

    await typeAndSend(badUrl);
    v = await until(app, (s) => s.loginError.startsWith('Could not reach the NAS'), 'the failed fix');
    assert.equal(v.screen, 'login');
    assert.ok(fs.existsSync(entryFile(app.dirs, oldUrl, 'alice', 'note:n_alice_0')), 'the copy is back under the old name');
    assert.ok(!fs.existsSync(accountFolder(app.dirs, badUrl, 'alice')));
    assert.deepEqual(savedList(app.dirs), [{ url: oldUrl, user: 'alice', insecure: true }]);

    await typeAndSend(newUrl);
    v = await until(app, (s) => s.screen === 'app' && s.online && s.titles.length === 2, 'the fixed account');
    assert.equal(v.account, `alice @ ${newUrl}`);
    assert.deepEqual(savedList(app.dirs), [{ url: newUrl, user: 'alice', insecure: true }]);
    assert.ok(fs.existsSync(entryFile(app.dirs, newUrl, 'alice', 'note:n_alice_0')), 'the copy came along');
    assert.ok(!fs.existsSync(accountFolder(app.dirs, oldUrl, 'alice')));
    assert.equal(secretLookup('Quillberry', accountKey(oldUrl, 'alice')), null);
    assert.ok(secretLookup('Quillberry', accountKey(newUrl, 'alice')));
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('removing an account takes a second press within 4 s, forgets its password and keeps its notes on this device', async () => {
  const nas = await startNas({ https: true, data: both() });
  let app = null;
  const remove = (user) => app.exec((u) => {
    const row = [...document.querySelectorAll('#account-list .account-row')].find((r) => r.querySelector('strong').textContent === u);
    const b = row.querySelector('.account-remove');
    b.click();
    return [b.textContent, b.classList.contains('armed'), b.title];
  }, user);
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await app.exec(() => { document.getElementById('account-btn').click(); document.getElementById('account-add').click(); return true; });
    await signIn(app, nas, 'bob', 'bob-pass');
    await openAccounts(app);

    assert.deepEqual(await remove('alice'), ['Remove?', true, `Remove alice @ ${nas.url} from this device (the notes on your NAS stay)`]);
    await waitFor(() => app.exec(() => [...document.querySelectorAll('.account-remove')].every((b) => b.textContent === 'Remove')),
      { what: 'the Remove button to disarm', timeout: 8000 });
    assert.equal((await view(app)).saved.length, 2);

    await remove('alice');
    await remove('alice');
    const v = await until(app, (s) => s.saved.length === 1, 'alice removed');
    assert.deepEqual(v.saved, [`bob @ ${nas.url}`]);
    assert.equal(v.account, `bob @ ${nas.url}`);
    assert.equal(secretLookup('Quillberry', accountKey(nas.url, 'alice')), null);
    assert.deepEqual(savedList(app.dirs), [{ url: nas.url, user: 'bob', insecure: true }]);
    assert.ok(fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'index')), "alice's copy stays");

    // Removing the account in use leaves nothing to open: the sign-in screen.
    await remove('bob');
    await remove('bob');
    const last = await until(app, (s) => s.screen === 'login', 'the sign-in screen');
    assert.deepEqual(last.saved, []);
  } finally {
    await app?.quit();
    await nas.close();
  }
});
