// The offline copy: a notebook chosen in Settings is kept on this device
// (with photo previews, never for a locked note), kept notes are not
// downloaded again while unchanged, they open with the NAS gone, and an edit
// typed a moment before the program is killed is still there afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, appPids } from './harness.js';
import {
  startNas, entryFile, accountFolder, signInFromForm, until, view, assertNothingInClear, cacheText, cacheJson,
} from './account_helpers.js';
import { click, openRow, typeInNote } from './notes_helpers.js';
import { encryptNote } from '../fakenas/server.js';
import { previewPng } from '../fakenas/lib/content.js';

const PASS = 'alice-pass';
const photo = previewPng(Buffer.from('ferry'), 16);

const DATA = {
  notebooks: [
    { owner: 'alice', object_id: 'nb_home', title: 'Home', preset: true },
    { owner: 'alice', object_id: 'nb_trip', title: 'Trip' },
  ],
  notes: [
    {
      owner: 'alice', object_id: 'n_plan', notebook: 'nb_trip', title: 'Trip plan',
      content: '<p>Ferry at nine</p><p><img ref="ref_photo"></p>',
      attachments: [{ file_id: 'f_photo', name: 'ferry.png', data: photo, ref: 'ref_photo' }],
    },
    {
      owner: 'alice', object_id: 'n_safe', notebook: 'nb_trip', title: 'Trip passwords', encrypt: true, password: 'pw',
      content: encryptNote('<p>locked away</p>', 'pw'),
      attachments: [{ file_id: 'f_safe', name: 'safe.png', data: photo }],
    },
    { owner: 'alice', object_id: 'n_pack', notebook: 'nb_trip', title: 'Packing list', content: '<p>Socks</p>' },
    { owner: 'alice', object_id: 'n_home', notebook: 'nb_home', title: 'Home chores', content: '<p>Fix the tap</p>' },
  ],
};

// Note.get and download requests the NAS saw, by note id.
function fetched(nas, method) {
  return nas.control.requests({ api: 'Note', method })
    .map((r) => JSON.parse(Object.fromEntries([...r.query, ...r.fields]).object_id ?? 'null'));
}

async function settings(app) {
  await click(app, 'settings');
  await waitFor(() => app.exec(() => document.getElementById('settings-dialog').open), { what: 'Settings open' });
}

async function closeSettings(app) {
  await app.driver.findElement(By.css('#settings-dialog .sheet-head button')).click();
  await waitFor(() => app.exec(() => !document.getElementById('settings-dialog').open), { what: 'Settings closed' });
}

const choices = (app) => app.exec(() => [...document.querySelectorAll('#offline-books .offline-choice')]
  .map((row) => [row.querySelector('.choice-name').textContent, row.querySelector('.choice-count').textContent, row.querySelector('input').checked]));

const tick = async (app, name) => (await app.exec((n) => [...document.querySelectorAll('#offline-books .offline-choice')]
  .find((r) => r.querySelector('.choice-name').textContent === n).querySelector('input'), name)).click();

const text = (app, id) => app.exec((i) => document.getElementById(i).textContent, id);

test('a notebook kept offline opens with the NAS gone, and an edit survives the program being killed', async () => {
  const nas = await startNas({ https: true, data: DATA });
  const file = (name) => entryFile(app.dirs, nas.url, 'alice', name);
  let app = null;
  try {
    app = await startApp();
    await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: true });
    await until(app, (s) => s.screen === 'app' && s.online && s.titles.length === 4, 'signed in');

    await settings(app);
    assert.deepEqual(await choices(app), [['Favorites', '0 notes', false], ['Home', '1 note', false], ['Trip', '3 notes', false]]);
    await click(app, 'offline-thumbs');
    await tick(app, 'Trip');
    await until(app, (s) => s.status === '“Trip” is available offline', 'the notebook kept');
    for (const name of ['note:n_plan', 'note:n_safe', 'note:n_pack', 'att:n_plan:f_photo:thumb']) {
      assert.ok(fs.existsSync(file(name)), `${name} kept`);
    }
    assert.ok(!fs.existsSync(file('note:n_home')), 'a note of another notebook is not kept');
    assert.deepEqual(fetched(nas, 'download'), ['n_plan'], 'previews of the unlocked note only');
    await waitFor(async () => /^Stored on this device: \d+ KB$/.test(await text(app, 'cache-info')), { what: 'the size line' });
    assert.match(await text(app, 'disk-info'), /^\d+(\.\d)? [GMK]B free of \d+(\.\d)? [GMK]B · Quillberry uses (under 0\.1|\d+\.\d)% of this disk$/);
    assert.equal(await app.exec(() => document.getElementById('disk-meter').hidden), false);
    await app.quit();

    // A note changed on the NAS is fetched again; the unchanged ones are not,
    // neither by the pass after signing in nor by the one a new choice starts.
    nas.control.changeNote('n_pack', { content: '<p>Socks and a hat</p>' });
    nas.control.clearRequests();
    app = await startApp({ dirs: app.dirs });
    await until(app, (s) => s.online, 'signed in again');
    await waitFor(() => fetched(nas, 'get').includes('n_pack'), { what: 'the changed note fetched' });
    await settings(app);
    await tick(app, 'Home');
    await until(app, (s) => s.status === '“Home” is available offline', 'the second notebook kept');
    assert.deepEqual(fetched(nas, 'get').sort(), ['n_home', 'n_pack']);
    await closeSettings(app);

    // The NAS goes away: the kept note, never opened by hand, opens anyway.
    await nas.stop();
    await openRow(app, 'Trip plan');
    assert.match((await app.exec(() => document.getElementById('content').contentDocument.body.textContent)), /Ferry at nine/);
    await typeInNote(app, ' and lunch');
    // Killed as soon as the draft is on disk, long before any save could be tried.
    await waitFor(() => /and lunch/.test(cacheText(app.dirs, nas.url, 'alice', 'draft:n_plan') ?? ''), { what: 'the draft on disk' });
    for (const pid of appPids(app.dirs.home)) process.kill(pid, 'SIGKILL');
    await app.quit();

    app = await startApp({ dirs: app.dirs });
    const v = await until(app, (s) => s.screen === 'app' && !s.online && s.status.startsWith('Not syncing'), 'the copy, offline');
    assert.deepEqual(v.unsent, ['n_plan']);
    assert.match(cacheJson(app.dirs, nas.url, 'alice', 'draft:n_plan').content, /Ferry at nine.*and lunch/);

    // The copy cannot be removed while that edit waits.
    await settings(app);
    await click(app, 'cache-clear');
    await until(app, (s) => s.status.startsWith('Not removed: edits made offline'), 'the refusal');
    assert.ok(fs.existsSync(file('draft:n_plan')));
    assertNothingInClear(app.dirs, [PASS, 'Trip plan', 'Ferry at nine', 'and lunch', 'Packing list', 'Socks', 'locked away']);

    await nas.start();
    await closeSettings(app);
    await click(app, 'account-btn');
    await click(app, 'sync-now');
    await until(app, (s) => s.status === 'Sent 1 edit made while offline', 'the edit sent');
    assert.match(nas.control.note('n_plan').content, /Ferry at nine.*and lunch/);

    await app.driver.findElement(By.css('#account-dialog .sheet-head button')).click();
    await settings(app);
    await click(app, 'cache-clear');
    await waitFor(async () => (await text(app, 'cache-info')) === 'Nothing stored on this device yet.', { what: 'the copy removed' });
    assert.ok(!fs.existsSync(file('note:n_plan')));
    assert.deepEqual((await choices(app)).map(([, , on]) => on), [false, false, false]);
    assert.equal((await view(app)).titles.length, 4, 'the list stays on screen');
  } finally {
    await app?.quit();
    await nas.close();
  }
});

test('a notebook ticked while offline is kept once the NAS answers', async () => {
  const nas = await startNas({ https: true, data: DATA });
  let app = null;
  try {
    app = await startApp();
    await signInFromForm(app, { url: nas.url, user: 'alice', pass: PASS, insecure: true });
    await until(app, (s) => s.online && s.titles.length === 4, 'signed in');
    await nas.stop();
    await click(app, 'refresh');
    await until(app, (s) => !s.online, 'offline');
    await settings(app);
    await tick(app, 'Home');
    await until(app, (s) => s.status === 'Kept what it could: the rest follows when your NAS can be reached', 'the choice kept');
    assert.ok(!fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'note:n_home')));

    await nas.start();
    await closeSettings(app);
    await click(app, 'refresh');
    await waitFor(() => fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'note:n_home')), { what: 'the note kept after the sync' });
    assert.ok(fs.existsSync(accountFolder(app.dirs, nas.url, 'alice')));
  } finally {
    await app?.quit();
    await nas.close();
  }
});
