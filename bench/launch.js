// The one way every benchmark starts a program and times its start, so that their ratios
// compare: under WebKitWebDriver (already up and answering), from the session request to the
// frame after a condition held in the page, seen there by a mutation observer. The floor is
// a bare WebKitGTK window (build/bench-startup-floor) to its ready marker, timed by the same
// function, in the same rounds as what it is compared with.
//
// Benchmarks drive the app from outside only: the DOM, the files it keeps, the NAS stand-in.
// What the page does on its own clock shows in its performance marks (and in
// DOMContentLoaded), which every start answers with.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { Builder } from 'selenium-webdriver';
import { appPids, repo, sleep, waitFor } from '../tests/e2e/harness.js';

export const build = path.resolve(repo, process.env.QB_BUILD || 'build');
export const app = { binary: path.join(build, 'quillberry'), browserName: 'Quillberry' };
export const floor = { binary: path.join(build, 'bench-startup-floor'), browserName: 'Floor' };

const now = () => performance.now();
const epoch = () => performance.timeOrigin + performance.now();
const running = new Set(); // the quit() of every program started and not yet ended

// Ends whatever is still running (a benchmark that failed half-way).
export async function quitAll() {
  for (const quit of [...running]) await quit();
}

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

// Waits in the page for `what`: "ready" (the ready marker), "app" (the main window shown)
// or "rows" (the main window shows at least one row of the list); then for the next frame.
const WAIT = `
  const [what, limit, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const shown = () => { const a = document.getElementById('app'); return !!a && !a.hidden; };
  const test = what === 'rows' ? () => shown() && !!document.querySelector('#notes .note-row')
    : what === 'app' ? shown
    : () => document.documentElement.dataset.ready === '1';
  const nav = () => { const n = performance.getEntriesByType('navigation')[0]; return n ? { dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd } : null; };
  const marks = () => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
  const finish = (already) => {
    const seen = performance.now();
    requestAnimationFrame(() => setTimeout(() => done({
      already, seen, framed: performance.now(), origin: performance.timeOrigin, nav: nav(), marks: marks(),
      rows: document.querySelectorAll('#notes .note-row').length,
    }), 0));
  };
  if (!/^(quillberry|floor):/.test(location.href) || !document.documentElement) done({ retry: true });
  else if (test()) finish(true);
  else {
    const obs = new MutationObserver(() => { if (test()) { obs.disconnect(); finish(false); } });
    obs.observe(document, { subtree: true, childList: true, attributes: true });
    setTimeout(() => { obs.disconnect(); done({ timeout: true }); }, limit);
  }`;

/**
 * Starts `subject` (app or floor) on the home `dirs` and times it to `what`.
 * Answers { driver, dirs, ms (to the frame after), held (to the moment it held), session (the
 * session request answered), startedAt (the page's own start after the request), seen (the
 * page's milestones: nav, marks, rows), logs(), exec(fn, ...args), quit() }.
 */
export async function launch(dirs, subject, what, { env = {}, limit = 30000 } = {}) {
  const port = await freePort();
  const logs = [];
  const childEnv = {
    ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache, ...env,
  };
  const wd = spawn('WebKitWebDriver', [`--port=${port}`], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  wd.stdout.on('data', (d) => logs.push(String(d)));
  wd.stderr.on('data', (d) => logs.push(String(d)));
  const server = `http://127.0.0.1:${port}`;
  let driver = null;
  let quitting = null;
  const quit = () => {
    quitting ??= (async () => {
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
    })();
    return quitting;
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
        const r = await driver.executeAsyncScript(WAIT, what, limit);
        if (r?.timeout) throw new Error(`${subject.browserName}: timed out waiting for ${what}\n${logs.join('')}`);
        if (!r?.retry) seen = r;
      } catch (e) {
        if (/timed out waiting/.test(e.message) || now() - t0 > limit) throw e;
      }
      if (!seen) await sleep(5);
    }
    const ms = now() - t0;
    return {
      driver,
      dirs,
      ms,
      held: ms - (seen.framed - seen.seen),
      session,
      startedAt: seen.origin - requested,
      seen,
      t0,
      logs: () => logs.join(''),
      exec: (fn, ...args) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args),
      quit,
    };
  } catch (e) {
    await quit();
    throw e;
  }
}

// The floor once, on a home of its own: the time to the frame after its ready marker.
export async function floorOnce(makeHome) {
  const dirs = makeHome('qb-bench-floor-');
  try {
    const f = await launch(dirs, floor, 'ready');
    await f.quit();
    return f.ms;
  } finally {
    fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
  }
}

// The page's marks and milestones of one start, for "where the time goes".
export const timeline = (start) => ({
  session: start.session,
  start: start.startedAt,
  dcl: start.seen.nav?.dcl,
  seen: start.seen.seen,
  shown: start.seen.framed,
  marks: start.seen.marks ?? {},
});

// ---------- homes to start on ----------

// Runs host commands in the home the app gets (host-call: the real dispatcher, no window);
// answers their results, failing on the first error.
export function hostCall(dirs, calls) {
  const env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  const input = calls.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const out = spawnSync(path.join(build, 'host-call'), { input, env, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (out.status !== 0) throw new Error(`host-call failed: ${out.stderr}`);
  const replies = out.stdout.trim().split('\n').map((line) => JSON.parse(line));
  for (const [i, r] of replies.entries()) if (r.error) throw new Error(`${calls[i].cmd}: ${r.error}`);
  return replies.map((r) => r.ok);
}

// A saved NAS account whose copy on this device is `index` (the page's index snapshot) and
// whose password is in the keychain, so the app opens it at start from that copy. Nothing
// answers at its address unless the caller starts something there.
export function savedNasAccount(dirs, account, index) {
  const key = `${account.user.trim()}@${account.url.trim().replace(/\/+$/, '').toLowerCase()}`;
  spawnSync('secret-tool', ['store', '--label=Quillberry', 'service', 'Quillberry', 'username', key],
    { input: JSON.stringify({ pass: 'bench-pass', device_id: '' }) });
  hostCall(dirs, [
    { cmd: 'accounts_save', args: { list: [account] } },
    { cmd: 'use_account', args: { url: account.url, user: account.user, ticket: 1 } },
    { cmd: 'cache_put', args: { name: 'index', text: JSON.stringify(index) } },
  ]);
}
