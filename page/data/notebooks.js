// Making, renaming and deleting notebooks, and renaming or deleting a tag
// everywhere: what the notebook dialog's answer does. The index shows the
// change as soon as the NAS took it, and a forced refresh then brings
// everything the NAS did with it (a deleted notebook's notes in the bin).

import { state, emit, status } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { dropTagIn, renameTagIn, renamedTitles } from '../core/organise.js';
import * as nas from './notestation.js';
import { indexChanged, refreshIndex } from './noteindex.js';
import { inSaveChain, save } from './saving.js';

let busy = false;   // a change is on its way: the dialog does not open again meanwhile

export const booksBusy = () => busy;

// What the dialog was opened for: { kind: 'new' }, { kind: 'book', id } or
// { kind: 'tag', title }. `answer` is the button that closed it ("save",
// "delete", anything else for none), `typed` the name field.
export async function changeBooks(target, answer, typed) {
  const title = String(typed ?? '').trim();
  if (busy || !target || (answer !== 'save' && answer !== 'delete')) {
    if (!busy) status('');
    return;
  }
  busy = true;
  status('Saving…');
  try {
    const next = target.kind === 'tag' ? await changeTag(target.title, answer, title) : await changeBook(target, answer, title);
    if (next === null) {
      status('');
      return;
    }
    state.navKey = next;
    indexChanged('books', 'tags', 'notes');
    await refreshIndex(true);
    status('');
  } catch (err) {
    status('Could not change notebooks: ' + plainReason(err));
  } finally {
    busy = false;
  }
}

// The sidebar key to select afterwards, or null when nothing was to change.
async function changeBook(target, answer, title) {
  const book = target.kind === 'book' ? state.books.find((b) => b.object_id === target.id) : null;
  if (target.kind === 'book' && !book) throw new Error('This notebook no longer exists');
  if (answer === 'delete') {
    if (!book || book.preset) return null;
    // Its notes go to the recycle bin: an edit of the open one goes with it.
    const open = state.current;
    if (open?.parent_id === book.object_id && openEdit.changed() && !(await save())) return null;
    await nas.deleteNotebook(book.object_id);
    state.books = state.books.filter((b) => b !== book);
    for (const n of state.notes) if (n.parent_id === book.object_id) n.recycle = true;
    if (state.current?.parent_id === book.object_id) emit('note-left', state.current.object_id);
    return 'all';
  }
  if (!title) return null;
  if (book) {
    if (book.title === title) return null;
    await nas.renameNotebook(book.object_id, title);
    book.title = title;
    return 'book:' + book.object_id;
  }
  const made = await nas.createNotebook(title);
  if (!made?.object_id) throw new Error('Unexpected create response');
  if (!state.books.some((b) => b.object_id === made.object_id)) state.books.push({ object_id: made.object_id, title });
  return 'book:' + made.object_id;
}

// Every record of the tag, by title. A tag made on this device since the
// last refresh has no id yet: the NAS is asked for it first.
async function tagIds(title) {
  const ids = () => [...new Set(state.tags.filter((t) => t.title === title && t.tag_id != null).map((t) => t.tag_id))];
  if (!ids().length) await refreshIndex(true);
  const found = ids();
  if (!found.length) throw new Error('This tag is not on your NAS yet; try again in a moment');
  return found;
}

// In the save chain, and the open note's own tag list follows: a save
// would otherwise send the old title back.
async function changeTag(old, answer, title) {
  if (answer !== 'delete' && (!title || title === old)) return null;
  const ids = await tagIds(old);
  return inSaveChain(async () => {
    const open = () => (Array.isArray(state.current?.tag) ? state.current : null);
    if (answer === 'delete') {
      for (const id of ids) await nas.deleteTag(id);
      state.tags = dropTagIn(state.tags, old);
      if (open()) open().tag = open().tag.filter((t) => t !== old);
      return 'all';
    }
    for (const id of ids) await nas.renameTag(id, title);
    state.tags = renameTagIn(state.tags, old, title);
    if (open()) open().tag = renamedTitles(open().tag, old, title);
    return 'tag:' + title;
  });
}
