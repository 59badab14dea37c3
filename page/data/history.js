// A note's history on the NAS: its versions a page at a time, the note as it
// was at one of them, and restoring one. Restoring saves the old text as a
// new version, so the version it replaces stays in the history too.

import { state, status } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { moreAfter } from '../core/historyrules.js';
import * as nas from './notestation.js';
import { indexChanged } from './noteindex.js';
import { noteAction } from './noteactions.js';
import { save } from './saving.js';

// One page of versions, newest first, and whether older ones remain.
export async function versionsFrom(id, offset) {
  const answer = await nas.listVersions(id, offset);
  const versions = Array.isArray(answer?.versions) ? answer.versions : [];
  return { versions, more: moreAfter(offset, answer?.total) };
}

// The note's title and text as they were at a version.
export async function noteAt(id, ver) {
  const note = await nas.getNote(id, ver);
  if (typeof note?.content !== 'string') throw new Error('Unexpected Note.get response');
  return { title: typeof note.title === 'string' ? note.title : '', content: note.content };
}

const nowSec = () => Math.floor(Date.now() / 1000);

// Brings a version back as the note's newest. The open note's unsaved edit
// goes out first (it becomes a version of its own); the note is then shown
// afresh with `reopen`, given its index entry.
export function restoreVersionOf(id, ver, reopen) {
  return noteAction('Restoring…', async (noteId) => {
    try {
      const open = state.current?.object_id === noteId ? state.current : null;
      if (open && openEdit.changed() && (await save()) !== true) return;
      const answer = await nas.restoreVersion(noteId, ver);
      const entry = state.notes.find((n) => n.object_id === noteId);
      if (entry) {
        if (typeof answer?.title === 'string') entry.title = answer.title;
        if (typeof answer?.brief === 'string') entry.brief = answer.brief;
        if (answer?.ver) entry.ver = answer.ver;
        entry.mtime = nowSec();
      }
      indexChanged();
      if (entry && state.current?.object_id === noteId) {
        // Nothing unsaved is left: the note opens again as the NAS has it now.
        state.current = null;
        await reopen(entry);
      }
      status('Restored that version. The one it replaced is still in the history.');
    } catch (err) {
      status('Could not restore: ' + plainReason(err));
    }
  }, id);
}
