import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readPrefs, DEFAULTS, fontFamily, fontLabel, fontOffered } from '../../page/core/prefs.js';

const storage = (entries) => ({ getItem: (key) => (key in entries ? entries[key] : null) });

test('preferences fall back to their defaults for missing, unknown and unreadable values', () => {
  const cases = [
    ['empty storage', {}, {}],
    ['stored choices', { theme: 'dark', noteFont: 'serif', noteSize: 'large', noteSort: 'title-z' },
      { theme: 'dark', noteFont: 'serif', noteSize: 'large', noteSort: 'title-z' }],
    ['fonts kept from earlier versions were sans-serif faces', { noteFont: 'avenir' }, { noteFont: 'sans' }],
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

test('note fonts: the families this desktop has for each kind, and only kinds it has a font of', () => {
  const dejavu = { sans: 'DejaVu Sans', serif: null, monospace: 'DejaVu Sans Mono' };
  const cases = [
    // font, report, offered, family list, label
    ['system', dejavu, true, 'system-ui, sans-serif', 'System font'],
    ['sans', dejavu, true, '"DejaVu Sans", sans-serif', 'Sans serif (DejaVu Sans)'],
    ['serif', dejavu, false, 'serif', 'Serif'],
    ['mono', dejavu, true, '"DejaVu Sans Mono", monospace', 'Monospace (DejaVu Sans Mono)'],
    // Before the host has answered, every kind is offered under its generic name.
    ['serif', {}, true, 'serif', 'Serif'],
    ['comic', dejavu, false, 'system-ui, sans-serif', 'System font'],
    // A family name cannot end the string it is put in, nor the rule.
    ['sans', { sans: 'Evil" } body { color: red } x { a:"\\' }, true,
      '"Evil\\" } body { color: red } x { a:\\"\\\\", sans-serif', 'Sans serif (Evil" } body { color: red } x { a:"\\)'],
  ];
  for (const [font, report, offered, family, label] of cases) {
    assert.equal(fontOffered(font, report), offered, `${font} offered`);
    assert.equal(fontFamily(font, report), family, `${font} family`);
    assert.equal(fontLabel(font, report), label, `${font} label`);
  }
});
