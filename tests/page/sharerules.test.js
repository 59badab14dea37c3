import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  ANYONE, OWN_NETWORK, PASSWORD_LINK, candidatesOf, isPrivateHost, linkHint, lockedCopyProblem, peopleOf,
  publicOn, shareFailure, copyTitleOf,
} from '../../page/core/sharerules.js';

test('a link\'s host is told apart: reachable only on the user\'s own network, or from anywhere', () => {
  const own = ['192.168.1.10', '10.0.0.5', '127.0.0.1', '172.16.0.1', '172.31.255.255', '100.64.0.1', '100.127.9.9',
    'localhost', 'mynas', 'mynas.local', 'MyNAS.Local'];
  const anywhere = ['notes.example.com', 'mynas.synology.me', '172.15.0.1', '172.32.0.1', '100.63.0.1', '100.128.0.1',
    '192.169.0.1', '8.8.8.8', 'local.example.com'];
  for (const host of own) assert.equal(isPrivateHost(host), true, host);
  for (const host of anywhere) assert.equal(isPrivateHost(host), false, host);
});

test('the hint under a link says what the link is good for', () => {
  const cases = [
    ['https://192.168.1.10:5001/ns/sharing/abc', false, OWN_NETWORK],
    ['http://mynas:5000/ns/sharing/abc', true, OWN_NETWORK],
    ['https://mynas.local/ns/sharing/abc', false, OWN_NETWORK],
    ['https://notes.example.com/ns/sharing/abc', false, ANYONE],
    ['https://notes.example.com/ns/sharing/abc', true, PASSWORD_LINK],
    // An address that does not parse counts as not local.
    ['not a link', false, ANYONE],
  ];
  for (const [url, locked, hint] of cases) assert.equal(linkHint(url, locked), hint, url);
});

test('the people a note is shared with: users, then groups, with their access and numeric ids', () => {
  const acl = {
    enabled: true,
    public: { perm: 'ro' },
    dsm_group: { 65537: { name: 'family', perm: 'rw' } },
    dsm_user: { 1027: { name: 'bob', perm: 'ro' }, 1028: { name: 'carol', perm: 'rw' } },
  };
  assert.deepEqual(peopleOf(acl).map((p) => [p.kind, p.id, p.name, p.label]), [
    ['user', 1027, 'bob', 'bob, can view'],
    ['user', 1028, 'carol', 'carol, can edit'],
    ['group', 65537, 'family', 'family (group), can edit'],
  ]);
  // Sharing turned off reaches nobody, whatever the record still lists.
  assert.deepEqual(peopleOf({ ...acl, enabled: false }), []);
  assert.deepEqual(peopleOf(null), []);
  assert.equal(publicOn(acl), true);
  assert.equal(publicOn({ ...acl, enabled: false }), false);
  assert.equal(publicOn({ enabled: true, dsm_user: {} }), false);
});

test('the signed-in user is not offered as someone to share with, whatever the letter case', () => {
  const list = [
    { name: 'alex', type: 'user' }, { name: 'bob', type: 'user' }, { name: 'alex', type: 'group' },
    { name: 'family', type: 'group' }, { name: 'printer', type: 'device' }, { type: 'user' },
  ];
  assert.deepEqual(candidatesOf(list, 'Alex').map((c) => c.label), ['bob', 'alex (group)', 'family (group)']);
  assert.deepEqual(candidatesOf(undefined, 'alex'), []);
});

test('a refused change is worded by its cause: DSM\'s 105 is the NAS forbidding sharing', () => {
  assert.equal(shareFailure('DSM error 105'), 'Your NAS does not allow you to share. An administrator can turn it on in Note Station\'s settings.');
  assert.equal(shareFailure('DSM error 1050'), 'Could not change sharing: DSM error 1050');
  assert.equal(shareFailure(new Error('Could not reach the NAS')), 'Could not change sharing: Could not reach the NAS');
});

test('a locked copy\'s password is checked before anything is sent, and its title says it is the shared one', () => {
  const cases = [
    ['abc', 'abc', 'Use a password of at least 4 characters.'],
    ['', '', 'Use a password of at least 4 characters.'],
    ['tulip', 'tulips', 'The passwords do not match.'],
    ['tulip', 'tulip', ''],
    ['    ', '    ', ''],
  ];
  for (const [one, two, problem] of cases) assert.equal(lockedCopyProblem(one, two), problem, `${one}/${two}`);
  assert.equal(copyTitleOf('Lisbon trip'), 'Lisbon trip (shared)');
  assert.equal(copyTitleOf('  '), 'Untitled (shared)');
});
