import { test } from 'node:test';
import assert from 'node:assert/strict';

import { isRemote, notePolicy, remoteInCss, remoteInSrcset } from '../../page/core/remote.js';

test('addresses, source sets and style text that fetch from another machine are told apart from our own', () => {
  for (const v of ['https://t.example/p.gif', 'http://t.example/p', '//t.example/p', '  HTTPS://X/y']) assert.ok(isRemote(v), v);
  for (const v of ['data:image/png;base64,AAAA', 'blob:quillberry://app/1', 'quillberry://app/x', 'pic.png', '', null]) {
    assert.ok(!isRemote(v), String(v));
  }
  assert.ok(remoteInSrcset('a.png 1x, https://t.example/b.png 2x'));
  assert.ok(!remoteInSrcset('a.png 1x, data:image/png;base64,AA 2x'));
  for (const css of ['background: url(https://t.example/x)', "background:url( '//t.example/x')", '@import "https://t.example/s.css";']) {
    assert.ok(remoteInCss(css), css);
  }
  assert.ok(!remoteInCss('color: red; background: url(data:image/png;base64,AA)'));
});

test('the note frame lets in only our own things until remote pictures are asked for', () => {
  const closed = notePolicy(false);
  const open = notePolicy(true);
  assert.match(closed, /^default-src 'none'; /);
  assert.doesNotMatch(closed, /https?:/);
  assert.match(open, /img-src 'self' data: blob: https: http:/);
  for (const policy of [closed, open]) assert.match(policy, /base-uri 'none'; form-action 'none'$/);
});
