// An edit that can reach neither the NAS nor the disk (the NAS out of reach, the device
// refusing the draft: a full disk, a keychain that will not give its key) is never said to
// be safe: the status says where it is, leaving and coming back finds it, closing the window
// the first time is taken back to say so, and it reaches the disk once the device takes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appPids, waitFor } from './harness.js';
import { accountFolder, entryFile } from './account_helpers.js';
import { fiveNotes, openRow, screen, typeInNote, withAccount } from './notes_helpers.js';
import { visibleWindows, wmClose } from './desktop_helpers.js';

test('an edit neither sent nor kept is reported as such, kept in the window, and written when the device allows', async () => {
  await withAccount(fiveNotes(), async ({ nas, app, device }) => {
    await openRow(app, 'First');
    // Saves never arrive (the connection is reset), the rest of the NAS answers.
    await nas.control.fault({ api: 'Note', method: 'set', kind: 'reset', at: 'start', times: 'all' });
    // The account's folder in the cache turns into a file: every write to it fails.
    const folder = accountFolder(app.dirs, nas.url, 'alice');
    fs.rmSync(folder, { recursive: true, force: true });
    fs.writeFileSync(folder, '');

    await typeInNote(app, ' typed with nowhere to go');
    const statusStarts = (start, what) =>
      waitFor(async () => { const s = await screen(app); return s.status.startsWith(start) && s; }, { what });
    let v = await statusStarts('Not saved: ', 'the failed save');
    assert.match(v.status, /This device would not keep a copy either \(.+\), so the text is only in this window; both are tried again\.$/);

    // Another note and back: the text is still there.
    await openRow(app, 'Second');
    await openRow(app, 'First');
    assert.match((await screen(app)).text, /typed with nowhere to go/);

    // The first close is taken back, and says why; the program keeps running.
    const [pid] = appPids(app.dirs.home);
    wmClose(visibleWindows(pid)[0]);
    v = await statusStarts('Not closed: an edit was neither sent nor kept on this device (', 'the close taken back');
    await waitFor(() => visibleWindows(pid).length === 1, { what: 'the window shown again' });
    assert.match(v.status, /Copy it somewhere safe, or close again to leave it behind\.$/);

    // The device takes writes again: the draft reaches the disk without another keystroke.
    fs.rmSync(folder);
    await device.waitUnsent(['n1'], 'the draft written');
    assert.match(device.draft('n1').content, /typed with nowhere to go/);
    assert.ok(fs.existsSync(entryFile(app.dirs, nas.url, 'alice', 'draft:n1')));
  });
});
