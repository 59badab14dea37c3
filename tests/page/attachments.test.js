// A note's files through the page's data layer, against the demo's in-memory
// Note Station (the same answers "This device" gives), with chosen calls
// held or refused. The open note's edit comes from a stand-in editor.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, on } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import { setEditReader } from '../../page/core/openedit.js';
import { makeDemo, sampleStore } from '../../page/demo.js';
import { save } from '../../page/data/saving.js';
import { markUnsent, readDraft, storeDraft } from '../../page/data/drafts.js';
import { attachFiles, deleteMedia, preview, saveAll } from '../../page/data/attachments.js';

const PHOTO = '<div><img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref="r1"></div>';
const NOTE_HTML = `<p>Harbor at dusk</p>${PHOTO}<p>Tram 28</p>`;

let store;
let calls;
let hooks;      // cmd -> (args) => undefined to answer as the demo does, or a promise / throw
let shown;      // what the stand-in editor shows

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

beforeEach(() => {
  settleReady();
  store = sampleStore();
  store.notes.unshift({
    object_id: 'n1', title: 'Harbor', parent_id: 'b1', ver: 'v1', mtime: 1, encrypt: false, recycle: false,
    tag: [], content: NOTE_HTML, brief: 'Harbor at dusk Tram 28',
    attachment: { f1: { name: 'harbor.jpg', type: 'image', size: 2400000, ref: 'r1' }, f2: { name: 'plan.pdf', type: 'binary', size: 900 } },
  });
  const demo = makeDemo(store);
  calls = [];
  hooks = {};
  setHandlers({
    demo: async (cmd, args) => {
      calls.push({ cmd, args: structuredClone(args) });
      const hook = hooks[cmd] ?? (cmd === 'api' ? hooks[`${args.api.replace('SYNO.NoteStation.', '')}.${args.method}`] : null);
      if (hook) {
        const answer = await hook(args);
        if (answer !== undefined) return answer;
      }
      return demo(cmd, args);
    },
  });
  state.mode = 'demo';
  state.account = { url: 'demo', user: 'Demo' };
  state.statusText = '';
  state.saveChain = Promise.resolve();
  state.unsent = new Set();
  const { content, ...entry } = store.notes[0];
  state.notes = [{ ...entry }];
  const note = { ...structuredClone(store.notes[0]), shownHtml: NOTE_HTML, shownTitle: 'Harbor' };
  state.current = note;
  shown = { html: NOTE_HTML, title: 'Harbor' };
  setEditReader({
    changed: () => shown.html !== state.current?.shownHtml || shown.title !== state.current?.shownTitle,
    title: () => shown.title,
    html: () => shown.html,
    text: () => shown.html.replace(/<[^>]*>/g, ' '),
  });
});

const sentApi = (method) => calls.filter((c) => c.cmd === 'api' && c.args.method === method).map((c) => c.args.params);
const file = (name, text) => ({ name, blob: new Blob([text]) });

const settle = () => new Promise((r) => setImmediate(r));

test('attaching waits for the autosave on its way, uploads on the version it produced, and no save goes beside the upload', async () => {
  const held = deferred();
  hooks['Note.set'] = () => held.promise.then(() => undefined);
  shown.html = NOTE_HTML + '<p>more</p>';
  const saving = save();
  const uploading = deferred();
  hooks.attach = () => uploading.promise.then(() => undefined);
  const attaching = attachFiles([file('plan v2.pdf', 'pdf bytes'), file('notes.txt', 'hello')]);
  await settle();
  assert.equal(calls.filter((c) => c.cmd === 'attach').length, 0, 'nothing goes up beside the save');
  held.resolve();
  assert.equal(await saving, true);
  await settle();
  // Typing during the upload: the autosave waits for it.
  shown.html += '<p>typed during the upload</p>';
  const after = save();
  await settle();
  assert.equal(sentApi('set').length, 1);
  uploading.resolve();
  assert.equal(await attaching, true);
  assert.equal(await after, true);
  assert.equal(sentApi('set')[1].ver, 'v3');

  const [sent] = calls.filter((c) => c.cmd === 'attach');
  assert.equal(sent.args.ver, 'v2');
  // Each file as its Blob, for the byte channel to carry.
  const files = await Promise.all(sent.args.files.map(async (f) => [f.name, await f.data.text()]));
  assert.deepEqual(files, [['plan v2.pdf', 'pdf bytes'], ['notes.txt', 'hello']]);
  // The note and its list entry take the upload's version and map.
  assert.deepEqual(Object.values(state.notes[0].attachment).map((a) => a.name), ['harbor.jpg', 'plan.pdf', 'plan v2.pdf', 'notes.txt']);
  assert.equal(state.notes[0].ver, 'v4');
});

test('nothing is uploaded to a note that cannot take files, and a refused upload changes nothing', async () => {
  for (const change of [{ recycle: true }, { perm: 'ro' }, { offline: true }, { encrypt: true }]) {
    Object.assign(state.current, change);
    assert.equal(await attachFiles([file('a.txt', 'a')]), false);
    for (const key of Object.keys(change)) delete state.current[key];
  }
  assert.equal(calls.filter((c) => c.cmd === 'attach').length, 0);

  hooks.attach = () => { throw 'DSM error 108'; };
  assert.equal(await attachFiles([file('a.txt', 'a')]), false);
  assert.equal(state.statusText, 'Could not attach: DSM error 108');
  assert.equal(state.notes[0].ver, 'v1');
  assert.deepEqual(Object.keys(state.notes[0].attachment), ['f1', 'f2']);
});

test('an edit kept on the device moves to the version our own upload made, so it is not sent as a conflict', async () => {
  markUnsent('n1');
  storeDraft({ id: 'n1', ver: 'v1', title: 'Harbor', content: NOTE_HTML + '<p>kept</p>', parent_id: 'b1' });
  assert.equal(await attachFiles([file('a.txt', 'a')]), true);
  assert.equal((await readDraft('n1')).ver, 'v2');
});

// The stand-in for the shown note: a copy without the photos, and the screen after.
function screenOf() {
  const removed = [];
  return {
    removed,
    without(refs) {
      let html = shown.html;
      for (const ref of refs) html = html.replace(PHOTO.replace('r1', ref), '');
      return html === shown.html ? null : { content: html, brief: html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim() };
    },
    remove(refs) {
      removed.push(...refs);
      for (const ref of refs) shown.html = shown.html.replace(PHOTO.replace('r1', ref), '');
    },
  };
}

test('deleting a photo placed in the text takes its placeholder out in the same save; a file not in the text sends no content', async () => {
  const media = [];
  const stop = on('note-media', (note) => media.push(note.object_id));
  try {
    const screen = screenOf();
    assert.equal(await deleteMedia(['f1'], screen), true);
    const [photo] = sentApi('set');
    assert.deepEqual(photo.attachment, [{ action: 'delete', file_id: 'f1' }]);
    assert.equal(photo.content, '<p>Harbor at dusk</p><p>Tram 28</p>');
    assert.equal(photo.brief, 'Harbor at dusk Tram 28');
    assert.deepEqual([photo.ver, photo.check_conflict], ['v1', true]);
    assert.deepEqual(screen.removed, ['r1']);
    // The removal is what the NAS has: no unsaved edit is left behind.
    assert.equal(state.current.shownHtml, shown.html);
    assert.equal(state.statusText, 'Deleted 1 file');

    assert.equal(await deleteMedia(['f2'], screenOf()), true);
    const second = sentApi('set')[1];
    assert.equal('content' in second || 'brief' in second, false);
    assert.equal(second.ver, 'v2');
    assert.deepEqual(state.current.attachment, {});
    assert.deepEqual(state.notes[0].attachment, {});
    assert.deepEqual(media, ['n1', 'n1']);
  } finally {
    stop();
  }
});

test('deleting refused: a conflict asks the user to reopen, any other failure says why; nothing changes', async () => {
  for (const [refusal, said] of [
    ['DSM error 1064', 'Not deleted: this note was changed somewhere else. Reopen it and try again.'],
    ['Could not reach the NAS', 'Not deleted: Could not reach the NAS'],
  ]) {
    hooks['Note.set'] = () => { throw refusal; };
    const screen = screenOf();
    assert.equal(await deleteMedia(['f1'], screen), false);
    assert.equal(state.statusText, said);
    assert.deepEqual(screen.removed, []);
    assert.deepEqual(Object.keys(state.notes[0].attachment), ['f1', 'f2']);
  }
  // Not yet loaded, locked, or in the bin: nothing is sent.
  delete hooks['Note.set'];
  state.current.shownHtml = undefined;
  assert.equal(await deleteMedia(['f1'], screenOf()), false);
  assert.equal(state.statusText, 'Wait for the note to finish loading, then try again');
  state.current.shownHtml = NOTE_HTML;
  state.current.encrypt = true;
  state.current.unlocked = true;
  assert.equal(await deleteMedia(['f1'], screenOf()), false);
  assert.equal(sentApi('set').length, 2);
});

test('saving several files goes one after another into the note\'s folder and stops at the first failure', async () => {
  const saved = [];
  hooks.attachment = (args) => {
    if (args.name === 'plan.pdf') throw 'Disk full';
    saved.push([args.name, args.folder, args.save, args.thumb]);
    return `/home/ana/Downloads/${args.folder}/${args.name}`;
  };
  const entries = Object.entries(state.current.attachment);
  const said = [];
  assert.equal(await saveAll(state.current, entries, 'Harbor', (t) => said.push(t)), false);
  assert.deepEqual(said, ['Saving 1 of 2…', 'Saving 2 of 2…', 'Could not save plan.pdf: Disk full']);
  assert.deepEqual(saved, [['harbor.jpg', 'Harbor', true, false]]);

  said.length = 0;
  assert.equal(await saveAll(state.current, entries.slice(0, 1), 'Harbor', (t) => said.push(t)), true);
  assert.deepEqual(said, ['Saving 1 of 1…', 'Saved 1 file to Downloads/Harbor']);
});

test('a preview that fails twice and then loads is shown; one that keeps failing passes on its third error', async () => {
  let tries = 0;
  hooks.attachment = () => {
    tries += 1;
    if (tries <= 2) throw `refused ${tries}`;
    return undefined;
  };
  const url = await preview(state.current, 'f1', state.current.attachment.f1);
  assert.match(url, /^data:image\/svg\+xml/);
  assert.equal(tries, 3);
  const [args] = calls.filter((c) => c.cmd === 'attachment').map((c) => c.args);
  assert.deepEqual(args, { objectId: 'n1', fileId: 'f1', name: 'harbor.jpg', token: null, save: false, thumb: true, folder: null });

  tries = 0;
  hooks.attachment = () => { tries += 1; throw `refused ${tries}`; };
  await assert.rejects(preview(state.current, 'f1', state.current.attachment.f1), (err) => err === 'refused 3');
});
