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

// Matches over one list of notes, kept between keystrokes: each note's
// lower-cased title and preview is made once (a keystroke over 10,000 notes
// must not lower-case them all again), and typing on in a word only looks
// at the notes the last keystroke matched. Any change to a note starts over.
export function matcher() {
  let source = [];
  let titles = [];
  let briefs = [];
  let hays = [];
  let bins = [];
  let last = null;     // { words, hits: positions in source }
  let big = null;      // every haystack in one text, for the engine's fast string search
  let starts = [];     // where each haystack begins in it

  const briefOf = (n) => (n.encrypt ? '' : (typeof n.brief === 'string' ? n.brief : ''));
  const titleOf = (n) => (typeof n.title === 'string' ? n.title : '');

  function sync(notes) {
    if (notes.length !== source.length) {
      source = notes.slice();
      titles = [];
      briefs = [];
      hays = [];
      bins = [];
      last = null;
      big = null;
    }
    for (let i = 0; i < notes.length; i++) {
      const n = notes[i];
      if (!n) {
        if (source[i] !== n || hays[i] !== '') {
          source[i] = n;
          hays[i] = '';
          bins[i] = undefined;
          last = null;
          big = null;
        }
        continue;
      }
      const title = titleOf(n);
      const brief = briefOf(n);
      const bin = !!n.recycle;
      if (n === source[i] && title === titles[i] && brief === briefs[i] && bin === bins[i]) continue;
      source[i] = n;
      titles[i] = title;
      briefs[i] = brief;
      bins[i] = bin;
      // The recycle bin is never searched: an empty haystack never matches.
      hays[i] = bin ? '' : `${title} ${brief}`.toLowerCase();
      last = null;
      big = null;
    }
  }

  // The notes whose haystack holds the longest word, found by searching one
  // long text rather than 10,000 short ones; null when that cannot be done.
  const SEP = '\u0001';
  function scan(words) {
    const word = words.reduce((a, b) => (b.length > a.length ? b : a), '');
    if (!word || words.some((w) => w.includes(SEP))) return null;
    if (big === null) {
      starts = new Array(hays.length);
      let at = 0;
      for (let i = 0; i < hays.length; i++) {
        starts[i] = at;
        at += hays[i].length + 1;
      }
      big = hays.join(SEP);
    }
    const out = [];
    let i = 0;
    let pos = big.indexOf(word);
    while (pos >= 0) {
      while (i + 1 < starts.length && starts[i + 1] <= pos) i += 1;
      out.push(i);
      if (i + 1 >= starts.length) break;
      pos = big.indexOf(word, starts[i + 1]);
    }
    return out;
  }

  // Typing on: every word of the last search is inside a word of this one,
  // so this one's matches are among the last one's.
  const narrows = (before, now) => before.every((w) => now.some((v) => v.includes(w)));

  return function match(notes, words) {
    notes = notes ?? [];
    sync(notes);
    if (!words.length) {
      last = null;
      return [];
    }
    const from = last && narrows(last.words, words) ? last.hits : scan(words);
    const hits = [];
    const test = (i) => {
      const hay = hays[i];
      if (hay && words.every((w) => hay.includes(w))) hits.push(i);
    };
    if (from) for (const i of from) test(i);
    else for (let i = 0; i < hays.length; i++) test(i);
    last = { words, hits };
    return hits.map((i) => source[i].object_id);
  };
}

// The ids of the notes outside the recycle bin whose title and preview (the
// title alone for an encrypted note) hold every word.
export const localMatches = matcher();

// The set of matching ids, made without hashing thousands of ids anew at
// every keystroke (filling a Set that size costs several milliseconds):
// each id's place in the index is looked up in a map kept until the index
// changes, and marked. Behaves as a read-only Set of ids.
export class IdSet {
  constructor(places, count, ids) {
    this.places = places;
    this.marks = new Uint8Array(count);
    this.extra = null;       // ids that are not in the index
    this.list = [];
    for (const id of ids) {
      const at = places.get(id);
      if (at === undefined) {
        this.extra ??= new Set();
        if (this.extra.has(id)) continue;
        this.extra.add(id);
      } else {
        if (this.marks[at]) continue;
        this.marks[at] = 1;
      }
      this.list.push(id);
    }
  }

  get size() { return this.list.length; }

  has(id) {
    const at = this.places.get(id);
    return at === undefined ? !!this.extra?.has(id) : this.marks[at] === 1;
  }

  [Symbol.iterator]() { return this.list[Symbol.iterator](); }
}

// id -> place in the list, kept while the list is the same.
let placeSource = null;
let placeIds = null;
let places = null;
function placesOf(notes) {
  let same = !!placeSource && placeSource.length === notes.length;
  for (let i = 0; same && i < notes.length; i++) same = notes[i] === placeSource[i] && notes[i]?.object_id === placeIds[i];
  if (!same) {
    placeSource = notes.slice();
    placeIds = notes.map((n) => n?.object_id);
    places = new Map();
    notes.forEach((n, i) => { if (n && !places.has(n.object_id)) places.set(n.object_id, i); });
  }
  return places;
}

export const idSet = (notes, ids) => new IdSet(placesOf(notes ?? []), (notes ?? []).length, ids);

// The marks of a set of matches by place in `notes`, when the set was made
// for this very list (else null: the list has changed since).
export const marksFor = (ids, notes) => (ids instanceof IdSet && ids.places === placesOf(notes ?? []) ? ids.marks : null);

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
