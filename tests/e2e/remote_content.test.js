// Opening a note fetches nothing from elsewhere: pictures, source sets, style sheets, fonts,
// backgrounds and media in a note's HTML would tell whoever answers when and where it was
// read. A bar says remote images are hidden; Show loads them for that note only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { By } from 'selenium-webdriver';
import { sleep, waitFor } from './harness.js';
import { openRow, screen, withAccount } from './notes_helpers.js';

// A web server that answers everything with a tiny picture and counts what it was asked.
async function tracker() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/gif' });
    res.end(Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('a note fetches nothing from elsewhere until Show is pressed, and only that note', async () => {
  const web = await tracker();
  const t = Math.floor(Date.now() / 1000) - 86400;
  const note = (id, title, content, mtime) => ({ owner: 'alice', object_id: id, notebook: 'b1', title, content, ctime: t, mtime });
  const data = {
    notebooks: [{ owner: 'alice', object_id: 'b1', title: 'Notes', preset: true }],
    notes: [
      note('n1', 'Newsletter', `<p>Hello</p><img src="${web.base}/pixel.gif"><img srcset="${web.base}/set.gif 2x">`
        + `<div style="background: url(${web.base}/bg.gif)">x</div><style>@import "${web.base}/sheet.css";</style>`
        + `<video poster="${web.base}/poster.gif"></video>`, t + 20),
      note('n2', 'Also remote', `<img src="${web.base}/other.gif">`, t + 10),
    ],
  };
  try {
    await withAccount(data, async ({ app }) => {
      await openRow(app, 'Newsletter');
      await waitFor(async () => !(await app.exec(() => document.getElementById('remote-bar').hidden)), { what: 'the bar' });
      assert.equal(await app.exec(() => document.getElementById('remote-bar').textContent), 'Remote images are hidden — Show');
      // Whatever was going to be fetched on opening would have been asked for by now.
      await sleep(1000);
      assert.deepEqual(web.seen, [], 'nothing fetched on opening');
      assert.match((await screen(app)).text, /Hello/);

      await app.driver.findElement(By.id('remote-show')).click();
      await waitFor(() => web.seen.includes('/pixel.gif'), { what: 'the picture once asked for' });
      assert.equal(await app.exec(() => document.getElementById('remote-bar').hidden), true);

      // Another note is held back again.
      await openRow(app, 'Also remote');
      await waitFor(async () => !(await app.exec(() => document.getElementById('remote-bar').hidden)), { what: 'the bar again' });
      await sleep(1000);
      assert.ok(!web.seen.includes('/other.gif'), 'the other note stays quiet');
    });
  } finally {
    await web.close();
  }
});
