// A person moving from Google Keep: Settings → Import, picks the Takeout zip,
// watches the progress (and stops a first try), and finds a new notebook on
// the NAS holding the notes with Keep's dates, labels and photos.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';
import { fiveNotes, withAccount, click, rowTitles, statusIs, until } from './notes_helpers.js';
import { makeTakeout } from '../fixtures/keep/takeout.js';

const T0 = 1_700_000_000; // tests/fixtures/keep/make.py's first creation time
// Listed under the new notebook; "Archived note" (archived in Keep) shows only under Archive.
const LISTED = [
  'Plain text', 'Formatted', 'Groceries', 'Pinned and yellow', 'Photos', 'Voice memo', 'Links', 'Buy milk', 'Untitled',
];

const status = (app) => app.exec(() => document.getElementById('status').textContent);
const shown = (app, id) => app.exec((i) => !document.getElementById(i).hidden, id);

test('a Takeout zip picked in Settings → Import becomes a notebook on the NAS with its notes, times, tags and photos', async () => {
  const takeout = makeTakeout();
  const zip = path.join(takeout, 'takeout.zip');
  try {
    await withAccount(fiveNotes(), async ({ nas, app }) => {
      const pick = async () => {
        await click(app, 'settings');
        await until(app, () => document.getElementById('settings-dialog').open, 'Settings open');
        assert.equal(await shown(app, 'import-section'), true);
        assert.match(await app.exec(() => document.getElementById('keep-hint').textContent), /^In Google Takeout \(https:\/\/takeout\.google\.com\), export only Keep/);
        await click(app, 'keep-import');
        await until(app, () => !document.getElementById('settings-dialog').open, 'Settings closed for the picker');
        // What the picker hands over: the file on disk, read by the page a range at a time.
        await app.driver.findElement(By.id('keep-file')).sendKeys(zip);
      };

      // A first try, stopped while the third note is on its way.
      const third = nas.control.fault({ kind: 'hold', api: 'Note', method: 'create', params: { title: 'Groceries' } });
      await pick();
      await waitFor(() => nas.control.held(third) > 0, { what: 'the third note on its way' });
      assert.equal(await status(app), 'Importing from Google Keep: 3 of 11…');
      assert.equal(await shown(app, 'import-run'), true);
      await click(app, 'keep-stop');
      nas.control.release(third);
      await until(app, () => /^Import stopped\./.test(document.getElementById('status').textContent), 'the stop reported');
      assert.match(await status(app), /^Import stopped\. Imported 3 notes into "Google Keep \(.+\)"\. Skipped 1 note from Keep's trash\.$/);
      assert.equal(await shown(app, 'import-run'), false);

      // The whole export.
      nas.control.clearFaults();
      await pick();
      await until(app, () => /^Imported /.test(document.getElementById('status').textContent), 'the report', 60000);
      const books = nas.control.notebooks('alice').filter((b) => b.title.startsWith('Google Keep ('));
      assert.equal(books.length, 2);
      const book = books.at(-1);
      await statusIs(app, `Imported 11 notes into "${book.title}". Skipped 1 note from Keep's trash. 1 attachment was not in the export.`);

      // The sidebar shows the new notebook with its notes.
      await waitFor(() => app.exec((t) => document.querySelector('#notebooks .nav-entry.active')?.dataset.label === t, book.title), { what: 'the notebook selected' });
      const titles = await rowTitles(app);
      for (const t of LISTED) assert.ok(titles.includes(t), `${t} listed`);
      assert.ok(!titles.includes('Archived note'), 'an archived note is under Archive only');

      // On the NAS: Keep's times, labels as tags, photos placed in the text with their bytes.
      const notes = Object.fromEntries(nas.control.notes('alice').filter((n) => n.parent_id === book.object_id).map((n) => [n.title, n]));
      assert.equal(Object.keys(notes).length, 11);
      assert.deepEqual([notes['Plain text'].ctime, notes['Plain text'].mtime, notes['Plain text'].tags], [T0, T0 + 3600, ['Work']]);
      assert.deepEqual(notes['Archived note'].tags, ['Work', 'work', 'Archived']);
      const photos = notes.Photos;
      assert.equal(photos.mtime, T0 + 120);
      const files = Object.entries(photos.attachment);
      assert.deepEqual(files.map(([, f]) => f.name).sort(), ['IMG_1.jpg', 'drawing.png']);
      for (const [id, f] of files) {
        assert.ok(photos.content.includes(`ref="${f.ref}"`), `${f.name} placed in the text`);
        assert.equal(nas.control.file(id).base64, fs.readFileSync(path.join(takeout, 'Takeout/Keep', f.name)).toString('base64'));
      }
      assert.deepEqual(Object.values(notes['Voice memo'].attachment).map((f) => [f.name, f.ref ?? null]), [['1a2b3c.3gp', null]]);
      assert.doesNotMatch(app.logs(), /CONSOLE (ERROR|WARN)|Unhandled|TypeError|ReferenceError/);
    });
  } finally {
    fs.rmSync(takeout, { recursive: true, force: true });
  }
});

test('into "This device": the notes and their photos land in the folder on this computer', async () => {
  const takeout = makeTakeout();
  const app = await startApp();
  try {
    await click(app, 'local-start');
    await until(app, () => !document.getElementById('app').hidden
      && document.getElementById('account-server').textContent === 'Only on this device'
      && document.getElementById('status').textContent !== 'Loading…', 'the local account on screen');
    await app.driver.findElement(By.id('keep-file')).sendKeys(path.join(takeout, 'takeout.zip'));
    await until(app, () => /^Imported /.test(document.getElementById('status').textContent), 'the report', 60000);
    assert.match(await status(app), /^Imported 11 notes into "Google Keep \(.+\)"\. Skipped 1 note from Keep's trash\. 1 attachment was not in the export\.$/);

    const root = path.join(app.dirs.appData, 'local');
    const onDisk = () => fs.readdirSync(path.join(root, 'notes')).map((f) => JSON.parse(fs.readFileSync(path.join(root, 'notes', f), 'utf8')));
    // The final save of the last note reaches the disk through the write queue.
    const photos = await waitFor(() => onDisk().find((n) => n.title === 'Photos' && n.mtime === T0 + 120), { what: 'the Photos note on disk' });
    assert.equal(photos.ctime, T0 + 60);
    for (const [id, f] of Object.entries(photos.attachment)) {
      assert.ok(photos.content.includes(`ref="${f.ref}"`), `${f.name} placed in the text`);
      assert.deepEqual(fs.readFileSync(path.join(root, 'files', photos.object_id, id)), fs.readFileSync(path.join(takeout, 'Takeout/Keep', f.name)));
    }
    assert.deepEqual(onDisk().find((n) => n.title === 'Archived note').tag, ['Work', 'work', 'Archived']);
  } finally {
    await app.quit();
    fs.rmSync(takeout, { recursive: true, force: true });
  }
});
