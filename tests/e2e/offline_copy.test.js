// The offline copy: a notebook chosen in Settings is kept on this device
// (with photo previews, never for a locked note), kept notes are not
// downloaded again while unchanged, they open with the NAS gone, and an edit
// typed a moment before the program is killed is still there afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startApp, waitFor, appPids } from './harness.js';
import { startNas, entryFile, accountFolder, signInFromForm, until, view, assertNothingInClear } from './account_helpers.js';
import { call, typeInNote } from './notes_helpers.js';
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

const settings = (app) => app.exec(() => {
  document.getElementById('settings').click();
  return new Promise((resolve) => {
    const check = () => (document.getElementById('settings-dialog').open ? resolve(true) : setTimeout(check, 20));
    check();
  });
});

const choices = (app) => app.exec(() => [...document.querySelectorAll('#offline-books .offline-choice')]
  .map((row) => [row.querySelector('.choice-name').textContent, row.querySelector('.choice-count').textContent, row.querySelector('input').checked]));

const tick = (app, name) => app.exec((n) => {
  const row = [...document.querySelectorAll('#offline-books .offline-choice')].find((r) => r.querySelector('.choice-name').textContent === n);
  row.querySelector('input').click();
  return true;
}, name);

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
    await app.exec(() => { document.getElementById('offline-thumbs').click(); return true; });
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

    // A note changed on the NAS is fetched again; the unchanged ones are not.
    nas.control.changeNote('n_pack', { content: '<p>Socks and a hat</p>' });
    nas.control.clearRequests();
    app = await startApp({ dirs: app.dirs });
    await until(app, (s) => s.online, 'signed in again');
    await waitFor(() => fetched(nas, 'get').includes('n_pack'), { what: 'the changed note fetched' });
    await call(app, 'offline.js', 'syncOffline');
    assert.deepEqual(fetched(nas, 'get'), ['n_pack']);

    // The NAS goes away: the kept note, never opened by hand, opens anyway.
    await nas.stop();
    await call(app, 'editor.js', 'openNote', 'n_plan');
    assert.match((await app.exec(() => document.getElementById('content').contentDocument.body.textContent)), /Ferry at nine/);
    await typeInNote(app, ' and lunch');
    await new Promise((r) => setTimeout(r, 1000));
    for (const pid of appPids(app.dirs.home)) process.kill(pid, 'SIGKILL');
    await app.quit();

    app = await startApp({ dirs: app.dirs });
    const v = await until(app, (s) => s.screen === 'app' && !s.online && s.status.startsWith('Not syncing'), 'the copy, offline');
    assert.deepEqual(v.unsent, ['n_plan']);
    const draft = await call(app, 'saving.js', 'readDraft', 'n_plan');
    assert.match(draft.content, /Ferry at nine.*and lunch/);

    // The copy cannot be removed while that edit waits.
    await settings(app);
    await app.exec(() => { document.getElementById('cache-clear').click(); return true; });
    await until(app, (s) => s.status.startsWith('Not removed: edits made offline'), 'the refusal');
    assert.ok(fs.existsSync(file('draft:n_plan')));
    assertNothingInClear(app.dirs, [PASS, 'Trip plan', 'Ferry at nine', 'and lunch', 'Packing list', 'Socks', 'locked away']);

    await nas.start();
    await app.exec(() => {
      document.getElementById('settings-dialog').close();
      document.getElementById('account-btn').click();
      document.getElementById('sync-now').click();
      return true;
    });
    await until(app, (s) => s.status === 'Sent 1 edit made while offline', 'the edit sent');
    assert.match(nas.control.note('n_plan').content, /Ferry at nine.*and lunch/);

    await app.exec(() => { document.getElementById('account-dialog').close(); return true; });
    await settings(app);
    await app.exec(() => { document.getElementById('cache-clear').click(); return true; });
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
    await app.exec(async () => (await import('quillberry://app/noteindex.js')).refreshIndex(true));
    await until(app, (s) => !s.online, 'offline');
    await settings(app);
    await tick(app, 'Home');
    await until(app, (s) => s.status === 'Kept what it could: the rest follows when your NAS can be reached', 'the choice kept');
    assert.ok(!fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'note:n_home')));

    await nas.start();
    await app.exec(async () => (await import('quillberry://app/noteindex.js')).refreshIndex(true));
    await waitFor(() => fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'note:n_home')), { what: 'the note kept after the sync' });
    assert.ok(fs.existsSync(accountFolder(app.dirs, nas.url, 'alice')));
  } finally {
    await app?.quit();
    await nas.close();
  }
});
