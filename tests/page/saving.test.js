// Saving against a NAS whose answers go missing, through the page's save chain and its
// drafts, with the editor read through a fake.
import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';

import { state } from '../../page/core/state.js';
import { setHandlers } from '../../page/core/routing.js';
import { setEditReader } from '../../page/core/openedit.js';
import { beforeClose, save, sendDraft, touch } from '../../page/data/saving.js';
import { storeDraft, markUnsent, readDraft, retryUnkept } from '../../page/data/drafts.js';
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

// Typing without a pause restarted both timers with every key: fifteen seconds of steady
// typing reached neither the disk nor the NAS until the first pause.
test('steady typing reaches the disk at least every second, and a NAS every ten', async () => {
  for (const local of [false, true]) {
    // The clock only moves forward, from one case to the next too.
    const start = local ? 2_000_000 : 1_000_000;
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: start });
    try {
      const nas = await openOn({ notes: [note('n1', 'Plan')] });
      if (local) {
        // This device's handler answers as the NAS does here; what counts is the timing.
        setHandlers({ local: nas.handler });
        state.mode = 'local';
      }
      let typed = '<p>';
      openWith('n1', typed);
      setEditReader({
        changed: () => true,
        title: () => 'Plan',
        html: () => typed,
        text: () => typed,
      });
      const drafts = [];
      const saves = [];
      for (let t = 0; t < 15_000; t += 150) {
        typed += 'x';
        touch();
        mock.timers.tick(150);
        for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
        const now = Date.now();
        if (nas.commands.some((c, i) => i >= drafts.seen && c.cmd === 'cache_put' && c.args.name === 'draft:n1')) drafts.push(now);
        drafts.seen = nas.commands.length;
        if (nas.sent('Note.set').length > saves.length) saves.push(now);
      }
      const gaps = (times) => times.map((at, i) => at - (times[i - 1] ?? start));
      const label = local ? 'this device' : 'a NAS';
      if (!local) assert.ok(drafts.length && Math.max(...gaps(drafts)) <= 1200, `${label}: drafts at ${gaps(drafts)}`);
      const most = local ? 1200 : 10_200;
      assert.ok(saves.length && Math.max(...gaps(saves)) <= most, `${label}: saves at ${gaps(saves)}`);
    } finally {
      state.mode = 'nas';
      setHandlers({ local: null });
      mock.timers.reset();
    }
  }
});

// A NAS out of reach and a device that will not keep the draft (a locked keychain, a full
// disk): the status used to say "kept on this device" and the edit was gone after a restart.
test('a draft the device refuses is reported truthfully, held in this window, and written once it can be', async () => {
  const nas = await openOn({ notes: [note('n1', 'Plan'), note('n2', 'Other')] });
  const FULL = 'Could not save on this device: No space left on device';
  nas.refuseCache(FULL);
  openWith('n1', '<p>Plan, typed while nothing works</p>');
  nas.fail('Note.set', LOST);
  assert.equal(await save(), true);
  assert.equal(state.statusText, `Not saved: ${LOST}. This device would not keep a copy either (${FULL}), so the text is only in this window; both are tried again.`);
  assert.equal(nas.cache.has('draft:n1'), false);

  // Leaving the note and coming back finds the text; closing now would lose it, and says so.
  openWith('n2', '<p>Other</p>');
  setEditReader({});
  assert.equal((await readDraft('n1'))?.content, '<p>Plan, typed while nothing works</p>');
  assert.deepEqual(await beforeClose(), ['n1']);

  // The device takes writes again: the draft and the list of drafts reach it.
  nas.refuseCache(null);
  assert.equal(await retryUnkept(), '');
  assert.equal(JSON.parse(nas.cache.get('draft:n1')).content, '<p>Plan, typed while nothing works</p>');
  assert.deepEqual(JSON.parse(nas.cache.get('drafts')), ['n1']);
  assert.deepEqual(await beforeClose(), []);
});
