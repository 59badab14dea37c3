// A saved NAS account with 10,000 notes, the way a user meets it.
//
// 1. Cold start to the list on screen. One real sign-in through the form,
//    against the NAS stand-in (bench/account/nas.js, in a worker thread)
//    seeded with the notes of makeIndex, leaves the account in accounts.json,
//    its password in the keychain and its index in the encrypted cache. Then
//    the app is started fresh, again and again, on that home: the page opens
//    the last account by itself and shows the cached copy first.
//    Timed from the session request (WebKitWebDriver already up) to the frame
//    after the first row of the list appeared, seen by a mutation observer in
//    the page: with the stand-in answering, and stopped (connections
//    refused); answering, also to the live list. Floor: the bare WebKitGTK
//    window of bench/startup, started the same way in the same rounds, to its
//    ready marker. Any performance marks the page sets are printed with the
//    page's own milestones.
// 2. Keystroke to draft on disk: real key events (WebDriver actions) into the
//    open note, timed from sending the key to the draft's file being renamed
//    into place in the account's cache folder (the host writes and fsyncs
//    the file first, the folder after). The page keeps a draft 300 ms after
//    the last keystroke by design, so figures are also given
//    without those 300 ms.
//
// Prints medians (and p95s), ratios and where the start-up time goes;
// asserts nothing. QB_BENCH_RUNS (7), QB_BENCH_KEYS (20), QB_BENCH_NOTES
// (10000), QB_BENCH_KEY_GAP (600 ms), QB_BUILD (build).
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { Builder } from 'selenium-webdriver';
import { startApp, makeHome, appPids, repo, sleep, waitFor, secretLookup } from '../../tests/e2e/harness.js';
import { accountKey, accountFolder, entryFile, signInFromForm, until } from '../../tests/e2e/account_helpers.js';
import { median, p95 } from '../lib.js';
import { startBenchNas } from './nas.js';

const runs = Number(process.env.QB_BENCH_RUNS || 7);
const size = Number(process.env.QB_BENCH_NOTES || 10000);
const keys = Number(process.env.QB_BENCH_KEYS || 20);
const build = path.resolve(repo, process.env.QB_BUILD || 'build');
const app = { binary: path.join(build, 'quillberry'), browserName: 'Quillberry' };
const floorApp = { binary: path.join(build, 'bench-startup-floor'), browserName: 'Floor' };
const PASS = 'alice-pass';
const DRAFT_DELAY = 300;      // page/saving.js: a draft is kept 300 ms after the last keystroke
const AUTOSAVE_DELAY = 1500;  // page/saving.js: the save to the NAS 1500 ms after it
const PERSIST_DELAY = 800;    // page/noteindex.js: the index written 800 ms after the list's last change
// Keys come this far apart: more than the draft delay, well under the index
// write's delay and the autosave's, so each key's draft is the only write it
// causes (a draft is also a change of the list, which puts the index write
// off again).
const KEY_GAP = Number(process.env.QB_BENCH_KEY_GAP || 500);
// Slower typing: every pause lets the index (megabytes at 10,000 notes) be
// written 800 ms after a draft, 200 ms before the next key's draft.
const SLOW_GAP = 1000;

const now = () => performance.now();
const running = new Set();   // the quit() of every program started and not yet ended
const epoch = () => performance.timeOrigin + performance.now();

// ---------- starting a program and timing it ----------

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const statusOk = (url) => new Promise((resolve) => {
  http.get(url, { agent: false }, (res) => {
    res.resume();
    resolve(res.statusCode === 200);
  }).on('error', () => resolve(false));
});

// Waits in the page, from a mutation observer, for `what`: "rows" (the main
// window shows at least one row of the list) or "ready" (the ready marker),
// then for the next frame. Answers page times (ms since the page's own start).
const WAIT = `
  const [what, limit, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const test = what === 'rows'
    ? () => { const a = document.getElementById('app'); return !!a && !a.hidden && !!document.querySelector('#notes .note-row'); }
    : () => document.documentElement.dataset.ready === '1';
  const nav = () => { const n = performance.getEntriesByType('navigation')[0]; return n ? { dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd } : null; };
  // Any marks the page sets (none today; a build with marks shows them).
  const marks = () => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
  const finish = (already) => {
    const seen = performance.now();
    requestAnimationFrame(() => setTimeout(() => done({
      already, seen, framed: performance.now(), origin: performance.timeOrigin, nav: nav(), marks: marks(),
      rows: document.querySelectorAll('#notes .note-row').length, ready: document.documentElement.dataset.ready ?? null,
    }), 0));
  };
  if (!/^(quillberry|floor):/.test(location.href) || !document.documentElement) done({ retry: true });
  else if (test()) finish(true);
  else {
    const obs = new MutationObserver(() => { if (test()) { obs.disconnect(); finish(false); } });
    obs.observe(document, { subtree: true, childList: true, attributes: true });
    setTimeout(() => { obs.disconnect(); done({ timeout: true }); }, limit);
  }`;

// The live list: signed in and the index fetched from the NAS.
const LIVE = `
  const [limit, done] = [arguments[0], arguments[arguments.length - 1]];
  import('quillberry://app/state.js').then(({ state }) => {
    const t0 = performance.now();
    const tick = () => {
      if (state.online && state.lastRefresh) requestAnimationFrame(() => setTimeout(() => done({ framed: performance.now() }), 0));
      else if (performance.now() - t0 > limit) done({ timeout: true, online: state.online, status: document.getElementById('status').textContent });
      else setTimeout(tick, 4);
    };
    tick();
  }, (e) => done({ error: String(e) }));`;

// Starts a program under WebKitWebDriver as tests/e2e/harness.js does, but
// times it: from the session request to the frame after `what` held in the
// page. The stopwatch starts once WebKitWebDriver itself answers.
async function launch(dirs, subject, what) {
  const port = await freePort();
  const logs = [];
  const env = {
    ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache,
  };
  const wd = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  wd.stdout.on('data', (d) => logs.push(String(d)));
  wd.stderr.on('data', (d) => logs.push(String(d)));
  const server = `http://127.0.0.1:${port}`;
  let driver = null;
  const quit = async () => {
    running.delete(quit);
    const pids = appPids(dirs.home, subject.binary);
    try {
      await driver?.quit();
    } catch {
      // gone already
    }
    if (wd.exitCode === null) {
      wd.kill('SIGTERM');
      await Promise.race([new Promise((r) => wd.once('exit', r)), sleep(3000)]);
      if (wd.exitCode === null) wd.kill('SIGKILL');
    }
    for (const pid of appPids(dirs.home, subject.binary)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    // The web and network processes may still be writing as they exit.
    for (let i = 0; i < 100 && pids.some((p) => fs.existsSync(`/proc/${p}`)); i++) await sleep(20);
  };
  running.add(quit);
  try {
    await waitFor(() => statusOk(`${server}/status`), { what: 'WebKitWebDriver', interval: 10 });
    const requested = epoch();
    const t0 = now();
    driver = await new Builder().usingServer(server).withCapabilities({
      browserName: subject.browserName,
      'webkitgtk:browserOptions': { binary: subject.binary, args: ['--automation'] },
    }).build();
    const session = now() - t0;
    let seen = null;
    while (!seen) {
      try {
        const r = await driver.executeAsyncScript(WAIT, what, 20000);
        if (r?.timeout) throw new Error(`${subject.browserName}: timed out waiting for ${what}\n${logs.join('')}`);
        if (!r?.retry) seen = r;
      } catch (e) {
        if (/timed out waiting/.test(e.message) || now() - t0 > 30000) throw e;
      }
      if (!seen) await sleep(5);
    }
    // To the frame after `what` held; `held`: to the moment it held, as
    // seen on the page (the frame it waited for taken off).
    const ms = now() - t0;
    const held = ms - (seen.framed - seen.seen);
    // Where the time went, on the page's own clock: its start (navigation)
    // after the session request, then its own milestones.
    const startedAt = seen.origin - requested;
    return { driver, dirs, ms, held, session, seen, startedAt, logs: () => logs.join(''), quit, t0 };
  } catch (e) {
    await quit();
    throw e;
  }
}

// ---------- page helpers ----------

const exec = (a, fn, ...args) => a.driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args);

const pageState = (a) => exec(a, async () => {
  const { state } = await import('quillberry://app/state.js');
  return {
    online: state.online, refreshing: state.refreshing, saving: state.saving, unsent: [...state.unsent],
    open: state.current?.object_id ?? null, loaded: state.current?.shownHtml !== undefined,
    status: document.getElementById('status').textContent,
    rows: document.querySelectorAll('#notes .note-row').length, notes: state.notes.length,
  };
});

// The first note of the list that can be typed in.
const firstEditable = (a) => exec(a, async () => {
  const { state } = await import('quillberry://app/state.js');
  return state.shownNotes.find((n) => !n.encrypt && !n.recycle && n.perm !== 'ro')?.object_id ?? null;
});

const openNote = (a, id) => exec(a, async (noteId) => {
  const editor = await import('quillberry://app/editor.js');
  await editor.openNote(noteId);
  return true;
}, id);

// Watches a folder; `next(name)` resolves at the moment a file of that name
// is renamed into place (the host's atomic write: temp file, fsync, rename,
// folder fsync). `quietFor(ms)` waits until nothing changed for that long.
function watchFolder(folder) {
  const waiting = new Map();
  let last = now();
  const watcher = fs.watch(folder, (event, name) => {
    const t = now();
    last = t;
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
    close: () => watcher.close(),
  };
}

// Records in the page when the note's document changes (the edit) and when
// each cache write is handed to the host and answered. Routing's host
// handler is wrapped, not replaced: every command still goes to the host.
const INSTRUMENT = `
  const done = arguments[arguments.length - 1];
  import('quillberry://app/routing.js').then((routing) => {
    const b = window.__bench = { edits: [], puts: [] };
    routing.setHandlers({ host: (cmd, args) => {
      const p = window.__shell.invoke(cmd, args);
      if (cmd === 'cache_put') {
        const rec = { name: args.name, bytes: args.text.length, at: performance.now(), done: 0 };
        b.puts.push(rec);
        p.then(() => { rec.done = performance.now(); }, () => { rec.done = -1; });
      }
      return p;
    } });
    new MutationObserver(() => b.edits.push(performance.now()))
      .observe(document.getElementById('content').contentDocument, { subtree: true, childList: true, characterData: true });
    done(true);
  }, (e) => done(String(e)));`;

// Puts the caret at the end of the note's text, with the focus in the note.
const caretToEnd = (a) => exec(a, () => {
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
  const watch = watchFolder(folder);
  try {
    await exec(a, () => { window.__bench = null; return true; });
    await a.driver.executeAsyncScript(INSTRUMENT);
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
    const page = await exec(a, (draft) => {
      const b = window.__bench;
      return { edits: b.edits, puts: b.puts.filter((p) => p.name === draft), others: b.puts.filter((p) => p.name !== draft).map((p) => p.name) };
    }, `draft:${id}`);
    // Each draft write against the last edit before it: the page's wait, and
    // the host's write as the page sees it (the folder's fsync and the reply
    // included).
    const wait = [];
    const host = [];
    for (const p of page.puts.slice(1)) {
      const edit = page.edits.filter((t) => t <= p.at).pop();
      if (edit !== undefined) wait.push(p.at - edit);
      if (p.done > 0) host.push(p.done - p.at);
    }
    const typed = await exec(a, () => document.getElementById('content').contentDocument.body.textContent.slice(-40));
    return { total, sent, wait, host, missed, typed, others: page.others, bytes: page.puts.at(-1)?.bytes ?? 0 };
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
    await openNote(a, id);
    await waitFor(() => fs.existsSync(entryFile(dirs, nas.url, nas.user, `note:${id}`)), { what: 'the cached note' });
    const st = await pageState(a);
    await sleep(PERSIST_DELAY + 400);
    return { dirs, id, notes: st.notes };
  } finally {
    await a.quit();
  }
}

// Waits until the app has nothing left to write: no refresh, save or unsent
// edit, and the cache folder quiet for longer than the index delay.
async function settle(a, dirs, nas, { unsent = true } = {}) {
  await waitFor(async () => {
    const s = await pageState(a);
    return !s.refreshing && !s.saving && (!unsent || s.unsent.length === 0);
  }, { what: 'the app to settle', timeout: 20000, interval: 100 });
  const watch = watchFolder(accountFolder(dirs, nas.url, nas.user));
  await watch.quietFor(PERSIST_DELAY + 300);
  watch.close();
}

// Where the cached copy's time goes, measured in the running app: the host's
// answer to reading the index (decrypting it and handing it over), parsing
// it, and applying it to the screen.
const COSTS = `
  const done = arguments[arguments.length - 1];
  Promise.all([import('quillberry://app/noteindex.js'), import('quillberry://app/state.js')]).then(async ([ix, { state }]) => {
    const read = [], parse = [], show = [], tiny = [];
    let bytes = 0;
    for (let i = 0; i < 5; i++) {
      let t = performance.now();
      await window.__shell.invoke('cache_get', { name: 'offline-books' });
      tiny.push(performance.now() - t);
      t = performance.now();
      const text = await window.__shell.invoke('cache_get', { name: 'index' });
      read.push(performance.now() - t);
      bytes = text.length;
      t = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t);
      t = performance.now();
      await ix.showCached();
      document.querySelector('#notes .note-row')?.getBoundingClientRect();
      show.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 50));
    }
    done({ read, parse, show, tiny, bytes, notes: state.notes.length });
  }, (e) => done({ error: String(e) }));`;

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
    if (s === app) await exec(a, () => true).then(() => sleep(1500));
    await a.quit();
    if (s !== app) fs.rmSync(d.home, { recursive: true, force: true, maxRetries: 5 });
  }

  // One start's milestones: the session, the page's start on the session's
  // clock, then the page's own clock: DOMContentLoaded, any marks the page
  // set, what was waited for, and the frame after it.
  const timeline = (a) => ({
    session: a.session, start: a.startedAt, dcl: a.seen.nav?.dcl, seen: a.seen.seen, shown: a.seen.framed, marks: a.seen.marks ?? {},
  });
  const res = { floor: [], up: [], down: [], upHeld: [], downHeld: [], live: [], breakdown: { floor: [], up: [], down: [] } };
  const already = { up: 0, down: 0 };
  let kept = null;
  for (let i = 0; i < runs; i++) {
    const fd = makeHome('qb-bench-floor-');
    const f = await launch(fd, floorApp, 'ready');
    res.floor.push(f.held);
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
        const st = await pageState(a);
        if (st.online || !/^Not syncing/.test(st.status)) throw new Error(`expected the offline copy: ${JSON.stringify(st)}`);
        await settle(a, dirs, nas, { unsent: false });
      }
      if (mode === 'down' && i === runs - 1) kept = a;
      else await a.quit();
      if (mode === 'down') await nas.start();
    }
  }

  // Where the start-up time goes, in the last app (NAS stopped).
  await nas.stop();
  const costs = await kept.driver.executeAsyncScript(COSTS);
  if (costs.error) throw new Error(costs.error);

  // Keystrokes with the NAS stopped: every edit becomes a draft.
  await openNote(kept, noteId);
  await settle(kept, dirs, nas, { unsent: false });
  const downOpen = await pageState(kept);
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
  const upOpen = await pageState(up);
  if (upOpen.open !== noteId || !upOpen.loaded || !upOpen.online) throw new Error(`the note did not open online: ${JSON.stringify(upOpen)}`);
  const typedUp = await typeSeries(up, dirs, nas, noteId, keys);
  await sleep(AUTOSAVE_DELAY + 800);
  const afterUp = await pageState(up);
  const warnings = up.logs().split('\n').filter((l) => /CONSOLE (ERROR|WARN)/.test(l));
  await up.quit();
  fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
  return {
    setupMs, saved, keychain, indexBytes, notes, res, already, costs, typedDown, typedSlow, typedUp, afterUp, warnings,
  };
}

const t00 = now();
const nas = await startBenchNas(size);
let m;
try {
  m = await measure(nas);
} finally {
  for (const quit of [...running]) await quit();
  await nas.close();
}
const { setupMs, saved, keychain, indexBytes, notes, res, already, costs, typedDown, typedSlow, typedUp, afterUp, warnings } = m;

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
console.log(`  measured in the running app, ${(costs.bytes / 1048576).toFixed(1)} MiB index: cache_get "index" ${fmt(median(costs.read), 5)} ms (a tiny entry ${fmt(median(costs.tiny), 3)} ms),`
  + ` JSON.parse ${fmt(median(costs.parse), 5)} ms, showCached (all three reads) and layout ${fmt(median(costs.show), 5)} ms`);
console.log('');
console.log(`keystroke to draft on disk: the page keeps a draft ${DRAFT_DELAY} ms after the last keystroke (page/saving.js, by design); one warm-up key not counted`);
console.log('                                                 median      p95   without the 300 ms: median    p95   misses');
const series = [
  [`NAS stopped, ${keys} keys ${KEY_GAP} ms apart`, typedDown],
  [`NAS answering, ${keys} keys ${KEY_GAP} ms apart`, typedUp],
  [`NAS stopped, ${typedSlow.total.length + typedSlow.missed} keys ${SLOW_GAP} ms apart`, typedSlow],
];
for (const [label, t] of series) {
  console.log(`  ${label.padEnd(42)}${fmt(median(t.total), 9)}${fmt(p95(t.total), 9)}${''.padEnd(20)}${fmt(median(t.total) - DRAFT_DELAY, 9)}${fmt(p95(t.total) - DRAFT_DELAY, 7)}   ${t.missed}`);
}
console.log('  of which, medians (p95): the key sent through WebDriver; the edit in the page to the draft handed to the host;');
console.log('  the host\'s write as the page sees it (encrypt, write, fsync, rename, folder fsync, reply); other cache writes meanwhile');
for (const [label, t] of series) {
  console.log(`  ${label.padEnd(42)}${fmt(median(t.sent), 5)} (${fmt(p95(t.sent), 0)})  ${fmt(median(t.wait), 5)} (${fmt(p95(t.wait), 0)})`
    + `  ${fmt(median(t.host), 5)} (${fmt(p95(t.host), 0)})   ${counted(t.others)} (warm-up key included)`);
}
console.log(`  the draft is ${typedUp.bytes} bytes; the note's text now ends "${typedUp.typed.slice(-20)}"`);
console.log(`  after the keys with the NAS answering: ${afterUp.unsent.length ? 'still unsent' : 'sent'}, status "${afterUp.status}"`);
console.log(`page warnings or errors: ${warnings.length}; total ${((now() - t00) / 1000).toFixed(0)} s`);
for (const line of warnings.slice(0, 5)) console.log('  ' + line.trim());
