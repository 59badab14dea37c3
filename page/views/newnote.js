// ＋ (and Ctrl+N, and the desktop's "New note"): a new note opens at once,
// even with no connection. It exists only here until its first save creates
// it on the NAS.

import { state, status, subscribe } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import { filterFor } from '../core/filters.js';
import { addNote } from '../data/noteindex.js';
import { dropIfBlank, pendingNote, sendDrafts } from '../data/saving.js';
import { $ } from './dom.js';
import { openNote } from './editor.js';
import { renderNotes } from './notelist.js';
import { clearSearch } from './search.js';
import { selectNav } from './sidebar.js';

export async function newNote() {
  // In the to-dos, ＋ means a new to-do.
  if (state.navKey === 'todo' && !state.searchIds) {
    $('todo-new').focus();
    return;
  }
  if (state.creating || !state.account) return;
  state.creating = true;
  status('Creating note…');
  try {
    const entry = pendingNote();
    clearSearch();
    // The new note shows in the list: an entry it does not belong to gives way.
    if (!filterFor(state.navKey, state)(entry)) selectNav('all', false);
    addNote(entry);
    status('');
    await openNote(entry);
    if (state.current?.object_id !== entry.object_id) {
      // Leaving the other note met a conflict: it stays open.
      dropIfBlank(entry);
      renderNotes();
      return;
    }
    const title = $('title');
    title.focus();
    title.select();
    sendDrafts();
  } catch (err) {
    status('Could not create note: ' + plainReason(err));
  } finally {
    state.creating = false;
  }
}

// The desktop's "New note" (a launcher's action, or the program started with
// it) may come while the page is still starting: behind the lock screen, or
// with the account still opening. Opening an account clears the list, so the
// note is made once the account's list is on screen; until an account is
// open, the request waits.
let listShownFor = null;   // the account whose list the screen shows
let askedByDesktop = false;

function newNoteFromDesktop() {
  if (state.account && listShownFor === state.account) newNote();
  else askedByDesktop = true;
}

export function initNewNote() {
  $('new').addEventListener('click', () => { newNote(); });
  window.addEventListener('shell:new-note', newNoteFromDesktop);
  subscribe(['account'], () => { listShownFor = null; });
  subscribe(['notes'], () => {
    listShownFor = state.mode === 'none' ? null : state.account;
    if (!askedByDesktop || !listShownFor) return;
    askedByDesktop = false;
    newNote();
  });
}
