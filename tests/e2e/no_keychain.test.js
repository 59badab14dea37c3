// No Secret Service at all (a bare session, a container): the app lock cannot be checked,
// so it holds for what the keychain guards (saved sign-ins, the NAS accounts' copies), the
// lock screen says plainly what is unavailable and why, and the notes on this device, which
// need no keychain, still open and save.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome, startApp, waitFor } from './harness.js';
import { typeInNote } from './notes_helpers.js';

const shown = (app, id) => app.exec((i) => !document.getElementById(i).hidden, id);
const text = (app, id) => app.exec((i) => document.getElementById(i).textContent, id);

test('without a keychain the lock says why, the notes on this device open and save, NAS accounts stay locked', async () => {
  const dirs = makeHome();
  // A saved NAS account, the one a normal start would open.
  fs.mkdirSync(dirs.appConfig, { recursive: true });
  fs.writeFileSync(path.join(dirs.appConfig, 'accounts.json'), JSON.stringify([{ url: 'nas.example', user: 'alice', insecure: false }]));
  // A session bus nobody listens on: no keychain can be reached.
  const app = await startApp({ dirs, ready: 'locked', env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${dirs.home}/no-bus` } });
  try {
    await waitFor(() => shown(app, 'lock-keychain'), { what: 'the keychain notice' });
    assert.equal(await shown(app, 'lock-ask'), false, 'no PIN is asked for: it could not be checked');
    assert.match(await text(app, 'lock-keychain-text'), /^No system keychain is running\. .*The notes on this device don't need it\.$/);
    assert.notEqual(await text(app, 'lock-keychain-detail'), '');

    await app.driver.findElement(By.id('lock-local')).click();
    await waitFor(() => app.exec(() => document.getElementById('lock').hidden && !document.getElementById('app').hidden
      && document.querySelectorAll('#notes .note-row').length > 0), { what: 'the notes on this device' });
    assert.equal(await text(app, 'account-name'), 'This device', 'not the saved NAS account: it stays locked');

    // The welcome note is there; an edit reaches its file.
    await app.driver.findElement(By.css('#notes .note-row')).click();
    await waitFor(() => app.exec(() => document.getElementById('title').value !== ''), { what: 'the note open' });
    await typeInNote(app, ' written without a keychain');
    const notes = path.join(dirs.appData, 'local', 'notes');
    await waitFor(() => fs.readdirSync(notes).some((f) => fs.readFileSync(path.join(notes, f), 'utf8').includes('written without a keychain')),
      { what: 'the edit on disk' });

    // Picking the saved NAS account is refused on the sign-in screen, with the reason.
    await app.driver.findElement(By.id('account-btn')).click();
    await waitFor(() => app.exec(() => document.getElementById('account-dialog').open), { what: 'the Accounts dialog' });
    await app.exec(() => [...document.querySelectorAll('#account-list .account-pick')]
      .find((b) => b.textContent.includes('nas.example')).click());
    await waitFor(() => shown(app, 'login-error'), { what: 'the refusal' });
    assert.match(await text(app, 'login-error'), /^NAS accounts stay locked\. No system keychain is running\./);
  } finally {
    await app.quit();
  }
});
