// The desktop around the app, as a user's session shows it: X windows found by process,
// the close request a window manager's close button sends, and starts through the desktop
// entry the way a launcher makes them.
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { repo } from './harness.js';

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
