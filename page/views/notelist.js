// The middle pane: the notes of the selected entry (or of a search), sorted
// as the user chose.
//
// The list stays smooth at 10,000 notes by drawing only the rows in view
// (plus a few either side): every row has the same height, so a row's place
// is its position times that height, and a tall spacer gives the scroll bar
// its true length. Keyboard walking scrolls by arithmetic, never by asking a
// row that may not exist yet.
//
// It draws from the store: a change of the index, of the selected entry or
// of the search redraws it (and the sidebar, when notebooks or tags changed).

import { state, status, subscribe } from '../core/state.js';
import { prefs, writeKey } from '../core/prefs.js';
import { sortedView, sortKeyOr } from '../core/sorting.js';
import { when, fullDate, snippet, titleOf } from '../core/format.js';
import { countsView, emptyListNote, filterFor, idView, isArchived, isJoined, isSharedOut, archivedIds } from '../core/filters.js';
import { searchFilter, marksFor } from '../core/matching.js';
import { INDEX_KEYS, refreshIndex } from '../data/noteindex.js';
import { saveOpenDraft } from '../data/saving.js';
import { $, icon, regainFocus, touchScreen } from './dom.js';
import { navLabel, markNav, renderNav, selectNav, showCounts } from './sidebar.js';
import { runSearch } from './search.js';
import { openNote } from './editor.js';
import { swipeRow, fingerMoving, initSwipe } from './swipe.js';
import { openRowMenu, closeRowMenu, archiveRow, askTrash, canArchive, canTrash } from './rowmenu.js';

const OVERSCAN = 8;           // rows drawn beyond each edge of the view
const sorted = sortedView();
const counted = countsView();
const byId = idView();

let space = null;             // the tall element the rows sit in
let rowH = 0;                 // px, from the style sheet's --row-h; 0 until read
let drawn = new Map();        // position -> row element, for the rows in the DOM
let wantedId = null;          // the note a row asked to open, while it opens
let inAttachments = false;    // rows show attachment counts instead of previews
let todoView = null;          // draws the to-do view into the list, when registered

// The note whose row is marked: the one opening, else the open one.
const activeId = () => wantedId ?? state.current?.object_id ?? null;

// Lets the to-dos module draw its view: fn(container) fills the list.
export function setTodoView(fn) {
  todoView = typeof fn === 'function' ? fn : null;
}

function readRowHeight(list) {
  const px = parseFloat(getComputedStyle(list).getPropertyValue('--row-h'));
  return Number.isFinite(px) && px > 0 ? px : 72;
}

// Redraws the middle pane and the sidebar counts.
export function renderNotes() {
  const notes = Array.isArray(state.notes) ? state.notes : [];
  // An autosave or refresh must not pull a row from under a finger or shut
  // the one being used: draw once it has come to rest.
  if (state.openSwipe || fingerMoving()) {
    state.renderLater = true;
    return;
  }
  state.renderLater = false;

  const searching = !!state.searchIds;
  const todo = state.navKey === 'todo' && !searching;
  setText($('list-title'), navLabel(state.navKey) ?? 'All notes');
  setHidden($('todo-add'), !todo);
  setHidden($('sort-row'), todo);

  // A filter made for the selected entry is made again, so that it sees
  // archive tags and favorites as they are now; one set by hand stays.
  if (state.filter?.navKey === state.navKey) state.filter = filterFor(state.navKey, state);
  let test = state.filter ?? (() => true);
  let marked = null;
  if (searching) {
    const archived = archivedIds(state.tags);
    const inArchive = state.navKey === 'archive';
    test = searchFilter(state.searchIds, archived, inArchive);
    // The same without asking the set, for notes already known to match.
    marked = archived.size
      ? (n) => !n.recycle && archived.has(n.object_id) === inArchive
      : (n) => !n.recycle && !inArchive;
  }
  state.shownNotes = todo ? [] : shownOf(notes, test, marked);
  inAttachments = state.navKey === 'files' && !searching;

  const list = $('notes');
  if (todo) drawTodos(list);
  else if (searching && !state.shownNotes.length) drawNoMatch(list);
  else drawRows(list);

  const counts = counted(state, () => byId(notes));
  showCounts(counts);
  setHidden($('empty-bin'), !(state.navKey === 'bin' && !searching && (counts.get('bin') ?? 0) > 0));
  markNav();
}

// The notes a test lets through, in the chosen order. A search's few
// matches are looked up and put in order by their place in the sorted list;
// many are read off the sorted list by their marks, with no lookup per note.
function shownOf(notes, test, marked) {
  const all = sorted(notes, state.noteSort);
  const ids = state.searchIds;
  if (!ids) return all.filter((n) => n && test(n));
  if (ids.size * 4 > all.length) {
    const marks = marksFor(ids, notes);
    if (!marks) return all.filter((n) => n && test(n));
    const out = [];
    for (const i of sorted.order()) {
      const n = notes[i];
      if (marks[i] && n && marked(n)) out.push(n);
    }
    return out;
  }
  const map = byId(notes);
  const rank = sorted.rank();
  const picked = [];
  for (const id of ids) {
    const n = map.get(id);
    if (n && test(n)) picked.push(n);
  }
  return picked.sort((a, b) => rank.get(a) - rank.get(b));
}

// Unchanged text or visibility is left alone: writing it again would still
// make the engine lay the column out anew.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function setHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}

function hint(text) {
  const p = document.createElement('div');
  p.className = 'list-hint';
  p.setAttribute('role', 'listitem');
  p.textContent = text;
  return p;
}

// An empty list says what belongs there and, where it fits, offers the
// button that fills it (the ＋ of the list's head, pressed).
function emptyHint() {
  const { text, action } = emptyListNote(state.navKey, state);
  const box = hint(text);
  if (action === 'new' && state.account && !$('new').hidden) {
    const make = document.createElement('button');
    make.type = 'button';
    make.className = 'link';
    make.textContent = 'New note';
    make.addEventListener('click', () => $('new').click());
    box.append(document.createElement('br'), make);
  }
  const where = { archive: 'Show the archive', bin: 'Show the recycle bin' }[action];
  if (where && navLabel(action)) {
    const go = document.createElement('button');
    go.type = 'button';
    go.className = 'link';
    go.textContent = where;
    // The button goes with the list it was in: the focus stays in the list.
    go.addEventListener('click', () => {
      selectNav(action, true);
      regainFocus(() => $('notes').querySelector('.note-row'));
    });
    box.append(document.createElement('br'), go);
  }
  return box;
}

function drawNoMatch(list) {
  drawn = new Map();
  space = null;
  const text = $('search').value.trim();
  const box = hint(`No notes match “${text}”.`);
  const clear = document.createElement('button');
  clear.type = 'button';
  clear.className = 'link';
  clear.textContent = 'Clear search';
  clear.addEventListener('click', () => {
    $('search').value = '';
    runSearch(true);
    $('search').focus();
  });
  box.append(document.createElement('br'), clear);
  list.replaceChildren(box);
}

// The to-do view draws itself (and replaces what is there itself, keeping
// the focus of a field someone is typing in).
function drawTodos(list) {
  drawn = new Map();
  space = null;
  if (todoView) todoView(list);
  else list.replaceChildren();
}

function drawRows(list) {
  // A redraw keeps the focus on the same note's row.
  const focused = list.contains(document.activeElement) ? document.activeElement.closest?.('.note-row')?.dataset.id : null;
  const n = state.shownNotes.length;
  rowH ||= readRowHeight(list);
  if (!space || space.parentNode !== list) {
    space = document.createElement('div');
    space.className = 'rows-space';
    list.replaceChildren(space);
    drawn = new Map();
  }
  space.style.height = n * rowH + 'px';
  list.setAttribute('aria-rowcount', String(n));
  if (!n) {
    // Beside the rows' space, not in it: that space is as high as its rows,
    // and paints nothing beyond itself.
    drawn = new Map();
    space = null;
    list.replaceChildren(emptyHint());
    return;
  }

  // Rows of notes still in view that would look the same are kept (only
  // moved), so a keystroke or a refresh rebuilds only what changed.
  const old = new Map();
  for (const el of drawn.values()) {
    const m = meta.get(el);
    if (m && !old.has(m.note)) old.set(m.note, el);
  }
  drawn = new Map();
  const [from, to] = windowRange(list, n);
  const order = [];
  for (let i = from; i < to; i++) {
    const note = state.shownNotes[i];
    const sig = rowSig(note);
    let el = old.get(note);
    if (el && meta.get(el).sig === sig) {
      old.delete(note);
      placeItem(el, i, n);
    } else {
      el = noteItem(note, i, n, sig);
    }
    drawn.set(i, el);
    order.push(el);
  }
  const keep = new Set(order);
  for (const child of [...space.children]) if (!keep.has(child)) child.remove();
  let child = space.firstElementChild;
  for (const el of order) {
    if (child === el) child = child.nextElementSibling;
    else space.insertBefore(el, child);
  }
  if (focused != null) rowFor(focused)?.focus({ preventScroll: true });
}

const rowFor = (id) => {
  for (const el of drawn.values()) {
    const row = el.querySelector('.note-row');
    if (row?.dataset.id === id) return row;
  }
  return null;
};

// The positions drawn: those in view and a few either side.
function windowRange(list, n) {
  const top = list.scrollTop;
  const height = list.clientHeight || window.innerHeight;
  return [Math.max(0, Math.floor(top / rowH) - OVERSCAN), Math.min(n, Math.ceil((top + height) / rowH) + OVERSCAN)];
}

// Adds the rows that came into view and drops those that left, keeping the
// rows in the DOM in list order for screen readers.
function updateWindow() {
  const list = $('notes');
  if (!space || !space.isConnected || !drawn.size) return;
  const n = state.shownNotes.length;
  const [from, to] = windowRange(list, n);
  for (const [i, el] of drawn) {
    if (i < from || i >= to) {
      el.remove();
      drawn.delete(i);
    }
  }
  const have = [...drawn.keys()];
  const low = have.length ? Math.min(...have) : to;
  const before = document.createDocumentFragment();
  const after = document.createDocumentFragment();
  for (let i = from; i < to; i++) {
    if (drawn.has(i)) continue;
    const note = state.shownNotes[i];
    const el = noteItem(note, i, n, rowSig(note));
    drawn.set(i, el);
    (i < low ? before : after).append(el);
  }
  space.prepend(before);
  space.append(after);
}

function srText(text) {
  const s = document.createElement('span');
  s.className = 'sr-only';
  s.textContent = text;
  return s;
}

const meta = new WeakMap();   // row element -> { note, sig }
const rowTime = (note) => (state.noteSort?.startsWith('created') ? note.ctime : note.mtime);
const swipeable = (note) => touchScreen && !note.recycle && !isJoined(note);

// Everything a row shows, as one text: a row whose text is unchanged is kept.
function rowSig(note) {
  const seconds = rowTime(note);
  const { lock, text } = snippet(note, { inAttachments });
  return [
    note.object_id, titleOf(note), seconds, when(seconds), lock, text,
    isSharedOut(note), !!state.favorites?.has?.(note.object_id),
    swipeable(note) ? `${isArchived(state.tags, note.object_id)} ${canArchive()} ${canTrash()}` : '',
  ].join('\u0001');
}

// A row's place in the list and its marks, which change without the row.
function placeItem(item, i, n) {
  item.style.top = i * rowH + 'px';
  item.setAttribute('aria-posinset', String(i + 1));
  item.setAttribute('aria-setsize', String(n));
  const row = item.querySelector('.note-row');
  row.dataset.index = String(i);
  const on = row.dataset.id === activeId();
  if (row.classList.contains('active') !== on) row.classList.toggle('active', on);
  if (on) row.setAttribute('aria-current', 'true');
  else row.removeAttribute('aria-current');
  // One row of the list is a tab stop (the active one, else the first);
  // the arrow keys walk the rest.
  row.tabIndex = i === tabStop() ? 0 : -1;
}

// One note's row: a button that opens it, over its swipe actions on a touch screen.
function noteItem(note, i, n, sig) {
  const item = document.createElement('div');
  item.className = 'note-item';
  item.setAttribute('role', 'listitem');

  const row = document.createElement('button');
  row.type = 'button';
  row.className = 'note-row';
  row.dataset.id = note.object_id;

  const top = document.createElement('span');
  top.className = 'row-top';
  if (isSharedOut(note)) top.append(icon('share'), srText('Shared, '));
  if (state.favorites?.has?.(note.object_id)) {
    const star = icon('star');
    star.classList.add('row-star');
    top.append(star, srText('Favorite, '));
  }
  const title = document.createElement('span');
  title.className = 'row-title';
  title.textContent = titleOf(note);
  const seconds = rowTime(note);
  const time = document.createElement('span');
  time.className = 'row-time';
  time.textContent = when(seconds);
  const full = fullDate(seconds);
  if (full) time.title = full;
  top.append(title, time);

  const { lock, text } = snippet(note, { inAttachments });
  const line = document.createElement('span');
  line.className = 'row-snippet';
  if (lock) line.append(icon('lock'), ' ');
  line.append(text);
  row.append(top, line);

  if (swipeable(note)) {
    item.classList.add('swipe');
    const strip = document.createElement('span');
    strip.className = 'swipe-actions';
    const archived = isArchived(state.tags, note.object_id);
    const archive = stripButton(archived ? 'Unarchive' : 'Archive', 'swipe-archive', canArchive(), () => archiveRow(note));
    const remove = stripButton('Delete', 'swipe-delete', canTrash(), () => askTrash(note));
    strip.append(archive, remove);
    item.append(strip, row);
    swipeRow(item, row, afterSwipe);
  } else {
    item.append(row);
  }
  meta.set(item, { note, sig });
  placeItem(item, i, n);
  return item;
}

function stripButton(label, cls, enabled, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = label;
  b.disabled = !enabled;
  b.tabIndex = -1;
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    const wrap = b.closest('.note-item');
    if (state.openSwipe === wrap) state.openSwipe = null;
    wrap?.classList.remove('swiped', 'swiping');
    const row = wrap?.querySelector('.note-row');
    if (row) row.style.transform = '';
    action();
    if (state.renderLater) renderNotes();
  });
  return b;
}

// A row came to rest closed: run the redraw that waited for it.
export function afterSwipe() {
  if (state.renderLater && !state.openSwipe && !fingerMoving()) renderNotes();
}

// The position of the row that takes the tab stop.
let stop = null;    // { id, list, at } for the last answer
function tabStop() {
  const id = activeId();
  if (stop?.id !== id || stop.list !== state.shownNotes) {
    const at = id == null ? -1 : state.shownNotes.findIndex((n) => n.object_id === id);
    stop = { id, list: state.shownNotes, at: Math.max(0, at) };
  }
  return stop.at;
}

// Puts the focus on the list's row that takes the tab stop (the open note's).
export function focusActiveRow() {
  if (!state.shownNotes.length) {
    $('search').focus();
    return;
  }
  const at = tabStop();
  scrollToRow(at);
  drawn.get(at)?.querySelector('.note-row')?.focus({ preventScroll: true });
}

// Marks the active row among those drawn, without redrawing.
export function markActiveRow() {
  const id = activeId();
  const at = tabStop();
  for (const [i, el] of drawn) {
    const row = el.querySelector('.note-row');
    if (!row) continue;
    row.tabIndex = i === at ? 0 : -1;
    const on = row.dataset.id === id;
    if (row.classList.contains('active') === on) continue;
    row.classList.toggle('active', on);
    if (on) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
  }
}

// Opens a note from the list; its row is marked while it opens.
export function openFromList(note) {
  wantedId = note.object_id;
  markActiveRow();
  return Promise.resolve()
    .then(() => openNote(note))
    .catch(() => {})
    .finally(() => {
      if (wantedId === note.object_id) {
        wantedId = null;
        markActiveRow();
      }
    });
}

// Scrolls the list so that the row at position i shows, to the nearest edge.
export function scrollToRow(i) {
  const list = $('notes');
  const top = i * rowH;
  const bottom = top + rowH;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
  updateWindow();
}

const TEXT_FIELD = /^(input|textarea|select)$/i;
const isTextField = (el) => !!el && (TEXT_FIELD.test(el.tagName) || el.isContentEditable);

// Arrow Down and Up in the list pane (the search box included) open the next
// or previous note.
function walk(event) {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const down = event.key === 'ArrowDown';
  if (!down && event.key !== 'ArrowUp') return;
  const fromSearch = event.target?.id === 'search';
  if (!fromSearch && isTextField(event.target)) return;
  const list = state.shownNotes;
  if (!list.length) return;
  const id = activeId();
  const at = id == null ? -1 : list.findIndex((n) => n.object_id === id);
  const next = down ? (at < 0 ? 0 : at + 1) : (at <= 0 ? 0 : at - 1);
  if (next >= list.length) return;
  event.preventDefault();
  if (next !== at) openFromList(list[next]).then(() => keepWalking(list[next].object_id, fromSearch ? event.target : null));
  scrollToRow(next);
  if (!fromSearch) drawn.get(next)?.querySelector('.note-row')?.focus({ preventScroll: true });
}

// A locked note opens with its password field focused; walking on with the
// arrows must still work, so the focus goes back where the walk keeps it.
function keepWalking(id, searchBox) {
  if (document.activeElement !== $('unlock-pass') || state.current?.object_id !== id) return;
  const row = [...$('notes').querySelectorAll('.note-row')].find((r) => r.dataset.id === id);
  (searchBox ?? row)?.focus({ preventScroll: true });
}

function rowOf(event) {
  const row = event.target.closest?.('.note-row');
  if (!row || !$('notes').contains(row)) return null;
  const note = state.shownNotes[Number(row.dataset.index)];
  return note && note.object_id === row.dataset.id ? { row, note } : null;
}

// Opens the row menu at the pointer, or at the row when a key asked.
function menuAt(hit, x, y) {
  if (hit.note.recycle || isJoined(hit.note)) return;
  if (!x && !y) {
    const r = hit.row.getBoundingClientRect();
    x = r.left + 24;
    y = r.top + r.height / 2;
  }
  openRowMenu(hit.note, x, y, hit.row);
}

// Keys on a focused row: Delete asks to move its note to the recycle bin;
// Shift+F10 and the menu key open its menu.
function rowKeys(event) {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const hit = rowOf(event);
  if (!hit || event.target !== hit.row) return;
  if (event.key === 'Delete' && !event.shiftKey) {
    event.preventDefault();
    if (!hit.note.recycle && !isJoined(hit.note)) askTrash(hit.note);
  } else if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
    event.preventDefault();
    menuAt(hit, 0, 0);
  }
}

// The sort order, as stored; anything else counts as missing.
export function setSort(key) {
  state.noteSort = sortKeyOr(key);
  prefs.noteSort = state.noteSort;
  writeKey('noteSort', state.noteSort);
  if ($('sort-select').value !== state.noteSort) $('sort-select').value = state.noteSort;
  renderNotes();
}

// The list head's refresh button: picks up changes made elsewhere now.
async function refreshButton() {
  status('Refreshing…');
  await refreshIndex(true);
  // An open note's edit still unsent is not up to date: its save, started by
  // the refresh, says how it went.
  if (state.online && (await saveOpenDraft()) !== null) return;
  status(state.online ? 'Up to date' : `Not syncing: ${state.syncError}. Accounts has Sign in again.`);
}

// The list of no account: nothing in it until an index is drawn.
export function blankList() {
  drawn = new Map();
  space = null;
  $('notes').replaceChildren();
}

export function initList() {
  state.noteSort = sortKeyOr(prefs.noteSort);
  state.filter = filterFor(state.navKey, state);
  subscribe([...INDEX_KEYS, 'navKey', 'searchIds'], (keys) => {
    if (keys.has('books') || keys.has('tags')) renderNav();
    renderNotes();
  });
  subscribe('current', markActiveRow);
  $('refresh').addEventListener('click', () => { refreshButton(); });
  const list = $('notes');
  const select = $('sort-select');
  select.value = state.noteSort;
  select.addEventListener('change', () => setSort(select.value));

  list.addEventListener('click', (event) => {
    const hit = rowOf(event);
    if (hit) openFromList(hit.note);
  });
  list.addEventListener('contextmenu', (event) => {
    const hit = rowOf(event);
    if (!hit) return;
    event.preventDefault();
    // From the keyboard (the menu key) there is no pointer: open at the row.
    menuAt(hit, event.clientX, event.clientY);
  });
  list.addEventListener('keydown', rowKeys);
  list.addEventListener('scroll', () => {
    closeRowMenu(false);
    updateWindow();
  }, { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => updateWindow()).observe(list);
  // The narrow layout may give rows another height.
  window.addEventListener('resize', () => {
    const h = readRowHeight(list);
    if (h !== rowH && rowH) {
      rowH = h;
      renderNotes();
    }
  });
  $('list').addEventListener('keydown', walk);
  if (touchScreen) initSwipe(afterSwipe);
}
