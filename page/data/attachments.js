// A note's photos and files: their previews, saving originals into
// Downloads, uploading new ones and deleting them. Uploads and deletions are
// Note Station saves of the note, so they run in the save chain: an autosave
// beside one would send the same version and the NAS would refuse one of the
// two. When one ends, views hear "note-media" with the note.
//
// The bytes travel through the host ("attach", "attachment", over the byte
// channel), which the demo and the "This device" account answer themselves.
// No DOM.

import { state, status, emit } from '../core/state.js';
import { rpc } from '../core/routing.js';
import { isConflict, plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { savedTitle } from '../core/edits.js';
import {
  canAttach, canDeleteMedia, downloadsPlace, fileName, filesText, folderOf, mapAfterDelete, tries,
} from '../core/media.js';
import * as nas from './notestation.js';
import { createPending, inSaveChain, save } from './saving.js';
import { indexChanged } from './noteindex.js';
import { cacheNote } from './notes.js';
import { readDraft, storeDraft } from './drafts.js';

const nowSec = () => Math.floor(Date.now() / 1000);
const findNote = (id) => state.notes.find((n) => n.object_id === id);
const tokenOf = (note) => (note?.encrypt && note.token ? note.token : null);

// ---------- Moving bytes ----------

// An image address the page can show for what the host answered: a data
// address as it came, or the bytes of a Blob under an address of their own
// (given back with releaseUrl).
function imageUrl(answer) {
  if (typeof answer === 'string' && answer) return answer;
  if (answer && typeof answer === 'object' && typeof answer.arrayBuffer === 'function') return URL.createObjectURL(answer);
  throw new Error('The picture did not come back');
}

export function releaseUrl(url) {
  if (typeof url === 'string' && url.startsWith('blob:')) URL.revokeObjectURL(url);
}

// A photo's preview (about 1024 pixels), asked for up to three times in a
// row; resolves to an address for an image element.
export function preview(note, fileId, rec) {
  const args = {
    objectId: note.object_id, fileId, name: fileName(rec), token: tokenOf(note),
    save: false, thumb: true, folder: null,
  };
  return tries(async () => imageUrl(await rpc('attachment', args)));
}

// The original into Downloads, or into `folder` inside it; resolves to
// where it went. Not retried: a second copy would take the next free name.
export async function saveFile(note, fileId, rec, folder = null) {
  const where = await rpc('attachment', {
    objectId: note.object_id, fileId, name: fileName(rec), token: tokenOf(note),
    save: true, thumb: false, folder,
  });
  if (typeof where !== 'string' || !where) throw new Error('The file was not saved');
  return where;
}

// Files ({name, blob, ref?}) into a note, in one request; the answer's
// `ver` and `attachment` are the note's. Shared with the Keep import.
export async function upload(objectId, ver, token, files) {
  // The bytes go as they are: the routing carries each file over the byte
  // channel (core/bytes.js), or the local account writes it into its folder.
  const sent = files.map((f) => {
    const one = { name: f.name, data: f.blob };
    if (f.ref !== undefined) one.ref = f.ref;
    return one;
  });
  const answer = await rpc('attach', { objectId, ver, token, files: sent });
  if (!answer || typeof answer !== 'object' || typeof answer.ver !== 'string') {
    throw new Error('Unexpected reply after uploading: the note\'s new version is missing');
  }
  return answer;
}

// ---------- After a change of the note's files ----------

// A kept draft was based on the version before our own change of the files,
// which left the text alone: it goes on the new version, or sending it later
// would meet a conflict we made ourselves.
async function moveDraftVersion(id, before, after) {
  if (!state.unsent.has(id) || before === after) return;
  const draft = await readDraft(id);
  if (draft && draft.ver === before && state.unsent.has(id)) storeDraft({ ...draft, ver: after });
}

// The note, its list entry and its copy on the device take what the NAS
// now holds.
function filesChanged(note, { ver, attachment, brief }) {
  const before = note.ver;
  if (ver) note.ver = ver;
  note.attachment = attachment;
  const entry = findNote(note.object_id);
  if (entry) {
    entry.ver = note.ver;
    entry.attachment = attachment;
    entry.mtime = nowSec();
    if (brief !== undefined) entry.brief = brief;
    indexChanged();
  }
  cacheNote(note);
  moveDraftVersion(note.object_id, before, note.ver);
  if (state.current === note) emit('note-media', note);
}

// A locked note's token lasts two minutes; every upload of it asks anew.
async function freshToken(note) {
  if (!note.encrypt) return null;
  const answer = await nas.unlockNote(note.object_id, note.password);
  note.token = answer?.token ?? note.token;
  return note.token ?? null;
}

// ---------- Attaching ----------

/**
 * Uploads files ({name, blob, ref?}) to the open note, after its unsaved
 * edit is saved. Files with a `ref` are photos placed in the text; the rest
 * are attachments only. Answers whether they were attached.
 */
export async function attachFiles(files) {
  const note = state.current;
  if (!files?.length || !canAttach(note)) return false;
  if (openEdit.changed() && !(await save())) return false;
  const count = filesText(files.length);
  status(`Uploading ${count}…`);
  try {
    const answer = await inSaveChain(async () => {
      if (note.pending) await createPending(note.object_id, savedTitle(openEdit.title()), note.parent_id, note);
      const token = await freshToken(note);
      return upload(note.object_id, note.ver, token, files);
    });
    filesChanged(note, { ver: answer.ver, attachment: answer.attachment ?? note.attachment });
    status(`Attached ${count}`);
    return true;
  } catch (err) {
    status(`Could not attach: ${plainReason(err)}`);
    return false;
  }
}

// ---------- Deleting ----------

/**
 * Deletes attachments of the open note, and in the same save the photos of
 * them placed in its text. `screen` reads and changes the shown note:
 * without(refs) answers {content, brief} of a copy without those photos (or
 * null when none is there), remove(refs) takes them off the screen.
 */
export async function deleteMedia(ids, screen) {
  const note = state.current;
  if (!ids?.length || !canDeleteMedia(note)) return false;
  if (note.shownHtml === undefined) {
    status('Wait for the note to finish loading, then try again');
    return false;
  }
  if (openEdit.changed() && !(await save())) return false;
  if (state.current !== note) return false;

  const map = note.attachment ?? {};
  const refs = new Set(ids.map((id) => map[id]?.ref).filter((ref) => typeof ref === 'string' && ref));
  const edit = refs.size ? screen.without(refs) : null;
  const count = filesText(ids.length);
  status(`Deleting ${count}…`);
  try {
    const answer = await inSaveChain(() => {
      const changes = { attachment: ids.map((id) => ({ action: 'delete', file_id: id })) };
      if (edit) Object.assign(changes, edit);
      return nas.setNote(note.object_id, changes, { ver: note.ver, check: true });
    });
    const saved = answer?.data?.[0];
    if (state.current === note && edit) {
      screen.remove(refs);
      // What the NAS now holds is the shown state: the removal is no edit,
      // while anything typed meanwhile still is.
      note.content = edit.content;
      note.shownHtml = edit.content;
    }
    filesChanged(note, {
      ver: saved?.ver,
      attachment: mapAfterDelete(map, ids, saved?.attachment),
      brief: edit ? edit.brief : undefined,
    });
    status(`Deleted ${count}`);
    return true;
  } catch (err) {
    status(isConflict(err)
      ? 'Not deleted: this note was changed somewhere else. Reopen it and try again.'
      : `Not deleted: ${plainReason(err)}`);
    return false;
  }
}

// ---------- Saving originals ----------

/**
 * Saves files ([file id, record]) one after another into a folder named
 * `folder` inside Downloads; `say` hears the progress and the outcome. The
 * first failure stops the run. Answers whether all were saved.
 */
export async function saveAll(note, entries, folder, say) {
  let last = '';
  for (const [i, [fileId, rec]] of entries.entries()) {
    say(`Saving ${i + 1} of ${entries.length}…`);
    try {
      last = await saveFile(note, fileId, rec, folder);
    } catch (err) {
      say(`Could not save ${fileName(rec)}: ${plainReason(err)}`);
      return false;
    }
  }
  say(`Saved ${filesText(entries.length)} to ${folderOf(downloadsPlace(last))}`);
  return true;
}
