// The Settings dialog: its frame, and which groups show in which account;
// the "Updates" group exists only when the host can update the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp } from './harness.js';
import { startNas, notesOf, signInFromForm, until as untilView } from './account_helpers.js';
import { click, until } from './notes_helpers.js';

async function openThisDevice(app) {
  await click(app, 'local-start');
  await until(app, () => !document.getElementById('app').hidden
    && document.getElementById('account-server').textContent === 'Only on this device', 'the local account on screen');
}

async function openSettings(app) {
  await click(app, 'settings');
  await until(app, () => document.getElementById('settings-dialog').open, 'Settings open');
}

const closeSettings = async (app) => {
  await app.driver.findElement(By.css('#settings-dialog .sheet-head button')).click();
  await until(app, () => !document.getElementById('settings-dialog').open, 'Settings closed by Done');
};

// Which groups the Settings dialog shows, in their order on screen.
async function settingsGroups(app) {
  await openSettings(app);
  const groups = await app.exec(() => [...document.querySelectorAll('#settings-dialog section.group')]
    .filter((s) => !s.hidden)
    .map((s) => s.querySelector('.group-title').textContent));
  await closeSettings(app);
  return groups;
}

const ORDER = ['Appearance', 'Your notes', 'Import', 'App lock', 'Offline copy', 'Updates'];
const inOrder = (groups) => groups.every((g, i) => i === 0 || ORDER.indexOf(groups[i - 1]) < ORDER.indexOf(g));

test('Settings: "Your notes" only in the local account, "Offline copy" only in a NAS account, no "Updates" without an updater', async () => {
  const nas = await startNas({ data: notesOf('alice', ['Harbour walk']) });
  const app = await startApp();
  try {
    await openThisDevice(app);
    await openSettings(app);
    const frame = await app.exec(() => {
      const d = document.getElementById('settings-dialog');
      return {
        title: d.querySelector('.sheet-head h2').textContent,
        done: d.querySelector('.sheet-head button').textContent,
        actions: [...document.querySelectorAll('#export-section .row.action')].map((b) => b.textContent),
        hint: document.querySelector('#export-section .hint').textContent,
        about: d.querySelector('.about').textContent,
        version: window.__shell.app.version,
      };
    });
    assert.equal(frame.title, 'Settings');
    assert.equal(frame.done, 'Done');
    assert.deepEqual(frame.actions, ['Export all notes', 'Restore from a backup…']);
    assert.equal(frame.hint, 'Your notes are only on this device. Export them to keep a copy elsewhere or move them: every note as a page you can open in any browser, with its photos and files, plus a backup file (Quillberry backup.zip) that Restore brings back here or on another device. Restoring never replaces notes already here.');
    assert.ok(frame.version);
    assert.equal(frame.about, `Quillberry ${frame.version} · Icons: Font Awesome Free, CC BY 4.0`);
    await closeSettings(app);

    const local = await settingsGroups(app);
    assert.equal(local[0], 'Appearance');
    assert.ok(local.includes('Your notes') && local.includes('Import'), local.join(', '));
    assert.ok(!local.includes('Offline copy') && !local.includes('Updates'), local.join(', '));
    assert.ok(inOrder(local), local.join(', '));

    // A NAS account beside it.
    await click(app, 'account-btn');
    await click(app, 'account-add');
    await signInFromForm(app, { url: nas.url, user: 'alice', pass: 'alice-pass' });
    await untilView(app, (v) => v.screen === 'app' && v.online && v.account === `alice @ ${nas.url}`, 'alice signed in');
    const inNas = await settingsGroups(app);
    assert.ok(inNas.includes('Offline copy') && inNas.includes('Import'), inNas.join(', '));
    assert.ok(!inNas.includes('Your notes') && !inNas.includes('Updates'), inNas.join(', '));
    assert.ok(inOrder(inNas), inNas.join(', '));
  } finally {
    await app.quit();
    await nas.close();
  }
});
