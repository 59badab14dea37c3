// The notebook dialog: a name for a new notebook, or a new name for the
// selected notebook or tag, with Delete beside it (never for the default
// notebook) and a line saying what deleting does to the notes.

import { state } from '../core/state.js';
import { isJoined, splitKey } from '../core/filters.js';
import { bookHint, tagHint, tagNoteIds } from '../core/organise.js';
import { booksBusy, changeBooks } from '../data/notebooks.js';
import { $ } from './dom.js';
import { setBookActions } from './sidebar.js';

let target = null;   // what the open dialog is about, until it closes

function show({ label, name, remove, hint }) {
  $('book-label').textContent = label;
  const field = $('book-name');
  field.value = name;
  const del = $('book-delete');
  del.hidden = !remove;
  if (remove) del.textContent = remove;
  $('book-hint').textContent = hint;
  $('book-dialog').showModal();
  field.focus();
  field.select();
}

function create() {
  if (booksBusy()) return;
  target = { kind: 'new' };
  show({ label: 'Notebook name', name: '', remove: null, hint: '' });
}

function rename(key) {
  if (booksBusy()) return;
  const { kind, arg } = splitKey(key);
  if (kind === 'tag') {
    target = { kind: 'tag', title: arg };
    show({ label: 'Tag name', name: arg, remove: 'Delete tag', hint: tagHint(tagNoteIds(state.tags, arg).size) });
    return;
  }
  const book = kind === 'book' ? state.books.find((b) => b?.object_id === arg) : null;
  if (!book || isJoined(book)) return;
  target = { kind: 'book', id: book.object_id };
  show({
    label: 'Notebook name',
    name: typeof book.title === 'string' ? book.title : '',
    remove: book.preset ? null : 'Delete notebook',
    hint: bookHint(book, state.notes),
  });
}

export function initBookDialog() {
  setBookActions({ create, rename });
  const dialog = $('book-dialog');
  dialog.addEventListener('close', () => {
    const about = target;
    target = null;
    changeBooks(about, dialog.returnValue, $('book-name').value);
  });
}
