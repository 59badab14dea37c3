// Start-up time and memory of Quillberry next to a bare WebKitGTK window (the floor), both
// started by WebKitWebDriver and timed from the session request to the page's ready marker.
// Prints medians over the runs and the ratios; asserts nothing.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { startApp, appPids, makeHome, repo, sleep } from '../../tests/e2e/harness.js';
import { median } from '../lib.js';
import { children, memKiB } from '../procs.js';

const runs = Number(process.env.QB_BENCH_RUNS || 7);
const build = path.resolve(repo, process.env.QB_BUILD || 'build');
const subjects = [
  { name: 'quillberry', binary: path.join(build, 'quillberry'), browserName: 'Quillberry' },
  { name: 'floor', binary: path.join(build, 'bench-startup-floor'), browserName: 'Floor' },
];

async function once(subject) {
  const dirs = makeHome('qb-bench-');
  const t0 = performance.now();
  const app = await startApp({ dirs, binary: subject.binary, browserName: subject.browserName });
  const ms = performance.now() - t0;
  // The page's own clock: how long the document and its scripts took to arrive and parse.
  const dcl = await app.exec(() => performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd ?? 0);
  await sleep(1500); // let the web process settle before reading memory
  const [pid] = appPids(dirs.home, subject.binary);
  const pids = pid ? [pid, ...children(pid)] : [];
  const kib = pids.reduce((sum, p) => sum + memKiB(p).pss, 0);
  await app.quit();
  // The web and network processes may still be writing their caches as they exit.
  for (let i = 0; i < 100 && pids.some((p) => fs.existsSync(`/proc/${p}`)); i++) await sleep(50);
  fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
  return { ms, dcl, mib: kib / 1024 };
}

const results = Object.fromEntries(subjects.map((s) => [s.name, { ms: [], dcl: [], mib: [] }]));
await once(subjects[0]); // warm the page cache of the binaries and libraries
await once(subjects[1]);
for (let i = 0; i < runs; i++) {
  for (const s of subjects) {
    const r = await once(s);
    results[s.name].ms.push(r.ms);
    results[s.name].dcl.push(r.dcl);
    results[s.name].mib.push(r.mib);
  }
}
const app = results.quillberry;
const floor = results.floor;
const row = (label, a, f, unit) =>
  console.log(`${label.padEnd(26)} quillberry ${a.toFixed(1).padStart(7)} ${unit}   floor ${f.toFixed(1).padStart(7)} ${unit}   ratio ${(a / f).toFixed(2)}`);
console.log(`startup benchmark: medians of ${runs} runs each`);
row('start to ready marker', median(app.ms), median(floor.ms), 'ms ');
row('DOMContentLoaded (page)', median(app.dcl), median(floor.dcl), 'ms ');
row('memory (PSS, all procs)', median(app.mib), median(floor.mib), 'MiB');
