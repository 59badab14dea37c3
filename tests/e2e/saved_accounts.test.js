// Saved accounts against the NAS stand-in: a password changed on the NAS, two
// accounts whose sign-ins overlap, an account's address fixed (and a fix that
// fails), and removing an account.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, secretLookup } from './harness.js';
import {
  startNas, notesOf, accountKey, accountFolder, entryFile, signInFromForm, until, view, cacheJson,
} from './account_helpers.js';
import { click, openRow } from './notes_helpers.js';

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

const openAccounts = (app) => click(app, 'account-btn');

// A button of a user's row in the Accounts dialog.
const rowButton = (app, user, which) => app.exec((u, w) => [...document.querySelectorAll('#account-list .account-row')]
  .find((r) => r.querySelector('strong').textContent === u).querySelector(w), user, which);

const pickRow = async (app, user) => (await rowButton(app, user, '.account-pick')).click();

// "Add account" in the Accounts dialog opens the sign-in form.
async function addAccount(app) {
  await openAccounts(app);
  await click(app, 'account-add');
}

test('a password changed on the NAS: the cached notes first, then the sign-in screen with the NAS\'s reason', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', ALICE) });
  let app = null;
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await app.quit();
    nas.control.setPassword('alice', 'changed-elsewhere');
    // Held at the NAS, so the copy shows first.
    const slow = nas.control.fault({ kind: 'hold', api: 'SYNO.API.Auth', method: 'login' });
    app = await startApp({ dirs: app.dirs });
    let v = await until(app, (s) => s.screen === 'app' && s.titles.length === 2, 'the cached notes');
    assert.equal(v.status, 'Connecting…');
    await waitFor(() => nas.control.held(slow) === 1, { what: 'the sign-in at the NAS' });
    nas.control.release(slow);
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
    await openRow(app, 'Harbour walk');
    await addAccount(app);
    await signIn(app, nas, 'bob', 'bob-pass');
    assert.deepEqual((await view(app)).saved, [`alice @ ${nas.url}`, `bob @ ${nas.url}`]);
    // Back to alice, so the next start opens her account.
    await openAccounts(app);
    await pickRow(app, 'alice');
    await until(app, (s) => s.account === `alice @ ${nas.url}` && s.online, 'alice again');
    await app.quit();

    // Her sign-in at the next start is held at the NAS until bob's is done.
    const late = nas.control.fault({ kind: 'hold', api: 'SYNO.API.Auth', method: 'login' });
    app = await startApp({ dirs: app.dirs });
    await until(app, (s) => s.account === `alice @ ${nas.url}` && s.titles.length === 2 && !s.online, 'alice connecting');
    await waitFor(() => nas.control.held(late) === 1, { what: "alice's sign-in at the NAS" });
    await openAccounts(app);
    await pickRow(app, 'bob');
    await until(app, (s) => s.account === `bob @ ${nas.url}` && s.online, 'bob signed in');
    // Alice's sign-in comes back after bob's and must change nothing. The host says
    // on stderr when a sign-in has its answer; a refresh then makes a round trip after it.
    const answered = () => (app.logs().match(/login: keychain save/g) ?? []).length;
    assert.equal(answered(), 1);
    nas.control.release(late);
    await waitFor(() => answered() === 2, { what: "alice's late sign-in answered" });
    await click(app, 'refresh');
    await until(app, (s) => s.status === 'Up to date', 'a refresh after it');
    const v = await view(app);
    assert.equal(v.account, `bob @ ${nas.url}`);
    assert.deepEqual(v.titles, BOB);
    assert.equal(v.online, true);

    // On disk: bob's folder holds bob's index and none of alice's notes.
    const index = cacheJson(app.dirs, nas.url, 'bob', 'index');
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
  const typeAndSend = async (url) => {
    for (const [id, value] of [['url', url], ['pass', 'alice-pass']]) {
      const field = await app.driver.findElement(By.id(id));
      await field.clear();
      await field.sendKeys(value);
    }
    await click(app, 'login-submit');
  };
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await openRow(app, 'Harbour walk');
    await openAccounts(app);
    await click(app, 'reconnect');
    let v = await view(app);
    assert.equal(v.screen, 'login');
    assert.equal(v.loginError, 'If your NAS has a new address, change it here. The notes on this device come with it.');
    assert.equal(v.focused, 'pass');
    assert.equal(await app.exec(() => document.getElementById('login').classList.contains('fixing')), true);

    await typeAndSend(badUrl);
    v = await until(app, (s) => s.loginDetail.startsWith('Could not reach the NAS'), 'the failed fix');
    assert.match(v.loginError, /^Can't reach 127\.0\.0\.1:\d+\. Is the NAS on and the address right\?$/);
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
  const remove = async (user) => {
    await (await rowButton(app, user, '.account-remove')).click();
    return app.exec((u) => {
      const b = [...document.querySelectorAll('#account-list .account-row')]
        .find((r) => r.querySelector('strong').textContent === u)?.querySelector('.account-remove');
      return b ? [b.textContent, b.classList.contains('armed'), b.title] : null;
    }, user);
  };
  try {
    app = await startApp();
    await signIn(app, nas, 'alice', 'alice-pass');
    await addAccount(app);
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
    await waitFor(() => app.exec(() => document.activeElement?.closest?.('.account-row')?.querySelector('strong').textContent === 'bob'),
      { what: 'the account now in its place taking the focus' });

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
