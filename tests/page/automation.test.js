import { test } from 'node:test';
import assert from 'node:assert/strict';

import { automationView, exposeForAutomation } from '../../page/app/automation.js';

test('the tests\' view appears only when the shell says it runs under automation', () => {
  const cases = [
    ['no shell (a page opened outside the app)', {}, false],
    ['a normal start', { __shell: { app: { name: 'Quillberry' } } }, false],
    ['a truthy word is not a yes', { __shell: { app: { automation: 'true' } } }, false],
    ['under automation', { __shell: { app: { automation: true } } }, true],
  ];
  for (const [name, global, shown] of cases) {
    assert.equal(exposeForAutomation(global), shown, name);
    assert.equal('__automation' in global, shown, name);
  }
  assert.equal(globalThis.__automation, undefined, 'importing the module exposes nothing in Node');
});

test('the view follows the page and cannot change it', () => {
  const s = { account: null, current: null };
  const view = automationView(s);
  assert.deepEqual({ account: view.account, openNote: view.openNote }, { account: null, openNote: null });

  s.account = { url: 'https://nas:5001', user: 'alice', insecure: true, password: 'never shown' };
  s.current = { object_id: 'new-abc', content: '<p>x</p>' };
  assert.deepEqual(view.account, { url: 'https://nas:5001', user: 'alice', local: false });
  assert.equal(view.openNote, 'new-abc');

  assert.ok(Object.isFrozen(view) && Object.isFrozen(view.account));
  assert.throws(() => { 'use strict'; view.openNote = 'n1'; }, TypeError);
  assert.throws(() => { view.account.user = 'mallory'; }, TypeError);
  assert.equal(s.account.user, 'alice');
  assert.deepEqual(Object.values(Object.getOwnPropertyDescriptors(view)).map((d) => typeof d.value), ['undefined', 'undefined'],
    'getters only, no functions');
});
