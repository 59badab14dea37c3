// The swipe gesture on a note row.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { gestureAxis, dragOffset, restsOpen } from '../../page/views/swipe.js';

test('swipe: sideways past 8 px moves the row; past half the strip it stays open', () => {
  const axes = [[0, 0, null], [8, -8, null], [-9, 3, 'x'], [3, 9, 'y'], [-10, 10, 'y'], [-12, 11, 'x']];
  for (const [dx, dy, axis] of axes) assert.equal(gestureAxis(dx, dy), axis, `${dx},${dy}`);
  const offsets = [[0, -70, -70], [0, -300, -160], [0, 40, 0], [-160, 90, -70], [-160, -20, -160]];
  for (const [rest, dx, offset] of offsets) assert.equal(dragOffset(rest, dx), offset, `${rest}+${dx}`);
  assert.equal(restsOpen(dragOffset(0, -70)), false, '70 px snaps back');
  assert.equal(restsOpen(dragOffset(0, -90)), true, '90 px opens');
  assert.equal(restsOpen(-80), false, 'exactly half snaps back');
  assert.equal(restsOpen(-150, true), false, 'a cancelled touch always snaps back');
});
