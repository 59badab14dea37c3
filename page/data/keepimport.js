// The Google Keep import: the notes of a Takeout export (read by keep.js)
// become a new notebook, one note at a time, through the same Note Station
// calls as everything else, so it works alike for a NAS account, "This
// device" and the demo. Progress and the report go to the status line; when
// it ends, views are told which notebook to show ("keep-imported").
//
// DOM-free: Node tests run it against the in-memory Note Station API.

import { readKeep } from '../keep.js';
import { PLACEHOLDER_CLASS, PLACEHOLDER_SRC, photoRef } from '../core/media.js';
import { state, status, update, emit } from '../core/state.js';
import { errorMessage } from '../core/errors.js';
import { createNotebook, createNote, setNote } from './notestation.js';
import { refreshIndex } from './noteindex.js';
import { upload } from './attachments.js';

export { PLACEHOLDER_SRC, photoRef };

const PHOTO_NAME = /\.(jpe?g|png|gif|webp|heic)$/i;

export const NONE_FOUND = 'No Google Keep notes found. Choose the Takeout .zip, or the .json files in its Keep folder.';

const isPhoto = (file) => String(file.mimetype ?? '').startsWith('image/') || PHOTO_NAME.test(String(file.name ?? ''));

// "Google Keep (Mar 7, 2025)", the date written the user's way.
export function keepBookTitle(day = new Date(), locale = undefined) {
  const date = day.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' });
  return `Google Keep (${date})`;
}

function placeholder(ref) {
  return `<div><img class="${PLACEHOLDER_CLASS}" src="${PLACEHOLDER_SRC}" ref="${ref}"></div>`;
}

/**
 * One converted Keep note into the notebook `bookId`: created with Keep's
 * dates, its files uploaded together (photos placed at the end of the text),
 * then its text, tags and Keep's modification time saved. Fails with the
 * error of the call that failed; what was done before stays.
 */
export async function importKeepNote(note, bookId) {
  const made = await createNote({ title: note.title, parent_id: bookId, encrypt: false, ctime: note.ctime, mtime: note.mtime });
  const id = made.object_id;
  let ver = made.ver;
  let html = note.html;
  if (note.files.length) {
    const now = Date.now();
    const files = await Promise.all(note.files.map(async (file, i) => {
      const one = { name: file.name, blob: await file.blob() };
      if (isPhoto(file)) one.ref = photoRef(now + i, file.name);
      return one;
    }));
    const answer = await upload(id, ver, null, files);
    ver = answer?.ver ?? ver;
    html += files.filter((f) => f.ref).map((f) => placeholder(f.ref)).join('');
  }
  const changes = { content: html, brief: note.brief, mtime: note.mtime };
  if (note.tags.length) changes.tag = note.tags;
  // The upload set the modification time to now; this puts Keep's back.
  await setNote(id, changes, { ver, check: true });
}

const plural = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

/** The import's one-line report. */
export function importReport({ imported, title, trashed = 0, missing = 0, failures = [], stopped = false }) {
  let text = `${stopped ? 'Import stopped. ' : ''}Imported ${plural(imported, 'note', 'notes')} into "${title}".`;
  if (trashed) text += ` Skipped ${plural(trashed, 'note', 'notes')} from Keep's trash.`;
  if (missing) text += missing === 1 ? ' 1 attachment was not in the export.' : ` ${missing} attachments were not in the export.`;
  if (failures.length) {
    text += ` Not imported: ${failures.slice(0, 3).join('; ')}`;
    if (failures.length > 3) text += ` and ${failures.length - 3} more`;
    text += '.';
  }
  return text;
}

let stopper = null;

/** Stops a running import after the note under way; the notes so far stay. */
export function stopImport() {
  stopper?.abort();
}

/**
 * Imports the picked files (a Takeout .zip, or the files of its Keep folder)
 * into a new notebook. One run at a time: a second start while one runs is
 * ignored.
 */
export async function importKeep(files) {
  if (state.importing) return;
  const controller = new AbortController();
  stopper = controller;
  update({ importing: true });
  const account = state.account;
  try {
    status('Reading the Google Keep export…');
    const { notes, trashed } = await readKeep(files, { signal: controller.signal });
    if (!notes.length) {
      status(NONE_FOUND);
      return;
    }
    const title = keepBookTitle();
    const book = await createNotebook(title);
    let imported = 0;
    let missing = 0;
    const failures = [];
    for (const [i, note] of notes.entries()) {
      if (controller.signal.aborted || state.account !== account) break;
      status(`Importing from Google Keep: ${i + 1} of ${notes.length}…`);
      try {
        await importKeepNote(note, book.object_id);
        imported += 1;
        missing += note.missing;
      } catch (err) {
        failures.push(`${note.title} (${errorMessage(err)})`);
      }
    }
    // Another account is on screen now: its status line and sidebar are not
    // this import's to change.
    if (state.account !== account) return;
    await refreshIndex(true);
    emit('keep-imported', book.object_id);
    status(importReport({ imported, title, trashed, missing, failures, stopped: controller.signal.aborted }));
  } catch (err) {
    if (state.account !== account) return;
    if (controller.signal.aborted) status('Import stopped.');
    else status(`Could not import: ${errorMessage(err)}`);
  } finally {
    if (stopper === controller) stopper = null;
    update({ importing: false });
  }
}
