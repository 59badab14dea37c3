// Google Keep import: how fast a large Takeout archive is read, and how much
// memory that takes, next to `unzip -q` of the same archive in the same run.
//
// The archive is made by tests/fixtures/keep/make.py: QB_BENCH_KEEP_NOTES
// notes (default 3000), every QB_BENCH_KEEP_EVERY-th (4) with a photo of
// QB_BENCH_KEEP_PHOTO_KB (1024) incompressible bytes, stored as Takeout
// stores media; JSON and HTML twins deflated.
//
// "read": the page's Keep reader (page/keep.js) run by Node over the archive
// as a file on disk (a Blob backed by the file, read by byte ranges as the
// web view reads a picked file): readKeep lists and converts every note, then
// every photo is read as the import reads it before uploading. Its peak
// memory is the process's high-water mark less the mark before the run.
//
// "import": the real app signed in to the NAS stand-in on loopback; the
// archive handed to Settings' Keep file input as the picker hands it over (a
// file on disk); timed from the pick to the report on the status line, with
// the peak memory (RSS and PSS) of the app and its WebKit processes. The
// stand-in runs in this process and is part of the cost. QB_BENCH_KEEP_IMPORT
// sets its archive apart (notes; default 1000, same photos as above), since
// every photo travels as base64 through the bridge until the byte channel
// carries it.
//
// Prints medians and ratios; asserts nothing. The archive lives under the
// temp folder and is removed at the end, also after a failure.
//
//   scripts/headless node bench/keep/run.js
//   QB_BENCH_KEEP_NOTES=500 QB_BENCH_RUNS=3 QB_BENCH_PARTS=read node bench/keep/run.js
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Window } from 'happy-dom';
import { By } from 'selenium-webdriver';
import { readKeep } from '../../page/keep.js';
import { median } from '../lib.js';
import { children, sampler, totalNow } from '../procs.js';
import { appPids, waitFor } from '../../tests/e2e/harness.js';
import { startNas, signedIn } from '../../tests/e2e/account_helpers.js';

// The web view parses Keep's HTML with its own DOMParser; Node needs one.
globalThis.DOMParser = new Window().DOMParser;

const runs = Number(process.env.QB_BENCH_RUNS || 3);
const notes = Number(process.env.QB_BENCH_KEEP_NOTES || 3000);
const every = Number(process.env.QB_BENCH_KEEP_EVERY || 4);
const photoKb = Number(process.env.QB_BENCH_KEEP_PHOTO_KB || 1024);
const importNotes = Number(process.env.QB_BENCH_KEEP_IMPORT || 1000);
const parts = new Set((process.env.QB_BENCH_PARTS || 'read,import').split(','));
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-keep-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true, maxRetries: 5 }));
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

const fmt = (x, digits = 1, width = 8) => (Number.isFinite(x) ? x.toFixed(digits) : '–').padStart(width);
const MiB = 1024 * 1024;

function hwmKiB() {
  return Number(fs.readFileSync('/proc/self/status', 'utf8').match(/^VmHWM:\s+(\d+) kB/m)[1]);
}

function timeUnzip(archive) {
  const dest = fs.mkdtempSync(path.join(work, 'unzip-'));
  const t = performance.now();
  const out = spawnSync('unzip', ['-q', archive, '-d', dest], { encoding: 'utf8' });
  const ms = performance.now() - t;
  if (out.status !== 0) throw new Error(`unzip failed: ${out.stderr}`);
  fs.rmSync(dest, { recursive: true, force: true });
  return ms;
}

async function timeRead(archive) {
  const file = await fs.openAsBlob(archive);
  Object.defineProperty(file, 'name', { value: 'takeout.zip' });
  const t = performance.now();
  const read = await readKeep([file]);
  const listed = performance.now() - t;
  let bytes = 0;
  for (const note of read.notes) {
    for (const f of note.files) bytes += (await (await f.blob()).arrayBuffer()).byteLength;
  }
  return { ms: performance.now() - t, listed, notes: read.notes.length, bytes };
}

function makeArchive(name, count) {
  const out = path.join(work, name);
  const t = performance.now();
  execFileSync('python3', [path.join(repo, 'tests/fixtures/keep/make.py'), out, '--notes', String(count), '--photo-kb', String(photoKb), '--photo-every', String(every)]);
  const archive = path.join(out, 'takeout.zip');
  const size = fs.statSync(archive).size;
  console.log(`archive: ${count} notes, ${Math.ceil(count / every)} photos of ${photoKb} KiB, ${(size / MiB).toFixed(0)} MiB (made in ${((performance.now() - t) / 1000).toFixed(1)} s)`);
  return { archive, size, count };
}

async function readPart() {
  const { archive, size } = makeArchive('read', notes);
  timeUnzip(archive); // the archive's pages into the cache for both
  const before = hwmKiB();
  const unzip = [];
  const reads = [];
  for (let i = 0; i < runs; i++) {
    unzip.push(timeUnzip(archive));
    reads.push(await timeRead(archive));
  }
  const peak = hwmKiB() - before;
  const r = reads[0];
  const ms = median(reads.map((x) => x.ms));
  const listed = median(reads.map((x) => x.listed));
  const uz = median(unzip);
  console.log(`\nread (median of ${runs})        ms    notes/s    MiB/s   vs unzip -q`);
  console.log(`unzip -q                 ${fmt(uz, 0)}   ${fmt(notes / (uz / 1000), 0)}  ${fmt(size / MiB / (uz / 1000))}`);
  console.log(`Keep reader, all photos  ${fmt(ms, 0)}   ${fmt(r.notes / (ms / 1000), 0)}  ${fmt(size / MiB / (ms / 1000))}   ${(ms / uz).toFixed(2)}×`);
  console.log(`  of it listing notes    ${fmt(listed, 0)}   ${fmt(r.notes / (listed / 1000), 0)}`);
  console.log(`photo bytes read: ${(r.bytes / MiB).toFixed(0)} MiB; peak memory of the reader above the start: ${(peak / 1024).toFixed(0)} MiB (archive ${(size / MiB).toFixed(0)} MiB)\n`);
}

async function importOnce(archive, count) {
  const nas = await startNas({});
  let app = null;
  try {
    app = await signedIn(nas, { rows: 0 });
    await app.driver.manage().setTimeouts({ script: 60000 });
    const [pid] = appPids(app.dirs.home);
    const pids = [pid, ...children(pid)];
    const base = totalNow(pids);
    const watch = sampler(pids);
    const t = performance.now();
    await app.driver.findElement(By.id('keep-file')).sendKeys(archive);
    const report = await waitFor(async () => {
      const text = await app.exec(() => document.getElementById('status').textContent);
      return /^(Imported|Could not import)/.test(text) ? text : false;
    }, { what: 'the import report', timeout: 1800000, interval: 250 });
    const ms = performance.now() - t;
    const peak = watch.stop();
    const made = nas.control.notes('alice').length;
    if (!report.startsWith(`Imported ${count} notes`)) throw new Error(`the import said: ${report}`);
    return { ms, peak, base, made };
  } finally {
    await app?.quit();
    await nas.close();
  }
}

async function importPart() {
  const { archive, size, count } = makeArchive('import', importNotes);
  const uz = timeUnzip(archive);
  const results = [];
  for (let i = 0; i < Math.min(runs, 2); i++) results.push(await importOnce(archive, count));
  const ms = median(results.map((r) => r.ms));
  const r = results[0];
  console.log(`\nimport into the NAS stand-in (median of ${results.length})   s    notes/s   MiB/s   vs unzip -q (${(uz / 1000).toFixed(1)} s)`);
  console.log(`Settings → Import, pick to report        ${fmt(ms / 1000)}  ${fmt(count / (ms / 1000), 0)}  ${fmt(size / MiB / (ms / 1000))}   ${(ms / uz).toFixed(1)}×`);
  console.log(`peak of the app's processes: RSS ${(r.peak.rss / 1024).toFixed(0)} MiB, PSS ${(r.peak.pss / 1024).toFixed(0)} MiB; `
    + `above the signed-in app: RSS +${((r.peak.rss - r.base.rss) / 1024).toFixed(0)} MiB, PSS +${((r.peak.pss - r.base.pss) / 1024).toFixed(0)} MiB `
    + `(archive ${(size / MiB).toFixed(0)} MiB, largest photo ${(photoKb / 1024).toFixed(1)} MiB)`);
  console.log(`peak by process (VmHWM, MiB): ${Object.entries(r.peak.byName).map(([n, k]) => `${n} ${(k / 1024).toFixed(0)}`).join(', ')}`);
}

async function main() {
  if (parts.has('read')) await readPart();
  if (parts.has('import')) await importPart();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
