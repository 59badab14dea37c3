import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import { setEditReader } from '../../page/core/openedit.js';
import { noteAt, restoreVersionOf, versionsFrom } from '../../page/data/history.js';

let calls;
function host(answers) {
  calls = [];
  setHandlers({
    host: (cmd, args) => {
      if (cmd !== 'api') return undefined;
      const key = `${args.api.replace('SYNO.NoteStation.', '')}.${args.method}`;
      calls.push([key, args.params]);
      const answer = answers[key];
      if (answer instanceof Error) throw answer.message;
      return answer ?? {};
    },
  });
}

beforeEach(() => {
  state.mode = 'nas';
  state.account = { url: 'nas.example', user: 'ann', insecure: false };
  settleReady();
  state.notes = [{ object_id: 'n1', title: 'Pasta', brief: 'new', ver: 'v5', mtime: 1 }];
  state.current = null;
  state.removing = false;
  setEditReader({ changed: () => false });
});

test('a page of versions says whether older ones remain', async () => {
  host({ 'Note.Version.list': { versions: [{ version: 'v5' }], total: 51 } });
  assert.deepEqual(await versionsFrom('n1', 0), { versions: [{ version: 'v5' }], more: true });
  assert.deepEqual(calls, [['Note.Version.list', { object_id: 'n1', offset: 0, limit: 50 }]]);
  host({ 'Note.Version.list': {} });
  assert.deepEqual(await versionsFrom('n1', 50), { versions: [], more: false });
});

test('an old version without text is refused rather than shown', async () => {
  host({ 'Note.get': { title: 'Pasta' } });
  await assert.rejects(noteAt('n1', 'v2'), /Unexpected Note.get response/);
  host({ 'Note.get': { title: 'Pasta', content: '<p>old</p>' } });
  assert.deepEqual(await noteAt('n1', 'v2'), { title: 'Pasta', content: '<p>old</p>' });
  assert.deepEqual(calls[0][1], { object_id: 'n1', ver: 'v2' });
});

test('a restored version becomes the note\'s newest: the list takes it, and the open note opens again', async () => {
  host({ 'Note.Version.restore': { object_id: 'n1', title: 'Pasta night', brief: 'old', ver: 'v6' } });
  const open = { object_id: 'n1', ver: 'v5' };
  state.current = open;
  const reopened = [];
  await restoreVersionOf('n1', 'v2', (entry) => { reopened.push({ ...entry, open: state.current }); });
  assert.deepEqual(calls, [['Note.Version.restore', { object_id: 'n1', ver: 'v2' }]]);
  const [entry] = state.notes;
  assert.deepEqual([entry.title, entry.brief, entry.ver], ['Pasta night', 'old', 'v6']);
  assert.ok(entry.mtime > 1);
  assert.equal(reopened.length, 1);
  assert.equal(reopened[0].open, null, 'dropped before it opens again, so nothing is saved over it');
  assert.equal(state.statusText, 'Restored that version. The one it replaced is still in the history.');

  // Another note open by then: only the list changes.
  host({ 'Note.Version.restore': { ver: 'v7' } });
  state.current = { object_id: 'n2' };
  await restoreVersionOf('n1', 'v3', () => assert.fail('reopened'));
  assert.deepEqual([state.notes[0].title, state.notes[0].ver], ['Pasta night', 'v7']);
});

test('a restore that fails changes nothing; one after an edit that cannot be saved is not sent', async () => {
  host({ 'Note.Version.restore': new Error('DSM error 1003') });
  await restoreVersionOf('n1', 'v2', () => assert.fail('reopened'));
  assert.equal(state.statusText, 'Could not restore: DSM error 1003');
  assert.equal(state.notes[0].ver, 'v5');

  host({ 'Note.set': new Error('DSM error 1064') });
  state.current = { object_id: 'n1', ver: 'v5', shownHtml: '' };
  setEditReader({ changed: () => true, title: () => 'Pasta', html: () => '<p>typed</p>', text: () => 'typed' });
  await restoreVersionOf('n1', 'v2', () => assert.fail('reopened'));
  assert.deepEqual(calls.map(([key]) => key), ['Note.set', 'Note.get']);
});
