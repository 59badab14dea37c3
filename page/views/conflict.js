// The question after a save the NAS refused because the note changed
// elsewhere: keep mine, keep mine as a copy, or show theirs. Saving puts the
// refused edit in the store and asks; saves wait until it is answered.

import { state, subscribe, update } from '../core/state.js';
import { resolveConflict } from '../data/saving.js';
import { $ } from './dom.js';
import { openNote } from './editor.js';

export function initConflict() {
  const dialog = $('conflict-dialog');
  subscribe('conflictAsked', () => {
    if (state.conflictAsked && !dialog.open) dialog.showModal();
  });
  dialog.addEventListener('close', () => {
    update({ conflictAsked: false });
    resolveConflict(dialog.returnValue, openNote);
  });
}
