// Saving against a NAS that can be slow, fail or refuse: no edit is ever lost
// and no newer version on the NAS is overwritten unless the user says so.
// The NAS is a test double swapped in at the page's routing (notes_helpers).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { installFakeNas, call, startCall, typeInNote, typeTitle, screen, fake, until, statusIs } from './notes_helpers.js';

const OFFLINE = 'Could not reach the NAS: connection refused';

async function nasApp() {
  const app = await startApp();
  await app.exec(installFakeNas);
  return app;
}

const draftOf = (app, id) => fake(app, (f, i) => JSON.parse(f.cache.get('draft:' + i) ?? 'null'), id);
const listedDrafts = (app) => fake(app, (f) => JSON.parse(f.cache.get('drafts') ?? '[]'));
const nasNote = (app, id) => fake(app, (f, i) => {
  const n = f.note(i);
  return n ? { title: n.title, content: n.content, ver: n.ver, parent_id: n.parent_id, recycle: n.recycle } : null;
}, id);

test('an edit is kept on the device as it is typed, and saved on the version it was based on', async () => {
  const app = await nasApp();
  try {
    await call(app, 'editor.js', 'openNote', 'n1');
    await typeInNote(app, ' more');
    assert.equal((await screen(app)).status, 'Editing…');
    // Kept as a draft a moment after typing, and listed as unsent…
    await until(app, () => window.__fake.cache.has('draft:n1'), 'the draft');
    assert.match((await draftOf(app, 'n1')).content, /one more/);
    assert.deepEqual(await listedDrafts(app), ['n1']);
    // …then saved, conflict-checked against the opened version, and no longer unsent.
    await statusIs(app, 'Saved');
    const set = await fake(app, (f) => f.calls.filter((c) => c.key === 'Note.set').map((c) => c.params));
    assert.equal(set.length, 1);
    assert.equal(set[0].ver, 'v1');
    assert.equal(set[0].check_conflict, true);
    assert.deepEqual(set[0].commit_msg, { device: 'desktop' });
    assert.match((await nasNote(app, 'n1')).content, /one more/);
    assert.deepEqual(await listedDrafts(app), []);

    // Refused as stale while the NAS still holds exactly the saved text: only
    // the version number moved, so the save goes again on the NAS's version.
    await fake(app, (f) => { f.note('n1').ver = 'v9'; });
    await typeInNote(app, ' again');
    await statusIs(app, 'Saved');
    const after = await nasNote(app, 'n1');
    assert.match(after.content, /one more again/);
    assert.equal(after.ver, 'v10');
    assert.equal((await screen(app)).conflict, false);
    const vers = await fake(app, (f) => f.calls.filter((c) => c.key === 'Note.set').map((c) => c.params.ver));
    assert.deepEqual(vers.slice(1), ['v2', 'v9']);

    // Typing during a slow save: the save sends what it had, the rest goes
    // with the next one.
    await fake(app, (f) => f.hold('Note.set'));
    await typeInNote(app, ' X');
    await until(app, () => window.__fake.waiting('Note.set') === 1, 'the slow save', 5000);
    await typeInNote(app, ' Y');
    await fake(app, (f) => f.release('Note.set'));
    await until(app, () => /X Y/.test(window.__fake.note('n1').content), 'the rest to be saved');
    await statusIs(app, 'Saved');
    assert.deepEqual(await listedDrafts(app), []);
    assert.equal((await screen(app)).unsent.length, 0);

    // An edit that could not be sent and is then undone: the kept draft must
    // not send the text the user took back.
    await fake(app, (f, t) => f.fails.set('Note.set', t), OFFLINE);
    await typeInNote(app, ' oops');
    await statusIs(app, `Not saved yet: kept on this device and sent when the NAS can be reached (${OFFLINE})`);
    assert.deepEqual(await listedDrafts(app), ['n1']);
    await app.exec(() => document.getElementById('content').contentDocument.execCommand('undo'));
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 0, 'the draft dropped');
    assert.deepEqual(await listedDrafts(app), []);
    assert.doesNotMatch((await screen(app)).text, /oops/);
  } finally {
    await app.quit();
  }
});

const answer = (app, value) => app.exec((v) => {
  document.querySelector(`#conflict-dialog button[value="${v}"]`).click();
  return true;
}, value);

// Changes a note on the NAS behind the page's back, then types in it.
async function meetConflict(app, id, typed) {
  await call(app, 'editor.js', 'openNote', id);
  await fake(app, (f, i) => Object.assign(f.note(i), { content: '<p>theirs</p>', ver: 'v5' }), id);
  await typeInNote(app, typed);
  await until(app, () => document.getElementById('conflict-dialog').open, 'the conflict dialog');
  assert.equal((await screen(app)).status, 'Not saved: this note was changed somewhere else');
  assert.equal((await nasNote(app, id)).content, '<p>theirs</p>');
}

test('a real conflict is never overwritten silently: each answer of the dialog does what it says', async () => {
  const app = await nasApp();
  try {
    // Cancel: nothing is sent, the edit stays on screen and on the device.
    await meetConflict(app, 'n1', ' mine');
    await answer(app, 'cancel');
    let s = await screen(app);
    assert.equal(s.id, 'n1');
    assert.match(s.text, /one mine/);
    assert.ok(s.unsent.includes('n1'));
    assert.equal((await nasNote(app, 'n1')).content, '<p>theirs</p>');
    // Leaving is refused while the edit is unresolved: the dialog asks again.
    await call(app, 'editor.js', 'openNote', 'n5');
    s = await screen(app);
    assert.equal(s.id, 'n1');
    assert.equal(s.conflict, true);

    // Keep mine: it replaces theirs on the current version, without the check.
    await answer(app, 'mine');
    await statusIs(app, 'Saved your version. The one it replaced is in History.');
    const mine = await nasNote(app, 'n1');
    assert.match(mine.content, /one mine/);
    assert.equal(mine.ver, 'v6');
    s = await screen(app);
    assert.equal(s.id, 'n1');
    assert.match(s.text, /one mine/);
    assert.deepEqual(s.unsent, []);

    // Keep both: theirs stays, mine becomes a new note beside it.
    await meetConflict(app, 'n2', ' mine');
    await answer(app, 'copy');
    await statusIs(app, 'Your version was kept as a new note');
    assert.equal((await nasNote(app, 'n2')).content, '<p>theirs</p>');
    const copy = await fake(app, (f) => f.store.notes.filter((n) => n.title === 'Second (my edits)')
      .map((n) => ({ content: n.content, parent_id: n.parent_id })));
    assert.equal(copy.length, 1);
    assert.match(copy[0].content, /two mine/);
    assert.equal(copy[0].parent_id, 'b2');
    s = await screen(app);
    assert.equal(s.id, 'n2');
    assert.equal(s.text, 'theirs');

    // Discard mine: nothing is sent and the latest shows.
    await meetConflict(app, 'n3', ' mine');
    const sets = await fake(app, (f) => f.count('Note.set'));
    await answer(app, 'reload');
    await statusIs(app, 'Showing the latest version');
    s = await screen(app);
    assert.equal(s.text, 'theirs');
    assert.deepEqual(s.unsent, []);
    assert.equal(await fake(app, (f) => f.count('Note.set')), sets);
    assert.equal((await nasNote(app, 'n3')).content, '<p>theirs</p>');
  } finally {
    await app.quit();
  }
});

test('leaving a note during a slow save opens the next one at once and keeps the edit until the NAS has all of it', async () => {
  const app = await nasApp();
  try {
    // Typed more after the slow save began: the rest goes out on the
    // version that save made.
    await call(app, 'editor.js', 'openNote', 'n1');
    await fake(app, (f) => f.hold('Note.set'));
    await typeInNote(app, ' a');
    await until(app, () => window.__fake.waiting('Note.set') === 1, 'the slow save');
    await typeInNote(app, ' b');
    await call(app, 'editor.js', 'openNote', 'n2');
    let s = await screen(app);
    assert.equal(s.id, 'n2');
    assert.equal(await fake(app, (f) => f.holds.has('Note.set')), true, 'the next note opened before the save finished');
    assert.ok(s.unsent.includes('n1'));
    assert.match((await draftOf(app, 'n1')).content, /one a b/);
    await fake(app, (f) => f.release('Note.set'));
    await until(app, () => /one a b/.test(window.__fake.note('n1').content), 'the rest of the edit on the NAS');
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 0, 'no unsent edit');
    const n1 = await nasNote(app, 'n1');
    assert.equal(n1.ver, 'v3');
    assert.equal(await fake(app, (f) => f.store.notes.some((n) => n.title.endsWith('(my edits)'))), false);

    // Nothing typed after the save began: the kept draft holds exactly what
    // was sent, so it goes, and nothing is sent twice.
    await call(app, 'editor.js', 'openNote', 'n3');
    await fake(app, (f) => f.hold('Note.set'));
    await typeInNote(app, ' c');
    await until(app, () => window.__fake.waiting('Note.set') === 1, 'the slow save');
    const before = await fake(app, (f) => f.count('Note.set'));
    await call(app, 'editor.js', 'openNote', 'n4');
    assert.equal((await screen(app)).id, 'n4');
    assert.ok((await screen(app)).unsent.includes('n3'));
    await fake(app, (f) => f.release('Note.set'));
    await until(app, () => /three c/.test(window.__fake.note('n3').content), 'the save');
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 0, 'the draft dropped');
    assert.equal(await fake(app, (f) => f.count('Note.set')), before);
    assert.deepEqual(await listedDrafts(app), []);
  } finally {
    await app.quit();
  }
});

test('a new note exists only on the device until its first save creates it, exactly once', async () => {
  const app = await nasApp();
  try {
    // Left untouched: nothing remains, nothing was sent.
    await call(app, 'saving.js', 'newNote');
    const blank = (await screen(app)).id;
    assert.match(blank, /^new-/);
    await call(app, 'editor.js', 'openNote', 'n1');
    assert.equal(await app.exec(async (id) => (await import('quillberry://app/state.js')).state.notes.some((n) => n.object_id === id), blank), false);
    assert.equal(await fake(app, (f) => f.count('Note.create')), 0);

    // Typed into, with its creation slow: two saves queued at once and a
    // pass over the unsent edits (＋ pressed again) all share one creation.
    await call(app, 'saving.js', 'newNote');
    const id = (await screen(app)).id;
    await fake(app, (f) => f.hold('Note.create'));
    await typeTitle(app, 'Plan');
    await typeInNote(app, 'hello');
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 1, 'the draft', 5000);
    await app.exec(async () => {
      const saving = await import('quillberry://app/saving.js');
      saving.save();
      saving.save();
      return true;
    });
    await until(app, () => window.__fake.waiting('Note.create') === 1, 'the creation');
    await call(app, 'saving.js', 'newNote');
    await fake(app, (f) => f.release('Note.create'));
    await until(app, () => window.__fake.store.notes.some((n) => n.title === 'Plan' && /hello/.test(n.content)), 'the note on the NAS');
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 0, 'no unsent edit');
    assert.equal(await fake(app, (f) => f.count('Note.create')), 1);
    assert.equal(await fake(app, (f) => f.store.notes.filter((n) => /Plan/.test(n.title)).length), 1);
    assert.equal(await fake(app, (f) => f.store.notes.some((n) => n.title.endsWith('(my edits)'))), false);
    const made = await app.exec(async (old) => {
      const { state } = await import('quillberry://app/state.js');
      return { old: state.notes.some((n) => n.object_id === old), plan: state.notes.filter((n) => n.title === 'Plan').map((n) => ({ id: n.object_id, pending: !!n.pending })) };
    }, id);
    assert.equal(made.old, false);
    assert.deepEqual(made.plan.map((p) => p.pending), [false]);
  } finally {
    await app.quit();
  }
});

test('edits made without a connection are sent later; one whose note was deleted elsewhere becomes a copy', async () => {
  const app = await nasApp();
  try {
    await fake(app, (f) => f.fails.set('Note.set', 'Could not reach the NAS: connection refused'));
    await call(app, 'editor.js', 'openNote', 'n4');
    await typeInNote(app, ' offline');
    await statusIs(app, 'Not saved yet: kept on this device and sent when the NAS can be reached (Could not reach the NAS: connection refused)');
    await call(app, 'editor.js', 'openNote', 'n3');
    await typeInNote(app, ' too');
    await statusIs(app, 'Not saved yet: kept on this device and sent when the NAS can be reached (Could not reach the NAS: connection refused)');
    await call(app, 'editor.js', 'openNote', 'n2');
    await typeInNote(app, ' refused');
    await statusIs(app, 'Not saved yet: kept on this device and sent when the NAS can be reached (Could not reach the NAS: connection refused)');
    await call(app, 'editor.js', 'openNote', 'n5');
    assert.deepEqual((await screen(app)).unsent.sort(), ['n2', 'n3', 'n4']);
    assert.deepEqual((await listedDrafts(app)).sort(), ['n2', 'n3', 'n4']);

    // Back online; meanwhile n4 was deleted on another device, and the NAS
    // won't take n2's edit for a reason of its own: that one stays on the
    // device, is reported, and holds up no other.
    await fake(app, (f) => {
      f.fails.clear();
      f.refuse.set('n2', 'DSM error 117');
      f.store.notes = f.store.notes.filter((n) => n.object_id !== 'n4');
    });
    await call(app, 'noteindex.js', 'refreshIndex', true);
    await until(app, async () => (await import('quillberry://app/state.js')).state.unsent.size === 1, 'the other edits sent');
    await statusIs(app, 'An edit to “Second” is kept on this device but the NAS won\'t take it: DSM error 117');
    assert.deepEqual((await screen(app)).unsent, ['n2']);
    assert.match((await draftOf(app, 'n2')).content, /two refused/);
    assert.equal((await nasNote(app, 'n2')).content, '<p>two</p>');
    assert.match((await nasNote(app, 'n3')).content, /three too/);
    const copies = await fake(app, (f) => f.store.notes.filter((n) => n.title === 'Fourth (my edits)')
      .map((n) => ({ content: n.content, parent_id: n.parent_id })));
    assert.equal(copies.length, 1);
    assert.match(copies[0].content, /four offline/);
    assert.equal(copies[0].parent_id, 'b1');
    await until(app, async () => (await import('quillberry://app/state.js')).state.notes.some((n) => n.title === 'Fourth (my edits)'), 'the copy in the list');
  } finally {
    await app.quit();
  }
});

test('an encrypted note is never kept unencrypted, and a failed save keeps the user on it', async () => {
  const app = await nasApp();
  try {
    await fake(app, (f) => f.store.notes.push({
      object_id: 'n9', title: 'Locked', parent_id: 'b1', ver: 'v1', encrypt: true, recycle: false,
      content: 'SEALED', brief: '', attachment: null, tag: [],
    }));
    await call(app, 'noteindex.js', 'refreshIndex', true);
    await call(app, 'editor.js', 'openNote', 'n9');
    assert.equal(await app.exec(() => document.getElementById('unlock').hidden), false);
    // Unlocked as the note password feature does it: the text only in the frame.
    await app.exec(async () => {
      const { state } = await import('quillberry://app/state.js');
      const editor = await import('quillberry://app/editor.js');
      Object.assign(state.current, { unlocked: true, password: 'pw' });
      await editor.frame('<p>secret</p>', true);
      state.current.shownHtml = editor.bodyHtml();
      state.current.shownTitle = document.getElementById('title').value;
      return true;
    });
    await fake(app, (f, t) => f.fails.set('Note.set', t), OFFLINE);
    await typeInNote(app, ' more');
    await statusIs(app, `Not saved yet: kept on this device and sent when the NAS can be reached (${OFFLINE})`);
    await call(app, 'editor.js', 'openNote', 'n1');
    const s = await screen(app);
    assert.equal(s.id, 'n9');
    assert.match(s.text, /secret more/);
    assert.deepEqual(s.unsent, []);
    assert.equal(await fake(app, (f) => [...f.cache.keys()].some((k) => k === 'draft:n9')), false);
    assert.equal(await fake(app, (f) => [...f.cache.values()].some((v) => v.includes('secret'))), false);

    // Once it saves, what goes out (and into the cache) is the encrypted form.
    await fake(app, (f) => f.fails.clear());
    await app.exec(async () => (await import('quillberry://app/saving.js')).save());
    await statusIs(app, 'Saved');
    const sent = await fake(app, (f) => f.calls.filter((c) => c.key === 'Note.set').pop().params);
    assert.equal(sent.brief, '');
    assert.ok(sent.token);
    assert.doesNotMatch(sent.content, /secret/);
    assert.equal(await fake(app, (f) => [...f.cache.values()].some((v) => v.includes('secret'))), false);
  } finally {
    await app.quit();
  }
});
