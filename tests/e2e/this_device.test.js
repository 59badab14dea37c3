// "This device": notes that exist only in a folder on this computer. Every
// story runs the real app and the real host commands on a throw-away data
// folder and checks the files themselves. Some stories start from files
// already in that folder (stars, the recycle bin, notebooks, to-dos,
// attachments), written in its own format; organising notes through the
// screen is this_device_organise.test.js.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeHome } from './harness.js';
import { click, clickRow, opened, typeInNote, typeTitle, screen, until, statusIs, rowTitles } from './notes_helpers.js';

const localRoot = (dirs) => path.join(dirs.appData, 'local');

// Every file under the local root with what identifies one write of it: each
// write replaces the file by renaming a new one over it, so a rewritten file
// has a new inode even when its bytes are the same.
function snapshot(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const entry of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else {
        const st = fs.statSync(full, { bigint: true });
        out.set(path.relative(root, full), `${st.ino}:${st.mtimeNs}`);
      }
    }
  };
  walk(root);
  return out;
}

function written(before, after) {
  const names = new Set([...before.keys(), ...after.keys()]);
  return [...names].filter((n) => before.get(n) !== after.get(n)).sort();
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

// Opens the local account from the sign-in screen's button (a restart opens it by itself)
// and waits for its list.
async function openThisDevice(app, expectRow = 'Welcome to Quillberry') {
  if (await app.exec(() => !document.getElementById('login').hidden)) await click(app, 'local-start');
  await until(app, () => !document.getElementById('app').hidden
    && document.getElementById('account-server').textContent === 'Only on this device'
    && document.getElementById('status').textContent !== 'Loading…', 'the local account on screen');
  if (expectRow) await until(app, new Function(`return [...document.querySelectorAll('#notes .row-title')].some((r) => r.textContent === ${JSON.stringify(expectRow)});`), `the row "${expectRow}"`);
}

const openRowHere = async (app, title) => {
  await clickRow(app, title);
  await opened(app, title);
};

const noteFile = (dirs, id) => path.join(localRoot(dirs), 'notes', `${id}.json`);

test('first opening writes the welcome note and the metadata; each change writes only its own file', async () => {
  const app = await startApp();
  const root = localRoot(app.dirs);
  try {
    assert.equal(await app.exec(() => document.getElementById('local-start').hidden), false);
    assert.equal(fs.existsSync(root), false);
    await openThisDevice(app);

    // Both files are on disk: the default notebook in meta.json, the welcome note in its own file.
    const meta = readJson(path.join(root, 'meta.json'));
    assert.deepEqual(meta, {
      version: 1,
      notebooks: [{ object_id: 'local-default', title: '', preset: true }],
      favorites: [],
      todos: [],
      subs: [],
    });
    const files = fs.readdirSync(path.join(root, 'notes'));
    assert.equal(files.length, 1);
    const welcomeId = files[0].replace(/\.json$/, '');
    const welcome = readJson(noteFile(app.dirs, welcomeId));
    assert.equal(welcome.title, 'Welcome to Quillberry');
    assert.equal(welcome.parent_id, 'local-default');
    assert.match(welcome.content, /Your notes live only on this device/);
    assert.deepEqual(await app.exec(() => ({
      server: document.getElementById('account-server').textContent,
      refresh: document.getElementById('refresh').hidden,
      last: localStorage.getItem('lastAccount'),
    })), { server: 'Only on this device', refresh: true, last: 'This device @ local' });
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.dirs.appConfig, 'accounts.json'), 'utf8')),
      [{ url: 'local', user: 'This device', insecure: false, local: true }]);

    // Editing a note writes its file and nothing else.
    let before = snapshot(root);
    await openRowHere(app, 'Welcome to Quillberry');
    await typeInNote(app, ' Hello from the desk.');
    await statusIs(app, 'Saved');
    assert.deepEqual(written(before, snapshot(root)), [`notes/${welcomeId}.json`]);
    assert.match(readJson(noteFile(app.dirs, welcomeId)).content, /Hello from the desk\./);

    // A new note typed into: its own file, and nothing else.
    before = snapshot(root);
    await click(app, 'new');
    await opened(app, 'Untitled');
    await typeTitle(app, 'Quick');
    await typeInNote(app, 'A line.');
    await statusIs(app, 'Saved');
    const [made] = written(before, snapshot(root));
    assert.deepEqual(written(before, snapshot(root)), [made]);
    assert.match(made, /^notes\/[A-Za-z0-9_-]+\.json$/);
    const quick = readJson(path.join(root, made));
    assert.deepEqual([quick.title, quick.content, quick.parent_id], ['Quick', 'A line.', 'local-default']);
    assert.equal((await screen(app)).id, quick.object_id);
  } finally {
    await app.quit();
  }

  // A file the host cannot read is reported once and left alone; opening
  // again loads what is there and creates nothing.
  const broken = path.join(root, 'notes', 'zz-broken.json');
  fs.writeFileSync(broken, '{"object_id": "zz-broken", "title": ');
  const before = snapshot(root);
  const again = await startApp({ dirs: app.dirs });
  try {
    await openThisDevice(again);
    await statusIs(again, '1 note file could not be read and was left untouched on disk.');
    assert.deepEqual((await rowTitles(again)).sort(), ['Quick', 'Welcome to Quillberry']);
    assert.deepEqual(written(before, snapshot(root)), []);
    assert.equal(fs.readFileSync(broken, 'utf8'), '{"object_id": "zz-broken", "title": ');
  } finally {
    await again.quit();
  }
});

// Every byte value, so an encoding slip anywhere on the way shows.
const allBytes = Buffer.from(Array.from({ length: 512 }, (_, i) => i % 256));
const picture = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), allBytes]);

// A device that has been used for a while: a notebook with a note that has a tag, a photo
// and a file, a favourite, a note in the recycle bin and a to-do with a step, written as the
// local account writes them.
function usedDevice(root) {
  const t = Math.floor(Date.now() / 1000) - 86400;
  const todo = (object_id, title, parent_id = '') => ({
    object_id, title, done: false, star: false, due_date: -1, note_id: '', priority: -1, reminder_offset: -1, parent_id,
  });
  const note = (object_id, title, parent_id, content, more = {}) => ({
    object_id, title, parent_id, encrypt: false, recycle: false, ver: 'v2', ctime: t, mtime: t,
    content, brief: content.replace(/<[^>]+>/g, ''), attachment: null, tag: [], ...more,
  });
  const ids = { book: 'b-trips', note: 'n-lisbon', binned: 'n-old', todo: 't-pack' };
  const write = (name, data) => {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), data);
  };
  write('meta.json', JSON.stringify({
    version: 1,
    notebooks: [{ object_id: 'local-default', title: '', preset: true }, { object_id: ids.book, title: 'Trips', ctime: t }],
    favorites: [ids.note],
    todos: [todo(ids.todo, 'Pack')],
    subs: [todo('t-passport', 'Passport', ids.todo)],
  }));
  write(`notes/${ids.note}.json`, JSON.stringify(note(ids.note, 'Lisbon', ids.book, '<p>Tram 28 ☀</p>', {
    tag: ['travel'],
    attachment: {
      'f-tram': { name: 'tram.png', type: 'image', size: picture.length },
      'f-tickets': { name: 'tickets.bin', type: 'binary', size: allBytes.length },
    },
  })));
  write(`files/${ids.note}/f-tram`, picture);
  write(`files/${ids.note}/f-tickets`, allBytes);
  write(`notes/${ids.binned}.json`, JSON.stringify(note(ids.binned, 'Old list', 'local-default', '<p>socks</p>', { recycle: true })));
  return ids;
}

test('an export restores into a fresh data folder byte for byte, and a second restore adds nothing', async () => {
  const dirs = makeHome();
  const root = localRoot(dirs);
  const ids = usedDevice(root);
  const app = await startApp({ dirs });
  let archive;
  try {
    await openThisDevice(app, 'Lisbon');
    // And one note written here today.
    await click(app, 'new');
    await opened(app, 'Untitled');
    await typeTitle(app, 'Groceries');
    await typeInNote(app, 'Milk and eggs');
    await statusIs(app, 'Saved');

    // The Settings button, as the user exports.
    await click(app, 'settings');
    await until(app, () => document.getElementById('settings-dialog').open, 'Settings open');
    await click(app, 'export-all');
    const day = await app.exec(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    await statusIs(app, `Exported all notes to Downloads/Quillberry export ${day}. Open index.html there to read them.`);
    assert.equal(await app.exec(() => document.getElementById('export-all').textContent), 'Exported');
    await until(app, () => document.activeElement?.id === 'export-all', 'the button keeping the focus it had while it worked');

    const folder = path.join(app.dirs.downloads, `Quillberry export ${day}`);
    archive = path.join(folder, 'Quillberry backup.zip');
    assert.ok(fs.existsSync(path.join(folder, 'index.html')));
    const pages = fs.readdirSync(folder, { recursive: true }).map(String);
    const lisbon = pages.find((p) => p.endsWith('Lisbon.html'));
    assert.ok(lisbon, `a page for the note among ${pages.join(', ')}`);
    assert.deepEqual(fs.readFileSync(path.join(folder, lisbon.replace(/\.html$/, ' files'), 'tram.png')), picture);

    // Real tools agree: the archive tests clean and holds exactly the local folder's files.
    execFileSync('unzip', ['-tq', archive]);
    const names = JSON.parse(execFileSync('python3', ['-c',
      'import json,sys,zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', archive], { encoding: 'utf8' }));
    assert.deepEqual(names, [...snapshot(root).keys()].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))));
  } finally {
    await app.quit();
  }

  const fresh = await startApp();
  const freshRoot = localRoot(fresh.dirs);
  try {
    await openThisDevice(fresh);
    const restore = (file = archive) => fresh.exec((data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const picked = new DataTransfer();
      picked.items.add(new File([bytes], 'Quillberry backup.zip', { type: 'application/zip' }));
      const input = document.getElementById('restore-file');
      input.files = picked.files;
      input.dispatchEvent(new Event('change'));
      return true;
    }, fs.readFileSync(file).toString('base64'));

    // A zip that is not a backup changes nothing.
    const other = path.join(fresh.dirs.home, 'photos.zip');
    execFileSync('python3', ['-c', 'import sys,zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("a.txt", "hi")', other]);
    const untouched = snapshot(freshRoot);
    await restore(other);
    await statusIs(fresh, 'Could not restore: This isn\'t a Quillberry backup. Choose the “Quillberry backup.zip” from an export.');
    assert.deepEqual(written(untouched, snapshot(freshRoot)), []);

    await restore();
    await statusIs(fresh, 'Restored 3 notes.');
    assert.equal(await fresh.exec(() => document.getElementById('restore-file').value), '');

    // Every note file and attachment of the backup, byte for byte.
    const source = [...snapshot(root).keys()].filter((n) => n !== 'meta.json');
    for (const name of source) {
      assert.deepEqual(fs.readFileSync(path.join(freshRoot, name)), fs.readFileSync(path.join(root, name)), name);
    }
    // The notebook, favourite and to-dos join this device's own.
    const before = readJson(path.join(root, 'meta.json'));
    const after = readJson(path.join(freshRoot, 'meta.json'));
    const byId = (list, id) => list.find((r) => r.object_id === id);
    assert.deepEqual(byId(after.notebooks, ids.book), byId(before.notebooks, ids.book));
    assert.ok(byId(after.notebooks, 'local-default').preset);
    assert.deepEqual(after.favorites, [ids.note]);
    assert.ok((await rowTitles(fresh)).includes('Groceries'));
    assert.deepEqual(byId(after.todos, ids.todo), byId(before.todos, ids.todo));
    assert.deepEqual(after.subs, before.subs);
    assert.equal(readJson(noteFile(fresh.dirs, ids.binned)).recycle, true);
    assert.ok((await rowTitles(fresh)).includes('Lisbon'));

    // Again: nothing is added or replaced, and nothing is written but what had to be.
    const was = snapshot(freshRoot);
    await restore();
    await statusIs(fresh, 'Restored 0 notes. 3 notes were already here and kept as is.');
    assert.deepEqual(written(was, snapshot(freshRoot)), []);
  } finally {
    await fresh.quit();
  }
});

test('a folder that refuses writes: opening says why, a failed save says so and is written once the folder takes it', async () => {
  const app = await startApp();
  const root = localRoot(app.dirs);
  const notes = path.join(root, 'notes');
  try {
    // A file where the notes folder belongs: root's permissions cannot get past that.
    fs.mkdirSync(root, { recursive: true });
    fs.writeFileSync(notes, '');
    await click(app, 'local-start');
    await until(app, () => !document.getElementById('login-error').hidden, 'the sign-in screen\'s error');
    const refused = await app.exec(() => ({
      error: document.getElementById('login-error').textContent,
      login: document.getElementById('login').hidden,
    }));
    assert.match(refused.error, /^Could not open the notes on this device: Could not read the notes folder: ./);
    assert.equal(refused.login, false);
    assert.equal(fs.existsSync(path.join(root, 'meta.json')), false);

    fs.rmSync(notes);
    await openThisDevice(app);
    const [file] = fs.readdirSync(notes);
    await openRowHere(app, 'Welcome to Quillberry');

    // The folder stops taking writes: the save message carries the host's reason.
    fs.renameSync(notes, notes + '.away');
    fs.writeFileSync(notes, '');
    await typeInNote(app, ' Written while the disk said no.');
    await until(app, () => document.getElementById('status').textContent.startsWith('Not saved'), 'the failed save');
    const failed = (await screen(app)).status;
    assert.ok(failed.startsWith('Not saved') && failed.includes('Not a directory'), failed);

    // Writable again: the next save puts the edit on disk.
    fs.rmSync(notes);
    fs.renameSync(notes + '.away', notes);
    assert.doesNotMatch(readJson(path.join(notes, file)).content, /Written while the disk said no/);
    await click(app, 'save');
    await statusIs(app, 'Saved');
    assert.match(readJson(path.join(notes, file)).content, /Written while the disk said no\./);
  } finally {
    await app.quit();
  }
});
