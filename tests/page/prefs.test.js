import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readPrefs, DEFAULTS } from '../../page/core/prefs.js';

const storage = (entries) => ({ getItem: (key) => (key in entries ? entries[key] : null) });

test('preferences fall back to their defaults for missing, unknown and unreadable values', () => {
  const cases = [
    ['empty storage', {}, {}],
    ['stored choices', { theme: 'dark', noteFont: 'avenir', noteSize: 'large', noteSort: 'title-z' },
      { theme: 'dark', noteFont: 'avenir', noteSize: 'large', noteSort: 'title-z' }],
    ['unknown font, size and sort', { noteFont: 'comic', noteSize: 'huge', noteSort: 'random' }, {}],
    ['a stored theme is taken as it is', { theme: 'sepia' }, { theme: 'sepia' }],
    ['column widths as stored texts', { 'col-side': '250px', 'col-list': '12em' }, { colSide: '250px' }],
    ['photo previews on', { offlineThumbs: '1' }, { offlineThumbs: true }],
    ['photo previews, other text', { offlineThumbs: 'true' }, {}],
    ['a lock delay choice', { lockAfter: '300' }, { lockAfter: 300000 }],
    ['right away', { lockAfter: '0' }, { lockAfter: 0 }],
    ['an empty lock delay is missing, not "right away"', { lockAfter: '' }, {}],
    ['a lock delay that is no choice', { lockAfter: '45' }, {}],
  ];
  for (const [name, stored, changes] of cases) {
    assert.deepEqual(readPrefs(storage(stored)), { ...DEFAULTS, ...changes }, name);
  }
});

test('a storage that throws, or none at all, gives the defaults', () => {
  const refusing = { getItem() { throw new Error('SecurityError'); } };
  assert.deepEqual(readPrefs(refusing), { ...DEFAULTS });
  assert.deepEqual(readPrefs(null), { ...DEFAULTS });
});
