// Search matching: the words of a search, the notes that match them from the
// index in memory, and the keyword sent for the full-text search. DOM-free:
// Node tests import it.

// The words of a search, in lower case. Double quotes are left out: the
// full-text search gets every word quoted anyway, and a word typed in quotes
// must match the same notes here as there.
export function searchWords(text) {
  return String(text ?? '').trim().toLowerCase().split(/\s+/)
    .map((w) => w.replace(/"/g, ''))
    .filter(Boolean);
}

// Each word without its double quotes, wrapped in double quotes, joined by
// single spaces: "lisbon" "trip".
export const ftsKeyword = (words) => words.map((w) => `"${w.replace(/"/g, '')}"`).join(' ');

// What a note is searched by, lower-cased once per title and preview: a
// keystroke over 10,000 notes must not lower-case them all again.
const haystacks = new WeakMap();
function haystack(note) {
  const brief = note.encrypt ? '' : (typeof note.brief === 'string' ? note.brief : '');
  const title = typeof note.title === 'string' ? note.title : '';
  const memo = haystacks.get(note);
  if (memo && memo.title === title && memo.brief === brief) return memo.text;
  const text = `${title} ${brief}`.toLowerCase();
  haystacks.set(note, { title, brief, text });
  return text;
}

// The ids of the notes outside the recycle bin whose title and preview (the
// title alone for an encrypted note) hold every word.
export function localMatches(notes, words) {
  const ids = [];
  if (!words.length) return ids;
  for (const note of notes ?? []) {
    if (!note || note.recycle) continue;
    const text = haystack(note);
    if (words.every((w) => text.includes(w))) ids.push(note.object_id);
  }
  return ids;
}

export const OFFLINE_SUFFIX = ' (titles and previews only: full search needs a connection)';

// "3 results for "lisbon trip"".
export function resultText(count, text, offline = false) {
  return `${count} result${count === 1 ? '' : 's'} for "${text}"${offline ? OFFLINE_SUFFIX : ''}`;
}

// While searching, the list shows the matches outside the recycle bin that
// are archived exactly when the Archive entry is selected.
export function searchFilter(ids, archived, inArchive) {
  return (n) => ids.has(n.object_id) && !n.recycle && archived.has(n.object_id) === inArchive;
}
