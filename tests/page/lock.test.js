import { test } from 'node:test';
import assert from 'node:assert/strict';

import { lockWait } from '../../page/views/lock.js';

test('wrong PINs: free tries, then 30 s doubling up to 960 s', () => {
  const waits = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20].map(lockWait);
  assert.deepEqual(waits, [0, 0, 0, 0, 30, 60, 120, 240, 480, 960, 960, 960]);
});
