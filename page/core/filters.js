// Which notes each sidebar entry shows, how many, and which entries exist.
// DOM-free: Node tests import it. Every function takes the index as an
// object with `notes`, `books`, `tags`, `todos` and `favorites` (a set of
// note ids), which is exactly the shape of the page's state.

// A note or notebook another NAS user shares with this one.
export const isJoined = (rec) => !!rec && rec.perm != null && rec.perm !== 'owner';

export const isArchiveTag = (title) => typeof title === 'string' && title.toLowerCase() === 'archived';

// Whether one note is archived: an item of an archive tag.
export const isArchived = (tags, id) => (tags ?? []).some((t) => isArchiveTag(t?.title) && (t.items ?? []).includes(id));

// The ids of the notes carrying the tag `title`.
function taggedIds(tags, title) {
  const ids = new Set();
  for (const t of tags ?? []) if (t?.title === title) for (const id of t.items ?? []) ids.add(id);
  return ids;
}

// The ids of archived notes: the items of every archive tag, in any case.
export function archivedIds(tags) {
  const ids = new Set();
  for (const tag of tags ?? []) {
    if (isArchiveTag(tag?.title)) for (const id of tag.items ?? []) ids.add(id);
  }
  return ids;
}

const hasFiles = (note) => !!note.attachment && typeof note.attachment === 'object'
  && Object.keys(note.attachment).length > 0;

// Sharing is on and reaches someone: a public link, a user or a group.
export function isSharedOut(note) {
  const acl = note?.acl;
  if (!acl || typeof acl !== 'object' || acl.enabled === false) return false;
  const some = (map) => !!map && typeof map === 'object' && Object.keys(map).length > 0;
  return !!acl.public?.perm || some(acl.dsm_user) || some(acl.dsm_group);
}

// A key is a kind, optionally ":" and an argument; the argument is all that
// follows the first ":", so tag titles may hold ":" themselves.
export function splitKey(key) {
  const text = String(key ?? '');
  const at = text.indexOf(':');
  return at < 0 ? { kind: text, arg: '' } : { kind: text.slice(0, at), arg: text.slice(at + 1) };
}

function joinedBookIds(books) {
  const ids = new Set();
  for (const b of books ?? []) if (isJoined(b)) ids.add(b.object_id);
  return ids;
}

// The test for an entry's notes. It carries its entry's key, so that the list
// can tell it from a filter set by hand and make it again as the index changes.
export function filterFor(key, ix) {
  const test = entryTest(key, ix);
  test.navKey = key;
  return test;
}

function entryTest(key, ix) {
  const archived = archivedIds(ix.tags);
  const favorites = ix.favorites ?? new Set();
  const live = (n) => !n.recycle && !archived.has(n.object_id);
  const { kind, arg } = splitKey(key);
  switch (kind) {
    case 'fav': return (n) => live(n) && favorites.has(n.object_id);
    case 'todo': return () => false;
    case 'files': return (n) => live(n) && !n.encrypt && hasFiles(n);
    case 'book': return (n) => live(n) && n.parent_id === arg;
    case 'shared': {
      const joinedBooks = joinedBookIds(ix.books);
      return (n) => live(n) && isJoined(n) && !joinedBooks.has(n.parent_id);
    }
    case 'tag': {
      const ids = taggedIds(ix.tags, arg);
      return (n) => live(n) && ids.has(n.object_id);
    }
    case 'archive': return (n) => !n.recycle && archived.has(n.object_id);
    case 'bin': return (n) => !!n.recycle && !isJoined(n);
    default: return (n) => live(n) && !isJoined(n);
  }
}

// What an empty list says, by the entry it shows: one line of what belongs
// there, and `action` "new" where a new note is the way to fill it, or the
// entry ("archive", "bin") where the notes it would show are.
export function emptyListNote(key, ix) {
  const { kind, arg } = splitKey(key);
  switch (kind) {
    case 'fav': return { text: 'No favorites yet. Star a note to keep it here.', action: null };
    case 'archive': return { text: 'Nothing archived. Archive a note to keep it out of your lists without deleting it.', action: null };
    case 'bin': return { text: 'The recycle bin is empty. Deleted notes wait here before they are gone for good.', action: null };
    case 'files': return { text: 'No attachments. Photos and files you attach to notes are listed here.', action: null };
    case 'tag': {
      // The tag's notes may all be put away: say where they are, not that
      // there are none.
      const ids = taggedIds(ix.tags, arg);
      const mine = (ix.notes ?? []).filter((n) => n && ids.has(n.object_id));
      const archived = archivedIds(ix.tags);
      if (mine.some((n) => !n.recycle && archived.has(n.object_id))) {
        return { text: 'The notes with this tag are archived.', action: 'archive' };
      }
      if (mine.some((n) => n.recycle)) return { text: 'The notes with this tag are in the recycle bin.', action: 'bin' };
      return { text: 'No notes carry this tag.', action: null };
    }
    case 'shared': return { text: 'Nothing is shared with you yet.', action: null };
    case 'book': {
      const book = (ix.books ?? []).find((b) => b?.object_id === arg);
      return { text: 'This notebook is empty.', action: book?.perm === 'ro' ? null : 'new' };
    }
    default: return { text: 'No notes yet.', action: 'new' };
  }
}

// A notebook's name as the page shows it; another user's carries its owner.
export const bookLabel = (b) => {
  const title = typeof b?.title === 'string' && b.title ? b.title : 'Default notebook';
  return isJoined(b) ? `${title} (${b.owner?.display_name || 'shared'})` : title;
};

// The sidebar, top to bottom: { key, label, icon } for an entry and
// { heading } for a small heading.
export function navEntries(ix) {
  const out = [
    { key: 'all', label: 'All notes', icon: 'notes' },
    { key: 'fav', label: 'Favorites', icon: 'star' },
    { key: 'todo', label: 'To-dos', icon: 'todo' },
    { key: 'files', label: 'Attachments', icon: 'paperclip' },
  ];
  const books = (ix.books ?? []).filter((b) => b && typeof b.object_id === 'string');
  for (const b of books) if (!isJoined(b)) out.push({ key: 'book:' + b.object_id, label: bookLabel(b), icon: 'book' });

  const joined = books.filter(isJoined);
  const joinedIds = new Set(joined.map((b) => b.object_id));
  const loose = (ix.notes ?? []).some((n) => n && isJoined(n) && !n.recycle && !joinedIds.has(n.parent_id));
  if (joined.length || loose) {
    out.push({ heading: 'Shared with me' });
    for (const b of joined) out.push({ key: 'book:' + b.object_id, label: bookLabel(b), icon: 'book' });
    if (loose) out.push({ key: 'shared', label: 'Shared notes', icon: 'share' });
  }

  const tags = (ix.tags ?? []).filter((t) => t && typeof t.title === 'string' && !isArchiveTag(t.title));
  if (tags.length) {
    out.push({ heading: 'Tags' });
    const seen = new Set();
    for (const t of tags) {
      if (seen.has(t.title)) continue;
      seen.add(t.title);
      out.push({ key: 'tag:' + t.title, label: t.title, icon: 'tag' });
    }
  }
  out.push({ key: 'archive', label: 'Archive', icon: 'archive' }, { key: 'bin', label: 'Recycle bin', icon: 'trash' });
  return out;
}

// Every entry's count in one pass over the notes (an entry per tag and per
// notebook times 10,000 notes would be far too slow to redo on each redraw).
// Gives the same numbers as counting with filterFor; "todo" counts the
// to-dos not done. `byId` (id -> note) may be handed in when one is kept.
export function countEntries(ix, byId = null) {
  const counts = new Map();
  const archived = archivedIds(ix.tags);
  const favorites = ix.favorites ?? new Set();
  const joinedBooks = joinedBookIds(ix.books);
  const byBook = new Map();
  let all = 0, fav = 0, files = 0, shared = 0, archive = 0, bin = 0;
  for (const n of ix.notes ?? []) {
    if (!n) continue;
    const joined = isJoined(n);
    if (n.recycle) {
      if (!joined) bin += 1;
      continue;
    }
    if (archived.has(n.object_id)) {
      archive += 1;
      continue;
    }
    if (!joined) all += 1;
    if (favorites.has(n.object_id)) fav += 1;
    if (!n.encrypt && hasFiles(n)) files += 1;
    if (typeof n.parent_id === 'string') byBook.set(n.parent_id, (byBook.get(n.parent_id) ?? 0) + 1);
    if (joined && !joinedBooks.has(n.parent_id)) shared += 1;
  }
  for (const [key, n] of [['all', all], ['fav', fav], ['files', files], ['shared', shared], ['archive', archive], ['bin', bin]]) {
    if (n) counts.set(key, n);
  }
  for (const [id, n] of byBook) counts.set('book:' + id, n);

  // Tag items are counted straight; a set (slow to fill at this size) only
  // for a title that more than one tag record carries.
  byId ??= idMap(ix.notes);
  const live = (id) => {
    const n = byId.get(id);
    return !!n && !n.recycle && !archived.has(id);
  };
  const records = new Map();
  for (const t of ix.tags ?? []) {
    if (!t || typeof t.title !== 'string' || isArchiveTag(t.title)) continue;
    const list = records.get(t.title);
    if (list) list.push(t);
    else records.set(t.title, [t]);
  }
  for (const [title, list] of records) {
    let n = 0;
    if (list.length === 1) {
      // A tag lists each of its notes once.
      for (const id of list[0].items ?? []) if (live(id)) n += 1;
    } else {
      const ids = new Set();
      for (const t of list) for (const id of t.items ?? []) if (live(id)) ids.add(id);
      n = ids.size;
    }
    if (n) counts.set('tag:' + title, n);
  }
  const open = (ix.todos ?? []).filter((t) => t && !t.done).length;
  if (open) counts.set('todo', open);
  return counts;
}

export function idMap(notes) {
  const map = new Map();
  for (const n of notes ?? []) if (n && !map.has(n.object_id)) map.set(n.object_id, n);
  return map;
}

// id -> note over a list, made again only when the list has changed.
export function idView() {
  let source = null;
  let ids = null;
  let map = null;
  return (notes) => {
    notes ??= [];
    let same = !!source && source.length === notes.length;
    for (let i = 0; same && i < notes.length; i++) same = notes[i] === source[i] && notes[i]?.object_id === ids[i];
    if (!same) {
      source = notes.slice();
      ids = notes.map((n) => n?.object_id);
      map = idMap(notes);
    }
    return map;
  };
}

// What the counts read from each note, flat: six values per note.
function noteFields(notes) {
  const out = new Array(notes.length * 6);
  let k = 0;
  for (const n of notes) {
    out[k++] = n?.object_id;
    out[k++] = n?.recycle;
    out[k++] = n?.parent_id;
    out[k++] = n?.encrypt;
    out[k++] = n?.attachment;
    out[k++] = n?.perm;
  }
  return out;
}

// Everything countEntries reads, kept so that the next redraw can tell in a
// linear pass, without building anything, whether it has changed.
function remember(ix) {
  const notes = (ix.notes ?? []).slice();
  const books = [];
  for (const b of ix.books ?? []) books.push(b, b?.object_id, b?.perm);
  const tags = [];
  for (const t of ix.tags ?? []) {
    tags.push(t, t?.title, t?.items, t?.items?.length ?? 0);
    for (const id of t?.items ?? []) tags.push(id);
  }
  const todos = [];
  for (const t of ix.todos ?? []) todos.push(t, t?.done);
  return {
    notes,
    fields: noteFields(notes),
    books,
    tags,
    favorites: ix.favorites,
    favs: [...(ix.favorites ?? [])],
    todos,
  };
}

function sameFlat(kept, list, fn) {
  let k = 0;
  for (const item of list ?? []) {
    for (const v of fn(item)) if (v !== kept[k++]) return false;
  }
  return k === kept.length;
}

function unchanged(seen, ix) {
  const notes = ix.notes ?? [];
  if (notes.length !== seen.notes.length) return false;
  const kept = seen.fields;
  let k = 0;
  for (let i = 0; i < notes.length; i++) {
    const n = notes[i];
    if (n !== seen.notes[i]) return false;
    if (n?.object_id !== kept[k++] || n?.recycle !== kept[k++] || n?.parent_id !== kept[k++]
      || n?.encrypt !== kept[k++] || n?.attachment !== kept[k++] || n?.perm !== kept[k++]) return false;
  }
  const favs = ix.favorites ?? null;
  if (favs !== seen.favorites || (favs?.size ?? 0) !== seen.favs.length) return false;
  for (const id of seen.favs) if (!favs.has(id)) return false;
  if (!sameFlat(seen.books, ix.books, (b) => [b, b?.object_id, b?.perm])) return false;
  if (!sameFlat(seen.todos, ix.todos, (t) => [t, t?.done])) return false;
  k = 0;
  const tags = seen.tags;
  for (const t of ix.tags ?? []) {
    const items = t?.items ?? [];
    if (tags[k++] !== t || tags[k++] !== t?.title || tags[k++] !== t?.items || tags[k++] !== (t?.items?.length ?? 0)) return false;
    for (let i = 0; i < items.length; i++) if (items[i] !== tags[k++]) return false;
  }
  return k === tags.length;
}

// countEntries, done again only when something it reads has changed: the
// counts are redrawn with every keystroke of a search, and the index rarely
// changes between two of them.
// `byId` gives the id -> note map when asked (only a recount needs it).
export function countsView() {
  let seen = null;
  let counts = null;
  return (ix, byId = () => null) => {
    if (!seen || !unchanged(seen, ix)) {
      counts = countEntries(ix, byId());
      seen = remember(ix);
    }
    return counts;
  };
}
