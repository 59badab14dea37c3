import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import * as nas from '../../page/data/notestation.js';

const desktop = { device: 'desktop' };
const unlisted = { device: 'desktop', listable: false };

// Each function of the module beside the one `api` command it must send: the
// API (without "SYNO.NoteStation."), the version Synology's own client uses,
// the method, the parameters and whether it writes.
const CALLS = [
  [() => nas.listNotebooks(), 'Notebook', 2, 'list', {}, false],
  [() => nas.createNotebook('Trips'), 'Notebook', 2, 'create', { title: 'Trips', commit_msg: desktop }, true],
  [() => nas.renameNotebook('b1', 'Travel'), 'Notebook', 2, 'set', { object_id: 'b1', title: 'Travel', commit_msg: desktop }, true],
  [() => nas.deleteNotebook('b1'), 'Notebook', 2, 'delete', { object_id: 'b1' }, true],

  [() => nas.listNotes(), 'Note', 3, 'list', { offset: 0, limit: 10000, field: { attachment: true } }, false],
  [() => nas.listNotes(10000), 'Note', 3, 'list', { offset: 10000, limit: 10000, field: { attachment: true } }, false],
  // The first page; the next pages are asked for while the NAS's total is not reached.
  [() => nas.listAllNotes(), 'Note', 3, 'list', { offset: 0, limit: 10000, field: { attachment: true } }, false],
  [() => nas.getNote('n1'), 'Note', 3, 'get', { object_id: 'n1' }, false],
  [() => nas.getNote('n1', 'v3'), 'Note', 3, 'get', { object_id: 'n1', ver: 'v3' }, false],
  [() => nas.createNote({ title: 'Plan', parent_id: 'b1' }), 'Note', 3, 'create',
    { title: 'Plan', parent_id: 'b1', encrypt: false, commit_msg: unlisted }, true],
  [() => nas.createNote({ title: 'Locked', parent_id: 'b1', encrypt: true, password: 'pw', content: '<p>x</p>' }), 'Note', 3, 'create',
    { title: 'Locked', parent_id: 'b1', encrypt: true, password: 'pw', content: '<p>x</p>', commit_msg: unlisted }, true],
  [() => nas.createNote({ title: 'Kept', parent_id: 'b2', ctime: 100, mtime: 200 }), 'Note', 3, 'create',
    { title: 'Kept', parent_id: 'b2', encrypt: false, ctime: 100, mtime: 200, commit_msg: unlisted }, true],
  [() => nas.setNote('n1', { title: 'T', content: '<p>c</p>', brief: 'c' }, { ver: 'v1', check: true }), 'Note', 3, 'set',
    { object_id: 'n1', title: 'T', content: '<p>c</p>', brief: 'c', ver: 'v1', check_conflict: true, commit_msg: desktop }, true],
  [() => nas.setNote('n1', { content: '<p>mine</p>' }, { ver: 'v7' }), 'Note', 3, 'set',
    { object_id: 'n1', content: '<p>mine</p>', ver: 'v7', commit_msg: desktop }, true],
  [() => nas.setNote('n1', { parent_id: 'b2' }), 'Note', 3, 'set', { object_id: 'n1', parent_id: 'b2', commit_msg: desktop }, true],
  [() => nas.deleteNote('n1', true), 'Note', 3, 'delete', { object_id: 'n1', recycle: true }, true],
  [() => nas.deleteNote('n1', false), 'Note', 3, 'delete', { object_id: 'n1', recycle: false }, true],
  [() => nas.restoreNote('n1'), 'Note', 3, 'restore', { object_id: 'n1' }, true],
  [() => nas.unlockNote('n1', 'pw'), 'Note.Encrypt', 1, 'create', { object_id: 'n1', password: 'pw', duration: 120 }, true],

  [() => nas.listVersions('n1', 50), 'Note.Version', 2, 'list', { object_id: 'n1', offset: 50, limit: 50 }, false],
  [() => nas.listVersions('n1'), 'Note.Version', 2, 'list', { object_id: 'n1', offset: 0, limit: 50 }, false],
  [() => nas.restoreVersion('n1', 'v2'), 'Note.Version', 2, 'restore', { object_id: 'n1', ver: 'v2' }, true],

  [() => nas.listShortcuts(), 'Shortcut', 1, 'list', {}, false],
  [() => nas.addShortcut('n1'), 'Shortcut', 1, 'set', { object_id: 'n1' }, true],
  [() => nas.removeShortcut('n1'), 'Shortcut', 1, 'delete', { object_id: 'n1' }, true],
  [() => nas.listTags(), 'Tag', 1, 'list', {}, false],
  [() => nas.renameTag('t1', 'home'), 'Tag', 1, 'set', { tag_id: 't1', title: 'home' }, true],
  [() => nas.deleteTag('t1'), 'Tag', 1, 'delete', { tag_id: 't1' }, true],

  [() => nas.listTodos(), 'Todo', 2, 'list', { field: { items: true } }, false],
  [() => nas.listSubTodos('t1'), 'Todo', 2, 'list', { filter: { parent_id: 't1' } }, false],
  [() => nas.createTodo('Call Ann'), 'Todo', 2, 'create', { title: 'Call Ann' }, true],
  [() => nas.createTodo('Buy stamps', 't1'), 'Todo', 2, 'create', { title: 'Buy stamps', parent_id: 't1' }, true],
  [() => nas.setTodo('t1', { done: true }), 'Todo', 2, 'set', { object_id: ['t1'], done: true }, true],
  [() => nas.deleteTodo('t1'), 'Todo', 1, 'delete', { object_id: ['t1'] }, true],

  [() => nas.searchNotes('"lisbon"'), 'FTS', 1, 'search', { keyword: '"lisbon"', offset: 0, limit: 200 }, false],

  [() => nas.listSharees(), 'Share.Priv', 2, 'list', {}, false],
  [() => nas.enableSharing('n1'), 'Permission', 1, 'set', { object_id: 'n1', enabled: true }, true],
  [() => nas.setPublicAccess('n1', 'ro'), 'Permission.Public', 1, 'set', { object_id: 'n1', perm: 'ro' }, true],
  [() => nas.removePublicAccess('n1'), 'Permission.Public', 1, 'delete', { object_id: 'n1' }, true],
  [() => nas.shareWithUser('n1', 'alex', 'rw'), 'Permission.User', 1, 'set', { object_id: 'n1', username: 'alex', perm: 'rw' }, true],
  [() => nas.unshareUser('n1', 'alex', 1026), 'Permission.User', 1, 'delete', { object_id: 'n1', username: 'alex', uid: 1026 }, true],
  [() => nas.shareWithGroup('n1', 'family', 'ro'), 'Permission.Group', 1, 'set', { object_id: 'n1', groupname: 'family', perm: 'ro' }, true],
  [() => nas.unshareGroup('n1', 'family', 101), 'Permission.Group', 1, 'delete', { object_id: 'n1', groupname: 'family', gid: 101 }, true],
  [() => nas.publicLink('n1'), 'Shard.Link', 1, 'get', { object_id: 'n1', mode: 'public' }, false],
];

let sent;
beforeEach(() => {
  sent = [];
  state.mode = 'nas';
  state.account = { url: 'nas.example', user: 'ann', insecure: false };
  settleReady();
  setHandlers({ host: (cmd, args) => { sent.push({ cmd, args }); return { answer: true }; } });
});

test('every function sends its one Note Station call, with the version, parameters and write flag it must', async () => {
  for (const [call, api, version, method, params, post] of CALLS) {
    sent = [];
    const writesBefore = state.writes;
    const answer = await call();
    const label = `${api} ${method}`;
    assert.deepEqual(answer, { answer: true }, label);
    assert.deepEqual(sent, [{ cmd: 'api', args: { api: 'SYNO.NoteStation.' + api, version, method, params, post } }], label);
    // A write counts on both of its edges, a read not at all.
    assert.equal(state.writes - writesBefore, post ? 2 : 0, label);
  }
});

test('every function of the module is in the table above', () => {
  const functions = Object.entries(nas).filter(([, v]) => typeof v === 'function').map(([k]) => k).sort();
  const tested = new Set(CALLS.map(([call]) => String(call).match(/nas\.(\w+)/)[1]));
  assert.deepEqual(functions.filter((name) => !tested.has(name)), []);
});
