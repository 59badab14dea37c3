import { test } from 'node:test';
import assert from 'node:assert/strict';

import { buildNoteCss, isDark } from '../../page/views/theme.js';

test('darkness: "light" and "dark" force it, anything else follows the system', () => {
  const cases = [
    ['dark', false, true], ['light', true, false],
    ['system', true, true], ['system', false, false],
    ['sepia', true, true], ['', false, false],
  ];
  for (const [theme, system, expected] of cases) {
    assert.equal(isDark(theme, system), expected, `${theme} with system dark ${system}`);
  }
});

test('the light note style carries the chosen font and size and leaves note colours alone', () => {
  const fonts = { sans: 'DejaVu Sans', serif: 'DejaVu Serif', monospace: 'DejaVu Sans Mono' };
  const css = buildNoteCss({ font: 'serif', size: 'small', fonts });
  assert.match(css, /body \{[^}]*font-size: 15px;[^}]*line-height: 1\.65;[^}]*font-family: "DejaVu Serif", serif;/);
  assert.match(css, /pre \{[^}]*font-family: "DejaVu Sans Mono", monospace;/);
  assert.match(css, /html \{ background: #fdfcfa; \}/);
  assert.match(css, /a \{ color: #b4541f; \}/);
  assert.doesNotMatch(css, /!important|color-scheme/);
  assert.match(buildNoteCss({ font: 'sans', size: 'large' }), /font-size: 19px;[^}]*font-family: sans-serif;/);
  assert.match(buildNoteCss({ font: 'comic', size: 'huge' }), /font-size: 17px;[^}]*font-family: system-ui, sans-serif;/);
  // A family name with "$&" in it is put in as it is, not read as a pattern.
  assert.match(buildNoteCss({ font: 'sans', fonts: { sans: 'A$&B' } }), /font-family: "A\$&B", sans-serif;/);
});

test('the dark note style overrides the note\'s own colours, except on links and code blocks', () => {
  const css = buildNoteCss({ dark: true });
  const rules = [
    /html \{ background: #1d1c1a; color-scheme: dark; \}/,
    /body, body \*:not\(pre\) \{ background: transparent !important; \}/,
    /body \*:not\(a\) \{ color: inherit !important; \}/,
    /body a \{ color: #fb923c !important; \}/,
    /body pre \{ background: #2a2825 !important; \}/,
    /body blockquote \{ border-left-color: #4a463f; color: #b8b2a7 !important; \}/,
  ];
  for (const rule of rules) assert.match(css, rule);
  // On screen only: a note printed from the dark theme keeps its light look on paper.
  assert.match(css, /@media screen \{\s*html \{ background: #1d1c1a;[^@]*\}\s*\}\s*$/);
  // The link and quote colours must come after the blanket inherit, or the
  // equally specific inherit rule would win.
  assert.ok(css.indexOf('body a {') > css.indexOf('body *:not(a)'));
  assert.ok(css.indexOf('body blockquote {') > css.indexOf('body *:not(a)'));
});
