// The "This device" account: opening 10,000 notes kept as files on this
// computer, and restoring a large backup. Issue 7's two figures:
//
// 1. Cold start to the note list on screen, the local account opened at start
//    from a store of 10,000 note files built on disk in the format the host's
//    local_load reads, next to the start-up floor (a bare WebKitGTK window to
//    its ready marker), both started and timed the way every benchmark does
//    (bench/launch.js: from the session request to the frame after). The
//    list is drawn from the host's headers of the notes (local_index) while
//    every note is read behind it. Target: ≤ 1.3×.
// 2. Restore of a ~1 GB backup (made by the host's own local_export)
//    into a fresh data folder through the Settings' file input, as a picked
//    file, next to `unzip -q` of the same archive in the same run; and the
//    peak memory of the app and its WebKit processes while it runs, for a
//    ~250 MB archive too, to show whether the peak grows with the archive.
//
// Both print where the time goes as well: CPU per process by the time the
// list shows, the page's start-up marks, and the host's two readings on
// their own (local_index, local_load);
// for the restore, the page's reads of the picked file, each host command's
// round trips and the page's own work in between, timed by wrapping
// Blob.prototype.arrayBuffer and the bridge's postMessage in the page (they
// still do what they did; nothing else is changed).
//
// Prints medians and ratios; asserts nothing. Fixtures live under the temp
// folder and are removed at the end, also after a failure. Second restore
// runs are made only while the whole run stays within QB_BENCH_BUDGET_S
// (280 s by default); every size gets at least one.
//
//   scripts/headless node bench/local/run.js
//   QB_BENCH_RUNS=7 QB_BENCH_PARTS=open scripts/headless node bench/local/run.js
//   QB_BENCH_PARTS=restore QB_BENCH_BACKUPS=64,128 QB_BENCH_FILE_MIB=16 scripts/headless node bench/local/run.js
//
// QB_BUILD names the build folder (default build); QB_BENCH_NOTES the notes
// to open (10000); QB_BENCH_BACKUPS the archive sizes in MiB (250,1000),
// QB_BENCH_FILE_MIB the size of each note's one attachment in them (4).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { By } from 'selenium-webdriver';
import { startApp, appPids, makeHome, repo, sleep } from '../../tests/e2e/harness.js';
import { app as appSubject, floor as floorSubject, launch, quitAll, timeline } from '../launch.js';
import { WORDS, median, rng } from '../lib.js';
import { children, cpuByName, memKiB, procName, sampler, totalNow } from '../procs.js';

const runs = Number(process.env.QB_BENCH_RUNS || 5);
const restoreRuns = Number(process.env.QB_BENCH_RESTORE_RUNS || 2);
const size = Number(process.env.QB_BENCH_NOTES || 10000);
// Backup sizes in MiB of attachment bytes; every note carries one attachment
// of FILE_MIB, so the two archives differ only in how many entries they hold.
const backups = (process.env.QB_BENCH_BACKUPS || '250,1000').split(',').map(Number);
const FILE_MIB = Number(process.env.QB_BENCH_FILE_MIB || 4);
const parts = new Set((process.env.QB_BENCH_PARTS || 'open,restore').split(','));
const build = path.resolve(repo, process.env.QB_BUILD || 'build');
const app = { binary: path.join(build, 'quillberry'), browserName: 'Quillberry' };
const floorApp = { binary: path.join(build, 'bench-startup-floor'), browserName: 'Floor' };
const hostCallBinary = path.join(build, 'host-call');
const LOCAL_ACCOUNT = { url: 'local', user: 'This device', insecure: false, local: true };
const BASE_TIME = 1767225600; // 2026-01-01 00:00:00 UTC: fixed, so the fixture is the same every run

// ---------- small helpers ----------

const fmt = (x, digits = 1, width = 8) => (Number.isFinite(x) ? x.toFixed(digits) : '–').padStart(width);
const ratio = (a, b) => (Number.isFinite(a / b) ? (a / b).toFixed(2) : '–');
const rm = (p) => fs.rmSync(p, { recursive: true, force: true, maxRetries: 5 });

// Every fixture still on disk, removed at exit even when a step failed or
// the run was interrupted.
const fixtures = new Set();
const tempHome = (prefix) => {
  const dirs = makeHome(prefix);
  fixtures.add(dirs.home);
  return dirs;
};
process.on('exit', () => {
  for (const p of fixtures) rm(p);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

// The app's data folder layout belongs to the host; the fixtures are made
// with the host's own commands where one exists (host-call runs the real
// dispatcher without a window), in the environment the app gets.
function hostEnv(dirs) {
  return { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
}

function hostCall(dirs, calls) {
  const input = calls.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const out = spawnSync(hostCallBinary, { input, env: hostEnv(dirs), encoding: 'utf8', maxBuffer: 1 << 26 });
  if (out.status !== 0) throw new Error(`host-call failed: ${out.stderr}`);
  const replies = out.stdout.trim().split('\n').map((l) => JSON.parse(l));
  for (const [i, r] of replies.entries()) if (r.error) throw new Error(`${calls[i].cmd}: ${r.error}`);
  return replies.map((r) => r.ok);
}

// The saved account list holds only "This device", so start-up opens it
// (page/main.js: the last used account, else the first saved one).
function saveLocalAccount(dirs) {
  hostCall(dirs, [{ cmd: 'accounts_save', args: { list: [LOCAL_ACCOUNT] } }]);
}

// ---------- the app's processes ----------

function appProcesses(dirs, binary = app.binary) {
  const [pid] = appPids(dirs.home, binary);
  return pid ? [pid, ...children(pid)] : [];
}

// ---------- fixture 1: a local store of `count` notes ----------

// A note record as the page's in-memory API makes one (page/backend.js,
// Note.create), with the key order it writes.
function noteRecord(r, i, books, extra = {}) {
  const pick = () => WORDS[Math.floor(r() * WORDS.length)];
  const words = (n) => Array.from({ length: n }, pick).join(' ');
  const paragraphs = Array.from({ length: 1 + Math.floor(r() * 6) }, () => `<p>${words(10 + Math.floor(r() * 40))}</p>`);
  const content = paragraphs.join('');
  const ctime = BASE_TIME - Math.floor(r() * 4e7);
  return {
    object_id: `n${String(i).padStart(6, '0')}`,
    title: `${words(3)} ${i}`,
    parent_id: books[i % books.length].object_id,
    encrypt: false,
    recycle: r() < 0.03,
    ver: 'v1',
    ctime,
    mtime: ctime + Math.floor(r() * 1e6),
    content,
    brief: content.replace(/<[^>]+>/g, ' ').trim().slice(0, 200),
    attachment: null,
    tag: r() < 0.3 ? [`tag ${Math.floor(r() * 50)}`] : [],
    ...extra,
  };
}

function notebooks(n) {
  return Array.from({ length: n }, (_, i) => (i === 0
    ? { object_id: 'local-default', title: '', preset: true }
    : { object_id: `b${String(i).padStart(3, '0')}`, title: `Notebook ${i}`, ctime: BASE_TIME - i * 86400 }));
}

function writeMeta(root, books, noteIds) {
  const meta = {
    version: 1,
    notebooks: books,
    favorites: noteIds.filter((_, i) => i % 33 === 0),
    todos: Array.from({ length: 10 }, (_, i) => ({ object_id: `t${i}`, title: `To-do ${i}`, done: i % 3 === 0, subs: [] })),
    subs: [],
  };
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, 'meta.json'), JSON.stringify(meta));
}

// The store's layout: local/meta.json and local/notes/<id>.json, each note stored as
// the JSON text the page writes.
function makeLocalStore(dirs, count, seed = 7) {
  const root = path.join(dirs.appData, 'local');
  const notesDir = path.join(root, 'notes');
  fs.mkdirSync(notesDir, { recursive: true });
  const r = rng(seed);
  const books = notebooks(20);
  const ids = [];
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    const note = noteRecord(r, i, books);
    const text = JSON.stringify(note);
    fs.writeFileSync(path.join(notesDir, `${note.object_id}.json`), text);
    ids.push(note.object_id);
    bytes += text.length;
  }
  writeMeta(root, books, ids);
  return { root, bytes };
}

// ---------- fixture 2: a backup archive of about `mib` MiB ----------

// One attachment per note, FILE_MIB each, pseudo-random bytes (the archive
// stores without compression anyway); each file differs from the others.
function attachmentBytes(base, i) {
  const buf = Buffer.from(base);
  for (let at = 0; at < buf.length; at += 4096) buf.writeUInt32LE(i, at);
  return buf;
}

function makeBackup(mib, seed = 11) {
  const dirs = tempHome('qb-bench-local-src-');
  const root = path.join(dirs.appData, 'local');
  const r = rng(seed);
  const base = Buffer.alloc(FILE_MIB << 20);
  for (let at = 0; at < base.length; at += 4) base.writeUInt32LE(Math.floor(r() * 2 ** 32), at);
  const count = Math.round(mib / FILE_MIB);
  const books = notebooks(5);
  const ids = [];
  fs.mkdirSync(path.join(root, 'notes'), { recursive: true });
  for (let i = 0; i < count; i++) {
    const fileId = `f${String(i).padStart(6, '0')}`;
    const note = noteRecord(r, i, books, {
      recycle: false,
      attachment: { [fileId]: { name: `photo ${i}.jpg`, type: 'image', size: FILE_MIB << 20 } },
    });
    const dir = path.join(root, 'files', note.object_id);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, fileId), attachmentBytes(base, i));
    fs.writeFileSync(path.join(root, 'notes', `${note.object_id}.json`), JSON.stringify(note));
    ids.push(note.object_id);
  }
  writeMeta(root, books, ids);
  // The host's own export writes the archive (and an HTML copy, removed here).
  const archive = path.join(os.tmpdir(), `qb-bench-local-${mib}MiB-${process.pid}.zip`);
  fixtures.add(archive);
  try {
    const [folder] = hostCall(dirs, [{ cmd: 'local_export', args: { label: 'bench' } }]);
    fs.renameSync(path.join(folder, 'Quillberry backup.zip'), archive);
  } finally {
    rm(dirs.home);
    fixtures.delete(dirs.home);
  }
  return { archive, notes: count, bytes: fs.statSync(archive).size };
}

// ---------- steps run in the page ----------

// Waits for the note list to show rows, then for the frame that draws them;
// answers the wall-clock time of that frame. When the rows are there already
// the time is now (an upper bound) and `late` says so.
const WAIT_ROWS = `
  const [minRows, done] = [arguments[0], arguments[arguments.length - 1]];
  const shown = () => !document.getElementById('app').hidden
    && document.querySelectorAll('#notes .note-row').length >= minRows;
  const finish = (late) => requestAnimationFrame(() => setTimeout(() => done({
    at: Date.now(),
    late,
    rows: document.querySelectorAll('#notes .note-row').length,
    status: document.getElementById('status').textContent,
    nav: performance.getEntriesByType('navigation')[0]?.toJSON?.() ?? null,
    origin: performance.timeOrigin,
  }), 0));
  if (shown()) finish(true);
  else {
    const seen = new MutationObserver(() => { if (shown()) { seen.disconnect(); finish(false); } });
    seen.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  }`;

// Marks the moment the picked file arrives and the status line that ends the
// restore, in the page's own clock. The entries' bytes go to the host over the
// byte channel from the shell's own closure, so they are not timed one by one;
// the host's and the WebKit processes' CPU below says where the time goes.
const WATCH_RESTORE = `
  const B = window.__bench = { t0: 0, t1: 0, text: '' };
  document.addEventListener('change', (e) => {
    if (e.target.id === 'restore-file') B.t0 = performance.now();
  }, true);
  const line = document.getElementById('status');
  new MutationObserver(() => {
    const text = line.textContent;
    if (/^(Restored \\d|Could not restore)/.test(text) && !B.t1) {
      B.t1 = performance.now();
      B.text = text;
    }
  }).observe(line, { childList: true, characterData: true, subtree: true });`;


// ---------- opening 10,000 notes ----------

async function openOnce(dirs) {
  const a = await launch(dirs, appSubject, 'rows', { limit: 120000 });
  const cpu = cpuByName(appProcesses(dirs));
  const status = await a.exec(() => document.getElementById('status').textContent);
  return { a, list: a.ms, late: a.seen.already, rows: a.seen.rows, status, cpu, ...timeline(a) };
}

async function floorOnce() {
  const dirs = tempHome('qb-bench-local-floor-');
  const f = await launch(dirs, floorSubject, 'ready');
  const cpu = cpuByName(appProcesses(dirs, floorApp.binary));
  await f.quit();
  rm(dirs.home);
  return { ready: f.ms, cpu };
}

// The host's readings alone: host-call sessions with and without each.
function hostReadMs(dirs, cmd, times = 3) {
  const session = (calls) => {
    const t = performance.now();
    hostCall(dirs, calls);
    return performance.now() - t;
  };
  const bare = [];
  const read = [];
  for (let i = 0; i < times; i++) {
    bare.push(session([{ cmd: 'accounts_load', args: {} }]));
    read.push(session([{ cmd: 'accounts_load', args: {} }, { cmd, args: {} }]));
  }
  return median(read) - median(bare);
}

const sumCpu = (cpu) => Object.values(cpu).reduce((a, b) => a + b, 0);

async function benchOpen() {
  const dirs = tempHome('qb-bench-local-open-');
  const t = performance.now();
  const store = makeLocalStore(dirs, size);
  saveLocalAccount(dirs);
  const made = performance.now() - t;
  try {
    // Warm the binaries, libraries and note files into the page cache. The
    // meta file is already as the page would write it: opening writes nothing.
    const before = fs.statSync(path.join(store.root, 'meta.json')).mtimeMs;
    await (await openOnce(dirs)).a.quit();
    await floorOnce();
    const metaRewritten = fs.statSync(path.join(store.root, 'meta.json')).mtimeMs !== before;

    const res = { floorReady: [], floorCpu: [], list: [], timelines: [], cpu: [], late: 0 };
    for (let i = 0; i < runs; i++) {
      const f = await floorOnce();
      res.floorReady.push(f.ready);
      res.floorCpu.push(f.cpu);
      const o = await openOnce(dirs);
      res.list.push(o.list);
      res.timelines.push(o);
      res.cpu.push(o.cpu);
      res.late += o.late ? 1 : 0;
      res.rows = o.rows;
      res.status = o.status;
      await o.a.quit();
    }
    res.hostLoadMs = hostReadMs(dirs, 'local_load');
    res.hostIndexMs = hostReadMs(dirs, 'local_index');
    res.notesOnDisk = fs.readdirSync(path.join(store.root, 'notes')).length;
    res.storeMiB = store.bytes / 2 ** 20;
    res.madeMs = made;
    res.metaRewritten = metaRewritten;
    return res;
  } finally {
    rm(dirs.home);
  }
}

// ---------- restoring a backup ----------

function timeUnzip(archive) {
  const dest = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-local-unzip-'));
  try {
    const t = performance.now();
    const out = spawnSync('/usr/bin/time', ['-f', '%M', 'unzip', '-q', archive, '-d', dest], { encoding: 'utf8' });
    const ms = performance.now() - t;
    if (out.status !== 0) throw new Error(`unzip failed: ${out.stderr}`);
    const maxRssKiB = Number(out.stderr.trim().split('\n').pop());
    // The app's writes are durable (each file is flushed before it is renamed
    // into place); unzip's are not. The same bytes made durable, for reference.
    const s = performance.now();
    spawnSync('sync', ['-f', dest]);
    return { ms, syncMs: performance.now() - s, maxRssKiB };
  } finally {
    rm(dest);
  }
}

async function restoreOnce(backup) {
  const dirs = tempHome('qb-bench-local-restore-');
  saveLocalAccount(dirs);
  // Opens the account at start: an empty folder gets the welcome note.
  const a = await startApp({ dirs, ...app });
  try {
    await a.driver.manage().setTimeouts({ script: 120000 });
    await a.driver.executeAsyncScript(WAIT_ROWS, 1);
    await sleep(1000); // the start-up writes settle
    const pids = appProcesses(dirs);
    const base = totalNow(pids);
    const baseHwm = Object.fromEntries(pids.map((p) => [procName(p), memKiB(p).hwm]));
    const cpu0 = cpuByName(pids);
    await a.driver.executeScript(WATCH_RESTORE);

    const watch = sampler(pids);
    const t = performance.now();
    // The picked file, as the Settings' "Restore from a backup…" picker hands
    // it over: a file on disk, read by the page a byte range at a time.
    await a.driver.findElement(By.id('restore-file')).sendKeys(backup.archive);
    let marks;
    for (;;) {
      await sleep(250);
      marks = await a.exec(() => window.__bench);
      if (marks.t1) break;
      if (performance.now() - t > 240000) throw new Error('the restore did not finish within 4 minutes');
    }
    const wall = performance.now() - t;
    const peak = watch.stop();
    const after = totalNow(pids);
    const cpu1 = cpuByName(pids);

    const root = path.join(dirs.appData, 'local');
    const files = fs.readdirSync(path.join(root, 'files'));
    const notes = fs.readdirSync(path.join(root, 'notes')).length;
    const sample = path.join(root, 'files', 'n000001', 'f000001');
    return {
      ms: marks.t1 - marks.t0,
      wall,
      text: marks.text,
      ok: marks.text === `Restored ${backup.notes} notes.` && files.length === backup.notes && notes === backup.notes + 1
        && fs.statSync(sample).size === FILE_MIB << 20,
      marks,
      base,
      after,
      peak,
      baseHwm,
      cpu: Object.fromEntries(Object.entries(cpu1).map(([k, v]) => [k, v - (cpu0[k] ?? 0)])),
    };
  } finally {
    await a.quit();
    rm(dirs.home);
  }
}

// Every size once, smallest first, then second runs while the time budget
// allows, so the whole benchmark stays within about five minutes.
async function benchRestore(startedAt) {
  const results = [];
  try {
    for (const mib of [...backups].sort((x, y) => x - y)) {
      const t = performance.now();
      const backup = makeBackup(mib);
      results.push({ mib, backup, made: performance.now() - t, unzip: [], restore: [], skipped: 0 });
    }
    for (const r of results) timeUnzip(r.backup.archive); // the archive's pages and unzip's into the cache
    for (let i = 0; i < restoreRuns; i++) {
      for (const r of results) {
        const last = r.restore.at(-1);
        if (last && performance.now() - startedAt + last.wall + 8000 > budgetMs) {
          r.skipped += 1;
          continue;
        }
        r.unzip.push(timeUnzip(r.backup.archive));
        r.restore.push(await restoreOnce(r.backup));
      }
    }
  } finally {
    for (const r of results) rm(r.backup.archive);
  }
  return results;
}

// ---------- running and reporting ----------

const budgetMs = Number(process.env.QB_BENCH_BUDGET_S || 280) * 1000;
const started = performance.now();
const disk = spawnSync('df', ['-h', os.tmpdir()], { encoding: 'utf8' }).stdout.trim().split('\n').pop();
let opened = null;
let restored = null;
try {
  opened = parts.has('open') ? await benchOpen() : null;
  restored = parts.has('restore') ? await benchRestore(started) : null;
} finally {
  await quitAll();
}

const s1 = (ms) => (ms / 1000).toFixed(2);
const cpuLine = (list) => {
  const names = [...new Set(list.flatMap((c) => Object.keys(c)))].sort();
  return names.map((n) => `${n} ${median(list.map((c) => c[n] ?? 0)).toFixed(0)}`).join(', ') + `; all ${median(list.map(sumCpu)).toFixed(0)}`;
};

console.log(`local account benchmark (${build.startsWith(repo + path.sep) ? path.relative(repo, build) : build}), load average at the end ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${os.cpus().length} cores; temp folder: ${disk.split(/\s+/).slice(1, 5).join(' ')}`);
if (opened) {
  const o = opened;
  console.log(`\nopening ${size} notes on this device (${o.notesOnDisk} note files, ${o.storeMiB.toFixed(1)} MiB of JSON, built in ${s1(o.madeMs)} s): medians of ${runs} cold starts, page cache warm`);
  const row = (label, value, floor, floorName) =>
    console.log(`  ${label.padEnd(36)} ${fmt(value)} ms   ${floorName.padEnd(26)} ${fmt(floor)} ms   ratio ${ratio(value, floor)}`);
  row('session request to list on screen', median(o.list), median(o.floorReady), 'floor, to ready marker');
  const met = median(o.list) / median(o.floorReady) <= 1.3;
  console.log(`  target: list on screen ≤ 1.30× the floor to its ready marker: ${met ? 'met' : 'MISSED'}`);
  console.log(`  runs, list on screen (ms): ${o.list.map((x) => x.toFixed(0)).join(' ')}; floor to ready marker: ${o.floorReady.map((x) => x.toFixed(0)).join(' ')}`);
  console.log(`  CPU ms used by then, app:   ${cpuLine(o.cpu)}`);
  console.log(`  CPU ms used by then, floor: ${cpuLine(o.floorCpu)}`);
  console.log(`  rows drawn ${o.rows}; status line "${o.status}"; list up before the page was asked: ${o.late}/${runs}; meta.json rewritten by opening: ${o.metaRewritten ? 'yes' : 'no'}`);
  console.log('  where the opening goes, on the page\'s clock (medians, ms):');
  const mid = (key) => median(o.timelines.map((t) => t[key]).filter(Number.isFinite));
  console.log(`    the page's start after the session request ${fmt(mid('start'), 0)}; DOMContentLoaded ${fmt(mid('dcl'), 0)}; the list ${fmt(mid('seen'), 0)}`);
  for (const name of [...new Set(o.timelines.flatMap((t) => Object.keys(t.marks)))]) {
    console.log(`    mark ${name.padEnd(28)} ${fmt(median(o.timelines.map((t) => t.marks[name]).filter(Number.isFinite)), 0)}`);
  }
  console.log(`  the host's readings alone (host-call): local_index ${fmt(o.hostIndexMs, 0)} ms (the headers the list is drawn from), local_load ${fmt(o.hostLoadMs, 0)} ms (every note)`);
}
if (restored) {
  console.log(`\nrestoring a backup into a fresh data folder (the file handed to the Settings file input, as the picker does); unzip -q of the same archive in the same run`);
  for (const r of restored) {
    const b = r.backup;
    const ms = r.restore.map((x) => x.ms);
    const uz = r.unzip.map((x) => x.ms);
    const us = r.unzip.map((x) => x.ms + x.syncMs);
    const mib = b.bytes / 2 ** 20;
    console.log(`  ${mib.toFixed(0)} MiB archive, ${b.notes} notes with one ${FILE_MIB} MiB attachment each (made by local_export in ${s1(r.made)} s), ${ms.length} run${ms.length === 1 ? '' : 's'}${r.skipped ? ` (${r.skipped} skipped for the time budget)` : ''}:`);
    console.log(`    restore, file picked to status line  ${fmt(median(ms) / 1000, 2)} s   (${ms.map(s1).join(', ')}), ${(mib / (median(ms) / 1000)).toFixed(1)} MiB/s; "${r.restore.at(-1).text}"; every note and file on disk: ${r.restore.every((x) => x.ok) ? 'yes' : 'NO'}`);
    console.log(`    unzip -q                             ${fmt(median(uz) / 1000, 2)} s   restore ÷ unzip ${ratio(median(ms), median(uz))}   (unzip's max RSS ${(median(r.unzip.map((x) => x.maxRssKiB)) / 1024).toFixed(1)} MiB)`);
    console.log(`    unzip -q, then sync                  ${fmt(median(us) / 1000, 2)} s   restore ÷ that ${ratio(median(ms), median(us))} (target <= 1.5)`);
    const mb = (k) => fmt(k / 1024, 1, 7);
    const basePss = median(r.restore.map((x) => x.base.pss));
    const peakPss = median(r.restore.map((x) => x.peak.pss));
    const baseRss = median(r.restore.map((x) => x.base.rss));
    const peakRss = median(r.restore.map((x) => x.peak.rss));
    console.log(`    memory, app and WebKit processes:    PSS ${mb(basePss)} MiB before, peak ${mb(peakPss)} MiB (+${((peakPss - basePss) / 1024).toFixed(1)}); RSS ${mb(baseRss)} before, peak ${mb(peakRss)} MiB (+${((peakRss - baseRss) / 1024).toFixed(1)}); PSS after ${mb(median(r.restore.map((x) => x.after.pss)))} MiB`);
    console.log(`    peak PSS growth ÷ the largest attachment (${FILE_MIB} MiB): ${((peakPss - basePss) / 1024 / FILE_MIB).toFixed(1)} (target <= 4)`);
    const last = r.restore.at(-1);
    console.log(`    peak RSS per process (VmHWM), before the restore → after: ${Object.entries(last.peak.byName).map(([n, k]) => `${n} ${(last.baseHwm[n] / 1024).toFixed(0)} → ${(k / 1024).toFixed(0)} MiB`).join(', ')}`);
    console.log(`    CPU s used during the restore: ${Object.entries(last.cpu).map(([n, v]) => `${n} ${s1(v)}`).join(', ')}`);
  }
  if (restored.length > 1) {
    const [a, b] = [restored[0], restored.at(-1)];
    const grow = (r, k) => median(r.restore.map((x) => x.peak[k] - x.base[k])) / 1024;
    const hwm = (r) => Object.values(r.restore.at(-1).peak.byName).reduce((x, y) => x + y, 0) / 1024;
    console.log(`  does the peak grow with the archive? ×${(b.backup.bytes / a.backup.bytes).toFixed(1)} the archive: peak PSS growth ${grow(a, 'pss').toFixed(1)} → ${grow(b, 'pss').toFixed(1)} MiB, peak RSS growth ${grow(a, 'rss').toFixed(1)} → ${grow(b, 'rss').toFixed(1)} MiB, summed VmHWM ${hwm(a).toFixed(0)} → ${hwm(b).toFixed(0)} MiB`);
  }
}
console.log(`\ntotal ${((performance.now() - started) / 1000).toFixed(0)} s`);
