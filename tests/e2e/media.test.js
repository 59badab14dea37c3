// Photos and files in notes, against the NAS stand-in: attached by the paperclip's picker,
// dropped on the note from another program and pasted from the clipboard; shown in the text
// and in the Media dialog; saved into Downloads; deleted with their photos in the text; and
// previews that fail. Drops and pastes are real ones on the X server (another program's
// window, the clipboard, xdotool), since the note frame hears nothing WebDriver sends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { appWindow, waitFor, xdo } from './harness.js';
import { sent, signedIn, startNas } from './account_helpers.js';
import { click, clickRow, openRow, pickEntry, screen, statusIs, until, withAccount } from './notes_helpers.js';
import { dropFiles, pictureOnClipboard } from './desktop_helpers.js';
import { PLACEHOLDER, jpeg, pdf, png, sha256 } from './media_helpers.js';

const photo = (ref) => `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="${ref}"></div>`;

function oneNote(note, others = []) {
  const t = Math.floor(Date.now() / 1000) - 3600;
  return {
    notebooks: [{ owner: 'alice', object_id: 'b1', title: 'Notes', preset: true }],
    notes: [note, ...others].map((n, i) => ({ owner: 'alice', notebook: 'b1', ctime: t, mtime: t - i, ...n })),
  };
}

const mediaLabel = (app) => app.exec(() => {
  const button = document.getElementById('media');
  return button.hidden ? null : button.textContent;
});
const mediaIs = (app, label, timeout = 15000) => waitFor(async () => (await mediaLabel(app)) === label, { what: `the button "${label}"`, timeout })
  .catch(async (e) => { throw new Error(`${e.message} (shows ${await mediaLabel(app)}, status "${(await screen(app)).status}")`); });

// The NAS's copy of each attachment of a note, by name: its record and its bytes' checksum.
function filesOnNas(nas, id) {
  const out = {};
  for (const [fileId, rec] of Object.entries(nas.control.note(id).attachment ?? {})) {
    out[rec.name] = { ...rec, fileId, sha: sha256(Buffer.from(nas.control.file(fileId).base64, 'base64')) };
  }
  return out;
}

// A point inside the note's text, in window coordinates.
const inNote = (app) => app.exec(() => {
  const r = document.getElementById('content').getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 40) };
});

// The inline photos on screen: each placeholder's ref, whether a preview stands in its
// place (its own address kept aside), and whether that picture has loaded.
const inlinePhotos = (app) => app.exec((placeholder) => [...document.getElementById('content').contentDocument.querySelectorAll('img[ref]')]
  .map((img) => ({
    ref: img.getAttribute('ref'),
    preview: img.getAttribute('data-quill-src') === placeholder && img.getAttribute('src') !== placeholder,
    loaded: img.complete && img.naturalWidth > 0,
  })), PLACEHOLDER);

test('a photo picked, a PDF dropped and a picture pasted reach the NAS byte for byte, show, and are there after reopening', async () => {
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'qb-media-'));
  const files = {
    'harbor.jpg': jpeg(5 * 1024 * 1024, 1),
    'plan.pdf': pdf(40000),
    'screenshot.png': png(64, 48, 7),
  };
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  const at = (name) => path.join(dir, name);

  await withAccount(oneNote({ object_id: 'n1', title: 'Trip', content: '<p>Packing</p>' }, [{ object_id: 'n2', title: 'Other', content: '<p>x</p>' }]), async ({ nas, app }) => {
    await openRow(app, 'Trip');
    assert.equal(await mediaLabel(app), null);

    // The paperclip's picker.
    await click(app, 'attach');
    await app.driver.findElement(By.id('file-input')).sendKeys(at('harbor.jpg'));
    await statusIs(app, 'Attached 1 file', 60000);
    await mediaIs(app, 'Media (1)');
    assert.equal(await app.exec(() => document.getElementById('file-input').value), '');

    // A PDF dragged from another program onto the note's text.
    const window = appWindow(app);
    const point = await inNote(app);
    await dropFiles(app, [at('plan.pdf')], point, () => app.exec(() => document.getElementById('drop-hint').classList.contains('over')));
    await mediaIs(app, 'Media (2)');
    assert.equal(await app.exec(() => document.getElementById('drop-zone').hidden), true);
    // Dropped files are attachments, not links to where they were on this computer.
    assert.doesNotMatch((await screen(app)).body, /file:|<a /);

    // A screenshot pasted where the cursor is.
    xdo('mousemove', '--window', window, String(point.x), String(point.y), 'click', '1');
    await until(app, () => document.activeElement === document.getElementById('content'), 'the note to take the focus');
    const letGo = await pictureOnClipboard(at('screenshot.png'));
    try {
      xdo('key', 'ctrl+v');
      await mediaIs(app, 'Media (3)');
    } finally {
      letGo();
    }
    await statusIs(app, 'Attached 1 file');

    // On the NAS: every file's exact bytes, each upload in one request on the note's current version.
    const onNas = filesOnNas(nas, 'n1');
    const pasted = Object.keys(onNas).find((name) => /^Pasted image \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.png$/.test(name));
    assert.ok(pasted, Object.keys(onNas).join(', '));
    assert.deepEqual(
      Object.fromEntries(Object.entries(onNas).map(([name, f]) => [name === pasted ? 'pasted' : name, [f.sha, f.size, f.type]])),
      {
        'harbor.jpg': [sha256(files['harbor.jpg']), files['harbor.jpg'].length, 'image'],
        'plan.pdf': [sha256(files['plan.pdf']), files['plan.pdf'].length, 'file'],
        pasted: [sha256(files['screenshot.png']), files['screenshot.png'].length, 'image'],
      },
    );
    assert.equal(onNas['harbor.jpg'].ref, undefined);
    assert.equal(onNas['plan.pdf'].ref, undefined);
    // The pasted picture sits in the text as Note Station's placeholder, never as the picture.
    const { content } = nas.control.note('n1');
    assert.ok(content.includes(`ref="${onNas[pasted].ref}"`), content);
    assert.ok(content.includes(`src="${PLACEHOLDER}"`), content);
    assert.doesNotMatch(content, /blob:|data:|quill/);
    const uploads = nas.control.requests({ api: 'SYNO.NoteStation.Note', method: 'set' }).filter((r) => r.parts.some((p) => p.filename));
    assert.equal(uploads.length, 3);

    // Reopened: the files are listed and the pasted picture shows from the NAS.
    await openRow(app, 'Other');
    await openRow(app, 'Trip');
    await mediaIs(app, 'Media (3)');
    await waitFor(async () => {
      const shown = await inlinePhotos(app);
      return shown.length === 1 && shown[0].ref === onNas[pasted].ref && shown[0].preview && shown[0].loaded;
    }, { what: 'the pasted picture shown from the NAS' });
    // Showing it is no edit: nothing more is saved.
    const saves = sent(nas, 'SYNO.NoteStation.Note', 'set').length;
    await openRow(app, 'Other');
    assert.equal(sent(nas, 'SYNO.NoteStation.Note', 'set').length, saves);
  });
  fs.rmSync(dir, { recursive: true, force: true });
});

const LISBON = {
  object_id: 'n_lisbon',
  title: 'Lisbon trip',
  content: `<p>Harbor at dusk</p>${photo('ref_harbor')}<p>The market</p>${photo('ref_market')}<p>Tram 28</p>`,
  attachments: [
    { file_id: 'f_harbor', name: 'harbor.jpg', data: jpeg(60000, 11), ref: 'ref_harbor' },
    { file_id: 'f_market', name: 'market.jpg', data: jpeg(50000, 12), ref: 'ref_market' },
    { file_id: 'f_plan', name: 'itinerary.pdf', data: pdf(180000) },
  ],
};

// What the Media dialog shows.
const mediaDialog = (app) => app.exec(() => ({
  open: document.getElementById('media-dialog').open,
  count: document.getElementById('media-count').textContent,
  message: document.getElementById('media-msg').textContent,
  thumbs: [...document.querySelectorAll('#media-list .media-cell')].map((cell) => {
    const thumb = cell.querySelector('.media-thumb');
    const img = thumb.querySelector('img');
    return {
      label: thumb.getAttribute('aria-label'),
      state: thumb.classList.contains('failed') ? `failed: ${thumb.textContent} (${thumb.title})` : img?.complete && img.naturalWidth > 0 ? 'shown' : 'loading',
      box: cell.querySelector('.media-check').getAttribute('aria-label'),
    };
  }),
  files: [...document.querySelectorAll('#media-files .media-file')].map((row) => row.textContent),
  buttons: [...document.querySelectorAll('.media-actions button')].filter((b) => !b.hidden).map((b) => b.textContent + (b.disabled ? ' (off)' : '')),
}));

test('the Lisbon trip: its photos show in the text, Media lists all three, Download all saves them, a deleted photo leaves the text', async () => {
  await withAccount(oneNote(LISBON), async ({ nas, app }) => {
    await openRow(app, 'Lisbon trip');
    await waitFor(async () => (await inlinePhotos(app)).every((p) => p.preview && p.loaded), { what: 'both photos shown in the text' });
    assert.deepEqual((await inlinePhotos(app)).map((p) => p.ref), ['ref_harbor', 'ref_market']);
    await mediaIs(app, 'Media (3)');

    await click(app, 'media');
    await waitFor(async () => (await mediaDialog(app)).thumbs.every((t) => t.state === 'shown'), { what: 'the thumbnails' });
    assert.deepEqual(await mediaDialog(app), {
      open: true,
      count: '3 items',
      message: '',
      thumbs: [
        { label: 'harbor.jpg (59 KB)', state: 'shown', box: 'Select harbor.jpg' },
        { label: 'market.jpg (49 KB)', state: 'shown', box: 'Select market.jpg' },
      ],
      files: ['itinerary.pdf (176 KB)Download'],
      buttons: ['Select all', 'Download (off)', 'Delete (off)', 'Download all', 'Close'],
    });

    // Download all: one after another into a folder named after the note, under their names.
    await click(app, 'media-all');
    await waitFor(async () => (await mediaDialog(app)).message === 'Saved 3 files to Downloads/Lisbon trip', { what: 'the files saved' });
    const folder = path.join(app.dirs.downloads, 'Lisbon trip');
    assert.deepEqual(fs.readdirSync(folder).sort(), ['harbor.jpg', 'itinerary.pdf', 'market.jpg']);
    for (const a of LISBON.attachments) assert.equal(sha256(fs.readFileSync(path.join(folder, a.name))), sha256(a.data), a.name);

    // Select all reads Select none once every box is ticked.
    await click(app, 'media-select');
    assert.deepEqual((await mediaDialog(app)).buttons, ['Select none', 'Download (3)', 'Delete (3)', 'Download all', 'Close']);
    assert.equal((await mediaDialog(app)).count, '3 items · 3 selected');
    await click(app, 'media-select');

    // Delete one photo: asked first, then gone from the NAS and from the text in one save.
    await app.driver.findElement(By.css('[aria-label="Select market.jpg"]')).click();
    await click(app, 'media-delete');
    assert.equal(await app.exec(() => document.getElementById('media-del-text').textContent),
      'Delete "market.jpg" from this note? This cannot be undone.');
    await app.driver.findElement(By.css('#media-del-dialog button[value="ok"]')).click();
    await statusIs(app, 'Deleted 1 file');
    const saved = nas.control.note('n_lisbon');
    assert.deepEqual(Object.values(saved.attachment).map((a) => a.name).sort(), ['harbor.jpg', 'itinerary.pdf']);
    assert.ok(!saved.content.includes('ref_market') && saved.content.includes('ref_harbor'), saved.content);
    assert.equal(saved.brief, 'Harbor at dusk The market Tram 28');
    const [deletion] = sent(nas, 'SYNO.NoteStation.Note', 'set');
    assert.deepEqual(deletion.attachment, [{ action: 'delete', file_id: 'f_market' }]);
    assert.deepEqual((await inlinePhotos(app)).map((p) => p.ref), ['ref_harbor']);
    assert.equal((await mediaDialog(app)).count, '2 items');
    await mediaIs(app, 'Media (2)');
    // The removal is what the NAS has: closing the dialog and leaving saves nothing more.
    await app.driver.findElement(By.css('#media-dialog button[value="close"]')).click();
    await openRow(app, 'Lisbon trip');
    assert.equal(sent(nas, 'SYNO.NoteStation.Note', 'set').length, 1);
  });
});

test('a preview that fails twice and then loads shows; one that always fails says so and can be tried again; nothing waits on it', async () => {
  const note = {
    object_id: 'n_photos',
    title: 'Photos',
    content: `<p>two</p>${photo('ref_good')}${photo('ref_bad')}`,
    attachments: [
      { file_id: 'f_good', name: 'good.jpg', data: jpeg(3000, 21), ref: 'ref_good' },
      { file_id: 'f_bad', name: 'bad.jpg', data: jpeg(3000, 22), ref: 'ref_bad' },
    ],
  };
  const seven = {
    object_id: 'n_seven',
    title: 'Seven',
    content: Array.from({ length: 7 }, (_, i) => photo(`ref_${i}`)).join(''),
    attachments: Array.from({ length: 7 }, (_, i) => ({ file_id: `f_${i}`, name: `p${i}.jpg`, data: jpeg(2000, 30 + i), ref: `ref_${i}` })),
  };
  await withAccount(oneNote(note, [seven, { object_id: 'n_plain', title: 'Plain', content: '<p>x</p>' }]), async ({ nas, app }) => {
    const downloads = (fileId) => nas.control.requests({ api: 'SYNO.NoteStation.Note', method: 'download' })
      .filter((r) => r.query.some(([k, v]) => k === 'file_id' && v === JSON.stringify(fileId))).length;
    nas.control.fault({ kind: 'error', code: 117, method: 'download', params: { file_id: 'f_good' }, times: 2 });
    nas.control.fault({ kind: 'error', code: 117, method: 'download', params: { file_id: 'f_bad' }, times: 'all' });

    await openRow(app, 'Photos');
    await statusIs(app, 'bad.jpg did not load: DSM error 117. Media shows all photos.');
    await waitFor(async () => (await inlinePhotos(app)).find((p) => p.ref === 'ref_good')?.loaded, { what: 'the photo that failed twice' });
    assert.deepEqual(await inlinePhotos(app), [
      { ref: 'ref_good', preview: true, loaded: true },
      { ref: 'ref_bad', preview: false, loaded: false },
    ]);
    assert.deepEqual([downloads('f_good'), downloads('f_bad')], [3, 3]);
    // Its placeholder is untouched: the note holds no edit.
    assert.equal(await app.exec(() => document.getElementById('content').contentDocument.querySelector('[ref="ref_bad"]').outerHTML),
      `<img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="ref_bad">`);

    // In Media, the failed one offers a retry; once the NAS answers, it shows.
    await click(app, 'media');
    await waitFor(async () => (await mediaDialog(app)).thumbs[1]?.state.startsWith('failed'), { what: 'the failed thumbnail' });
    assert.deepEqual((await mediaDialog(app)).thumbs.map((t) => t.state), [
      'shown', 'failed: Couldn’t load · Retry (bad.jpg: DSM error 117. Click to try again.)',
    ]);
    assert.equal(downloads('f_bad'), 6);
    nas.control.clearFaults();
    await app.driver.findElement(By.css('#media-list .media-thumb.failed')).click();
    await waitFor(async () => (await mediaDialog(app)).thumbs[1]?.state === 'shown', { what: 'the retried thumbnail' });
    await app.driver.findElement(By.css('#media-dialog button[value="close"]')).click();

    // Seven photos: three previews at a time; opening another note sends no more for them.
    const held = nas.control.fault({ kind: 'hold', method: 'download', times: 'all' });
    await clickRow(app, 'Seven');
    await waitFor(() => nas.control.held(held) === 3, { what: 'three previews on their way' });
    await openRow(app, 'Plain');
    nas.control.release(held);
    nas.control.clearFaults();
    await openRow(app, 'Photos');
    const asked = Array.from({ length: 7 }, (_, i) => downloads(`f_${i}`));
    assert.deepEqual(asked, [1, 1, 1, 0, 0, 0, 0]);
  });
});

test('files dropped on a note in the recycle bin or on one shared view only are refused in words and upload nothing', async () => {
  const t = Math.floor(Date.now() / 1000) - 3600;
  const nas = await startNas({
    data: {
      notebooks: [{ owner: 'alice', object_id: 'b1', title: 'Notes', preset: true }, { owner: 'bob', object_id: 'bb', title: 'Bob', preset: true }],
      notes: [
        { owner: 'alice', object_id: 'n_plain', notebook: 'b1', title: 'Plain', content: '<p>x</p>', mtime: t },
        { owner: 'alice', object_id: 'n_old', notebook: 'b1', title: 'Old list', content: '<p>milk</p>', recycle: true, mtime: t },
        { owner: 'bob', object_id: 'n_bob', notebook: 'bb', title: 'Garage plans', content: '<p>shelves</p>', shared: { alice: 'ro' }, mtime: t },
      ],
    },
  });
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'qb-media-'));
  const plan = path.join(dir, 'plan.pdf');
  fs.writeFileSync(plan, pdf(5000));
  let app = null;
  try {
    app = await signedIn(nas, { rows: 1 });
    const dropOn = async (said) => {
      await dropFiles(app, [plan], await inNote(app), () => app.exec(() => document.getElementById('drop-hint').classList.contains('over')));
      await statusIs(app, said);
      assert.equal(await app.exec(() => document.getElementById('drop-zone').hidden), true);
    };
    await pickEntry(app, 'Shared notes');
    await openRow(app, 'Garage plans');
    await dropOn('This note is view only');
    await pickEntry(app, 'Recycle bin');
    await openRow(app, 'Old list');
    await dropOn('Files cannot be added to a note in the recycle bin');
    assert.equal(nas.control.requests({ api: 'SYNO.NoteStation.Note', method: 'set' }).length, 0);
    assert.equal(nas.control.note('n_old').content, '<p>milk</p>');
  } finally {
    await app?.quit();
    await nas.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
