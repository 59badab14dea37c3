// The app lock with the real keyring: a PIN set in Settings, the program
// opening locked with no account loaded, the wait after wrong PINs, the cover
// while hidden and the lock when the window is left, and the reset for a
// forgotten PIN that keeps the notes on this device.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor, secretLookup, hideWindow, showWindow, hideAndShow } from './harness.js';
import { startNas, notesOf, accountKey, entryFile, signInFromForm, until, view, filesUnder, assertNothingInClear } from './account_helpers.js';

const PIN = '24681357';
const PASS = 'alice-pass';

// The keyring outlives a story when several run in one session: a PIN left
// behind would lock every later start.
function forgetPin() {
  try {
    execFileSync('secret-tool', ['clear', 'service', 'Quillberry', 'username', 'app-lock']);
  } catch {
    // nothing to clear
  }
}

const click = (app, id) => app.driver.findElement(By.id(id)).click();
const text = (app, id) => app.exec((i) => document.getElementById(i).textContent, id);
const shown = (app, id) => app.exec((i) => !document.getElementById(i).hidden, id);

async function openLockSettings(app) {
  await click(app, 'settings');
  await waitFor(() => app.exec(() => document.getElementById('settings-dialog').open), { what: 'Settings' });
}

// Types into the PIN dialog's visible fields and presses its button.
async function pinDialog(app, { current = '', fresh = '', again = fresh }) {
  for (const [id, value] of [['pin-current', current], ['pin-new', fresh], ['pin-again', again]]) {
    const field = await app.driver.findElement(By.id(id));
    if (!(await field.isDisplayed())) continue;
    await field.clear();
    if (value) await field.sendKeys(value);
  }
  await click(app, 'pin-save');
}

// Types a PIN on the lock screen and presses Enter.
async function enterPin(app, pin) {
  const field = await app.driver.findElement(By.id('lock-pin'));
  await field.clear();
  await field.sendKeys(pin, Key.ENTER);
}

const lockError = (app, expected) => waitFor(async () => (await text(app, 'lock-error')) === expected, { what: `"${expected}"` });

// The local account's files: name -> bytes.
function localFiles(dirs) {
  const root = path.join(dirs.appData, 'local');
  return new Map(filesUnder(root).map((f) => [path.relative(root, f), fs.readFileSync(f).toString('base64')]));
}

test('a PIN set in Settings locks the next start until it is given; wrong PINs make it wait; a reset keeps the local notes', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', ['Harbour walk']) });
  let app = null;
  try {
    app = await startApp();
    // Notes on this device, and a NAS account beside them.
    await click(app, 'local-start');
    await until(app, (s) => s.account === 'This device @ local' && s.titles.length > 0, 'the local account');
    await click(app, 'account-btn');
    await click(app, 'account-add');
    await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: true });
    await until(app, (s) => s.online && s.titles.length === 1, 'alice signed in');
    await waitFor(() => fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'index')), { what: 'the cached index' });

    await openLockSettings(app);
    assert.equal(await text(app, 'lock-info'), 'Off. Set a PIN to keep your notes private on this device.');
    assert.equal(await shown(app, 'lock-off'), false);
    await click(app, 'lock-change');
    assert.equal(await text(app, 'pin-title'), 'Set a PIN');
    assert.deepEqual(await Promise.all(['pin-current-row', 'pin-new-row', 'pin-again-row'].map((id) => shown(app, id))), [false, true, true]);
    for (const [fresh, again, error] of [['1357', '1358', 'The two PINs do not match.'], ['135', '135', 'Use 4 to 12 digits.']]) {
      await pinDialog(app, { fresh, again });
      await waitFor(async () => (await text(app, 'pin-error')) === error, { what: error });
    }
    await pinDialog(app, { fresh: PIN });
    await waitFor(() => app.exec(() => !document.getElementById('pin-dialog').open), { what: 'the PIN dialog to close' });
    assert.equal(await text(app, 'lock-info'), 'On. Quillberry asks for your PIN when it opens.');
    assert.equal(await text(app, 'lock-change'), 'Change PIN');
    assert.equal(await shown(app, 'lock-off'), true);
    assert.equal(await shown(app, 'lock-after-row'), true);
    assert.equal(secretLookup('Quillberry', 'app-lock'), PIN);
    const localBefore = localFiles(app.dirs);
    assert.ok(localBefore.size > 0);
    await app.quit();

    // Locked at start: nothing of any account is loaded, nothing asked of the NAS.
    nas.control.clearRequests();
    app = await startApp({ dirs: app.dirs, ready: 'locked' });
    let v = await view(app);
    assert.equal(v.screen, 'lock');
    assert.equal(v.account, null);
    assert.equal(v.focused, 'lock-pin');
    for (let i = 1; i <= 4; i += 1) {
      await enterPin(app, '0000');
      await lockError(app, 'Wrong PIN.');
      await app.exec(() => { document.getElementById('lock-error').textContent = ''; return true; });
    }
    await enterPin(app, '0000');
    await lockError(app, 'Too many tries. Wait 30 seconds.');
    const waiting = () => app.exec(() => [document.getElementById('lock-pin').disabled, document.querySelector('#lock button[type="submit"]').disabled]);
    assert.deepEqual(await waiting(), [true, true], 'the field and Unlock wait together');
    // Even the right PIN is not taken while it waits (put into the disabled
    // field from code, since no one can type there, then Unlock pressed).
    await app.exec((p) => { document.getElementById('lock-pin').value = p; }, PIN);
    await app.driver.findElement(By.css('#lock button[type="submit"]')).click();
    assert.equal((await view(app)).screen, 'lock');
    assert.equal(nas.logins(), 0);
    assert.equal((await view(app)).account, null);
    await waitFor(() => app.exec(() => !document.getElementById('lock-pin').disabled), { what: 'the wait to end', timeout: 45000 });
    assert.deepEqual(await waiting(), [false, false]);
    assert.equal(await text(app, 'lock-error'), '');
    await enterPin(app, PIN);
    v = await until(app, (s) => s.screen === 'app' && s.online && s.titles.length === 1, 'unlocked, alice open');
    assert.equal(v.account, `alice @ ${nas.url}`);
    assertNothingInClear(app.dirs, [PIN, PASS, 'Harbour walk']);
    await app.quit();

    // Forgotten PIN: the reset removes the PIN, the sign-ins and the offline
    // copy, and keeps the notes on this device.
    app = await startApp({ dirs: app.dirs, ready: 'locked' });
    await click(app, 'lock-forgot');
    assert.equal(await app.exec(() => document.getElementById('reset-dialog').open), true);
    // The reload ends this page; mark it to see the new one arrive.
    await app.exec(() => { window.__beforeReset = true; });
    await click(app, 'reset-go');
    await waitFor(() => app.exec(() => !window.__beforeReset && document.documentElement.dataset.ready === '1'), { what: 'the reloaded page' });
    v = await view(app);
    assert.equal(v.screen, 'login');
    assert.deepEqual(v.saved, []);
    assert.equal(secretLookup('Quillberry', 'app-lock'), null);
    assert.equal(secretLookup('Quillberry', accountKey(nas.url, 'alice')), null);
    assert.ok(!fs.existsSync(path.join(app.dirs.appConfig, 'accounts.json')));
    assert.ok(!fs.existsSync(path.join(app.dirs.appData, 'cache')));
    assert.deepEqual(localFiles(app.dirs), localBefore);
  } finally {
    await app?.quit();
    await nas.close();
    forgetPin();
  }
});

test('hidden, the notes are covered; back within the delay they show, after it the PIN is asked; left with "Right away", it locks after 5 s', async () => {
  let app = null;
  try {
    app = await startApp();
    await click(app, 'local-start');
    await until(app, (s) => s.screen === 'app' && s.titles.length > 0, 'the local account');
    await openLockSettings(app);
    await click(app, 'lock-change');
    await pinDialog(app, { fresh: PIN });
    await waitFor(() => app.exec(() => !document.getElementById('pin-dialog').open), { what: 'the PIN set' });
    await app.driver.findElement(By.css('#settings-dialog .sheet-head button')).click();

    const window = await hideWindow(app);
    assert.equal((await view(app)).screen, 'cover');
    await showWindow(app, window);
    assert.equal((await view(app)).screen, 'app', 'back within 30 s: no PIN');

    // "Right away": hidden and back asks for the PIN.
    await openLockSettings(app);
    await app.driver.findElement(By.css('#lock-after + .cs')).click();
    await app.driver.findElement(By.xpath('//*[contains(@class,"cs-item")][normalize-space()="Right away"]')).click();
    assert.equal(await app.exec(() => localStorage.getItem('lockAfter')), '0');
    await hideAndShow(app);
    assert.equal((await view(app)).screen, 'lock');
    assert.equal(await app.exec(() => document.getElementById('settings-dialog').open), false, 'dialogs closed under the lock');
    await enterPin(app, PIN);
    await until(app, (s) => s.screen === 'app', 'unlocked');

    // Another program takes the focus: even "Right away" waits 5 s, since a
    // file dialog of our own does the same. The page looks for the focus once
    // a second; it must first have seen it (whatever the window system did
    // before), so the 5 s count from the moment it goes.
    await app.exec(() => {
      window.__looks = 0;
      document.hasFocus = () => { window.__looks += 1; return true; };
    });
    await waitFor(() => app.exec(() => window.__looks >= 2), { what: 'the page to see the focus' });
    const left = await app.exec(() => {
      document.hasFocus = () => false;
      return Date.now();
    });
    await until(app, (s) => s.screen === 'lock', 'locked after leaving', 15000);
    const lockedAt = await app.exec(() => Date.now());
    assert.ok(lockedAt - left >= 5000, `locked after ${lockedAt - left} ms`);
  } finally {
    await app?.quit();
    forgetPin();
  }
});
