// One Quillberry per desktop session: starting it again brings the running window to the
// front instead of opening a second one. Instances started for tests (--automation) stay
// apart, so tests and benchmarks can run several side by side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, appPids, repo, startApp, waitFor, xdo } from './harness.js';
import { userSession, visibleWindows, wmClose } from './desktop_helpers.js';

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

test('a second start raises the running window instead of opening another; test instances stay apart', async () => {
  const { dirs, env } = userSession();
  const first = spawn(appBinary, [], { env, stdio: 'ignore' });
  try {
    const [win] = await waitFor(() => visibleWindows(first.pid).length === 1 && visibleWindows(first.pid), {
      what: 'the first window',
    });
    // Out of sight, as a window behind others or minimised is.
    execFileSync('xdotool', ['windowunmap', '--sync', win]);

    const again = spawnSync('quillberry', [], { env, timeout: 15000 });
    assert.equal(again.status, 0, `the second start hands over and ends: ${again.stderr}`);
    await waitFor(() => visibleWindows(first.pid).includes(win), { what: 'the first window to show again' });
    assert.equal(execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim(), win);
    assert.deepEqual(appPids(dirs.home), [first.pid], 'no second program runs');

    // A test instance in the same session runs on its own.
    const probe = await startApp();
    try {
      assert.equal(await probe.exec(() => document.documentElement.dataset.ready), '1');
    } finally {
      await probe.quit();
    }
    assert.ok(first.exitCode === null && visibleWindows(first.pid).includes(win), 'the first one is untouched');
  } finally {
    await stop(first);
  }
});

// The web page's process of an app process: WebKit starts it as a child.
function webProcessOf(pid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && fs.readlinkSync(`/proc/${entry}/exe`).endsWith('/WebKitWebProcess')) return Number(entry);
    } catch {
      // gone while we looked
    }
  }
  return null;
}

test('starting again while the window is closing takes the close back', async () => {
  const { dirs, env } = userSession();
  const first = spawn(appBinary, [], { env, stdio: 'ignore' });
  let web = null;
  try {
    const [win] = await waitFor(() => visibleWindows(first.pid).length === 1 && visibleWindows(first.pid), {
      what: 'the first window',
    });
    web = await waitFor(() => webProcessOf(first.pid), { what: 'the web process' });
    // A page that cannot answer keeps the close waiting for its whole deadline.
    process.kill(web, 'SIGSTOP');
    wmClose(win);
    await waitFor(() => visibleWindows(first.pid).length === 0, { what: 'the window to go' });

    const again = spawnSync('quillberry', [], { env, timeout: 15000 });
    assert.equal(again.status, 0);
    await waitFor(() => visibleWindows(first.pid).includes(win), { what: 'the window to come back' });
    process.kill(web, 'SIGCONT');
    web = null;
    // Long past the close's deadline, the program is still there.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(first.exitCode, null);
    assert.deepEqual(visibleWindows(first.pid), [win]);
    assert.deepEqual(appPids(dirs.home), [first.pid]);
  } finally {
    if (web) process.kill(web, 'SIGCONT');
    await stop(first);
  }
});

// The titles of the notes of "This device" on disk.
function localTitles(dirs) {
  const folder = path.join(dirs.appData, 'local', 'notes');
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder).map((f) => JSON.parse(fs.readFileSync(path.join(folder, f), 'utf8')).title).sort();
}

const desktopEntry = path.join(repo, 'packaging', 'org.quillberry.Quillberry.desktop');

// What the program starts with holds no pipe of ours: it outlives the launcher.
function launchAction(env, action) {
  const run = spawnSync('/usr/bin/python3', [path.join(repo, 'tests/e2e/tools/launch.py'), desktopEntry, action], {
    env,
    stdio: 'ignore',
  });
  assert.equal(run.status, 0, `launch.py ${action}`);
}

const windowTitle = (win) => xdo('getwindowname', win);

test('"New note" from the desktop entry starts the program on a new note, and makes another in the running one', async () => {
  const { dirs, env } = userSession({ thisDevice: true });
  let pid = null;
  try {
    launchAction(env, 'new-note');
    pid = await waitFor(() => appPids(dirs.home)[0], { what: 'the program to start' });
    const [win] = await waitFor(() => visibleWindows(pid).length === 1 && visibleWindows(pid), { what: 'its window' });
    // The window is titled after the open note; the new note's title field has the keys.
    for (const name of ['Groceries', 'Chores']) {
      if (name === 'Chores') launchAction(env, 'new-note');
      await waitFor(() => windowTitle(win) === 'Untitled \u2014 Quillberry', { timeout: 20000, what: `a new note for ${name}` })
        .catch((e) => {
          e.message += ` (the window reads "${windowTitle(win)}")`;
          throw e;
        });
      xdo('type', '--delay', '30', name);
      await waitFor(() => windowTitle(win) === `${name} \u2014 Quillberry`, { what: `the note named ${name}` });
    }
    assert.deepEqual(appPids(dirs.home), [pid], 'the second start handed over and ended');
    assert.deepEqual(visibleWindows(pid), [win]);

    process.kill(pid, 'SIGTERM');
    await waitFor(() => appPids(dirs.home).length === 0, { what: 'the program to end' });
    pid = null;
    assert.deepEqual(localTitles(dirs), ['Chores', 'Groceries', 'Welcome to Quillberry']);
  } finally {
    if (pid) process.kill(pid, 'SIGTERM');
  }
});
