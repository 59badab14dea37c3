// A saved NAS account with 10,000 notes, the way a user meets it.
//
// 1. Cold start to the list on screen. One real sign-in through the form,
//    against the NAS stand-in (bench/account/nas.js, in a worker thread)
//    seeded with the notes of makeIndex, leaves the account in accounts.json,
//    its password in the keychain and its index in the encrypted cache. Then
//    the app is started fresh, again and again, on that home: the page opens
//    the last account by itself and shows the cached copy first.
//    Timed as every benchmark times a start (bench/launch.js): from the
//    session request (WebKitWebDriver already up) to the frame after the
//    first row of the list appeared: with the stand-in answering, and
//    stopped (connections refused); answering, also to the live list (the
//    sync line says "Synced"). Floor: the bare WebKitGTK window, started the
//    same way in the same rounds, to its ready marker. The page's start-up
//    marks are printed with its own milestones.
// 2. Keystroke to draft on disk: real key events (WebDriver actions) into the
//    open note, timed from sending the key to the draft's file being renamed
//    into place in the account's cache folder (the host writes and fsyncs
//    the file first, the folder after), and from the edit the page saw (a
//    mutation observer on the note's document) to that file. The page keeps
//    a draft 300 ms after the last keystroke by design, so figures are also
//    given without those 300 ms.
//
// The app is driven from outside only: clicks and keys, the DOM, the files it
// keeps (the unsent edits are read from its encrypted cache with the key in
// the keychain), the NAS stand-in.
//
// Prints medians (and p95s), ratios and where the start-up time goes;
// asserts nothing. QB_BENCH_RUNS (7), QB_BENCH_KEYS (20), QB_BENCH_NOTES
// (10000), QB_BENCH_KEY_GAP (600 ms), QB_BUILD (build).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { By } from 'selenium-webdriver';
import { startApp, makeHome, sleep, waitFor, secretLookup } from '../../tests/e2e/harness.js';
import {
  accountKey, accountFolder, entryFile, signInFromForm, until, unsentOnDisk,
} from '../../tests/e2e/account_helpers.js';
import { app, floor as floorApp, launch, quitAll, timeline } from '../launch.js';
import { median, p95 } from '../lib.js';
import { startBenchNas } from './nas.js';

const runs = Number(process.env.QB_BENCH_RUNS || 7);
const size = Number(process.env.QB_BENCH_NOTES || 10000);
const keys = Number(process.env.QB_BENCH_KEYS || 20);
const PASS = 'alice-pass';
const DRAFT_DELAY = 300;      // page/data/saving.js: a draft is kept 300 ms after the last keystroke
const AUTOSAVE_DELAY = 1500;  // page/data/saving.js: the save to the NAS 1500 ms after it
const PERSIST_DELAY = 800;    // page/data/noteindex.js: the index written within a second of the list's last change
// Keys come this far apart: more than the draft delay, well under the index
// write's delay and the autosave's, so each key's draft is the only write it
// causes (a draft is also a change of the list, which puts the index write
// off again).
const KEY_GAP = Number(process.env.QB_BENCH_KEY_GAP || 500);
// Slower typing: every pause lets the index (megabytes at 10,000 notes) be
// written 800 ms after a draft, 200 ms before the next key's draft.
const SLOW_GAP = 1000;

const now = () => performance.now();
const epoch = () => performance.timeOrigin + performance.now();

// The live list: signed in, the index fetched from the NAS, the sync line saying so.
const LIVE = `
  const [limit, done] = [arguments[0], arguments[arguments.length - 1]];
  const t0 = performance.now();
  const tick = () => {
    const live = document.getElementById('account-avatar').dataset.state === 'online'
      && document.getElementById('sync-line').dataset.state === 'ok';
    if (live) requestAnimationFrame(() => setTimeout(() => done({ framed: performance.now() }), 0));
    else if (performance.now() - t0 > limit) done({ timeout: true, status: document.getElementById('status').textContent });
    else setTimeout(tick, 4);
  };
  tick();`;

// ---------- page helpers ----------

// What the screen shows, and the unsent edits the app keeps on disk.
async function pageState(a, nas) {
  const seen = await a.exec(() => {
    const $ = (id) => document.getElementById(id);
    const frame = $('content').contentDocument;
    return {
      online: $('account-avatar').dataset.state === 'online',
      status: $('status').textContent,
      rows: document.querySelectorAll('#notes .note-row').length,
      open: window.__automation.openNote,
      loaded: !$('title').hidden && frame?.designMode === 'on',
    };
  });
  return { ...seen, unsent: unsentOnDisk(a.dirs, nas.url, nas.user) };
}

// Clicks a row of the list; the list draws its rows anew now and then, so a row found a
// moment ago may be gone: it is found again.
const clickRow = (a, id) => waitFor(() => a.driver.findElement(By.css(`#notes .note-row[data-id="${id}"]`)).click()
  .then(() => true), { what: `the row of note ${id}` });

// Opens a row of the list as a person does, and waits for the note in the editor.
async function openNote(a, id) {
  await clickRow(a, id);
  await waitFor(() => a.exec((want) => window.__automation.openNote === want
    && document.getElementById('content').contentDocument?.designMode === 'on', id), { what: `note ${id} open` })
    .catch(async (e) => {
      const seen = await a.exec(() => ({ open: window.__automation.openNote, design: document.getElementById('content').contentDocument?.designMode, status: document.getElementById('status').textContent, title: document.getElementById('title').value }));
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
}

// The first note of the list that opens for typing (not locked, not read-only).
async function firstEditable(a) {
  const ids = await a.exec(() => [...document.querySelectorAll('#notes .note-row')].map((r) => r.dataset.id));
  for (const id of ids) {
    await clickRow(a, id);
    const ok = await waitFor(() => a.exec((want) => window.__automation.openNote === want
      && (document.getElementById('content').contentDocument?.designMode === 'on' || !document.getElementById('unlock').hidden), id),
    { what: `note ${id}`, timeout: 10000 }).then(() => a.exec(() => document.getElementById('content').contentDocument?.designMode === 'on'));
    if (ok) return id;
  }
  throw new Error('no note of the list opens for typing');
}

// Watches a folder; `next(name)` resolves at the moment a file of that name
// is renamed into place (the host's atomic write: temp file, fsync, rename,
// folder fsync). `quietFor(ms)` waits until nothing changed for that long.
function watchFolder(folder) {
  const waiting = new Map();
  const names = [];
  let last = now();
  const watcher = fs.watch(folder, (event, name) => {
    const t = now();
    last = t;
    if (event === 'rename' && name && !name.startsWith('.')) names.push({ name, at: epoch() });
    const list = waiting.get(name);
    if (!list) return;
    waiting.delete(name);
    for (const resolve of list) resolve(t);
  });
  return {
    next(name, timeout = 5000) {
      return new Promise((resolve) => {
        waiting.set(name, [...(waiting.get(name) ?? []), resolve]);
        setTimeout(() => resolve(null), timeout).unref();
      });
    },
    async quietFor(ms, limit = 15000) {
      const end = now() + limit;
      while (now() - last < ms && now() < end) await sleep(50);
    },
    names,
    close: () => watcher.close(),
  };
}

// Records in the page when the note's document changes (the edit), on the
// epoch clock the benchmark's file watcher uses too.
const INSTRUMENT = `
  const b = window.__bench = { edits: [] };
  new MutationObserver(() => b.edits.push(performance.timeOrigin + performance.now()))
    .observe(document.getElementById('content').contentDocument, { subtree: true, childList: true, characterData: true });
  return true;`;

// Puts the caret at the end of the note's text, with the focus in the note.
const caretToEnd = (a) => a.exec(() => {
  const frame = document.getElementById('content');
  frame.contentWindow.focus();
  const doc = frame.contentDocument;
  const range = doc.createRange();
  range.selectNodeContents(doc.body.lastElementChild ?? doc.body);
  range.collapse(false);
  const sel = doc.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  return document.activeElement?.id ?? '';
});

// Types `count` keys (after one that warms up and is not counted), each
// timed from sending it to its draft file on disk.
async function typeSeries(a, dirs, nas, id, count, gap = KEY_GAP) {
  const folder = accountFolder(dirs, nas.url, nas.user);
  const draftName = path.basename(entryFile(dirs, nas.url, nas.user, `draft:${id}`));
  const known = Object.fromEntries(['index', 'drafts', `note:${id}`].map((n) => [path.basename(entryFile(dirs, nas.url, nas.user, n)), n]));
  const watch = watchFolder(folder);
  try {
    await a.driver.executeScript(INSTRUMENT);
    await caretToEnd(a);
    const total = [];
    const sent = [];
    let missed = 0;
    for (let i = 0; i <= count; i++) {
      const seen = watch.next(draftName);
      const t0 = now();
      await a.driver.actions({ async: true }).sendKeys('abcdefghijklmnopqrstuvwxyz'[i % 26]).perform();
      const t1 = now();
      const t2 = await seen;
      if (i > 0) {
        if (t2 === null) missed += 1;
        else total.push(t2 - t0);
        sent.push(t1 - t0);
      }
      const left = gap - (now() - t0);
      if (left > 0) await sleep(left);
    }
    const edits = await a.exec(() => window.__bench.edits);
    // Each draft on disk against the last edit the page saw before it: the page's wait
    // and the host's write together.
    const drafts = watch.names.filter((n) => n.name === draftName).slice(1);
    const wait = [];
    for (const d of drafts) {
      const edit = edits.filter((t) => t <= d.at).pop();
      if (edit !== undefined) wait.push(d.at - edit);
    }
    const others = watch.names.filter((n) => n.name !== draftName).map((n) => known[n.name] ?? 'another entry');
    const typed = await a.exec(() => document.getElementById('content').contentDocument.body.textContent.slice(-40));
    const bytes = fs.statSync(path.join(folder, draftName)).size - 28;
    return { total, sent, wait, missed, typed, others, bytes };
  } finally {
    watch.close();
  }
}

// ---------- the account, signed in once for real ----------

async function signInOnce(nas) {
  const dirs = makeHome('qb-bench-account-');
  const a = await startApp({ dirs, ...app, readyTimeout: 30000 });
  try {
    await signInFromForm(a, { url: nas.url, user: nas.user, pass: PASS, insecure: true });
    await until(a, (s) => s.screen === 'app' && s.online && s.titles.length > 0, 'signed in', 60000);
    await waitFor(() => fs.existsSync(entryFile(dirs, nas.url, nas.user, 'index')), { what: 'the cached index', timeout: 20000 });
    // One note opened once, so that it opens without the NAS too.
    const id = await firstEditable(a);
    await waitFor(() => fs.existsSync(entryFile(dirs, nas.url, nas.user, `note:${id}`)), { what: 'the cached note' });
    await sleep(PERSIST_DELAY + 400);
    return { dirs, id, notes: size };
  } finally {
    await a.quit();
  }
}

// Waits until the app has nothing left to write: no refresh, save or unsent
// edit, and the cache folder quiet for longer than the index delay.
async function settle(a, dirs, nas, { unsent = true } = {}) {
  await waitFor(async () => {
    const s = await pageState(a, nas);
    return !/…$/.test(s.status) && (!unsent || s.unsent.length === 0);
  }, { what: 'the app to settle', timeout: 20000, interval: 100 });
  const watch = watchFolder(accountFolder(dirs, nas.url, nas.user));
  await watch.quietFor(PERSIST_DELAY + 300);
  watch.close();
}

// ---------- the run ----------

async function measure(nas) {
  const setupStart = now();
  const { dirs, id: noteId, notes } = await signInOnce(nas);
  const setupMs = now() - setupStart;
  const saved = JSON.parse(fs.readFileSync(path.join(dirs.appConfig, 'accounts.json'), 'utf8'));
  const keychain = !!secretLookup('Quillberry', accountKey(nas.url, nas.user));
  const indexBytes = fs.statSync(entryFile(dirs, nas.url, nas.user, 'index')).size;

  // Warm the binaries and libraries into the page cache.
  for (const s of [floorApp, app]) {
    const d = s === app ? dirs : makeHome('qb-bench-warm-');
    const a = await launch(d, s, s === app ? 'rows' : 'ready');
    if (s === app) await sleep(1500);
    await a.quit();
    if (s !== app) fs.rmSync(d.home, { recursive: true, force: true, maxRetries: 5 });
  }

  const res = { floor: [], up: [], down: [], upHeld: [], downHeld: [], live: [], breakdown: { floor: [], up: [], down: [] } };
  const already = { up: 0, down: 0 };
  let kept = null;
  for (let i = 0; i < runs; i++) {
    const fd = makeHome('qb-bench-floor-');
    const f = await launch(fd, floorApp, 'ready');
    res.floor.push(f.ms);
    res.breakdown.floor.push(timeline(f));
    await f.quit();
    fs.rmSync(fd.home, { recursive: true, force: true, maxRetries: 5 });

    for (const mode of ['up', 'down']) {
      if (mode === 'down') await nas.stop();
      const a = await launch(dirs, app, 'rows');
      res[mode].push(a.ms);
      res[`${mode}Held`].push(a.held);
      if (a.seen.already) already[mode] += 1;
      res.breakdown[mode].push(timeline(a));
      if (mode === 'up') {
        const live = await a.driver.executeAsyncScript(LIVE, 20000);
        if (live.timeout || live.error) throw new Error(`the live list did not come: ${JSON.stringify(live)}`);
        res.live.push(now() - a.t0);
        await settle(a, dirs, nas);
      } else {
        const st = await pageState(a, nas);
        if (st.online || !/^Not syncing/.test(st.status)) throw new Error(`expected the offline copy: ${JSON.stringify(st)}`);
        await settle(a, dirs, nas, { unsent: false });
      }
      if (mode === 'down' && i === runs - 1) kept = a;
      else await a.quit();
      if (mode === 'down') await nas.start();
    }
  }

  await nas.stop();
  // Keystrokes with the NAS stopped: every edit becomes a draft.
  await openNote(kept, noteId);
  await settle(kept, dirs, nas, { unsent: false });
  const downOpen = await pageState(kept, nas);
  if (downOpen.open !== noteId || !downOpen.loaded) throw new Error(`the note did not open offline: ${JSON.stringify(downOpen)}`);
  const typedDown = await typeSeries(kept, dirs, nas, noteId, keys);
  await sleep(AUTOSAVE_DELAY + 500);
  await settle(kept, dirs, nas, { unsent: false });
  const typedSlow = await typeSeries(kept, dirs, nas, noteId, Math.ceil(keys / 2), SLOW_GAP);
  await sleep(AUTOSAVE_DELAY + 500);
  await kept.quit();

  // Keystrokes with the NAS answering: the draft is kept before the save sends it.
  await nas.start();
  const up = await launch(dirs, app, 'rows');
  await up.driver.executeAsyncScript(LIVE, 20000);
  await openNote(up, noteId);
  await settle(up, dirs, nas);
  const upOpen = await pageState(up, nas);
  if (upOpen.open !== noteId || !upOpen.loaded || !upOpen.online) throw new Error(`the note did not open online: ${JSON.stringify(upOpen)}`);
  const typedUp = await typeSeries(up, dirs, nas, noteId, keys);
  await sleep(AUTOSAVE_DELAY + 800);
  const afterUp = await pageState(up, nas);
  const warnings = up.logs().split('\n').filter((l) => /CONSOLE (ERROR|WARN)/.test(l));
  await up.quit();
  fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
  return {
    setupMs, saved, keychain, indexBytes, notes, res, already, typedDown, typedSlow, typedUp, afterUp, warnings,
  };
}

const t00 = now();
const nas = await startBenchNas(size);
let m;
try {
  m = await measure(nas);
} finally {
  await quitAll();
  await nas.close();
}
const { setupMs, saved, keychain, indexBytes, notes, res, already, typedDown, typedSlow, typedUp, afterUp, warnings } = m;

// ---------- the report ----------

const fmt = (x, w = 7) => (Number.isFinite(x) ? x.toFixed(1) : '–').padStart(w);
const med = (rows, key) => median(rows.map((r) => r[key]).filter(Number.isFinite));
const counted = (xs) => Object.entries(xs.reduce((m, x) => ({ ...m, [x]: (m[x] ?? 0) + 1 }), {})).map(([k, v]) => `${k} ×${v}`).join(', ') || 'none';
const target = 1.3;
const ratioUp = median(res.up) / median(res.floor);
const ratioDown = median(res.down) / median(res.floor);

console.log(`account benchmark: ${size} notes (${notes} in the live index, cached index ${(indexBytes / 1048576).toFixed(1)} MiB on disk), ${runs} cold starts each, medians`);
console.log(`load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${os.cpus().length} cores; home on ${os.tmpdir()}; setup (real sign-in, ${size} notes) ${(setupMs / 1000).toFixed(1)} s`);
console.log(`saved account: accounts.json ${JSON.stringify(saved)}; password in the keychain: ${keychain ? 'yes' : 'NO'}`);
console.log('');
const paired = (xs) => median(xs.map((x, i) => x / res.floor[i]));
const line = (label, xs, ratio = true) => console.log(`  ${label.padEnd(54)}${fmt(median(xs))} ms`
  + (ratio ? `   ×${(median(xs) / median(res.floor)).toFixed(2)} (paired ×${paired(xs).toFixed(2)})` : ''));
console.log(`cold start, from the session request (WebKitWebDriver already up); medians of ${runs}; target ≤ ${target}× the floor`);
line('floor: bare WebKitGTK window to its ready marker', res.floor, false);
line('saved account, NAS answering: cached rows on screen', res.up);
line('  (the rows in the page, before that frame)', res.upHeld);
line('saved account, NAS stopped: cached rows on screen', res.down);
line('  (the rows in the page, before that frame)', res.downHeld);
line(`NAS answering: the live list (${notes} notes fetched)`, res.live, false);
console.log(`  target: NAS answering ${ratioUp <= target ? 'met' : 'MISSED'} (×${ratioUp.toFixed(2)}), NAS stopped ${ratioDown <= target ? 'met' : 'MISSED'} (×${ratioDown.toFixed(2)})`);
console.log(`  runs (ms): floor ${res.floor.map((x) => x.toFixed(0)).join(' ')} | up ${res.up.map((x) => x.toFixed(0)).join(' ')} | down ${res.down.map((x) => x.toFixed(0)).join(' ')}`);
if (already.up || already.down) console.log(`  (rows already drawn when first asked: ${already.up} up, ${already.down} down; those times are upper bounds)`);
console.log('');
console.log('where it goes (medians, ms)                                         floor      up    down');
const split = (label, key) => console.log(`  ${label.padEnd(64)}${fmt(med(res.breakdown.floor, key))} ${fmt(med(res.breakdown.up, key))} ${fmt(med(res.breakdown.down, key))}`);
split('session request answered (program, window, automation up)', 'session');
split('the page\'s own start (navigation), after the session request', 'start');
console.log('  then on the page\'s clock:');
split('  DOMContentLoaded (main.js and its modules loaded and run)', 'dcl');
const markNames = [...new Set(res.breakdown.down.flatMap((b) => Object.keys(b.marks)))]
  .sort((x, y) => med(res.breakdown.down.map((b) => b.marks), x) - med(res.breakdown.down.map((b) => b.marks), y));
for (const name of markNames) {
  console.log(`  ${('  mark ' + name).padEnd(64)}${fmt(NaN)} ${fmt(med(res.breakdown.up.map((b) => b.marks), name))} ${fmt(med(res.breakdown.down.map((b) => b.marks), name))}`);
}
split('  the list (floor: its ready marker) in the page', 'seen');
split('  ... and in the next frame', 'shown');
console.log('');
console.log(`keystroke to draft on disk: the page keeps a draft ${DRAFT_DELAY} ms after the last keystroke (page/data/saving.js, by design); one warm-up key not counted`);
console.log('                                                 median      p95   without the 300 ms: median    p95   misses');
const series = [
  [`NAS stopped, ${keys} keys ${KEY_GAP} ms apart`, typedDown],
  [`NAS answering, ${keys} keys ${KEY_GAP} ms apart`, typedUp],
  [`NAS stopped, ${typedSlow.total.length + typedSlow.missed} keys ${SLOW_GAP} ms apart`, typedSlow],
];
for (const [label, t] of series) {
  console.log(`  ${label.padEnd(42)}${fmt(median(t.total), 9)}${fmt(p95(t.total), 9)}${''.padEnd(20)}${fmt(median(t.total) - DRAFT_DELAY, 9)}${fmt(p95(t.total) - DRAFT_DELAY, 7)}   ${t.missed}`);
}
console.log('  of which, medians (p95): the key sent through WebDriver; the edit the page saw to the draft on disk (the page\'s');
console.log('  wait, encryption, write, fsync, rename); other cache files renamed into place meanwhile');
for (const [label, t] of series) {
  console.log(`  ${label.padEnd(42)}${fmt(median(t.sent), 5)} (${fmt(p95(t.sent), 0)})  ${fmt(median(t.wait), 5)} (${fmt(p95(t.wait), 0)})`
    + `   ${counted(t.others)} (warm-up key included)`);
}
console.log(`  the draft is ${typedUp.bytes} bytes; the note's text now ends "${typedUp.typed.slice(-20)}"`);
console.log(`  after the keys with the NAS answering: ${afterUp.unsent.length ? 'still unsent' : 'sent'}, status "${afterUp.status}"`);
console.log(`page warnings or errors: ${warnings.length}; total ${((now() - t00) / 1000).toFixed(0)} s`);
for (const line of warnings.slice(0, 5)) console.log('  ' + line.trim());
