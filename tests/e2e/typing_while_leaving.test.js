// Leaving a note waits (up to a second) for its save while the note stays on screen: words
// typed into it in that moment must not vanish once it is left. Their draft timer used to
// fire after the note was gone, so they were shown, then lost. (Found by the soak.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { clickRow, fiveNotes, opened, openRow, typeInNote, withAccount } from './notes_helpers.js';

test('words typed into a note while it is being left are kept and reach the NAS', async () => {
  await withAccount(fiveNotes(), async ({ nas, app }) => {
    await openRow(app, 'First');
    await typeInNote(app, ' early');
    // The save of the note being left waits at the NAS until the words below are typed.
    const held = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold' });
    await clickRow(app, 'Second');
    await typeInNote(app, ' during');
    nas.control.release(held);
    await opened(app, 'Second');
    nas.control.clearFaults();
    await app.driver.findElement(By.id('refresh')).click();
    await waitFor(() => /early[\s\S]*during/.test(nas.control.note('n1').content),
      { what: 'every word typed into the note left', timeout: 20000 })
      .catch((e) => { e.message += `; the NAS has ${nas.control.note('n1').content}`; throw e; });
    assert.doesNotMatch(nas.control.note('n2').content, /during/);
  });
});
