// Start-up time and memory of Quillberry on a first start (the sign-in screen) next to the
// floor: a bare WebKitGTK window, both started and timed the way every benchmark does it
// (bench/launch.js: from the session request to the frame after the ready marker), in
// alternating rounds. Memory is the PSS of the program and its WebKit processes once
// settled. Prints medians, the page's own milestones and the ratios; asserts nothing.
//
//   scripts/headless node bench/startup/run.js     QB_BENCH_RUNS (9), QB_BUILD (build)
import fs from 'node:fs';
import { appPids, makeHome, sleep } from '../../tests/e2e/harness.js';
import { app, floor, launch, quitAll, timeline } from '../launch.js';
import { median } from '../lib.js';
import { children, memKiB } from '../procs.js';

const runs = Number(process.env.QB_BENCH_RUNS || 9);

async function once(subject) {
  const dirs = makeHome('qb-bench-startup-');
  try {
    const start = await launch(dirs, subject, 'ready');
    await sleep(1500); // let the web process settle before reading memory
    const [pid] = appPids(dirs.home, subject.binary);
    const pids = pid ? [pid, ...children(pid)] : [];
    const mib = pids.reduce((sum, p) => sum + memKiB(p).pss, 0) / 1024;
    await start.quit();
    return { ms: start.ms, mib, ...timeline(start) };
  } finally {
    fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
  }
}

const results = { app: [], floor: [] };
try {
  // Warm the binaries and libraries into the page cache first.
  await once(app);
  await once(floor);
  for (let i = 0; i < runs; i++) {
    results.floor.push(await once(floor));
    results.app.push(await once(app));
  }
} finally {
  await quitAll();
}

const med = (list, key) => median(list.map((r) => r[key]).filter(Number.isFinite));
const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : '–').padStart(7);
const row = (label, key, unit, target = '') => {
  const a = med(results.app, key);
  const f = med(results.floor, key);
  console.log(`${label.padEnd(40)} quillberry ${fmt(a)} ${unit}   floor ${fmt(f)} ${unit}   ratio ${(a / f).toFixed(2)}${target}`);
};
const paired = median(results.app.map((r, i) => r.ms / results.floor[i].ms));
console.log(`startup benchmark: a first start, medians of ${runs} alternating runs each; load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
row('session request to ready marker (frame)', 'ms', 'ms ', `   (paired ${paired.toFixed(2)}; target ≤ 1.15)`);
row('memory (PSS, all processes)', 'mib', 'MiB', '   (target ≤ 1.00)');
console.log('where it goes, medians in ms:');
row('  session request answered', 'session', 'ms ');
row('  the page\'s start, after the request', 'start', 'ms ');
row('  DOMContentLoaded, on the page\'s clock', 'dcl', 'ms ');
row('  the marker set, on the page\'s clock', 'seen', 'ms ');
const marks = [...new Set(results.app.flatMap((r) => Object.keys(r.marks)))];
for (const name of marks) {
  console.log(`    mark ${name.padEnd(30)} ${fmt(median(results.app.map((r) => r.marks[name]).filter(Number.isFinite)))} ms`);
}
console.log(`runs (ms): quillberry ${results.app.map((r) => r.ms.toFixed(0)).join(' ')} | floor ${results.floor.map((r) => r.ms.toFixed(0)).join(' ')}`);
