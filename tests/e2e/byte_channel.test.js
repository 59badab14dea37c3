// The byte channel in the real app: file contents cross between the page and the host as
// request and reply bodies of our own scheme, and only the page's top frame can use it. The
// note frame is same-origin with the page but runs no scripts; a note whose HTML points at
// the channel, and a frame of another origin that tries it, get nothing and change nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.js';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

test('the page moves file bytes through the channel; a note or another origin pointing at it gets nothing', async () => {
  const app = await startApp();
  const stored = (file) => path.join(app.dirs.appData, 'local', 'files', 'n1', file);
  try {
    // The top frame: a picture stored and read back byte for byte, with its media type.
    const roundTrip = await app.exec(async (png) => {
      const call = async (cmd, args, body) => {
        const r = await window.__shell.bytes(cmd, { 'Quillberry-Args': JSON.stringify(args) }, body ?? new Uint8Array(0));
        return { status: r.status, type: r.headers.get('Content-Type'), bytes: new Uint8Array(await r.arrayBuffer()) };
      };
      const bytes = Uint8Array.from(png);
      await call('local_file_put', { noteId: 'n1', fileId: 'photo' }, bytes);
      const got = await call('local_file_get', { noteId: 'n1', fileId: 'photo', name: 'harbor.png', save: false, folder: null });
      const refused = await call('local_file_get', { noteId: 'n1', fileId: 'photo', name: 'harbor.pdf', save: false, folder: null });
      return {
        type: got.type,
        same: Array.from(got.bytes).join() === Array.from(bytes).join(),
        refused: `${refused.status} ${new TextDecoder().decode(refused.bytes)}`,
      };
    }, [...PNG]);
    assert.deepEqual(roundTrip, { type: 'image/png', same: true, refused: '500 Not an image: use Download instead' });
    assert.deepEqual(fs.readFileSync(stored('photo')), PNG);

    const outcome = await app.exec(async () => {
      // With the arguments a URL could carry, should the host ever read them from there.
      const channel = 'quillberry://app/.bytes/local_file_get?noteId=n1&fileId=photo&name=harbor.png&save=false';
      // Whether a picture showed, once its load has ended one way or the other.
      const loaded = async (img) => {
        for (let i = 0; i < 100 && !img.complete; i++) await new Promise((r) => setTimeout(r, 20));
        return img.complete && img.naturalWidth > 0;
      };

      // A note whose HTML points at the channel in every way HTML can fetch.
      const frame = document.getElementById('content');
      const doc = frame.contentDocument;
      doc.open();
      doc.write(`<!doctype html><head><link rel="stylesheet" href="${channel}"></head><body>
        <img id="direct" src="${channel}">
        <img id="put" src="quillberry://app/.bytes/local_file_put">
        <div id="styled" style="width:4px;height:4px;background-image:url(${channel})"></div>
        <form method="post" action="quillberry://app/.bytes/local_file_put"><input name="x" value="y"></form>
        </body>`);
      doc.close();
      const note = { direct: await loaded(doc.getElementById('direct')), put: await loaded(doc.getElementById('put')) };
      // The note frame has neither the page's shell nor a way to run code that would use it.
      note.shell = '__shell' in frame.contentWindow;

      // A frame of another origin that runs scripts: it can neither read the page's shell
      // nor call the channel, with or without a guessed key.
      const other = document.createElement('iframe');
      other.setAttribute('sandbox', 'allow-scripts');
      other.srcdoc = `<script>
        const tries = [
          fetch('${channel}', { method: 'POST', headers: { 'Quillberry-Key': '0123456789abcdef0123456789abcdef', 'Quillberry-Args': '{}' } }),
          fetch('quillberry://app/.bytes/local_file_put', { method: 'POST', body: 'planted' }),
          fetch('${channel}'),
        ].map((p) => p.then((r) => 'status ' + r.status, () => 'blocked'));
        Promise.all(tries).then((results) => {
          let shell;
          try { shell = 'parent shell: ' + typeof parent.__shell; } catch { shell = 'parent shell: unreachable'; }
          parent.postMessage({ results, shell }, '*');
        });
      </script>`;
      const fromOther = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
      document.body.append(other);
      const otherOrigin = await fromOther;
      other.remove();

      // The page itself, without the key, is refused too: the key is what admits a call.
      const withoutKey = await fetch(channel, { method: 'POST', headers: { 'Quillberry-Args': '{}' } })
        .then(async (r) => `${r.status} ${await r.text()}`);
      return { note, otherOrigin, withoutKey };
    });

    assert.deepEqual(outcome.note, { direct: false, put: false, shell: false });
    assert.equal(outcome.otherOrigin.shell, 'parent shell: unreachable');
    for (const result of outcome.otherOrigin.results) assert.ok(['blocked', 'status 403'].includes(result), result);
    assert.equal(outcome.withoutKey, "403 Refused: only the app's own page may call the host");
    // Nothing was written by any of them.
    assert.deepEqual(fs.readdirSync(path.dirname(stored('photo'))), ['photo']);
  } finally {
    await app.quit();
  }
});
