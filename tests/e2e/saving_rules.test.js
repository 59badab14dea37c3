// Saving against a NAS that can be slow, fail or refuse: no edit is ever lost
// and no newer version on the NAS is overwritten unless the user says so.
// The NAS is a test double swapped in at the page's routing (notes_helpers).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { installFakeNas, call, startCall, typeInNote, typeTitle, screen, fake, until, statusIs } from './notes_helpers.js';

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
  } finally {
    await app.quit();
  }
});
