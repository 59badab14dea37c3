import { test } from 'node:test';
import assert from 'node:assert/strict';

import { moreAfter, versionPage, versionTime, versionWho } from '../../page/core/historyrules.js';

test('a version says whether it is the note as it is now, the note as it began, and who saved it', () => {
  const cases = [
    [{ version: 'v9', author: 'Ann' }, 'Current'],
    [{ version: 'v9', author: 'Ann', commit_msg: { first_version: true } }, 'Current'],
    [{ version: 'v1', author: 'Ann', commit_msg: { first_version: true } }, 'First version · Ann'],
    [{ version: 'v1', commit_msg: { first_version: true } }, 'First version · '],
    [{ version: 'v4', author: 'Ann', commit_msg: { device: 'desktop' } }, 'Ann'],
    [{ version: 'v4' }, ''],
  ];
  for (const [version, who] of cases) assert.equal(versionWho(version, 'v9'), who, JSON.stringify(version));
});

test('older versions remain while the next page starts below the total', () => {
  const cases = [[0, 120, true], [50, 120, true], [100, 120, false], [0, 50, false], [0, 51, true], [0, undefined, false]];
  for (const [offset, total, more] of cases) assert.equal(moreAfter(offset, total), more, `${offset} of ${total}`);
});

test('the preview page carries the note look, shows the title as text, and lets nothing be fetched', () => {
  const page = versionPage('body { color: red; }', { title: 'A <b>bold</b> & plain', content: '<p>old <i>text</i></p>' });
  assert.match(page, /<style>body \{ color: red; \}\n/);
  assert.match(page, /<h3>A &lt;b>bold&lt;\/b> &amp; plain<\/h3><p>old <i>text<\/i><\/p>/);
  assert.match(page, /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:">/);
  assert.match(versionPage('', null), /<p style="opacity: 0.55">Loading…<\/p>/);
});

test('a version\'s time is written in the given locale', () => {
  const t = Date.UTC(2025, 2, 4, 15, 7) / 1000;
  const text = versionTime(t, 'en-US');
  assert.match(text, /^Mar 4, 2025, \d{1,2}:07\s?[AP]M$/);
  assert.equal(versionTime(NaN), '');
});
