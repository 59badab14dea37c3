// A note's frame runs no scripts, so keys and link clicks inside it reach the page only
// through the shell. WebDriver's own input goes straight into WebKit, past the shell, so
// these stories press real keys and buttons on the X server with xdotool, as a user would.
// Links open in the desktop's default browser: here a recorder registered the freedesktop
// way in the story's own home, which writes down what it was given.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, waitFor, xdo, appWindow } from './harness.js';
import { startNas, signedIn } from './account_helpers.js';
import { openRow, screen } from './notes_helpers.js';

const LINKED = '<p>see <a href="https://example.org/Path?q=1">the site</a> and <a href="https://example.com/other">the other</a> more</p>';

// A home whose default handler for web links records each address it is given.
function homeWithBrowser() {
  const dirs = makeHome();
  dirs.opened = path.join(dirs.home, 'opened.txt');
  const script = path.join(dirs.home, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${dirs.opened}'\n`, { mode: 0o700 });
  fs.mkdirSync(path.join(dirs.data, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(dirs.data, 'applications', 'recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nNoDisplay=true\n`
    + 'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n');
  return dirs;
}

const opened = (dirs) => (fs.existsSync(dirs.opened) ? fs.readFileSync(dirs.opened, 'utf8').split('\n').filter(Boolean) : []);

async function withLinkedNote(story) {
  const nas = await startNas({
    data: { notes: [{ owner: 'alice', object_id: 'n1', title: 'Links', content: LINKED }] },
  });
  let app = null;
  try {
    app = await signedIn(nas, { dirs: homeWithBrowser(), form: true, rows: 1 });
    await openRow(app, 'Links');
    // The app's window, focused, and a point inside each of the note's links in window coordinates.
    const window = appWindow(app);
    xdo('windowfocus', '--sync', window);
    const points = await app.exec(() => {
      const frame = document.getElementById('content');
      const f = frame.getBoundingClientRect();
      return [...frame.contentDocument.querySelectorAll('a')].map((a) => {
        const r = a.getBoundingClientRect();
        return { x: Math.round(f.left + r.left + r.width / 2), y: Math.round(f.top + r.top + r.height / 2) };
      });
    });
    await story({ nas, app, window, points });
  } finally {
    await app?.quit();
    await nas.close();
  }
}

// Moves the pointer onto a link and waits until WebKit has it under the pointer.
async function pointAt(app, window, { x, y }, href) {
  xdo('mousemove', '--window', window, String(x), String(y));
  await waitFor(() => app.exec((h) => document.getElementById('content').contentDocument.querySelector('a:hover')?.href === h, href),
    { what: `the pointer on ${href}` });
}

test('a link in a note being edited opens outside only with Ctrl held; a plain click stays in the text', () => withLinkedNote(async ({ app, window, points: [plain, held] }) => {
  await pointAt(app, window, plain, 'https://example.org/Path?q=1');
  xdo('click', '1');
  await pointAt(app, window, held, 'https://example.com/other');
  xdo('keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl');
  await waitFor(() => opened(app.dirs).length > 0, { what: 'the link to open' });
  // The plain click came first: had it opened its link, that would be listed first.
  assert.deepEqual(opened(app.dirs), ['https://example.com/other']);
  assert.equal((await screen(app)).id, 'n1');
}));

test('shortcuts work while typing in a note: Ctrl+N starts a new note', () => withLinkedNote(async ({ nas, app, window, points: [point] }) => {
  xdo('mousemove', '--window', window, String(point.x + 60), String(point.y), 'click', '1');
  await waitFor(() => app.exec(() => document.activeElement === document.getElementById('content')), { what: 'the note to take the focus' });
  xdo('key', 'ctrl+n');
  await waitFor(async () => /^new-/.test((await screen(app)).id ?? ''), { what: 'a new note' });
  // The key went to the shortcut, not into the text of the note that had the focus.
  assert.equal(nas.control.note('n1').content, LINKED);
}));
