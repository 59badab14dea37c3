// The note list at 10,000 notes, in the real app: cold start to the cached
// list on screen, a keystroke in the search box to the updated list, switching
// sidebar entries, and scrolling. Floors measured in the same run: the bare
// WebKitGTK window every benchmark compares its start with (bench/launch.js),
// and the same app with an empty index. Prints medians, p95s and ratios;
// asserts nothing.
//
// The app is driven from outside only. Its home holds a saved NAS account whose
// copy on this device is the index and whose NAS cannot be reached: each start
// opens it from that copy, as a saved account opens before any network answer.
import fs from 'node:fs';
import os from 'node:os';
import { makeHome, sleep } from '../../tests/e2e/harness.js';
import { app, floor, launch, quitAll, savedNasAccount } from '../launch.js';
import { makeIndex, median, p95 } from '../lib.js';

const runs = Number(process.env.QB_BENCH_RUNS || 5);
const size = Number(process.env.QB_BENCH_NOTES || 10000);
// Port 9 (discard) on loopback: nothing answers there.
const ACCOUNT = { url: 'http://127.0.0.1:9', user: 'bench', insecure: false };

// ---------- steps run in the page ----------

// Types a word letter by letter, then deletes it; each keystroke timed from
// the input event to the list laid out again, and to the next frame.
const TYPE = `
  const [words, done] = [arguments[0], arguments[arguments.length - 1]];
  const box = document.getElementById('search');
  const list = document.getElementById('notes');
  const sync = [], frame = [];
  (async () => {
    for (const word of words) {
      const steps = [...word].map((_, i) => word.slice(0, i + 1));
      for (const text of [...steps, ...steps.slice(0, -1).reverse(), '']) {
        const t0 = performance.now();
        box.value = text;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        list.getBoundingClientRect(); list.querySelector('.note-row, .list-hint')?.getBoundingClientRect();
        sync.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(r));
        frame.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 30));
      }
    }
    done({ sync, frame });
  })();`;

const SWITCH = `
  const [rounds, done] = [arguments[0], arguments[arguments.length - 1]];
  const keys = ['all', 'book:b3', 'tag:tag 7', 'fav', 'files', 'archive', 'bin', 'book:b11'];
  const sync = [], frame = [];
  (async () => {
    for (let r = 0; r < rounds; r++) {
      for (const key of keys) {
        const b = [...document.querySelectorAll('#notebooks .nav-entry')].find((e) => e.dataset.key === key);
        if (!b) continue;
        const t0 = performance.now();
        b.click();
        document.querySelector('#notes .note-row, #notes .list-hint')?.getBoundingClientRect();
        sync.push(performance.now() - t0);
        await new Promise((res) => requestAnimationFrame(res));
        frame.push(performance.now() - t0);
        await new Promise((res) => setTimeout(res, 30));
      }
    }
    document.querySelector('#notebooks .nav-entry[data-key="all"]').click();
    done({ sync, frame });
  })();`;

// Scrolls the list by a steady step each frame for a while; frames per
// second and the time between frames.
const SCROLL = `
  const [ms, step, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const list = document.getElementById('notes');
  list.scrollTop = 0;
  const gaps = [];
  let last = 0, frames = 0, work = [];
  const start = performance.now();
  const tick = (now) => {
    if (last) gaps.push(now - last);
    last = now;
    frames += 1;
    const t0 = performance.now();
    list.scrollTop += step;
    list.getBoundingClientRect();
    list.querySelector('.note-row')?.getBoundingClientRect();
    work.push(performance.now() - t0);
    if (now - start < ms) requestAnimationFrame(tick);
    else done({ fps: (frames - 1) / ((last - start) / 1000), gaps, work, rows: list.querySelectorAll('.note-row').length, top: list.scrollTop });
  };
  requestAnimationFrame(tick);`;

// ---------- driving ----------

function prefill(index) {
  const dirs = makeHome('qb-bench-list-');
  savedNasAccount(dirs, ACCOUNT, index);
  return dirs;
}

// Cold starts to the list on screen (an empty index: to the main window), each next to
// one of the floor, in alternating rounds; the last app is kept running.
async function measureStarts(dirs, what, floors) {
  const out = { total: [], rows: 0 };
  let last = null;
  for (let i = 0; i < runs; i++) {
    if (floors) {
      const fd = makeHome('qb-bench-floor-');
      const f = await launch(fd, floor, 'ready');
      floors.push(f.ms);
      await f.quit();
      fs.rmSync(fd.home, { recursive: true, force: true, maxRetries: 5 });
    }
    const a = await launch(dirs, app, what);
    out.total.push(a.ms);
    out.rows = a.seen.rows;
    if (i < runs - 1) await a.quit();
    else last = a;
  }
  return { starts: out, a: last };
}

// The first pass after start runs on code the engine has not compiled yet;
// it is reported apart from the passes after it.
async function interact(a) {
  await sleep(1200); // the index write-back after showing settles first
  const words = ['lisbon', 'garden paint', 'zzz'];
  const coldTyped = await a.driver.executeAsyncScript(TYPE, words);
  const coldSwitched = await a.driver.executeAsyncScript(SWITCH, 1);
  const typed = await a.driver.executeAsyncScript(TYPE, [...words, ...words]);
  const switched = await a.driver.executeAsyncScript(SWITCH, 5);
  const scrolled = await a.driver.executeAsyncScript(SCROLL, 3000, 120);
  return { coldTyped, coldSwitched, typed, switched, scrolled };
}

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : '–').padStart(7);
const ratio = (a, b) => (Number.isFinite(a / b) ? (a / b).toFixed(2) : '–');
function row(label, value, base, unit, baseName) {
  console.log(`${label.padEnd(36)} ${fmt(value)} ${unit.padEnd(3)}  ${baseName.padEnd(12)} ${fmt(base)} ${unit.padEnd(3)}  ratio ${ratio(value, base)}`);
}

const big = prefill(makeIndex(size));
const empty = prefill(makeIndex(0));
const floorMs = [];
let full;
let none;
let fullUse;
let noneUse;
let errors;
try {
  // Warm the binaries and libraries into the page cache.
  for (const [s, what] of [[app, 'rows'], [floor, 'ready']]) {
    const dirs = s === app ? big : makeHome('qb-bench-warm-');
    await (await launch(dirs, s, what)).quit();
    if (s !== app) fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
  }
  full = await measureStarts(big, 'rows', floorMs);
  none = await measureStarts(empty, 'app', null);
  fullUse = await interact(full.a);
  noneUse = await interact(none.a);
  errors = [full.a, none.a].map((a) => a.logs().split('\n').filter((l) => /CONSOLE (ERROR|WARN)/.test(l))).flat();
} finally {
  await quitAll();
  for (const d of [big, empty]) fs.rmSync(d.home, { recursive: true, force: true, maxRetries: 5 });
}

console.log(`list benchmark: ${size} notes (${full.starts.rows} rows drawn), ${runs} cold starts each, medians unless marked`);
console.log(`load average while it ran: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${os.cpus().length} cores`);
row('cold start to cached list on screen', median(full.starts.total), median(floorMs), 'ms', 'bare WebKit');
row('cold start to cached list on screen', median(full.starts.total), median(none.starts.total), 'ms', 'empty list');
row('first search after start, p95', p95(fullUse.coldTyped.sync), p95(noneUse.coldTyped.sync), 'ms', 'empty list');
row('first entry switches, p95', p95(fullUse.coldSwitched.sync), p95(noneUse.coldSwitched.sync), 'ms', 'empty list');
row('search keystroke, laid out, p50', median(fullUse.typed.sync), median(noneUse.typed.sync), 'ms', 'empty list');
row('search keystroke, laid out, p95', p95(fullUse.typed.sync), p95(noneUse.typed.sync), 'ms', 'empty list');
row('search keystroke to next frame, p95', p95(fullUse.typed.frame), p95(noneUse.typed.frame), 'ms', 'empty list');
row('entry switch, laid out, p50', median(fullUse.switched.sync), median(noneUse.switched.sync), 'ms', 'empty list');
row('entry switch, laid out, p95', p95(fullUse.switched.sync), p95(noneUse.switched.sync), 'ms', 'empty list');
row('entry switch to next frame, p95', p95(fullUse.switched.frame), p95(noneUse.switched.frame), 'ms', 'empty list');
row('scrolling, frames per second', fullUse.scrolled.fps, 60, 'fps', 'target');
row('scrolling, frame gap p95', p95(fullUse.scrolled.gaps), 1000 / 60, 'ms', 'one frame');
row('scrolling, work per frame p95', p95(fullUse.scrolled.work), 1000 / 60, 'ms', 'one frame');
console.log(`rows in the DOM while scrolling: ${fullUse.scrolled.rows}; page warnings or errors: ${errors.length}`);
for (const line of errors.slice(0, 5)) console.log('  ' + line.trim());
