// The open note on paper and as a file: Ctrl+P prints it through the
// system's print dialog (so "Print to File" makes a PDF of it), and "Export
// this note…" writes it as a web page into a folder the user picks, with its
// photos and files beside it.
//
// Printing goes to the note frame's own window, so WebKit prints the note's
// document alone, never the app around it; the frame's sandbox allows that
// dialog and still runs no script of the note. The page's title names the
// note, and the shell names the PDF after it.

import { state, status } from '../core/state.js';
import { native } from '../core/routing.js';
import { errorMessage } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { cssString } from '../core/prefs.js';
import { $ } from './dom.js';

const locked = (note) => !!note?.encrypt && !note.unlocked;

// The title stands above the text on paper, as the window shows it above the
// note: a style for print only, there while the dialog is (print() returns
// when it closes). The note's own text is left as it is.
export function printOpenNote() {
  const note = state.current;
  if (!note || locked(note)) return;
  const frame = $('content');
  const doc = frame.contentDocument;
  const heading = doc.createElement('style');
  heading.textContent = `@media print { body::before { content: ${cssString(openEdit.title().trim() || 'Untitled')};
    display: block; font-size: 1.7em; font-weight: 700; line-height: 1.25; margin: 0 0 0.8em; } }`;
  doc.head.append(heading);
  try {
    frame.contentWindow.print();
  } finally {
    heading.remove();
  }
}

// Where the account keeps a note's attachments, for the host to copy them.
const source = () => (state.localOn ? 'local' : state.demoOn ? 'demo' : 'nas');

let exporting = false;

// The note as it is on screen, typing not yet saved included. A locked note is
// never written out readable: its button is not there.
export async function exportOpenNote() {
  const note = state.current;
  if (!note || note.encrypt || exporting) return;
  exporting = true;
  try {
    const folder = await native('choose_folder', { title: 'Export this note', button: '_Export' });
    if (typeof folder !== 'string' || state.current !== note) return;
    status('Exporting…');
    const title = openEdit.title().trim() || 'Untitled';
    const record = {
      object_id: note.object_id,
      title,
      content: openEdit.html(),
      tag: Array.isArray(note.tag) ? note.tag : [],
      attachment: note.attachment && typeof note.attachment === 'object' ? note.attachment : {},
    };
    const page = await native('export_note', { folder, note: record, source: source() });
    status(`Exported “${title}” to ${page}`);
  } catch (err) {
    const message = errorMessage(err);
    status(message.startsWith('Could not export') ? message : `Could not export: ${message}`);
  } finally {
    exporting = false;
  }
}

export function initNoteFile() {
  $('print-note').addEventListener('click', printOpenNote);
  $('export-note').addEventListener('click', () => { exportOpenNote(); });
}
