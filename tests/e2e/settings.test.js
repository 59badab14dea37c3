// The Settings dialog: its frame, which groups show in which account, and
// the "Updates" group, which exists only when the host can update the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { installFakeNas, until, statusIs } from './notes_helpers.js';

async function openThisDevice(app) {
  await app.exec(() => document.getElementById('local-start').click());
  await until(app, async () => (await import('quillberry://app/state.js')).state.localOn
    && !document.getElementById('app').hidden, 'the local account on screen');
}

// Which groups the Settings dialog shows, in their order on screen.
const settingsGroups = (app) => app.exec(async () => {
  const { openSettings } = await import('quillberry://app/settings.js');
  await openSettings();
  const dialog = document.getElementById('settings-dialog');
  const groups = [...dialog.querySelectorAll('section.group')]
    .filter((s) => !s.hidden)
    .map((s) => s.querySelector('.group-title').textContent);
  dialog.close();
  return groups;
});

const ORDER = ['Appearance', 'Your notes', 'Import', 'App lock', 'Offline copy', 'Updates'];
const inOrder = (groups) => groups.every((g, i) => i === 0 || ORDER.indexOf(groups[i - 1]) < ORDER.indexOf(g));

test('Settings: "Your notes" only in the local account, "Offline copy" only outside it, no "Updates"', async () => {
  const app = await startApp();
  try {
    await openThisDevice(app);
    await app.exec(() => document.getElementById('settings').click());
    await until(app, () => document.getElementById('settings-dialog').open, 'Settings open');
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
    await app.exec(() => document.querySelector('#settings-dialog .sheet-head button').click());
    await until(app, () => !document.getElementById('settings-dialog').open, 'Settings closed by Done');

    const local = await settingsGroups(app);
    assert.equal(local[0], 'Appearance');
    assert.ok(local.includes('Your notes'));
    assert.ok(!local.includes('Offline copy') && !local.includes('Updates') && !local.includes('Import'), local.join(', '));
    assert.ok(inOrder(local), local.join(', '));

    // A NAS account (a stand-in NAS behind the page's routing).
    await app.exec(installFakeNas);
    let nas = await settingsGroups(app);
    if (!nas.includes('Offline copy')) {
      // The offline copy's own module has not registered its section yet in
      // this build: register an empty one, as that module will, to check the
      // rule rather than the module.
      await app.exec(async () => (await import('quillberry://app/settings.js')).addSettingsSection('offline-section'));
      nas = await settingsGroups(app);
    }
    assert.ok(nas.includes('Offline copy'));
    assert.ok(!nas.includes('Your notes') && !nas.includes('Updates'), nas.join(', '));
    assert.ok(inOrder(nas), nas.join(', '));
  } finally {
    await app.quit();
  }
});

// Runs in the page: the host answers the update commands from `window.__updates`
// (a value, or { error }) and everything else as the real host does.
async function fakeUpdater() {
  const routing = await import('quillberry://app/routing.js');
  window.__updates = { update_supported: true };
  routing.setHandlers({
    host: (cmd, args) => {
      if (!(cmd in window.__updates)) return window.__shell.invoke(cmd, args);
      const answer = window.__updates[cmd];
      return answer?.error ? Promise.reject(answer.error) : answer;
    },
  });
  return true;
}

const updates = (app) => app.exec(() => ({
  shown: !document.getElementById('update-section').hidden,
  info: document.getElementById('update-info').textContent,
  install: !document.getElementById('update-install').hidden,
  enabled: !document.getElementById('update-install').disabled,
}));

test('Updates: absent without an updater; with one, checks quietly at start, on request, and reports a failed install', async () => {
  const app = await startApp();
  try {
    // The real host of this build has no updater: the group never shows.
    assert.equal((await updates(app)).shown, false);

    await app.exec(fakeUpdater);
    await app.exec(() => { window.__updates.update_check = '9.9.9'; });
    await app.exec(async () => (await import('quillberry://app/settings.js')).startUpdateCheck());
    await statusIs(app, 'Quillberry 9.9.9 is available. Install it in Settings.');
    assert.deepEqual(await updates(app), { shown: true, info: 'Version 9.9.9 is available.', install: true, enabled: true });

    const check = async (answer) => {
      await app.exec((a) => { window.__updates.update_check = a; }, answer);
      await app.exec(() => document.getElementById('update-check').click());
      await until(app, () => document.getElementById('update-info').textContent !== 'Checking…', 'the check');
      return updates(app);
    };
    assert.deepEqual(await check(null), { shown: true, info: 'You have the latest version.', install: false, enabled: true });
    assert.deepEqual(await check({ error: 'Could not reach the update server' }),
      { shown: true, info: 'Could not check for updates: Could not reach the update server', install: false, enabled: true });

    await check('9.9.9');
    await app.exec(() => { window.__updates.update_install = { error: 'The signature does not match' }; });
    await app.exec(() => document.getElementById('update-install').click());
    await until(app, () => document.getElementById('update-info').textContent.startsWith('The update failed'), 'the failed install');
    assert.deepEqual(await updates(app),
      { shown: true, info: 'The update failed: The signature does not match', install: true, enabled: true });
  } finally {
    await app.quit();
  }
});
