// The sidebar: where notes can be looked at, which one is selected, and how
// many notes each entry holds. Selecting an entry changes `navKey` in the
// store; the note list follows.

import { state, update } from '../core/state.js';
import { filterFor, navEntries, splitKey, isJoined } from '../core/filters.js';
import { $, icon, pane } from './dom.js';
import { clearSearch } from './search.js';

let entries = new Map();     // key -> { key, label, icon, el, count }

// Making a notebook and renaming the selected notebook or tag belong to
// their feature, which registers them here: create(), rename(key). Until
// then their buttons stay hidden, so the sidebar shows no dead control.
const bookActions = { create: null, rename: null };

export function setBookActions(next) {
  for (const key of Object.keys(bookActions)) if (key in next) bookActions[key] = next[key] ?? null;
  $('book-new').hidden = !bookActions.create;
  selection(state.navKey);
}

// The label of an entry on screen, or null.
export const navLabel = (key) => entries.get(key)?.label ?? null;

function entryButton(entry) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'nav-entry';
  b.dataset.key = entry.key;
  b.dataset.label = entry.label;
  const label = document.createElement('span');
  label.className = 'nav-label';
  label.textContent = entry.label;
  const count = document.createElement('span');
  count.className = 'nav-count';
  b.append(icon(entry.icon), label, count);
  b.title = entry.label;
  return { b, count };
}

// Rebuilds the sidebar from the index and selects the current entry again
// (its notebook may be gone), without drawing the list: the list draws
// after it, from the same change of the index.
export function renderNav() {
  const list = $('notebooks');
  const next = new Map();
  const nodes = [];
  for (const entry of navEntries(state)) {
    if (entry.heading) {
      const h = document.createElement('h3');
      h.className = 'nav-heading';
      h.textContent = entry.heading;
      nodes.push(h);
      continue;
    }
    // Two tags may differ only in a character the key keeps; the first wins.
    if (next.has(entry.key)) continue;
    const { b, count } = entryButton(entry);
    next.set(entry.key, { ...entry, el: b, countEl: count, count: -1 });
    nodes.push(b);
  }
  entries = next;
  list.replaceChildren(...nodes);
  if (!entries.has(state.navKey)) state.navKey = 'all';
  Object.assign(state, selection(state.navKey));
}

// What selecting an entry sets.
function selection(key) {
  if (!entries.has(key) && entries.size) key = 'all';
  const { kind, arg } = splitKey(key);
  const book = kind === 'book' ? state.books?.find((b) => b?.object_id === arg) : null;
  $('book-edit').hidden = !(bookActions.rename && (kind === 'tag' || (book && !isJoined(book))));
  return { navKey: key, filter: filterFor(key, state), currentBook: kind === 'book' ? arg : null };
}

// Selects an entry; `fromUser` when the user picked it.
export function selectNav(key, fromUser = false) {
  const next = selection(key);
  if (fromUser) {
    clearSearch();
    if ($('app').dataset.pane !== 'notes') pane('notes');
  }
  update(next);
}

// The sidebar of no account: nothing in it until an index is drawn.
export function blankNav() {
  entries = new Map();
  $('notebooks').replaceChildren();
}

// Marks the selected entry; none while a search shows its results.
export function markNav() {
  const active = state.searchIds ? null : state.navKey;
  for (const [key, entry] of entries) {
    const on = key === active;
    if (entry.el.classList.contains('active') !== on) entry.el.classList.toggle('active', on);
    if (on) entry.el.setAttribute('aria-current', 'page');
    else entry.el.removeAttribute('aria-current');
  }
}

// Writes the counts beside the entries; 0 shows nothing.
export function showCounts(counts) {
  for (const [key, entry] of entries) {
    const n = counts.get(key) ?? 0;
    if (n === entry.count) continue;
    entry.count = n;
    entry.countEl.textContent = n ? String(n) : '';
    entry.el.setAttribute('aria-label', n ? `${entry.label}, ${n}` : entry.label);
  }
}

export function initNav() {
  $('notebooks').addEventListener('click', (event) => {
    const b = event.target.closest?.('.nav-entry');
    if (b && entries.has(b.dataset.key)) selectNav(b.dataset.key, true);
  });
  // Up and Down walk the entries, as in any sidebar.
  $('notebooks').addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const buttons = [...$('notebooks').querySelectorAll('.nav-entry')];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    event.preventDefault();
    const next = buttons[Math.max(0, Math.min(buttons.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)))];
    next.focus();
  });
  $('back-books').addEventListener('click', () => pane('books'));
  $('book-new').addEventListener('click', () => bookActions.create?.());
  $('book-edit').addEventListener('click', () => bookActions.rename?.(state.navKey));
}
