// Ending the program: the window's close and a termination signal first ask the page to
// save, and the process ends once the page has answered; a page that never answers does not
// keep it. The page's answer here is a stand-in listener that writes through the host like a
// save does, released by the test, so no timing decides the outcome.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startApp, appPids, waitFor } from './harness.js';
import { visibleWindows, wmClose } from './desktop_helpers.js';

// The page answers the close only when the test says so, then writes what it was asked.
function answerWhenReleased(app) {
  return app.exec(() => {
    window.addEventListener('shell:closing', (event) => {
      const { reason } = event.detail;
      event.detail.waitUntil(
        new Promise((release) => {
          window.__releaseClose = release;
        }).then(() => window.__shell.invoke('accounts_save', { list: [{ closedBy: reason }] })),
      );
    });
  });
}

const ends = [
  ['the close button', 'window', (pid) => wmClose(visibleWindows(pid)[0])],
  ['SIGTERM', 'signal', (pid) => process.kill(pid, 'SIGTERM')],
  ['SIGHUP', 'signal', (pid) => process.kill(pid, 'SIGHUP')],
];

for (const [name, reason, end] of ends) {
  test(`${name}: the window goes at once, the process once the page has saved`, async () => {
    const app = await startApp();
    try {
      const [pid] = appPids(app.dirs.home);
      await answerWhenReleased(app);
      end(pid);
      await waitFor(() => visibleWindows(pid).length === 0, { what: 'the window to go' });
      assert.deepEqual(appPids(app.dirs.home), [pid], 'the process waits for the page');
      await app.exec(() => window.__releaseClose());
      await waitFor(() => appPids(app.dirs.home).length === 0, { what: 'the app to end' });
      const saved = JSON.parse(fs.readFileSync(`${app.dirs.appConfig}/accounts.json`, 'utf8'));
      assert.deepEqual(saved, [{ closedBy: reason }]);
    } finally {
      await app.quit();
    }
  });
}

test('a page that never answers does not keep the program: it ends at the deadline', async () => {
  const app = await startApp();
  try {
    const [pid] = appPids(app.dirs.home);
    await app.exec(() => {
      window.addEventListener('shell:closing', (event) => event.detail.waitUntil(new Promise(() => {})));
      // A listener that throws must not keep the others from being asked.
      window.addEventListener('shell:closing', () => {
        throw new Error('a broken listener');
      });
    });
    wmClose(visibleWindows(pid)[0]);
    await waitFor(() => appPids(app.dirs.home).length === 0, { timeout: 10000, what: 'the app to end' });
  } finally {
    await app.quit();
  }
});
