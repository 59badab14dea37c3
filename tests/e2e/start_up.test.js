// Starting again and again on the same device: the account used last opens from its copy
// on this device every time, a NAS account (answering or not) as well as "This device",
// and a note changed in one run is listed as changed in the next. The host reads these
// copies ahead while the window starts, so repeated starts also show that reading never
// hangs a start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './harness.js';
import { startNas, notesOf, signedIn, until } from './account_helpers.js';
import { click, openRow, typeTitle } from './notes_helpers.js';

const TITLES = ['Garden plan', 'Harbour walk', 'Tax papers'];
const sorted = (titles) => [...titles].sort();

// A cold start on `dirs` until the list shows `titles`; the view it found.
async function startShowing(dirs, titles, what) {
  const app = await startApp({ dirs });
  try {
    return await until(app, (s) => s.screen === 'app' && s.titles.length === titles.length, what)
      .then((v) => ({ ...v, titles: sorted(v.titles) }));
  } finally {
    await app.quit();
  }
}

test('the account used last opens from its copy at every start, a NAS account or This device', async () => {
  const nas = await startNas({ https: true, data: notesOf('alice', TITLES) });
  let app = null;
  try {
    app = await signedIn(nas, { rows: TITLES.length });
    const { dirs } = app;
    await app.quit();
    app = null;

    // The NAS answering and not, by turns: the copy on this device either way.
    for (let i = 0; i < 2; i++) {
      if (i % 2) await nas.stop();
      const v = await startShowing(dirs, TITLES, `start ${i + 1} of the NAS account`);
      assert.deepEqual(v.titles, TITLES, `start ${i + 1}`);
      assert.equal(v.account, `alice @ ${nas.url}`);
      if (i % 2) await nas.start();
    }

    // This device, opened once, is the account used last from then on.
    app = await startApp({ dirs });
    await until(app, (s) => s.screen === 'app' && s.account === `alice @ ${nas.url}`, 'the NAS account');
    await click(app, 'account-btn');
    await click(app, 'account-add');
    await click(app, 'local-start');
    let v = await until(app, (s) => s.screen === 'app' && s.account === 'This device @ local' && s.titles.length === 1, 'This device');
    const [welcome] = v.titles;
    // A title changed here is listed as changed at the next start.
    await openRow(app, welcome);
    await typeTitle(app, 'Renamed on this device');
    const notes = path.join(dirs.appData, 'local', 'notes');
    await waitFor(() => fs.readdirSync(notes).some((f) => fs.readFileSync(path.join(notes, f), 'utf8').includes('Renamed on this device')),
      { what: 'the new title saved on disk' });
    await app.quit();
    app = null;

    for (let i = 0; i < 2; i++) {
      v = await startShowing(dirs, ['Renamed on this device'], `start ${i + 1} of This device`);
      assert.deepEqual(v.titles, ['Renamed on this device'], `start ${i + 1}`);
      assert.equal(v.account, 'This device @ local');
    }
  } finally {
    await app?.quit();
    await nas.close();
  }
});
