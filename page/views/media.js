// The note bar's Media button and the Media dialog: every photo and file of
// the open note, to look at, save into Downloads or delete. The dialog is
// built from the open note each time it opens and after each change of the
// note's files; its thumbnails load three at a time.

import { state, status, on } from '../core/state.js';
import { errorMessage } from '../core/errors.js';
import { plainText } from '../core/notetext.js';
import {
  canDeleteMedia, countLabel, deleteQuestion, downloadsPlace, fileLabel, fileName,
  isPhoto, mediaButtonLabel, mediaOf, noteFolder, queue, withCount, briefOfText,
} from '../core/media.js';
import { deleteMedia, preview, releaseUrl, saveAll, saveFile } from '../data/attachments.js';
import { $ } from './dom.js';
import { noteDoc, bodyHtml, setNoteHooks } from './editor.js';
import { showInline } from './photos.js';

// ---------- The button ----------

/** The note bar's Media button: "Media (3)", hidden without attachments. */
export function mediaButton(note) {
  const button = $('media');
  const count = mediaOf(note).length;
  button.hidden = !note || count === 0;
  button.textContent = mediaButtonLabel(count);
}

// ---------- The dialog ----------

let built = 0;           // which build of the dialog is on screen
let dialogUrls = [];     // thumbnails shown by it
let saving = false;      // a Download or Download all is under way

const dialog = () => $('media-dialog');
const checks = () => [...dialog().querySelectorAll('.media-check')];
const chosen = () => checks().filter((box) => box.checked).map((box) => box.dataset.id);

// What the dialog says: on its own line, and on the status line, which
// stays once the dialog is closed.
function say(text) {
  $('media-msg').textContent = text;
  status(text);
}

function followSelection() {
  const boxes = checks();
  const picked = boxes.filter((box) => box.checked).length;
  $('media-count').textContent = countLabel(boxes.length, picked);
  const download = $('media-download');
  download.textContent = withCount('Download', picked);
  download.disabled = picked === 0 || saving;
  const del = $('media-delete');
  del.textContent = withCount('Delete', picked);
  del.disabled = picked === 0 || removing;
  $('media-select').textContent = boxes.length && picked === boxes.length ? 'Select none' : 'Select all';
  $('media-all').disabled = saving;
}

function checkbox(id, rec) {
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'media-check';
  box.dataset.id = id;
  box.title = 'Select';
  box.setAttribute('aria-label', `Select ${fileName(rec)}`);
  box.addEventListener('change', followSelection);
  return box;
}

// A button that saves one original straight into Downloads, reading
// "Saving…" while it runs. `report` says how it went.
function saveOneButton(button, note, id, rec, label, report) {
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    button.textContent = 'Saving…';
    try {
      report(`Saved to ${downloadsPlace(await saveFile(note, id, rec))}`);
    } catch (err) {
      report(`Could not save: ${errorMessage(err)}`);
    } finally {
      button.textContent = label;
      button.disabled = false;
    }
  });
}

function thumbCell(note, id, rec, gen, jobs) {
  const cell = document.createElement('div');
  cell.className = 'media-cell';
  cell.setAttribute('role', 'listitem');
  const thumb = document.createElement('button');
  thumb.type = 'button';
  thumb.className = 'media-thumb loading';
  thumb.setAttribute('aria-label', fileLabel(rec));
  thumb.title = fileName(rec);
  let url = null;

  const load = async () => {
    thumb.className = 'media-thumb loading';
    thumb.replaceChildren();
    thumb.title = fileName(rec);
    try {
      const got = await preview(note, id, rec);
      if (gen !== built) {
        releaseUrl(got);
        return;
      }
      url = got;
      dialogUrls.push(url);
      const img = document.createElement('img');
      img.alt = '';
      img.src = url;
      thumb.className = 'media-thumb';
      thumb.replaceChildren(img);
    } catch (err) {
      if (gen !== built) return;
      thumb.className = 'media-thumb failed';
      const retry = document.createElement('span');
      retry.className = 'media-retry';
      retry.textContent = 'Couldn’t load · Retry';
      thumb.replaceChildren(retry);
      thumb.title = `${fileName(rec)}: ${errorMessage(err)}. Click to try again.`;
    }
  };
  thumb.addEventListener('click', () => {
    if (thumb.classList.contains('failed')) load();
    else if (url) openPreview(note, id, rec, url);
  });
  jobs.push(load);
  cell.append(thumb, checkbox(id, rec));
  return cell;
}

function fileRow(note, id, rec) {
  const row = document.createElement('div');
  row.className = 'media-file';
  row.setAttribute('role', 'listitem');
  const name = document.createElement('span');
  name.className = 'media-file-name';
  name.textContent = fileLabel(rec);
  const download = document.createElement('button');
  download.type = 'button';
  download.textContent = 'Download';
  saveOneButton(download, note, id, rec, 'Download', say);
  row.append(checkbox(id, rec), name, download);
  return row;
}

function releaseDialogUrls() {
  for (const url of dialogUrls) releaseUrl(url);
  dialogUrls = [];
}

/** Builds the Media dialog for the open note and shows it; closes it when there is nothing to show. */
export function showMedia() {
  const note = state.current;
  const entries = mediaOf(note);
  const box = dialog();
  if (!note || !entries.length) {
    if (box.open) box.close();
    return;
  }
  const gen = ++built;
  releaseDialogUrls();
  const jobs = [];
  const grid = $('media-list');
  const files = $('media-files');
  grid.replaceChildren(...entries.filter(([, rec]) => isPhoto(rec)).map(([id, rec]) => thumbCell(note, id, rec, gen, jobs)));
  files.replaceChildren(...entries.filter(([, rec]) => !isPhoto(rec)).map(([id, rec]) => fileRow(note, id, rec)));
  grid.hidden = !grid.childElementCount;
  files.hidden = !files.childElementCount;
  $('media-delete').hidden = !canDeleteMedia(note);
  followSelection();
  if (!box.open) {
    $('media-msg').textContent = '';
    box.showModal();
  } else if (!box.contains(document.activeElement) || document.activeElement === box) {
    // What had the focus went with the old content.
    $('media-select').focus();
  }
  const run = state.noteRun;
  queue(jobs, () => gen === built && run === state.noteRun);
}

function selectAll() {
  const boxes = checks();
  const all = boxes.length > 0 && boxes.every((b) => b.checked);
  for (const b of boxes) b.checked = !all;
  followSelection();
}

async function download(ids) {
  const note = state.current;
  if (saving || !note || !ids.length) return;
  const map = Object.fromEntries(mediaOf(note));
  const entries = ids.filter((id) => map[id]).map((id) => [id, map[id]]);
  saving = true;
  followSelection();
  try {
    await saveAll(note, entries, noteFolder(note.title), say);
  } finally {
    saving = false;
    followSelection();
  }
}

// ---------- Deleting ----------

let deleting = null;     // the files the open delete question is about
let removing = false;    // a deletion is under way

function askDelete() {
  const ids = chosen();
  const note = state.current;
  if (removing || !ids.length || !canDeleteMedia(note)) return;
  const map = note.attachment ?? {};
  deleting = ids;
  $('media-del-text').textContent = deleteQuestion(ids.map((id) => fileName(map[id])));
  $('media-del-dialog').showModal();
}

// The shown note, for the deletion: without(refs) answers the content and
// brief of a copy without those photos, remove(refs) takes them off screen.
const photosOf = (root, refs) => [...root.querySelectorAll('img[ref]')].filter((img) => refs.has(img.getAttribute('ref')));

const screen = {
  without(refs) {
    const body = noteDoc()?.body;
    if (!body) return null;
    const copy = body.cloneNode(true);
    const gone = photosOf(copy, refs);
    if (!gone.length) return null;
    for (const img of gone) img.remove();
    return { content: bodyHtml(copy), brief: briefOfText(plainText(copy)) };
  },
  remove(refs) {
    const body = noteDoc()?.body;
    if (body) for (const img of photosOf(body, refs)) img.remove();
  },
};

function deleteAnswered() {
  const answer = $('media-del-dialog').returnValue;
  const ids = deleting;
  // One deletion per question, however often it reports closing.
  deleting = null;
  if (answer !== 'ok' || !ids) return;
  removing = true;
  followSelection();
  deleteMedia(ids, screen).finally(() => {
    removing = false;
    if (!dialog().open) return;
    followSelection();
    $('media-msg').textContent = state.statusText;
  });
}

// ---------- The picture dialog ----------

let previewing = null;   // { note, id, rec } of the picture on show

function openPreview(note, id, rec, url) {
  previewing = { note, id, rec };
  $('preview-img').src = url;
  $('preview-img').alt = fileName(rec);
  $('preview-name').textContent = fileLabel(rec);
  $('preview-msg').textContent = '';
  $('preview-dialog').showModal();
}

async function saveOriginal() {
  const button = $('preview-save');
  if (button.disabled || !previewing) return;
  const { note, id, rec } = previewing;
  button.disabled = true;
  button.textContent = 'Saving…';
  const report = (text) => {
    $('preview-msg').textContent = text;
    status(text);
  };
  try {
    report(`Saved to ${downloadsPlace(await saveFile(note, id, rec))}`);
  } catch (err) {
    report(`Could not save: ${errorMessage(err)}`);
  } finally {
    button.textContent = 'Save original';
    button.disabled = false;
  }
}

// ---------- Wiring ----------

// Opening a note: its Media button, the dialog at once when it was opened
// from the Attachments entry, and the previews of its photos.
function noteShown(note, { fromFiles } = {}) {
  mediaButton(note);
  // Open over a note that was opened again (changed elsewhere): it shows this one's files.
  if ((fromFiles && mediaOf(note).length) || dialog().open) showMedia();
}

export function initMedia() {
  setNoteHooks({
    showMedia: noteShown,
    showPhotos: (note, doc) => { showInline(note, doc); },
  });
  $('media').addEventListener('click', showMedia);
  $('media-select').addEventListener('click', selectAll);
  $('media-download').addEventListener('click', () => download(chosen()));
  $('media-all').addEventListener('click', () => download(mediaOf(state.current).map(([id]) => id)));
  $('media-delete').addEventListener('click', askDelete);
  $('media-del-dialog').addEventListener('close', deleteAnswered);
  $('preview-save').addEventListener('click', saveOriginal);
  $('preview-dialog').addEventListener('close', () => {
    previewing = null;
    $('preview-img').removeAttribute('src');
  });
  dialog().addEventListener('close', () => {
    built += 1;
    releaseDialogUrls();
    $('media-list').replaceChildren();
    $('media-files').replaceChildren();
  });
  // A change of the open note's files: its button, and the dialog when open.
  on('note-media', (note) => {
    if (note !== state.current) return;
    mediaButton(note);
    if (dialog().open) showMedia();
  });
}
