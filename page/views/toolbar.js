// The formatting toolbar over the note: editing commands run in the note
// frame's document, buttons that show the state at the cursor, block formats
// that toggle back to plain text, and the link dialog.

import { state } from '../core/state.js';
import { isEditable, linkHref } from '../core/edits.js';
import { $ } from './dom.js';

const noteDoc = () => $('content').contentDocument;
const editable = () => isEditable(state.current);

// Commands whose state the engine reports; block formats are read from the
// cursor's ancestors instead.
const STATEFUL = new Set(['bold', 'italic', 'underline', 'strikeThrough', 'insertUnorderedList', 'insertOrderedList']);

const buttons = () => $('tools').querySelectorAll('button[data-cmd]');

// Whether the cursor sits inside an element with this tag.
function inBlock(doc, tag) {
  let node = doc.getSelection()?.anchorNode ?? null;
  const upper = tag.toUpperCase();
  while (node && node !== doc.body) {
    if (node.nodeName === upper) return true;
    node = node.parentNode;
  }
  return false;
}

function isOn(doc, cmd, arg) {
  if (cmd === 'formatBlock') return inBlock(doc, arg);
  if (!STATEFUL.has(cmd)) return false;
  try {
    return doc.queryCommandState(cmd);
  } catch {
    return false;
  }
}

export function updateToolbar() {
  const doc = noteDoc();
  if (!doc || $('tools').hidden) return;
  for (const b of buttons()) {
    const on = editable() && isOn(doc, b.dataset.cmd, b.dataset.arg);
    b.classList.toggle('on', on);
    if (STATEFUL.has(b.dataset.cmd) || b.dataset.cmd === 'formatBlock') b.setAttribute('aria-pressed', String(on));
  }
}

// Runs a toolbar command on the note, as its button does (and Ctrl+U).
export function runTool(cmd, arg) {
  const doc = noteDoc();
  if (!doc || !editable()) return;
  if (cmd === 'formatBlock') {
    // Pressing a block format on that same block turns it back into text.
    const value = inBlock(doc, arg) ? 'div' : arg;
    doc.execCommand('formatBlock', false, `<${value}>`);
  } else {
    doc.execCommand(cmd, false, arg ?? null);
  }
  updateToolbar();
}

// The selection in the note, kept while the link dialog has the focus.
let linkRange = null;

function askLink() {
  const doc = noteDoc();
  if (!doc || !editable()) return;
  const sel = doc.getSelection();
  linkRange = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
  $('link-url').value = '';
  $('link-dialog').showModal();
}

function linkDialogClosed() {
  const dialog = $('link-dialog');
  const field = $('link-url');
  const href = dialog.returnValue === 'ok' ? linkHref(field.value) : '';
  field.value = '';
  const range = linkRange;
  linkRange = null;
  const doc = noteDoc();
  if (!href || !doc || !editable()) return;
  $('content').contentWindow.focus();
  if (range) {
    const sel = doc.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }
  doc.execCommand('createLink', false, href);
  updateToolbar();
}

export function initToolbar() {
  const tools = $('tools');
  // The selection must stay in the note: a pressed button never takes focus.
  tools.addEventListener('mousedown', (event) => {
    if (event.target.closest('button[data-cmd]')) event.preventDefault();
  });
  tools.addEventListener('click', (event) => {
    const b = event.target.closest('button[data-cmd]');
    if (!b) return;
    if (b.dataset.cmd === 'createLink') askLink();
    else runTool(b.dataset.cmd, b.dataset.arg);
  });
  $('link-dialog').addEventListener('close', linkDialogClosed);
  // The note frame tells the page nothing about its selection (it runs no
  // listeners), so the buttons look at it while the note has the focus.
  setInterval(() => {
    if (document.activeElement === $('content') && !document.hidden) updateToolbar();
  }, 250);
}
