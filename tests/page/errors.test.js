import { test } from 'node:test';
import assert from 'node:assert/strict';

import { SESSION_GONE, NETWORK_DOWN, SWITCHED, errorText, errorMessage, isConflict } from '../../page/core/errors.js';

test('SESSION_GONE matches only the ended-sign-in codes, as whole numbers', () => {
  const cases = [
    ['DSM error 105', true],
    ['DSM error 106', true],
    ['DSM error 107', true],
    ['DSM error 119', true],
    ['Error: DSM error 119', true],
    ['Not signed in', true],
    ['DSM error 1064', false],
    ['DSM error 1050', false],
    ['DSM error 1190', false],
    ['DSM error 10', false],
    ['dsm error 105', false],
    ['not signed in', false],
    ['DSM error null', false],
  ];
  for (const [text, expected] of cases) {
    assert.equal(SESSION_GONE.test(text), expected, text);
  }
});

test('NETWORK_DOWN ignores case; SWITCHED is the page\'s own message', () => {
  for (const text of ['Could not reach the NAS', 'error sending request for url', 'operation TIMED OUT',
    'dns error: failed to lookup', 'Connection refused', 'quickconnect relay failed']) {
    assert.ok(NETWORK_DOWN.test(text), text);
  }
  for (const text of ['DSM error 119', 'Wrong username or password']) {
    assert.ok(!NETWORK_DOWN.test(text), text);
  }
  assert.ok(SWITCHED.test(errorText(new Error('Switched accounts before this finished'))));
});

test('a conflict is DSM error 1064, not an ended sign-in\'s 106', () => {
  assert.ok(isConflict('DSM error 1064'));
  assert.ok(!isConflict('DSM error 106'));
});

test('an error\'s message: a page error without its "Error: ", a host text as it is', () => {
  assert.equal(errorMessage(new Error('No permission')), 'No permission');
  assert.equal(errorMessage('DSM error 117'), 'DSM error 117');
  assert.equal(errorMessage(undefined), '');
});
