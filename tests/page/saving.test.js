// Saving against a NAS whose answers go missing, through the page's save chain and its
// drafts, with the editor read through a fake.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';

import { state } from '../../page/core/state.js';
import { setHandlers } from '../../page/core/routing.js';
import { setEditReader } from '../../page/core/openedit.js';
import { save, sendDraft } from '../../page/data/saving.js';
import { storeDraft, markUnsent } from '../../page/data/drafts.js';
import { openOn, note, entry } from './nasfake.js';

const LOST = 'error sending request: connection reset by peer';

// The page takes a note's plain text with the web view's DOMParser.
globalThis.DOMParser = new Window().DOMParser;

// The note open in the editor with `typed` as its body, the title unchanged.
function openWith(id, typed) {
  const rec = { ...entry(id), content: `<p>${entry(id).title}</p>` };
  rec.shownHtml = rec.content;
  rec.shownTitle = rec.title;
  state.current = rec;
  setEditReader({
    changed: () => state.current === rec && rec.shownHtml !== typed,
    title: () => rec.title,
    html: () => typed,
    text: () => typed.replace(/<[^>]*>/g, ''),
  });
  return rec;
}

afterEach(() => {
  setEditReader({});
  state.current = null;
  state.conflictAsked = false;
  state.pendingConflict = null;
  state.unsent.clear();
  setHandlers({ host: null });
});

test('a save whose answer was lost is our own save the next time, not a conflict', async () => {
  const nas = await openOn({ notes: [note('n1', 'Plan')] });
  const open = openWith('n1', '<p>Plan, with more</p>');
  nas.loseAnswer('Note.set', LOST);
  assert.equal(await save(), true, 'kept on this device meanwhile');
  assert.match(state.statusText, /^Not saved yet: kept on this device/);
  assert.equal(nas.store.notes[0].content, '<p>Plan, with more</p>', 'the NAS took it');

  // The version the NAS made never reached us: the next save is refused as stale.
  nas.fail('Note.set', 'DSM error 1064');
  assert.equal(await save(), true);
  assert.equal(state.statusText, 'Saved');
  assert.equal(state.conflictAsked, false, 'no "changed somewhere else" dialog');
  assert.equal(open.ver, nas.store.notes[0].ver, 'the NAS\'s version is taken');
  assert.equal(nas.store.notes.length, 1);
});

test('an unsent draft the NAS already holds is taken as delivered, not kept as a copy', async () => {
  const nas = await openOn({ notes: [note('n1', 'Plan')] });
  // Sent before a restart, its answer lost: the NAS holds the text on a newer version.
  Object.assign(nas.store.notes[0], { content: '<p>typed offline</p>', ver: 'v2' });
  await storeDraft({ id: 'n1', ver: 'v1', title: 'Plan', content: '<p>typed offline</p>', parent_id: 'b1' });
  await markUnsent('n1');
  nas.fail('Note.set', 'DSM error 1064');
  assert.equal(await sendDraft('n1'), true);
  assert.deepEqual(nas.store.notes.map((n) => n.title), ['Plan'], 'no "(my edits)" copy');
  assert.equal(entry('n1').ver, 'v2');
  assert.equal(state.unsent.has('n1'), false);
});
