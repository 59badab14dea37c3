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

// The positions of the notes in the given order; ties keep the order of the
// input.
function sortedOrder(values, cmp) {
  const order = values.map((_, i) => i);
  order.sort((a, b) => cmp(values[a], values[b]) || a - b);
  return order;
}

// The notes in the given order; ties keep the order of the input.
export function sortNotes(notes, key) {
  const { field, value, cmp } = ORDERS[sortKeyOr(key)];
  return sortedOrder(notes.map((n) => value(n?.[field])), cmp).map((i) => notes[i]);
}

// A few notes changed in place (typing in a note changes its title and time
// every few hundred milliseconds): they are taken out and put back by binary
// search rather than all 10,000 sorted again.
const FEW = 16;

// A sorted copy of one list that stays valid while the list and the sorted
// field of every note are unchanged.
export function sortedView() {
  let memo = null;
  const sorted = (notes, key) => {
    key = sortKeyOr(key);
    const { field, value, cmp } = ORDERS[key];
    if (memo && memo.key === key && sameNotes(memo.source, notes)) {
      const changed = [];
      const { values } = memo;
      for (let i = 0; i < notes.length && changed.length <= FEW; i++) {
        if (value(notes[i]?.[field]) !== values[i]) changed.push(i);
      }
      if (!changed.length) return memo.list;
      if (changed.length <= FEW) {
        for (const i of changed) values[i] = value(notes[i]?.[field]);
        const moved = new Set(changed);
        const order = memo.order.filter((i) => !moved.has(i));
        const before = (a, b) => (cmp(values[a], values[b]) || a - b) < 0;
        for (const i of changed) {
          let lo = 0;
          let hi = order.length;
          while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (before(order[mid], i)) lo = mid + 1;
            else hi = mid;
          }
          order.splice(lo, 0, i);
        }
        memo.order = order;
        memo.list = order.map((i) => notes[i]);
        memo.rank = null;
        return memo.list;
      }
    }
    const values = notes.map((n) => value(n?.[field]));
    const order = sortedOrder(values, cmp);
    memo = { key, source: notes.slice(), values, order, list: order.map((i) => notes[i]), rank: null };
    return memo.list;
  };
  // Each note's position in the last sorted list, made when first asked:
  // a few matches are put in order by it without sorting them again.
  // The positions in the input of the notes of the last sorted list, in
  // that list's order.
  sorted.order = () => memo?.order ?? [];
  sorted.rank = () => {
    if (!memo) return new Map();
    memo.rank ??= new Map(memo.list.map((n, i) => [n, i]));
    return memo.rank;
  };
  return sorted;
}

function sameNotes(source, notes) {
  if (source.length !== notes.length) return false;
  for (let i = 0; i < notes.length; i++) if (notes[i] !== source[i]) return false;
  return true;
}
