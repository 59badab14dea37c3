// The keyboard shortcuts, for the page and for the note (whose keys the shell
// reports, hostevents.js). Ctrl and Meta both count, so the keys work the same
// on every keyboard.

import { state } from '../core/state.js';
import { save } from '../data/saving.js';
import { refreshIndex } from '../data/noteindex.js';
import { $, pane } from './dom.js';
import { setFocus, focusOn } from './panes.js';
import { newNote } from './newnote.js';
import { focusActiveRow } from './notelist.js';
import { runTool } from './toolbar.js';
import { printOpenNote } from './notefile.js';

const dialogOpen = () => !!document.querySelector('dialog[open]');

// Runs an action whose failure its owner reports; a shortcut must never end
// in an unhandled rejection.
const run = (fn, ...args) => Promise.resolve().then(() => fn(...args)).catch(() => {});

export function shortcuts(event) {
  if (event.defaultPrevented || event.isComposing) return;
  const key = String(event.key ?? '').toLowerCase();
  const mod = event.ctrlKey || event.metaKey;
  const inUse = !!state.account;

  if (key === 'escape' && !mod) {
    if (dialogOpen()) return;
    if (focusOn()) {
      event.preventDefault();
      setFocus(false);
    } else if (document.activeElement === $('content')) {
      // Escape leaves the note for the list, on its row.
      event.preventDefault();
      focusActiveRow();
    }
    return;
  }
  if (!mod || event.altKey) return;

  let action = null;
  if (key === 'z' || key === 'y') {
    // WebKit leaves undo to the program: one history for the page's fields and
    // the note, which the note's own toolbar buttons use too.
    const redo = key === 'y' ? !event.shiftKey : event.shiftKey;
    const inNote = document.activeElement === $('content');
    action = () => (inNote ? $('content').contentDocument : document).execCommand(redo ? 'redo' : 'undo', false, null);
  } else if (key === 'u' && !event.shiftKey && document.activeElement === $('content')) {
    // WebKit binds Ctrl+B and Ctrl+I in the note itself, not Ctrl+U.
    action = () => runTool('underline');
  } else if (key === 'p' && !event.shiftKey) {
    if (state.current) action = printOpenNote;
  } else if (key === 'f' && event.shiftKey) {
    if (inUse) action = () => setFocus(!focusOn());
  } else if (event.shiftKey) {
    return;
  } else if (key === 's') {
    action = () => run(save);
  } else if (key === 'n') {
    if (inUse) action = () => run(newNote);
  } else if (key === 'f') {
    if (inUse) {
      action = () => {
        setFocus(false);
        // A narrow window shows one region at a time: the box is in the list's.
        pane('notes');
        const box = $('search');
        box.focus();
        box.select();
      };
    }
  } else if (key === 'r') {
    if (inUse) action = () => run(refreshIndex, true);
  }
  if (!action) return;
  event.preventDefault();
  event.stopPropagation();
  action();
}

export function initShortcuts() {
  document.addEventListener('keydown', shortcuts);
}
