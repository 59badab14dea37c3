// The rules of organising notes that need no page: which tags a note
// carries and how a change of them reads in the index, the archive tag,
// what the notebook dialog and the recycle bin say. DOM-free: Node tests
// import it.

import { errorMessage } from './errors.js';
import { bookLabel, isArchiveTag, isJoined } from './filters.js';

// Archiving adds exactly this; any capitalisation of it counts as archived.
export const ARCHIVE_TAG = 'Archived';

export const BUSY = 'One moment: the last change is still on its way. Try again when it\'s done.';

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

// Tags are kept in title order, case and accents aside.
const collator = new Intl.Collator('en', { sensitivity: 'base' });
export const byTagTitle = (a, b) => collator.compare(String(a?.title ?? ''), String(b?.title ?? ''));

// The titles of the tags whose notes include this one, each once.
export function tagTitlesOf(tags, id) {
  const out = [];
  for (const t of tags ?? []) {
    if (t && typeof t.title === 'string' && (t.items ?? []).includes(id) && !out.includes(t.title)) out.push(t.title);
  }
  return out;
}

// What "Add tag" adds: the text split at commas, each piece trimmed, and
// neither empty pieces, titles the note carries nor repeats.
export function typedTags(text, carried = []) {
  const have = new Set(carried);
  const out = [];
  for (const piece of String(text ?? '').split(',')) {
    const title = piece.trim();
    if (!title || have.has(title)) continue;
    have.add(title);
    out.push(title);
  }
  return out;
}

// A note's tags once archived (every archive tag out, "Archived" at the
// end) or unarchived (every archive tag out).
export function archiveTags(titles, archive) {
  const kept = (titles ?? []).filter((t) => !isArchiveTag(t));
  return archive ? [...kept, ARCHIVE_TAG] : kept;
}

// The index's tags once a note carries exactly `titles`, worked out here
// rather than asked of the NAS: the note leaves every tag, joins each of its
// titles (a new record when none has it), and tags left without notes go.
// Records that change are replaced, so whoever kept the old ones sees the
// change.
export function retag(tags, id, titles) {
  const wanted = new Set(titles);
  const joined = new Set();
  const out = [];
  for (const t of tags ?? []) {
    if (!t) continue;
    const items = t.items ?? [];
    let next = items.includes(id) ? items.filter((x) => x !== id) : items;
    if (wanted.has(t.title) && !joined.has(t.title)) {
      joined.add(t.title);
      next = [...next, id];
    }
    if (!next.length) continue;
    out.push(next === items ? t : { ...t, items: next });
  }
  for (const title of titles) {
    if (!joined.has(title)) {
      joined.add(title);
      out.push({ title, items: [id] });
    }
  }
  return out.sort(byTagTitle);
}

// The index's tags once a tag is renamed everywhere: a title the notes
// already carry takes the renamed tag's notes in.
export function renameTagIn(tags, old, title) {
  const items = [];
  const rest = [];
  let into = null;
  for (const t of tags ?? []) {
    if (!t) continue;
    if (t.title === old) items.push(...(t.items ?? []));
    else if (t.title === title && !into) into = t;
    else rest.push(t);
  }
  if (!items.length) return [...(tags ?? [])].filter(Boolean).sort(byTagTitle);
  const merged = into
    ? { ...into, items: [...new Set([...(into.items ?? []), ...items])] }
    : { title, items: [...new Set(items)] };
  return [...rest, merged].sort(byTagTitle);
}

export const dropTagIn = (tags, title) => (tags ?? []).filter((t) => t && t.title !== title);

// A note's own tag list after the same: renamed in place, without a repeat.
export function renamedTitles(titles, old, title) {
  const out = [];
  for (const t of titles ?? []) {
    const next = t === old ? title : t;
    if (!out.includes(next)) out.push(next);
  }
  return out;
}

// The notes a tag is on, by its title, whatever records carry it.
export function tagNoteIds(tags, title) {
  const ids = new Set();
  for (const t of tags ?? []) if (t?.title === title) for (const id of t.items ?? []) ids.add(id);
  return ids;
}

// Whether a stored copy of a note still says what the list says of it.
// Moving a note to the bin and back, and renaming or deleting a tag
// everywhere, leave its version alone: a copy of that same version may
// still call it live, or carry a tag that no longer exists, which its next
// save would send back.
export function sameHeader(copy, entry, tags) {
  if (!!copy.recycle !== !!entry.recycle || copy.parent_id !== entry.parent_id) return false;
  const listed = tagTitlesOf(tags, entry.object_id);
  const carried = Array.isArray(copy.tag) ? copy.tag : [];
  return listed.length === new Set(carried).size && carried.every((t) => listed.includes(t));
}

// The open note's tags once a fresh list says which it carries: its own
// order for the titles it keeps, then the ones it gained; null when nothing
// changed. A tag renamed or deleted on another device leaves the note's
// version alone, so nothing else would tell the open note, and its next save
// would send the old titles back.
export function followedTags(carried, tags, id) {
  const listed = tagTitlesOf(tags, id);
  const own = Array.isArray(carried) ? carried : [];
  const kept = own.filter((t, i) => listed.includes(t) && own.indexOf(t) === i);
  const next = [...kept, ...listed.filter((t) => !kept.includes(t))];
  return next.length === own.length && next.every((t, i) => t === own[i]) ? null : next;
}

// ---------- The notebook dialog ----------

// What deleting a notebook does to its notes, all of them (in the bin or
// archived too); nothing to say for the default one or an empty one.
export function bookHint(book, notes) {
  if (!book || book.preset) return '';
  let count = 0;
  for (const n of notes ?? []) if (n?.parent_id === book.object_id) count += 1;
  return count ? `Deleting moves its ${plural(count, 'note')} to the recycle bin.` : '';
}

export const tagHint = (count) => `Deleting removes it from ${plural(count, 'note')}; the notes stay.`;

// The notebooks a note can move to: the user's own, by the name the
// sidebar shows.
export function moveTargets(books) {
  return (books ?? [])
    .filter((b) => b && typeof b.object_id === 'string' && !isJoined(b))
    .map((b) => ({ id: b.object_id, label: bookLabel(b) }));
}

// ---------- The recycle bin ----------

// What the bin shows and what emptying it deletes: never someone else's.
export const binNotes = (notes) => (notes ?? []).filter((n) => n && n.recycle && !isJoined(n));

export const binQuestion = (count) => `Delete ${plural(count, 'note')} in the recycle bin forever? This cannot be undone.`;
export const emptyingText = (at, total) => `Deleting ${at} of ${total}…`;
export const stoppedText = (done, total, err) => `Stopped after ${done} of ${total}: ${errorMessage(err)}`;
