// A refused sign-in explains itself in plain words: the first line says what happened and
// what to do, the technical text is folded under "Details" for whoever opens it, and the
// line is an alert brought into view even in a small window, where it sits below the form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { appBinary, appWindow, startApp, waitFor, xdo } from './harness.js';
import { startQuickConnect } from '../fakenas/server.js';
import { fillSignIn, pressSignIn, startNas, notesOf, until } from './account_helpers.js';
import { NOT_SENT, withAccount, click, openRow, statusIs, typeInNote } from './notes_helpers.js';
import { choose } from './organise_helpers.js';

// A port nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('a sign-in to a closed port: plain words first, the detail there for whoever opens it', async () => {
  const app = await startApp();
  try {
    const port = await closedPort();
    xdo('windowsize', '--sync', appWindow(app), '900', '420');
    await waitFor(() => app.exec(() => window.innerHeight <= 420), { what: 'the small window' });
    await fillSignIn(app, { url: `http://127.0.0.1:${port}`, user: 'alice', pass: 'alice-pass' });
    await pressSignIn(app);
    const v = await until(app, (s) => s.loginError.startsWith("Can't reach"), 'the refusal');
    assert.equal(v.loginError, `Can't reach 127.0.0.1:${port}. Is the NAS on and the address right?`);
    assert.match(v.loginDetail, new RegExp(`^Could not reach the NAS: error sending request for url \\(http://127\\.0\\.0\\.1:${port}/webapi/query\\.cgi\\): connection failed`));

    const line = () => app.exec(() => {
      const el = document.getElementById('login-error');
      const box = el.getBoundingClientRect();
      return {
        role: el.getAttribute('role'),
        inView: box.top >= 0 && box.bottom <= window.innerHeight,
        open: el.querySelector('details').open,
        height: el.querySelector('details').getBoundingClientRect().height,
        summary: el.querySelector('summary').getBoundingClientRect().height,
      };
    });
    const { height: folded, summary, ...shown } = await line();
    assert.deepEqual(shown, { role: 'alert', inView: true, open: false });
    assert.equal(folded, summary, 'only "Details" shows');
    await app.driver.findElement(By.css('#login-error summary')).click();
    const opened = await line();
    assert.equal(opened.open, true);
    assert.ok(opened.height > summary, 'the detail shows');
  } finally {
    await app.quit();
  }
});

// A QuickConnect ID the service does not know, through the test build of the program, which
// asks the loopback QuickConnect stand-in instead of the real service.
test('a QuickConnect ID nobody has: the first line says so in words, the service\'s answer under Details', async () => {
  const qc = await startQuickConnect();
  let app = null;
  try {
    app = await startApp({
      binary: path.join(path.dirname(appBinary), 'quillberry-update-test'),
      env: { QB_TEST_QUICKCONNECT_DOMAIN: qc.domain, QB_TEST_QUICKCONNECT_LOOKUP: qc.lookupHost, QB_TEST_QUICKCONNECT_TRUST: qc.caPath },
    });
    await fillSignIn(app, { url: 'nosuchnas', user: 'alice', pass: 'alice-pass' });
    await pressSignIn(app);
    const v = await until(app, (s) => /QuickConnect/.test(s.loginError), 'the refusal');
    assert.equal(v.loginError, "There is no QuickConnect ID “nosuchnas”. Check its spelling, or sign in with the NAS's address.");
    assert.match(v.loginDetail, /QuickConnect ID "nosuchnas" was not found \(4\)/);
  } finally {
    await app?.quit();
    await qc.close();
  }
});

// The certificate refusal in a window of ordinary height: the answer under the form it
// answers (above "Try the demo"), whole and clear of the window's bottom edge.
for (const width of [1100, 600]) {
  test(`an HTTPS sign-in without trusting the certificate, ${width}x680: the answer shows under the form`, async () => {
    const nas = await startNas({ https: true, data: notesOf('alice', ['Harbour walk']) });
    const app = await startApp();
    try {
      xdo('windowsize', '--sync', appWindow(app), String(width), '680');
      await waitFor(() => app.exec((w) => window.innerWidth === w && window.innerHeight === 680, width), { what: 'the window' });
      await fillSignIn(app, { url: nas.url, user: 'alice', pass: 'alice-pass' });
      await pressSignIn(app);
      await until(app, (s) => /certificate/.test(s.loginError), 'the refusal');
      const seen = await app.exec(() => {
        const line = document.getElementById('login-error').getBoundingClientRect();
        const demo = document.getElementById('demo').getBoundingClientRect();
        return {
          role: document.getElementById('login-error').getAttribute('role'),
          whole: line.top >= 0 && line.bottom <= window.innerHeight - 16,
          aboveDemo: line.bottom <= demo.top,
          focus: document.activeElement.id,
        };
      });
      assert.deepEqual(seen, { role: 'alert', whole: true, aboveDemo: true, focus: 'insecure' });
    } finally {
      await app.quit();
      await nas.close();
    }
  });
}

// A note action with the NAS gone: the action's own lead, then the reason in words
// instead of the transport's text.
test('note actions with the NAS down: each says what failed, and why in plain words', () => withAccount({
  notebooks: [{ owner: 'alice', object_id: 'b1', title: 'Notes', preset: true }, { owner: 'alice', object_id: 'b2', title: 'Work' }],
  notes: [{ owner: 'alice', object_id: 'n1', notebook: 'b1', title: 'Lisbon', content: '<p>tram</p>' }],
}, async ({ nas, app }) => {
  await openRow(app, 'Lisbon');
  await nas.stop();
  const why = `Can't reach 127.0.0.1:${nas.port}. Is the NAS on and the address right?`;
  const actions = [
    ['Could not change favorite: ', () => click(app, 'star')],
    ['Could not archive: ', () => click(app, 'archive')],
    ['Could not move: ', () => choose(app, '#move', 'Work')],
    ['Could not delete: ', () => click(app, 'trash')],
  ];
  for (const [lead, act] of actions) {
    await act();
    await statusIs(app, lead + why);
  }
  // A save that cannot go keeps the edit and says why in the same words.
  await typeInNote(app, ' tiles');
  await statusIs(app, `${NOT_SENT}${why})`);
}));
