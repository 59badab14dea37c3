// When WebKit's web process dies under the page (a crash, or the kernel ending it for memory),
// the window must not stay frozen on whatever it showed: the host opens the page again and
// tells it what happened, and what was kept on the device is still there.
//
// WebDriver's session dies with the web process, so the story watches from outside: the
// processes, the page's console line in the app's log, and the files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appPids, startApp, waitFor } from './harness.js';
import { entryFile } from './account_helpers.js';
import { children, procName } from '../../bench/procs.js';

const webProcesses = (app) => children(appPids(app.dirs.home)[0]).filter((pid) => procName(pid).startsWith('WebKitWebProces'));

test('a killed web process brings the page back, says so, and the drafts on disk survive', async () => {
  const app = await startApp();
  try {
    assert.deepEqual(await app.invoke('use_account', { url: 'nas.example', user: 'me', ticket: 1 }), { ok: null });
    assert.deepEqual(await app.invoke('cache_put', { name: 'draft:n1', text: '<p>typed before the crash</p>' }), {
      ok: null,
    });
    assert.equal(await app.exec(() => window.__shellRecovered ?? null), null, 'a normal start has nothing to report');
    const draft = entryFile(app.dirs, 'nas.example', 'me', 'draft:n1');
    const draftBytes = fs.readFileSync(draft);

    const [victim] = webProcesses(app);
    assert.ok(victim, 'the app has a web process');
    process.kill(victim, 'SIGKILL');

    await waitFor(() => app.logs().includes('the page was opened again after its web process crashed'), {
      timeout: 30000,
      what: 'the page to be opened again',
    });
    // The new page tells the user (its console reaches the log in automation runs).
    await waitFor(() => app.logs().includes("Quillberry's window stopped unexpectedly and was opened again."), {
      what: 'the page to say what happened',
    });
    assert.equal(appPids(app.dirs.home).length, 1, 'the app itself keeps running');
    const now = webProcesses(app);
    assert.equal(now.length, 1);
    assert.notEqual(now[0], victim);
    assert.deepEqual(fs.readFileSync(draft), draftBytes);
  } finally {
    await app.quit();
  }
});
