// A note's frame runs no scripts, so keys and link clicks inside it reach the page only
// through the shell. WebDriver's own input goes straight into WebKit, past the shell, so
// these stories press real keys and buttons on the X server with xdotool, as a user would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startApp, appPids } from './harness.js';
import { installFakeNas, call, fake, until } from './notes_helpers.js';

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The app's window, focused, and a point inside the note's link in window coordinates.
async function windowAndLink(app) {
  const [pid] = appPids(app.dirs.home);
  const window = xdo('search', '--sync', '--onlyvisible', '--pid', String(pid), '--name', 'Quillberry').split('\n')[0];
  xdo('windowfocus', '--sync', window);
  const point = await app.exec(() => {
    const frame = document.getElementById('content');
    const f = frame.getBoundingClientRect();
    const a = frame.contentDocument.querySelector('a').getBoundingClientRect();
    return { x: Math.round(f.left + a.left + a.width / 2), y: Math.round(f.top + a.top + a.height / 2) };
  });
  return { window, point };
}

async function openNoteWithLink(app) {
  await app.exec(installFakeNas);
  await fake(app, (f) => {
    f.note('n1').content = '<p>see <a href="https://example.org/Path?q=1">the site</a> and more</p>';
  });
  await call(app, 'editor.js', 'openNote', 'n1');
  return windowAndLink(app);
}

test('a link in a note being edited opens outside only with Ctrl held; a plain click stays in the text', async () => {
  const app = await startApp();
  try {
    const { window, point } = await openNoteWithLink(app);
    xdo('mousemove', '--window', window, String(point.x), String(point.y), 'click', '1');
    xdo('keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl');
    await until(app, () => window.__fake.opened.length > 0, 'the link to open');
    assert.deepEqual(await fake(app, (f) => f.opened), ['https://example.org/Path?q=1']);
  } finally {
    await app.quit();
  }
});

test('shortcuts work while typing in a note: Ctrl+N starts a new note', async () => {
  const app = await startApp();
  try {
    const { window, point } = await openNoteWithLink(app);
    xdo('mousemove', '--window', window, String(point.x + 60), String(point.y), 'click', '1');
    await until(app, () => document.activeElement === document.getElementById('content'), 'the note to take the focus');
    xdo('key', 'ctrl+n');
    await until(app, async () => {
      const { state } = await import('quillberry://app/state.js');
      return String(state.current?.object_id ?? '').startsWith('new-');
    }, 'a new note');
    // The key went to the shortcut, not into the text of the note that had the focus.
    assert.equal(await fake(app, (f) => f.note('n1').content), '<p>see <a href="https://example.org/Path?q=1">the site</a> and more</p>');
  } finally {
    await app.quit();
  }
});
