// The desktop around the app, as a user's session shows it: X windows found by process,
// the close request a window manager's close button sends, starts through the desktop
// entry the way a launcher makes them, the clipboard and files dragged in from elsewhere.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, appWindow, makeHome, repo, sleep, waitFor, withDeadline, xdo } from './harness.js';

const tools = path.join(repo, 'tests/e2e/tools');

// The process's mapped (visible) top-level windows, as X ids.
export function visibleWindows(pid) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  return found.stdout.split('\n').filter(Boolean);
}

// What the close button in a window's title bar sends: WM_DELETE_WINDOW.
export function wmClose(windowId) {
  execFileSync('/usr/bin/python3', [path.join(tools, 'wm_close.py'), windowId]);
}

const python = (tool, args) => spawn('/usr/bin/python3', [path.join(tools, tool), ...args], { stdio: ['ignore', 'pipe', 'inherit'] });

// Resolves once a helper program has said `word` ("ready") on its output.
function said(child, word = 'ready') {
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => { if (String(d).includes(word)) resolve(); });
    child.once('exit', (code) => reject(new Error(`${child.spawnargs[1]} ended (${code}) before it was ready`)));
  });
}

// A PNG on the clipboard as a screenshot tool leaves it (the picture's own bytes as
// "image/png"). Answers the function that lets the clipboard go.
export async function pictureOnClipboard(file) {
  const owner = python('clipboard_png.py', [file]);
  await said(owner);
  return () => owner.kill();
}

// Drags files from another program's window onto a point of the app's window (in its
// coordinates), the way a hand moves: in from the window's right edge, a step at a time,
// until `over()` says the app has seen the drag; then lets go.
export async function dropFiles(app, files, { x, y }, over = async () => true) {
  const source = python('drag_files.py', files);
  const ended = said(source, 'done');
  ended.catch(() => {});
  try {
    await said(source);
    const from = xdo('search', '--sync', '--onlyvisible', '--pid', String(source.pid), '--name', 'Files to drag').split('\n')[0];
    const window = appWindow(app);
    const width = Number(/WIDTH=(\d+)/.exec(xdo('getwindowgeometry', '--shell', window))[1]);
    xdo('mousemove', '--window', from, '40', '40', 'mousedown', '1');
    for (let step = 0; step <= 8; step++) {
      xdo('mousemove', '--window', window, String(Math.round(width - 2 - ((width - 2 - x) * step) / 8)), String(y));
      await sleep(40);
    }
    // A pointer that rests sends no motion, and WebKit learns what is under it only from
    // motion: so the hand keeps moving a little, also once the app has seen the drag.
    let wiggle = 0;
    const nudge = () => xdo('mousemove', '--window', window, String(x + (wiggle++ % 2)), String(y));
    await waitFor(async () => {
      nudge();
      return over();
    }, { what: 'the app to see the drag' });
    for (let i = 0; i < 3; i++) {
      nudge();
      await sleep(40);
    }
    xdo('mouseup', '1');
    // The app asks for the files after the button is up; the source must still be there.
    await withDeadline(ended, 10000, () => 'The drag did not end after the drop');
  } finally {
    source.kill();
  }
}

// A user's start: no test hook, the home's folders, the program on PATH as an installed one is.
// With `thisDevice`, "This device" is the saved account, which opens by itself at start.
export function userSession({ thisDevice = false } = {}) {
  const dirs = makeHome('qb-launch-');
  if (thisDevice) {
    fs.mkdirSync(dirs.appConfig, { recursive: true });
    fs.writeFileSync(path.join(dirs.appConfig, 'accounts.json'),
      JSON.stringify([{ url: 'local', user: 'This device', insecure: false, local: true }]));
  }
  const bin = path.join(dirs.home, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(appBinary, path.join(bin, 'quillberry'));
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    PATH: `${bin}:${process.env.PATH}`,
  };
  return { dirs, env };
}

