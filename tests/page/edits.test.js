import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  clip, draftDelivered, draftOf, isEditable, isPendingId, linkHref, onlyVersionStale, pendingId,
  refusedMessage, savedTitle, sentMessage, sigOf, validDraft,
} from '../../page/core/edits.js';

test('a stale version alone is no conflict: the NAS must hold exactly the text the edit was based on', () => {
  const base = { title: 'Plan', content: '<p>a</p>' };
  const cases = [
    ['same text and title', { title: 'Plan', content: '<p>a</p>', ver: 'v9' }, true],
    ['text changed elsewhere', { title: 'Plan', content: '<p>b</p>' }, false],
    ['title changed elsewhere', { title: 'Plan!', content: '<p>a</p>' }, false],
    ['same text in other markup', { title: 'Plan', content: '<p>a</p>\n' }, false],
    ['no copy could be fetched', null, false],
    ['a copy without text', { title: 'Plan' }, false],
  ];
  for (const [name, nas, expected] of cases) assert.equal(onlyVersionStale(nas, base), expected, name);
});

test('a draft left behind by a slow save goes only when it holds exactly what was delivered', () => {
  const cases = [
    ['no draft kept', undefined, true],
    ['the same title and text', sigOf('T', '<p>x</p>'), true],
    ['more text typed after the save began', sigOf('T', '<p>x y</p>'), false],
    ['the title changed after', sigOf('T2', '<p>x</p>'), false],
  ];
  for (const [name, sig, expected] of cases) assert.equal(draftDelivered(sig, 'T', '<p>x</p>'), expected, name);
});

test('drafts: the saved title, what a draft holds, and which stored drafts count', () => {
  for (const [typed, title] of [['  Plan ', 'Plan'], ['', 'Untitled'], ['   ', 'Untitled'], [undefined, 'Untitled']]) {
    assert.equal(savedTitle(typed), title);
  }
  assert.deepEqual(draftOf({ object_id: 'n1', ver: 'v3', parent_id: 'b2', title: 'old' }, ' New ', '<p>x</p>'),
    { id: 'n1', ver: 'v3', title: 'New', content: '<p>x</p>', parent_id: 'b2' });
  for (const [value, ok] of [[{ title: 'a', content: '' }, true], [{ title: 'a' }, false], [null, false], ['text', false], [{ content: 'x', title: 3 }, false]]) {
    assert.equal(validDraft(value), ok, JSON.stringify(value));
  }
});

test('previews are trimmed and cut at 200 characters without splitting a character', () => {
  assert.equal(clip('  hello  '), 'hello');
  assert.equal(clip('a'.repeat(250)).length, 200);
  const emoji = clip('x'.repeat(199) + '😀😀');
  assert.equal(Array.from(emoji).length, 200);
  assert.ok(emoji.endsWith('😀'));
});

test('pending ids and messages', () => {
  const id = pendingId(1700000000000, () => 0.123456789);
  assert.match(id, /^new-[0-9a-z]+$/);
  assert.ok(id.startsWith('new-' + (1700000000000).toString(36)));
  assert.notEqual(pendingId(), pendingId());
  assert.ok(isPendingId(id));
  assert.ok(!isPendingId('n1'));
  assert.equal(sentMessage(1), 'Sent 1 edit made while offline');
  assert.equal(sentMessage(3), 'Sent 3 edits made while offline');
  assert.equal(refusedMessage('Trip', 'DSM error 117'),
    'An edit to “Trip” is kept on this device but the NAS won\'t take it: DSM error 117');
  assert.equal(refusedMessage('', new Error('No permission')),
    'An edit to “a note” is kept on this device but the NAS won\'t take it: No permission');
});

test('link addresses: known schemes as typed, anything else as a web address', () => {
  const cases = [
    ['example.com', 'https://example.com'],
    ['  example.com/a b ', 'https://example.com/a b'],
    ['http://x.org', 'http://x.org'],
    ['HTTPS://X.ORG', 'HTTPS://X.ORG'],
    ['mailto:me@x.org', 'mailto:me@x.org'],
    ['TEL:+1 555', 'TEL:+1 555'],
    ['javascript:alert(1)', 'https://javascript:alert(1)'],
    ['file:///etc/passwd', 'https://file:///etc/passwd'],
    ['', ''],
    ['   ', ''],
  ];
  for (const [typed, href] of cases) assert.equal(linkHref(typed), href, typed);
});

test('which open notes take edits', () => {
  const cases = [
    [null, false],
    [{}, true],
    [{ recycle: true }, false],
    [{ perm: 'ro' }, false],
    [{ perm: 'rw' }, true],
    [{ encrypt: true }, false],
    [{ encrypt: true, unlocked: true }, true],
  ];
  for (const [note, editable] of cases) assert.equal(isEditable(note), editable, JSON.stringify(note));
});
