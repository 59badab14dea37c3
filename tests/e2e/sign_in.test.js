// Signing in to a NAS from the sign-in screen: the real app and keyring, the
// NAS stand-in over HTTPS (its own certificate trusted) and over HTTP.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import path from 'node:path';
import { startApp, secretLookup, waitFor } from './harness.js';
import {
  startNas, notesOf, accountKey, entryFile, signInFromForm, fillSignIn, pressSignIn, until, view, assertNothingInClear,
} from './account_helpers.js';

const PASS = 'alice-pass';
const TITLES = ['Harbour walk', 'Tax papers'];

const savedList = (dirs) => JSON.parse(fs.readFileSync(path.join(dirs.appConfig, 'accounts.json'), 'utf8'));

for (const https of [true, false]) {
  test(`first sign-in over ${https ? "HTTPS with the NAS's own certificate" : 'HTTP'}: notes appear, the account is saved, the password only in the keychain`, async () => {
    const nas = await startNas({ https, data: notesOf('alice', TITLES) });
    let app = null;
    try {
      app = await startApp();
      let v = await view(app);
      assert.equal(v.screen, 'login');
      assert.equal(v.otpShown, false);

      // A second press while the NAS is still answering the first: one sign-in.
      const slow = nas.control.fault({ kind: 'hold', api: 'SYNO.API.Auth', method: 'login' });
      await fillSignIn(app, { url: nas.url, user: 'alice', pass: PASS, insecure: https });
      await pressSignIn(app);
      await waitFor(() => nas.control.held(slow) === 1, { what: 'the sign-in to reach the NAS' });
      assert.equal(await app.exec(() => document.getElementById('login-submit').textContent), 'Signing in…');
      await pressSignIn(app);
      nas.control.release(slow);
      v = await until(app, (s) => s.screen === 'app' && s.titles.length === 2, 'the notes');
      assert.deepEqual([...v.titles].sort(), [...TITLES].sort());
      assert.equal(nas.logins(), 1);
      assert.equal(v.online, true);
      assert.deepEqual(v.syncLine?.state, 'ok');

      assert.deepEqual(savedList(app.dirs), [{ url: nas.url, user: 'alice', insecure: https }]);
      const secret = JSON.parse(secretLookup('Quillberry', accountKey(nas.url, 'alice')));
      assert.equal(secret.pass, PASS);
      // The index reaches the cache a moment after it arrives.
      await waitFor(() => fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'index')), { what: 'the cached index' });
      assertNothingInClear(app.dirs, [PASS, ...TITLES, 'the text of alice']);
    } finally {
      await app?.quit();
      await nas.close();
    }
  });
}

test('a NAS that asks for a one-time code: the code row only then, a wrong code rejected, spaces dropped, the device token next time', async () => {
  const nas = await startNas({ https: true, users: { alice: { password: PASS, otp: ['123456'] } }, data: notesOf('alice', TITLES) });
  let app = null;
  try {
    app = await startApp();
    await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: true });
    let v = await until(app, (s) => s.otpShown, 'the code row');
    assert.equal(v.screen, 'login');
    assert.equal(v.loginError, 'This account uses two-step verification. Enter the code from your authenticator app.');
    assert.equal(v.focused, 'otp');

    const typeCode = async (code) => {
      const field = await app.driver.findElement(By.id('otp'));
      await field.clear();
      await field.sendKeys(code);
    };
    await typeCode('000 000');
    await pressSignIn(app);
    v = await until(app, (s) => /rejected/.test(s.loginError), 'the rejection');
    assert.equal(v.loginError, 'The NAS rejected that code: it was wrong or has expired. Enter a fresh one.');
    assert.equal(v.focused, 'otp');
    assert.equal(await app.exec(() => document.getElementById('otp').value), '');
    assert.equal(v.otpShown, true);

    await typeCode('123 456');
    await pressSignIn(app);
    v = await until(app, (s) => s.screen === 'app' && s.titles.length === 2, 'the notes');
    const sent = nas.control.requests({ api: 'SYNO.API.Auth' }).map((r) => r.fields.find(([k]) => k === 'otp_code')?.[1] ?? null);
    assert.deepEqual(sent, [null, '000000', '123456']);
    await app.quit();

    // The next start signs in without a code: the device token stands in for it.
    nas.control.clearRequests();
    app = await startApp({ dirs: app.dirs });
    v = await until(app, (s) => s.screen === 'app' && s.online, 'signed in again');
    assert.equal(v.otpShown, false);
    const [login] = nas.control.requests({ api: 'SYNO.API.Auth' });
    const fields = Object.fromEntries(login.fields);
    assert.equal(fields.otp_code, undefined);
    assert.ok(fields.device_id, 'the device token was sent');
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('refused on the form: an untrusted certificate and a wrong password each say what to do, and nothing is saved', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', TITLES) });
  let app = null;
  try {
    app = await startApp();
    await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: false });
    let v = await until(app, (s) => s.loginError.includes('certificate'), 'the certificate refusal');
    assert.equal(v.loginError, "The NAS's certificate isn't from a trusted authority. If this is your own NAS, tick “Trust this NAS's own certificate” and try again.");
    assert.equal(v.focused, 'insecure');
    assert.equal(v.otpShown, false);

    await signInFromForm(app, { url: nas.url, user: 'alice', pass: 'not-it', insecure: true });
    v = await until(app, (s) => s.loginError === 'Wrong username or password', 'the wrong password');
    assert.equal(v.focused, 'pass');
    assert.equal(v.screen, 'login');
    assert.deepEqual(await app.exec(() => ['url', 'user', 'pass'].map((id) => document.getElementById(id).value)), [nas.url, 'alice', '']);
    assert.deepEqual(v.saved, []);
    assert.equal(secretLookup('Quillberry', accountKey(nas.url, 'alice')), null);

    await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: true });
    await until(app, (s) => s.screen === 'app' && s.online, 'signed in');
  } finally {
    await app?.quit();
    await nas.close();
  }
});
