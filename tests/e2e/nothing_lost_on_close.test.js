// Nothing typed is lost to the end of the program: words typed a moment before the window's
// close button or a SIGTERM (the session's end) are there at the next start, on "This device"
// and on a NAS account; with the NAS hanging, the end still comes at the shell's deadline and
// the draft on the device holds the words, which go out at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, appPids, appWindow, waitFor } from './harness.js';
import { cacheJson, signedIn, startNas } from './account_helpers.js';
import { click, fiveNotes, openRow, screen, typeInNote } from './notes_helpers.js';
import { wmClose } from './desktop_helpers.js';

const closers = [
  ['the close button', (app) => wmClose(appWindow(app))],
  ['SIGTERM', (app) => process.kill(appPids(app.dirs.home)[0], 'SIGTERM')],
];

// Ends the program the way `close` does, right after the last keystroke, and waits for it
// to be gone: long waits for it are what a hung NAS would cause without the deadline.
async function endNow(app, close) {
  close(app);
  await waitFor(() => appPids(app.dirs.home).length === 0, { timeout: 10000, what: 'the program to end' });
  await app.quit();
}

const noteText = async (app) => (await screen(app)).text;

for (const [how, close] of closers) {
  test(`This device: words typed just before ${how} are in the note at the next start`, async () => {
    let app = await startApp();
    try {
      await click(app, 'local-start');
      await openRow(app, 'Welcome to Quillberry');
      await typeInNote(app, ' Last words.');
      await endNow(app, close);

      app = await startApp({ dirs: app.dirs });
      await openRow(app, 'Welcome to Quillberry');
      assert.match(await noteText(app), /Last words\.$/);
    } finally {
      await app.quit();
    }
  });

  test(`A NAS account: words typed just before ${how} are in the note at the next start and reach the NAS`, async () => {
    const nas = await startNas({ data: fiveNotes() });
    let app = null;
    try {
      app = await signedIn(nas, { rows: 5 });
      await openRow(app, 'Third');
      await typeInNote(app, ' and more');
      await endNow(app, close);

      app = await signedIn(nas, { dirs: app.dirs, rows: 5 });
      await openRow(app, 'Third');
      assert.equal(await noteText(app), 'three and more');
      await waitFor(() => nas.control.note('n3').content.includes('three and more'), { what: 'the NAS to have it' });
    } finally {
      await app?.quit();
      await nas.close();
    }
  });
}

test('with the NAS hanging, the end comes at the deadline; the draft holds the words and the next start sends them', async () => {
  const nas = await startNas({ data: fiveNotes() });
  let app = null;
  try {
    app = await signedIn(nas, { rows: 5 });
    await openRow(app, 'Second');
    nas.control.fault({ kind: 'hang', api: 'Note', method: 'set', times: 'all' });
    await typeInNote(app, ' kept');
    await endNow(app, closers[0][1]);

    const draft = cacheJson(app.dirs, nas.url, 'alice', 'draft:n2');
    assert.equal(draft?.content, '<p>two kept</p>');
    assert.deepEqual(cacheJson(app.dirs, nas.url, 'alice', 'drafts'), ['n2']);

    nas.control.clearFaults();
    app = await signedIn(nas, { dirs: app.dirs, rows: 5 });
    await waitFor(() => nas.control.note('n2').content === '<p>two kept</p>', { what: 'the draft sent' });
  } finally {
    await app?.quit();
    await nas.close();
  }
});
