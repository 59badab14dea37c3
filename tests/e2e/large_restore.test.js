// Restoring a large backup made by the app, picked as a real file the way the file chooser
// hands it over: every byte of every attachment lands (checksums), and the app's memory
// grows by a small multiple of the largest attachment, not by the size of the archive,
// because each entry goes from the picked file to the disk a piece at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, makeHome, appPids, appBinary } from './harness.js';
import { until, statusIs } from './notes_helpers.js';

const FILES = 10;
const FILE_BYTES = 25 * 1000 * 1000; // 250 MB in all, in files the size of a short video
// A small multiple of the largest attachment, whatever the archive's size: two notes' files
// are on their way at once, and WebKit's page process keeps the pieces it has read until its
// garbage collector runs. Reading each file whole, as base64 through the bridge, took 25 to
// 30 times it.
const GROWTH_LIMIT = 6 * FILE_BYTES;

const localRoot = (dirs) => path.join(dirs.appData, 'local');
const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

function hostCall(dirs, calls) {
  const input = calls.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  const out = spawnSync(path.join(path.dirname(appBinary), 'host-call'), { input, env, encoding: 'utf8' });
  return out.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

// A store of FILES notes with one attachment of random bytes each, in the local folder's
// own layout, exported by the host into a backup.
function backupOf(dirs) {
  const root = localRoot(dirs);
  fs.mkdirSync(path.join(root, 'notes'), { recursive: true });
  const sums = new Map();
  for (let i = 0; i < FILES; i++) {
    const id = `n${i}`;
    const bytes = crypto.randomBytes(FILE_BYTES);
    fs.mkdirSync(path.join(root, 'files', id), { recursive: true });
    fs.writeFileSync(path.join(root, 'files', id, 'f1'), bytes);
    sums.set(`${id}/f1`, crypto.createHash('sha256').update(bytes).digest('hex'));
    const note = {
      object_id: id, title: `Photo ${i}`, parent_id: 'local-default', ver: 'v1', ctime: 1767225600, mtime: 1767225600 + i,
      brief: '', recycle: false, encrypt: false, tag: [], content: '<p>photo</p>',
      attachment: { f1: { name: `IMG_${i}.jpg`, type: 'image', size: FILE_BYTES } },
    };
    fs.writeFileSync(path.join(root, 'notes', `${id}.json`), JSON.stringify(note));
  }
  fs.writeFileSync(path.join(root, 'meta.json'), JSON.stringify({ version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] }));
  const [exported] = hostCall(dirs, [{ cmd: 'local_export', args: { label: 'big' } }]);
  assert.ok(exported.ok, JSON.stringify(exported));
  return { archive: path.join(exported.ok, 'Quillberry backup.zip'), sums };
}

// PSS of the app and its WebKit processes, in bytes.
function pss(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      kib += m ? Number(m[1]) : 0;
    } catch {
      // gone
    }
  }
  return kib * 1024;
}

function processTree(home) {
  const [pid] = appPids(home);
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === all[i]) all.push(Number(entry));
      } catch {
        // gone
      }
    }
  }
  return all;
}

test('a 250 MB backup made by the app restores every byte, with memory growing by a small multiple of its largest file', async () => {
  const source = makeHome('qb-e2e-big-source-');
  const { archive, sums } = backupOf(source);
  fs.rmSync(localRoot(source), { recursive: true });

  const dirs = makeHome('qb-e2e-big-restore-');
  hostCall(dirs, [{ cmd: 'accounts_save', args: { list: [{ url: 'local', user: 'This device', insecure: false, local: true }] } }]);
  const app = await startApp({ dirs });
  try {
    await until(app, () => document.getElementById('account-server').textContent === 'Only on this device'
      && [...document.querySelectorAll('#notes .row-title')].some((r) => r.textContent === 'Welcome to Quillberry'), 'the local account on screen');
    await new Promise((r) => setTimeout(r, 1000)); // the first opening's writes settle
    const pids = processTree(dirs.home);
    const before = pss(pids);
    let peak = before;
    const sampling = setInterval(() => {
      peak = Math.max(peak, pss(pids));
    }, 100);
    try {
      await app.driver.findElement(By.id('restore-file')).sendKeys(archive);
      await statusIs(app, `Restored ${FILES} notes.`, 240000);
    } finally {
      clearInterval(sampling);
    }
    peak = Math.max(peak, pss(pids));

    for (const [file, sum] of sums) assert.equal(sha(path.join(localRoot(dirs), 'files', file)), sum, file);
    const growth = peak - before;
    assert.ok(growth <= GROWTH_LIMIT, `memory grew by ${(growth / 2 ** 20).toFixed(1)} MiB while restoring ${FILES} files of ${FILE_BYTES / 1e6} MB`);
  } finally {
    await app.quit();
    fs.rmSync(source.home, { recursive: true, force: true });
    fs.rmSync(dirs.home, { recursive: true, force: true });
  }
});
