// Keys pressed and links clicked inside the note frame. The frame runs no scripts, and
// WebKit then runs none of our listeners in it either, so the shell reports both as
// "shell:key" and "shell:link" events on this window (it sees them before WebKit does).
// When the focus or the pointer is elsewhere the page's own listeners already act, and the
// shell's report is ignored.

import { state, status } from '../core/state.js';
import { invoke } from '../core/routing.js';
import { isEditable } from '../core/edits.js';
import { $ } from './dom.js';
import { shortcuts } from './shortcuts.js';
import { noteTab } from './editor.js';

const noteFrame = () => $('content');

// Links in notes open outside, in the user's browser or mail program.
export function openLink(url) {
  return invoke('open_url', { url }).catch((err) => status(String(err)));
}

function overNote(x, y) {
  const frame = noteFrame();
  if (!frame || frame.hidden) return false;
  const r = frame.getBoundingClientRect();
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

function onKey(event) {
  if (document.activeElement !== noteFrame()) return;
  const d = event.detail ?? {};
  if (d.key === 'Tab') {
    noteTab(!!d.shiftKey);
    return;
  }
  shortcuts({
    key: d.key,
    ctrlKey: !!d.ctrlKey,
    metaKey: !!d.metaKey,
    shiftKey: !!d.shiftKey,
    altKey: !!d.altKey,
    defaultPrevented: false,
    isComposing: false,
    preventDefault() {},
    stopPropagation() {},
  });
}

function onLink(event) {
  const d = event.detail ?? {};
  if (!state.current || typeof d.url !== 'string' || !overNote(d.x, d.y)) return;
  // In a note being edited a plain click places the cursor; Ctrl or Meta opens the link.
  if (isEditable(state.current) && !d.ctrlKey && !d.metaKey) return;
  openLink(d.url);
}

export function initHostEvents() {
  window.addEventListener('shell:key', onKey);
  window.addEventListener('shell:link', onLink);
}
