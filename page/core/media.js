// Photos and files in notes: the rules the inline photos, the Media dialog and
// the uploads share, and their wording. DOM-free: Node tests import it.

import { isEditable } from './edits.js';
import { isJoined } from './filters.js';
import { sizeText } from './format.js';

// What Note Station's own web client writes for a photo placed in the text;
// the picture itself is the attachment whose `ref` the image carries.
export const PLACEHOLDER_SRC = 'webman/3rdparty/NoteStation/images/transparent.gif';
export const PLACEHOLDER_CLASS = 'syno-notestation-image-object';

// At most this many previews of one queue are on their way at once, and a
// preview is asked for this many times before its failure is shown.
export const PREVIEWS_AT_ONCE = 3;
export const PREVIEW_TRIES = 3;

// A photo's reference as Note Station's own client makes it: the base64 of
// a time in milliseconds (plus the file's position, so two photos of one
// note differ) followed by the file name.
export function photoRef(ms, name) {
  return btoa(String.fromCharCode(...new TextEncoder().encode(`${ms}${name}`)));
}

// The note's attachments as [file id, record] in the order of its map; none
// for a locked note, whose files the NAS hands out only once it is unlocked.
export function mediaOf(note) {
  if (!note || (note.encrypt && !note.unlocked)) return [];
  const map = note.attachment;
  if (!map || typeof map !== 'object') return [];
  return Object.entries(map).filter(([, rec]) => rec && typeof rec === 'object');
}

export const isPhoto = (rec) => rec?.type === 'image';
export const fileName = (rec) => String(rec?.name ?? '');

// The attachments placed in the text, by their `ref`.
export function photosByRef(note) {
  const out = new Map();
  for (const [id, rec] of mediaOf(note)) {
    if (typeof rec.ref === 'string' && rec.ref) out.set(rec.ref, { id, rec });
  }
  return out;
}

// Files can be added: the note takes edits, lives on the NAS as the user's
// own (not a copy kept offline, not someone else's shared note).
export const canAttach = (note) => isEditable(note) && !note.offline && !isJoined(note);

// Why files cannot go into a note, in words; null when they can.
export function attachRefusal(note) {
  if (!note) return 'Open a note to attach files to it';
  if (note.recycle) return 'Files cannot be added to a note in the recycle bin';
  if (note.encrypt && !note.unlocked) return 'Unlock this note to add files to it';
  if (isJoined(note)) return note.perm === 'ro' ? 'This note is view only' : 'Files cannot be added to a note someone shared with you';
  if (note.perm === 'ro') return 'This note is view only';
  if (note.offline) return 'Files can be added once your NAS can be reached';
  return null;
}

// Deleting is offered only in a note open for editing that has no password.
export const canDeleteMedia = (note) => isEditable(note) && !note.encrypt;

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;
export const filesText = (count) => plural(count, 'file');

// The Media dialog's wording.
export const mediaButtonLabel = (count) => `Media (${count})`;
export function countLabel(total, selected) {
  const items = plural(total, 'item');
  return selected ? `${items} · ${selected} selected` : items;
}
export const withCount = (word, selected) => (selected ? `${word} (${selected})` : word);
export const fileLabel = (rec) => `${fileName(rec)} (${sizeText(Number(rec?.size) || 0)})`;

export function deleteQuestion(names) {
  const what = names.length === 1 ? `"${names[0]}"` : filesText(names.length);
  return `Delete ${what} from this note? This cannot be undone.`;
}

// Saves of several files go into a folder named after the note.
export const noteFolder = (title) => String(title ?? '').trim() || 'Quillberry';

// A saved file's path as the user finds it: from their Downloads folder on.
export function downloadsPlace(path) {
  const text = String(path ?? '');
  const at = text.indexOf('/Downloads/');
  return at < 0 ? text : 'Downloads/' + text.slice(at + '/Downloads/'.length);
}

// The folder a file was saved in: its path without the file's name.
export const folderOf = (path) => String(path ?? '').replace(/\/[^/]*$/, '');

// The brief after photos left the text: white space runs made one space,
// trimmed, the first 200 characters.
export function briefOfText(text, length = 200) {
  return Array.from(String(text ?? '').replace(/\s+/g, ' ').trim()).slice(0, length).join('').trim();
}

// The attachment map after deleting `ids`: the NAS's answer when it gave
// one, else the old map without them.
export function mapAfterDelete(old, ids, answered) {
  if (answered && typeof answered === 'object') return answered;
  const gone = new Set(ids);
  return Object.fromEntries(Object.entries(old ?? {}).filter(([id]) => !gone.has(id)));
}

// A name for a picture pasted from the clipboard, which comes without one:
// "Pasted image 2025-03-07 14.05.09.png", the time written the user's way
// round but without ":" (which some file systems refuse).
const EXTENSIONS = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp', 'image/bmp': 'bmp', 'image/tiff': 'tiff' };
export function pastedName(type, at = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  const day = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  const time = `${two(at.getHours())}.${two(at.getMinutes())}.${two(at.getSeconds())}`;
  return `Pasted image ${day} ${time}.${EXTENSIONS[String(type).toLowerCase()] ?? 'png'}`;
}

// Runs jobs `width` at a time, in order: each worker takes the next job when
// its last one has finished, and none takes another once `goOn()` is false.
// Jobs report their own failures; a throw only ends that job.
export function queue(jobs, goOn = () => true, width = PREVIEWS_AT_ONCE) {
  let next = 0;
  const worker = async () => {
    while (next < jobs.length && goOn()) {
      const job = jobs[next++];
      try {
        await job();
      } catch {
        // the job said what went wrong
      }
    }
  };
  return Promise.all(Array.from({ length: width }, worker));
}

// Calls `fn` until it succeeds, at most `times` times in a row with no
// pause; the last failure is passed on.
export async function tries(fn, times = PREVIEW_TRIES) {
  let failure;
  for (let i = 0; i < times; i++) {
    try {
      return await fn();
    } catch (err) {
      failure = err;
    }
  }
  throw failure;
}
