// What a user does to a note as a whole: archive it, move it to another
// notebook, star it, change its tags, put it in the recycle bin, restore it,
// delete it forever, and empty the bin. Each saves the open note's pending
// edit first when it acts on that note, reports on the status line, and
// changes the index only once the NAS took the change.
//
// A note that leaves the list on screen is announced with the event
// "note-left" (its id); the editor closes it if it is the open one.

import { state, emit, status, update } from '../core/state.js';
import { errorText, isConflict, plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { savedTitle } from '../core/edits.js';
import {
  BUSY, archiveTags, binNotes, emptyingText, retag, stoppedText, tagTitlesOf,
} from '../core/organise.js';
import * as nas from './notestation.js';
import { indexChanged, refreshIndex, removeNote } from './noteindex.js';
import { createPending, inSaveChain, save } from './saving.js';

const findNote = (id) => state.notes.find((n) => n.object_id === id);
const openOne = (id) => (state.current?.object_id === id ? state.current : null);

// The open note's edit reaches the NAS before anything else changes the
// note (its bin copy then holds the latest text, and no save later sends
// an older tag list). False when that save failed: the action stops.
async function savedFirst(id) {
  if (!openOne(id) || !openEdit.changed()) return true;
  return (await save()) === true;
}

// A note made with ＋ that nobody typed in yet exists only here; starring or
// tagging it makes it on the NAS first.
async function created(note) {
  if (!note.pending) return note.object_id;
  const made = await createPending(note.object_id, savedTitle(openEdit.title()), note.parent_id, note);
  return made.object_id;
}

// ---------- One note action at a time ----------

// Runs one note action (archive, unarchive, delete, restore, delete
// forever, restore a version) for the note it was started for, even if
// another note is open by the time the NAS answers. A second one while the
// first is on its way is refused. Each action reports its own errors.
export async function noteAction(text, action, id = state.current?.object_id) {
  if (!id) return;
  if (state.removing) {
    status(BUSY);
    return;
  }
  state.removing = true;
  status(text);
  try {
    await action(id);
  } catch (err) {
    status(plainReason(err));
  } finally {
    state.removing = false;
  }
}

// ---------- Tags ----------

// Sets a note's whole tag list, open or not, checked against the version
// the page knows so that a change made elsewhere is refused (1064), never
// overwritten. In the save chain: a save on its way sends the version and
// tag list this change replaces.
export function writeTags(id, titles) {
  return inSaveChain(async () => {
    const entry = findNote(id);
    const ver = openOne(id)?.ver ?? entry?.ver;
    const answer = await nas.setNote(id, { tag: titles }, ver ? { ver, check: true } : {});
    const next = answer?.data?.[0]?.ver;
    // The note may have been opened again meanwhile: whichever copy is open
    // now carries the change.
    const open = openOne(id);
    for (const rec of [entry, open]) if (rec && next) rec.ver = next;
    if (open) open.tag = [...titles];
    state.tags = retag(state.tags, id, titles);
    indexChanged('tags', 'notes');
  });
}

const tagFailure = (err) => {
  const why = isConflict(errorText(err)) ? ' (this note was changed somewhere else; Refresh shows the latest)' : '';
  return `Could not change tags: ${plainReason(err)}${why}`;
};

// The open note's tags become `titles`. One change at a time: each chip
// holds the list as it was drawn, and a second change sent before the first
// returns would undo it or be refused as a conflict.
export async function setTags(titles) {
  const note = state.current;
  if (state.tagging || !note) return;
  update({ tagging: true });
  try {
    if (!(await savedFirst(note.object_id))) return;
    const id = await created(note);
    await writeTags(id, titles);
  } catch (err) {
    status(tagFailure(err));
  } finally {
    update({ tagging: false });
  }
}

// ---------- Archive ----------

// Archived is a tag: archiving adds "Archived", unarchiving takes every
// capitalisation of it away. The note then leaves the list on screen.
export function archive(id, on) {
  return noteAction(on ? 'Archiving…' : 'Unarchiving…', async (noteId) => {
    try {
      if (!(await savedFirst(noteId))) return;
      const open = openOne(noteId);
      const titles = open && Array.isArray(open.tag) ? open.tag : tagTitlesOf(state.tags, noteId);
      await writeTags(noteId, archiveTags(titles, on));
      emit('note-left', noteId);
      status(on ? 'Archived' : 'Moved out of the archive');
    } catch (err) {
      status(`${on ? 'Could not archive: ' : 'Could not unarchive: '}${plainReason(err)}`);
    }
  }, id);
}

// ---------- Moving ----------

// Moves the open note to another notebook; false when it did not move (the
// choice on screen then goes back).
export async function moveNote(parentId) {
  const note = state.current;
  if (!note || !parentId) return false;
  if (!(await savedFirst(note.object_id))) return false;
  if (note.parent_id === parentId) return true;
  try {
    await inSaveChain(() => nas.setNote(note.object_id, { parent_id: parentId }));
    // The version the move answers with may hold a change made elsewhere since
    // the note was opened: taken as ours, the next save would write over that
    // change unasked. Kept as it was, that save is refused as stale and sent
    // again only when the NAS holds the text it was based on.
    for (const rec of [findNote(note.object_id), note]) if (rec) rec.parent_id = parentId;
    indexChanged();
    status('Moved');
    return true;
  } catch (err) {
    status('Could not move: ' + plainReason(err));
    return false;
  }
}

// ---------- Favorites ----------

// Stars or unstars the open note; resolves once the NAS answered.
export async function toggleFavorite(note = state.current) {
  if (!note) return;
  const on = !state.favorites.has(note.object_id);
  try {
    const id = await created(note);
    if (on) await nas.addShortcut(id);
    else await nas.removeShortcut(id);
    if (on) state.favorites.add(id);
    else state.favorites.delete(id);
    indexChanged('favorites');
  } catch (err) {
    status('Could not change favorite: ' + plainReason(err));
  }
}

// ---------- The recycle bin ----------

// Into the bin, with the latest text.
export function trash(id) {
  return noteAction('Deleting…', async (noteId) => {
    try {
      if (!(await savedFirst(noteId))) return;
      await nas.deleteNote(noteId, true);
      const entry = findNote(noteId);
      if (entry) entry.recycle = true;
      indexChanged();
      emit('note-left', noteId);
      status('Moved to the recycle bin');
    } catch (err) {
      status('Could not delete: ' + plainReason(err));
    }
  }, id);
}

// Back out of the bin, into its notebook, or the default one when that is
// gone. The list shows it where it went at once; a forced refresh then
// brings what the NAS holds.
export function restore(id) {
  return noteAction('Restoring…', async (noteId) => {
    try {
      await nas.restoreNote(noteId);
      const entry = findNote(noteId);
      if (entry) {
        entry.recycle = false;
        if (!state.books.some((b) => b.object_id === entry.parent_id) && state.presetBook) entry.parent_id = state.presetBook;
      }
      indexChanged();
      emit('note-left', noteId);
      await refreshIndex(true);
      status('Restored');
    } catch (err) {
      status('Could not restore: ' + plainReason(err));
    }
  }, id);
}

// Gone for good.
export function purge(id) {
  return noteAction('Deleting…', async (noteId) => {
    try {
      await nas.deleteNote(noteId, false);
      removeNote(noteId);
      emit('note-left', noteId);
      status('Deleted');
    } catch (err) {
      status('Could not delete: ' + plainReason(err));
    }
  }, id);
}

// Deletes every note the bin shows, one request at a time, and stops at the
// first failure saying how far it got; the rest stay in the bin. Beside the
// note actions, under its own flag.
export async function emptyBin() {
  if (state.emptying) return;
  state.emptying = true;
  const doomed = binNotes(state.notes);
  let done = 0;
  try {
    for (const note of doomed) {
      status(emptyingText(done + 1, doomed.length));
      await nas.deleteNote(note.object_id, false);
      removeNote(note.object_id);
      done += 1;
    }
    status('Recycle bin emptied');
  } catch (err) {
    status(stoppedText(done, doomed.length, err));
  } finally {
    state.emptying = false;
    if (state.current?.recycle) emit('note-left', state.current.object_id);
    indexChanged();
  }
}
