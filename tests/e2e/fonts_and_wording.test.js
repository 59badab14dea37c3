// Made for a Linux desktop: the note fonts offered are the families this computer has,
// named as the desktop names them, and the welcome note's backup advice names what is used
// here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { click, openRow, screen, until } from './notes_helpers.js';

test('Settings offers the note fonts this computer has, by family; a choice restyles the open note', async () => {
  const app = await startApp();
  try {
    await click(app, 'local-start');
    await openRow(app, 'Welcome to Quillberry');
    const { ok: families } = await app.invoke('font_families');
    assert.equal(typeof families.sans, 'string', 'the test machine has a sans-serif font');

    await click(app, 'settings');
    await until(app, () => document.getElementById('settings-dialog').open, 'Settings');
    const offered = await app.exec(() => [...document.getElementById('pref-font').options]
      .filter((o) => !o.hidden).map((o) => [o.value, o.textContent]));
    const expected = [['system', 'System font']];
    for (const [value, kind, label] of [['sans', 'sans', 'Sans serif'], ['serif', 'serif', 'Serif'], ['mono', 'monospace', 'Monospace']]) {
      if (families[kind]) expected.push([value, `${label} (${families[kind]})`]);
    }
    assert.deepEqual(offered, expected);

    const [value, kind] = families.serif ? ['serif', 'serif'] : ['mono', 'monospace'];
    await app.exec((v) => {
      const select = document.getElementById('pref-font');
      select.value = v;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
    const shown = await app.exec(() => getComputedStyle(document.getElementById('content').contentDocument.body).fontFamily);
    assert.equal(shown.split(',')[0].replace(/"/g, '').trim(), families[kind]);
  } finally {
    await app.quit();
  }
});

test('the welcome note of "This device" names the backups of this desktop', async () => {
  const app = await startApp();
  try {
    await click(app, 'local-start');
    await openRow(app, 'Welcome to Quillberry');
    const { text } = await screen(app);
    assert.match(text, /Déjà Dup/);
    assert.match(text, /Export all notes in Settings/);
    assert.doesNotMatch(text, /iCloud|Time Machine|iPhone|Mac\b/);
  } finally {
    await app.quit();
  }
});
