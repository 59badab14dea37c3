import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import { changeSharing, makeLockedCopy, shareCandidates } from '../../page/data/sharing.js';

// A host that answers Note Station calls from a table ("Permission.User.set"
// → answer or Error) and records what it was sent.
let calls;
function host(answers) {
  calls = [];
  setHandlers({
    host: (cmd, args) => {
      const key = cmd === 'api' ? `${args.api.replace('SYNO.NoteStation.', '')}.${args.method}` : cmd;
      calls.push([key, args.params ?? args]);
      const answer = typeof answers[key] === 'function' ? answers[key](args.params ?? args) : answers[key];
      if (answer instanceof Error) throw answer.message;
      return answer ?? {};
    },
  });
}

beforeEach(() => {
  state.mode = 'nas';
  state.account = { url: 'nas.example', user: 'Alex', insecure: false };
  settleReady();
  state.notes = [{ object_id: 'n1', title: 'Lisbon', parent_id: 'b2' }];
  state.books = [{ object_id: 'b1', preset: true }, { object_id: 'b2' }];
  state.presetBook = 'b1';
  state.currentBook = null;
  state.current = null;
});

test('a change turns sharing on first, then reads the note back and takes the NAS\'s record everywhere it is shown', async () => {
  const acl = { enabled: true, dsm_user: { 1027: { name: 'bob', perm: 'rw' } } };
  host({ 'Note.get': { object_id: 'n1', acl } });
  state.current = { object_id: 'n1', acl: null };
  const answer = await changeSharing('n1', 'addUser', { name: 'bob', perm: 'rw' });
  assert.deepEqual(calls.map(([k]) => k), ['Permission.set', 'Permission.User.set', 'Note.get']);
  assert.deepEqual(calls[1][1], { object_id: 'n1', username: 'bob', perm: 'rw' });
  assert.deepEqual(answer, acl);
  assert.deepEqual(state.notes[0].acl, acl);
  assert.deepEqual(state.current.acl, acl);
});

test('removing sends the name and the numeric id; a refused change leaves the record as it was', async () => {
  host({});
  await changeSharing('n1', 'removeGroup', { name: 'family', gid: 65537 });
  assert.deepEqual(calls[1], ['Permission.Group.delete', { object_id: 'n1', groupname: 'family', gid: 65537 }]);

  state.notes[0].acl = { enabled: true, public: { perm: 'ro' } };
  host({ 'Permission.Public.delete': new Error('DSM error 117') });
  await assert.rejects(changeSharing('n1', 'publicOff'), /DSM error 117/);
  assert.deepEqual(calls.map(([k]) => k), ['Permission.set', 'Permission.Public.delete']);
  assert.deepEqual(state.notes[0].acl, { enabled: true, public: { perm: 'ro' } });
});

test('the candidates come without the signed-in user', async () => {
  host({ 'Share.Priv.list': { list: [{ name: 'alex', type: 'user' }, { name: 'bob', type: 'user' }] } });
  assert.deepEqual((await shareCandidates()).map((c) => c.name), ['bob']);
});

test('a locked copy sends only the ciphertext, as a locked note in the note\'s notebook or the best one left', async () => {
  const cases = [
    ['b2', null, 'b2'],        // the note's own notebook
    ['gone', 'b2', 'b2'],      // its notebook is gone: the one on screen
    ['gone', null, 'b1'],      // else the default one
  ];
  for (const [parent, onScreen, expected] of cases) {
    state.currentBook = onScreen;
    host({ encrypt: 'U2FsdGVkX1+cipher', 'Note.create': { object_id: 'n7', ver: 'v1' } });
    const copy = await makeLockedCopy({ title: 'Lisbon', parent_id: parent }, '<p>plain</p>', 'tulip');
    assert.deepEqual(copy, { object_id: 'n7', title: 'Lisbon (shared)', encrypt: true, acl: null });
    assert.deepEqual(calls[0], ['encrypt', { html: '<p>plain</p>', password: 'tulip' }]);
    const { commit_msg: msg, ...create } = calls[1][1];
    assert.deepEqual(create, { title: 'Lisbon (shared)', parent_id: expected, encrypt: true, password: 'tulip', content: 'U2FsdGVkX1+cipher' });
    assert.deepEqual(msg, { device: 'desktop', listable: false });
  }
  // Whatever else the encryption answers is never sent as the copy's text.
  host({ encrypt: undefined });
  await assert.rejects(makeLockedCopy({ title: 'Lisbon', parent_id: 'b2' }, '<p>plain</p>', 'tulip'), /Could not encrypt/);
  assert.deepEqual(calls.map(([k]) => k), ['encrypt']);
});
