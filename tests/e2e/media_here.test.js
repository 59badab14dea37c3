// Photos and files with no NAS behind them: the demo's sample photos, and "This device",
// where attached files are written into the account's folder on this computer and read back
// from there after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { appWindow, startApp, waitFor, xdo } from './harness.js';
import { click, clickRow, opened, statusIs, until } from './notes_helpers.js';
import { pictureOnClipboard } from './desktop_helpers.js';
import { PLACEHOLDER, pdf, png, sha256 } from './media_helpers.js';

const openNote = async (app, title) => {
  await clickRow(app, title);
  await opened(app, title);
};

const mediaShows = (app, label) => until(app, new Function(`const b = document.getElementById('media');
  return !b.hidden && b.textContent === ${JSON.stringify(label)};`), `the button "${label}"`);

test('the demo\'s Lisbon trip shows its two photos and its file in Media; saving is not offered a place to go', async () => {
  const app = await startApp();
  try {
    await click(app, 'demo');
    await openNote(app, 'Lisbon trip');
    await mediaShows(app, 'Media (3)');
    await click(app, 'media');
    await until(app, () => [...document.querySelectorAll('#media-list .media-thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2,
      'two photos in Media');
    assert.deepEqual(await app.exec(() => ({
      count: document.getElementById('media-count').textContent,
      photos: [...document.querySelectorAll('#media-list .media-thumb')].map((t) => t.getAttribute('aria-label')),
      files: [...document.querySelectorAll('#media-files .media-file-name')].map((f) => f.textContent),
      // The demo's photos are pictures painted in each photo's colour.
      colours: [...document.querySelectorAll('#media-list .media-thumb img')].map((i) => decodeURIComponent(i.src).match(/fill="([^"]+)"/)?.[1]),
    })), {
      count: '3 items',
      photos: ['harbor.jpg (2.3 MB)', 'market.jpg (1.8 MB)'],
      files: ['itinerary.pdf (176 KB)'],
      colours: ['#0f766e', '#c2410c'],
    });

    // A photo opens large; its original cannot be saved from the demo, and it says so.
    await app.driver.findElement(By.css('#media-list .media-thumb')).click();
    await until(app, () => document.getElementById('preview-dialog').open, 'the picture dialog');
    assert.equal(await app.exec(() => document.getElementById('preview-name').textContent), 'harbor.jpg (2.3 MB)');
    await click(app, 'preview-save');
    await until(app, () => document.getElementById('preview-msg').textContent === 'Could not save: Saving files is not available in the demo', 'the refusal');
    assert.equal(await app.exec(() => document.getElementById('preview-save').textContent), 'Save original');
  } finally {
    await app.quit();
  }
});

test('on This device, a picked file and a pasted picture are written into the account\'s folder and come back after a restart', async () => {
  const app = await startApp();
  const dir = fs.mkdtempSync(path.join(app.dirs.home, 'picked-'));
  const plan = path.join(dir, 'plan.pdf');
  const shot = path.join(dir, 'shot.png');
  fs.writeFileSync(plan, pdf(70000));
  fs.writeFileSync(shot, png(40, 30, 5));
  const files = path.join(app.dirs.appData, 'local', 'files');
  let again = null;
  try {
    await click(app, 'local-start');
    await openNote(app, 'Welcome to Quillberry');
    const id = await app.exec(() => window.__automation.openNote);

    await click(app, 'attach');
    await app.driver.findElement(By.id('file-input')).sendKeys(plan);
    await statusIs(app, 'Attached 1 file');

    const window = appWindow(app);
    const point = await app.exec(() => {
      const r = document.getElementById('content').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 20) };
    });
    xdo('mousemove', '--window', window, String(point.x), String(point.y), 'click', '1');
    await until(app, () => document.activeElement === document.getElementById('content'), 'the note to take the focus');
    const letGo = await pictureOnClipboard(shot);
    try {
      xdo('key', 'ctrl+v');
      await mediaShows(app, 'Media (2)');
    } finally {
      letGo();
    }
    await statusIs(app, 'Attached 1 file');

    // Both files, byte for byte, under the note; the note file lists them and places the picture.
    const stored = fs.readdirSync(path.join(files, id)).map((f) => sha256(fs.readFileSync(path.join(files, id, f)))).sort();
    assert.deepEqual(stored, [sha256(fs.readFileSync(plan)), sha256(fs.readFileSync(shot))].sort());
    const note = JSON.parse(fs.readFileSync(path.join(app.dirs.appData, 'local', 'notes', `${id}.json`), 'utf8'));
    const pasted = Object.values(note.attachment).find((a) => a.ref);
    assert.equal(pasted.type, 'image');
    const placed = note.content.match(/<img [^>]*>/g) ?? [];
    assert.equal(placed.length, 1, note.content);
    assert.ok(placed[0].includes(`ref="${pasted.ref}"`) && placed[0].includes(`src="${PLACEHOLDER}"`), placed[0]);

    await app.quit();
    again = await startApp({ dirs: app.dirs });
    await openNote(again, 'Welcome to Quillberry');
    await mediaShows(again, 'Media (2)');
    await waitFor(() => again.exec(() => {
      const img = document.getElementById('content').contentDocument.querySelector('img[ref]');
      return img && img.getAttribute('src') !== img.getAttribute('data-quill-src') && img.complete && img.naturalWidth === 40;
    }), { what: 'the pasted picture read back from the disk' });
  } finally {
    await app.quit();
    await again?.quit();
  }
});
