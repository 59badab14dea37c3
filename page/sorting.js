// The note list's sort orders. DOM-free: Node tests import it.
//
// Sorting 10,000 titles with a collator costs tens of milliseconds, far too
// much to pay on every redraw, so the whole index is sorted once per order and
// kept; a redraw filters that sorted copy. The copy is checked against the
// index on every use (same notes in the same places, same sort values), which
// is linear and cheap, so an edit made in place (a new title, a new time)
// still re-sorts.

export const SORT_KEYS = ['modified', 'modified-old', 'created', 'created-old', 'title', 'title-z'];

export const SORT_LABELS = {
  modified: 'Last changed, newest first',
  'modified-old': 'Last changed, oldest first',
  created: 'Created, newest first',
  'created-old': 'Created, oldest first',
  title: 'Title, A to Z',
  'title-z': 'Title, Z to A',
};

export const sortKeyOr = (key, fallback = 'modified') => (SORT_KEYS.includes(key) ? key : fallback);

// "Note 2" before "Note 10"; "apple", "Apple" and "Äpple" tie.
const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
export const compareTitles = (a, b) => collator.compare(a ?? '', b ?? '');

const time = (value) => (Number.isFinite(value) ? value : 0);
const text = (value) => (typeof value === 'string' ? value : '');

// Which field a sort order reads, and how two values of it compare.
const ORDERS = {
  modified: { field: 'mtime', value: time, cmp: (a, b) => b - a },
  'modified-old': { field: 'mtime', value: time, cmp: (a, b) => a - b },
  created: { field: 'ctime', value: time, cmp: (a, b) => b - a },
  'created-old': { field: 'ctime', value: time, cmp: (a, b) => a - b },
  title: { field: 'title', value: text, cmp: compareTitles },
  'title-z': { field: 'title', value: text, cmp: (a, b) => compareTitles(b, a) },
};

// The notes in the given order; ties keep the order of the input.
export function sortNotes(notes, key) {
  const { field, value, cmp } = ORDERS[sortKeyOr(key)];
  const keyed = notes.map((note, i) => ({ note, v: value(note?.[field]), i }));
  keyed.sort((a, b) => cmp(a.v, b.v) || a.i - b.i);
  return keyed.map((k) => k.note);
}

// A sorted copy of one list that stays valid while the list and the sorted
// field of every note are unchanged.
export function sortedView() {
  let memo = null;
  const sorted = (notes, key) => {
    key = sortKeyOr(key);
    if (memo && memo.key === key && fresh(memo, notes)) return memo.list;
    const { field, value } = ORDERS[key];
    const list = sortNotes(notes, key);
    memo = { key, field, value, source: notes.slice(), values: notes.map((n) => value(n?.[field])), list, rank: null };
    return list;
  };
  // Each note's position in the last sorted list, made when first asked:
  // a few matches are put in order by it without sorting them again.
  sorted.rank = () => {
    if (!memo) return new Map();
    memo.rank ??= new Map(memo.list.map((n, i) => [n, i]));
    return memo.rank;
  };
  return sorted;
}

function fresh(memo, notes) {
  const { source, values, field, value } = memo;
  if (source.length !== notes.length) return false;
  for (let i = 0; i < notes.length; i++) {
    const note = notes[i];
    if (note !== source[i] || value(note?.[field]) !== values[i]) return false;
  }
  return true;
}
