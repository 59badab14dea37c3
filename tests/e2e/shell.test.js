// The window, the embedded page and the bridge, as a user's first start sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, appPids, waitFor, appBinary } from './harness.js';

// Name, version and identifier as CMake wrote them for this build.
const appInfo = JSON.parse(fs.readFileSync(path.join(path.dirname(appBinary), 'app_info.json'), 'utf8'));

test('a first start opens the sign-in screen, and the page reaches the host only through its own bridge', async () => {
  const app = await startApp();
  try {
    const screen = await app.exec(() => ({
      title: document.title,
      login: !document.getElementById('login').hidden,
      app: !document.getElementById('app').hidden,
      shell: window.__shell.app,
    }));
    assert.deepEqual(screen, {
      title: 'Quillberry',
      login: true,
      app: false,
      // Started by WebDriver, so with --automation: the page is told, and only then.
      shell: { ...appInfo, automation: true },
    });

    // A command's reply, an unknown command, and a bad argument, as the page sees them:
    // plain texts that name what went wrong.
    assert.deepEqual(await app.invoke('accounts_load'), { ok: [] });
    assert.deepEqual(await app.invoke('accounts_Load'), { error: 'Command not found: accounts_Load' });
    assert.deepEqual(await app.invoke('use_account', { url: 'nas', user: 'me' }), {
      error: "use_account: missing argument 'ticket'",
    });
    // Built in the page: WebDriver's own JSON would not keep the key order the host must keep.
    await app.exec(() => window.__shell.invoke('accounts_save', { list: [{ url: 'nas', user: 'me', insecure: false }] }));
    assert.equal(fs.readFileSync(`${app.dirs.appConfig}/accounts.json`, 'utf8'), '[{"url":"nas","user":"me","insecure":false}]');

    // Posting to the handler without the top frame's key (what any other frame would do) is refused.
    const direct = await app.exec(() =>
      window.webkit.messageHandlers.quillberry.postMessage(JSON.stringify({ cmd: 'accounts_load', args: {} })).then(
        () => 'answered',
        (e) => String(e.message ?? e),
      ),
    );
    assert.match(direct, /^Refused/);
  } finally {
    await app.quit();
  }
});

test('note HTML runs no code: scripts and event handlers in the note frame never reach the host', async () => {
  const app = await startApp();
  try {
    const outcome = await app.exec(async () => {
      const frame = document.getElementById('content');
      window.__noteRan = [];
      const doc = frame.contentDocument;
      doc.open();
      doc.write(`<!doctype html><body>
        <script>parent.__noteRan.push('script'); webkit.messageHandlers.quillberry.postMessage({cmd:'accounts_save',args:{list:['x']}});</script>
        <img src="data:," onerror="parent.__noteRan.push('onerror')">
        <svg onload="parent.__noteRan.push('svg')"></svg></body>`);
      doc.close();
      await new Promise((r) => setTimeout(r, 300));
      return { ran: window.__noteRan, frameHasShell: 'webkit' in frame.contentWindow && '__shell' in frame.contentWindow };
    });
    assert.deepEqual(outcome, { ran: [], frameHasShell: false });
    assert.deepEqual(await app.invoke('accounts_load'), { ok: [] });
  } finally {
    await app.quit();
  }
});

test('closing the window ends the process', async () => {
  const app = await startApp();
  const pids = appPids(app.dirs.home);
  assert.equal(pids.length, 1);
  try {
    await app.driver.close();
  } catch {
    // the session goes with the window
  }
  await waitFor(() => appPids(app.dirs.home).length === 0, { what: 'the app to exit' });
  await app.quit();
});
