// The note index of the account in use: every note's header (never its
// text), the notebooks, tags, favourites and to-dos. It is fetched whole,
// mirrored into the host's encrypted cache so the next start shows it at
// once, and refreshed to pick up changes made on other devices.
//
// This module owns the index: whatever changes it (a fetch, an edit's new
// title, a new note) tells the store, and the copy on this device follows
// within a second of the last change. The views draw from the store.

import { state, update, notify, emit, status } from '../core/state.js';
import { errorText, SWITCHED } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { byTagTitle, followedTags } from '../core/organise.js';
import * as nas from './notestation.js';
import { cachePut, readCache, readCacheText, parsedOrNull } from './cache.js';
import { setOnline, synced } from './sync.js';

const REFRESH_GAP = 30000;   // focus and visibility refresh at most this often
const PERSIST_DELAY = 800;   // one cache write of the index per quiet spell

// The fields that make up the index, as the store names them.
export const INDEX_KEYS = ['notes', 'books', 'tags', 'todos', 'favorites', 'presetBook'];

// Work to run after each successful fetch (unsent edits go out, the offline
// copy keeps itself up to date). Each gets the account the index belongs to.
const afterSync = [];
export function onSynced(fn) {
  afterSync.push(fn);
}

function runAfterSync() {
  const acct = state.account;
  for (const fn of afterSync) Promise.resolve().then(() => fn(acct)).catch(() => {});
}

// ---------- Fetching and applying ----------

const optional = (promise) => promise.catch(() => null);

export async function fetchIndex() {
  const [bookAnswer, noteAnswer, shortcutAnswer, tagAnswer, todoAnswer] = await Promise.all([
    nas.listNotebooks(),
    nas.listAllNotes(),
    optional(nas.listShortcuts()),
    optional(nas.listTags()),
    optional(nas.listTodos()),
  ]);
  if (!Array.isArray(bookAnswer?.notebooks) || !Array.isArray(noteAnswer?.notes)) {
    throw new Error('Unexpected list response');
  }
  const todos = Array.isArray(todoAnswer?.todos) ? todoAnswer.todos : [];
  await Promise.all(todos.filter((t) => Array.isArray(t?.items) && t.items.length).map(async (todo) => {
    try {
      const answer = await nas.listSubTodos(todo.object_id);
      todo.subs = Array.isArray(answer?.todos) ? answer.todos : [];
    } catch {
      todo.subs = [];
    }
  }));
  const books = bookAnswer.notebooks;
  const shortcuts = Array.isArray(shortcutAnswer?.shortcuts) ? shortcutAnswer.shortcuts : [];
  return {
    notes: noteAnswer.notes,
    books,
    favorites: shortcuts.filter((s) => s?.category === 'note').map((s) => s.id),
    presetBook: (books.find((b) => b?.preset) ?? books[0])?.object_id ?? null,
    tags: Array.isArray(tagAnswer?.tags) ? tagAnswer.tags : [],
    // Whether the tags are the NAS's answer: an empty list in their place
    // must not take the open note's tags away.
    tagsListed: Array.isArray(tagAnswer?.tags),
    todos,
  };
}

// Replaces the index in memory. Pending notes that still matter (typed in,
// or open) are in no list from the NAS yet, so they stay.
function applyIndex(snap) {
  const openId = state.current?.object_id;
  const kept = state.notes.filter((n) => n.pending && (state.unsent.has(n.object_id) || n.object_id === openId));
  const keptIds = new Set(kept.map((n) => n.object_id));
  const notes = Array.isArray(snap?.notes) ? snap.notes : [];
  const tags = (Array.isArray(snap?.tags) ? [...snap.tags] : []).sort(byTagTitle);
  if (snap?.tagsListed) followOpenTags(tags);
  update({
    notes: [...kept, ...notes.filter((n) => n && !keptIds.has(n.object_id))],
    books: Array.isArray(snap?.books) ? snap.books : [],
    favorites: new Set(Array.isArray(snap?.favorites) ? snap.favorites : []),
    presetBook: snap?.presetBook ?? null,
    tags,
    todos: Array.isArray(snap?.todos) ? snap.todos : [],
  });
}

// The open note carries the tags the NAS lists for it, since its next save
// sends them (a change of them under way here brings its own list).
function followOpenTags(tags) {
  const open = state.current;
  if (!open || open.pending || open.encrypt || state.tagging) return;
  const next = followedTags(open.tag, tags, open.object_id);
  if (next) open.tag = next;
}

export function snapshot() {
  return {
    notes: state.notes,
    books: state.books,
    favorites: [...state.favorites],
    presetBook: state.presetBook,
    tags: state.tags,
    todos: state.todos,
  };
}

// ---------- The copy on this device ----------

let persistTimer = 0;
let edited = false;          // a change made here waits to be written
// What the cache holds under "index", as far as this run knows: a refresh
// that brings exactly that writes nothing (at thousands of notes the index
// is megabytes to encrypt and write).
let stored = { account: null, text: null };

// After the cache was emptied, the next write must happen.
export function forgetStoredIndex() {
  stored = { account: null, text: null };
}

// The index reaches the cache within a second of its last change. The write
// belongs to the account it was scheduled for: after a switch (or on the
// sign-in screen) the host's cache is someone else's.
let persistFor = null;       // the account a scheduled write belongs to

function persistIndex() {
  const acct = state.account;
  clearTimeout(persistTimer);
  persistFor = acct;
  if (!acct) return;
  persistTimer = setTimeout(() => writeIndex(acct), PERSIST_DELAY);
}

function writeIndex(acct) {
  persistFor = null;
  if (state.account !== acct) return Promise.resolve();
  const text = JSON.stringify(snapshot());
  if (!edited && stored.account === acct && stored.text === text) return Promise.resolve();
  edited = false;
  return cachePut('index', text).then((ok) => {
    if (ok) stored = { account: acct, text };
  });
}

// The program is ending: a write still waiting for its second happens now.
// Resolves once the cache has it (or has refused it).
export function writeIndexNow() {
  if (!persistFor) return Promise.resolve();
  clearTimeout(persistTimer);
  return writeIndex(persistFor);
}

// Every change this page makes to the index goes through here, after the
// records were changed in place: the views redraw and the copy on this
// device follows. `keys` are the index fields that changed.
export function indexChanged(...keys) {
  edited = true;
  persistIndex();
  notify(...(keys.length ? keys : ['notes']));
}

// A change the screen already shows (a to-do's title as typed): only the
// copy on this device follows, with no redraw that would take the field
// from under the user.
export function indexKept() {
  edited = true;
  persistIndex();
}

// A note made here goes to the top of the list.
export function addNote(entry) {
  state.notes.unshift(entry);
  indexChanged();
}

export function removeNote(id) {
  const before = state.notes.length;
  state.notes = state.notes.filter((n) => n.object_id !== id);
  if (state.notes.length !== before) indexChanged();
}

// ---------- Opening an account ----------

// Forgets the index of the account that was on screen, without drawing: the
// screen is cleared by whoever opens the next account, and drawn again when
// the next index is applied.
function clearIndex() {
  clearTimeout(persistTimer);
  edited = false;
  Object.assign(state, {
    notes: [],
    books: [],
    tags: [],
    todos: [],
    favorites: new Set(),
    presetBook: null,
    current: null,
    noteRun: state.noteRun + 1,
    searchIds: null,
    searchSeq: state.searchSeq + 1,
    navKey: 'all',
    unsent: new Set(),
    draftSig: new Map(),
    offlineBooks: [],
    lastRefresh: 0,
  });
}

// Replaces the index with the account's copy on this device; true if there
// was one. `indexText` is the index already read from the cache, if the
// caller has it.
export async function loadCached(indexText) {
  clearIndex();
  const acct = state.account;
  const [drafts, offline, text] = await Promise.all([
    readCache('drafts'), readCache('offline-books'),
    typeof indexText === 'string' ? indexText : readCacheText('index'),
  ]);
  if (state.account !== acct) return false;
  state.unsent = new Set(Array.isArray(drafts) ? drafts.filter((id) => typeof id === 'string') : []);
  state.offlineBooks = Array.isArray(offline) ? offline : [];
  const index = typeof text === 'string' ? parsedOrNull(text) : null;
  if (!index || typeof index !== 'object' || !Array.isArray(index.notes)) {
    notify(...INDEX_KEYS);
    return false;
  }
  stored = { account: acct, text };
  try {
    applyIndex(index);
  } catch {
    return false;
  }
  return true;
}

// Marks a fetch as running until `done` is called; refreshes queue behind it.
function beginFetch() {
  state.refreshing = true;
  let done;
  state.refreshRun = new Promise((resolve) => { done = resolve; });
  return () => {
    state.refreshing = false;
    done();
  };
}

// Replaces the index with the live one. Answers { ok } and, when the NAS
// could not give it, the `error` (the account is then marked offline); a
// fetch overtaken by a switch answers neither.
export async function goLive() {
  const acct = state.account;
  const end = beginFetch();
  try {
    const snap = await fetchIndex();
    if (state.account !== acct) return { ok: false };
    applyIndex(snap);
    persistIndex();
    state.lastRefresh = Date.now();
    synced();
    status('');
    runAfterSync();
    return { ok: true };
  } catch (err) {
    if (state.account !== acct || SWITCHED.test(errorText(err))) return { ok: false };
    setOnline(false, err);
    return { ok: false, error: err };
  } finally {
    end();
  }
}

// ---------- Refresh ----------

// Picks up changes made elsewhere. `force`: what the caller just did must be
// in the list it gets, so it waits for a running refresh and for the saves.
export async function refreshIndex(force = false) {
  if (force) {
    while (state.refreshing || state.saving) {
      if (state.refreshing) await state.refreshRun;
      else await state.saveChain;
    }
  }
  if (!state.account || state.refreshing || state.saving) return;
  if (!force && Date.now() - state.lastRefresh < REFRESH_GAP) return;

  const end = beginFetch();
  const acct = state.account;
  const writes = state.writes;
  let again = false;
  try {
    const snap = await fetchIndex();
    if (state.account !== acct) return;
    // A write started or ended during the fetch: this list may predate it
    // and would undo it on screen.
    if (state.writes !== writes) {
      again = true;
      return;
    }
    applyIndex(snap);
    persistIndex();
    state.lastRefresh = Date.now();
    synced();
    runAfterSync();
    reopenIfChanged();
    if (state.statusText === 'Updating…') status('');
  } catch (err) {
    if (state.account === acct && !SWITCHED.test(errorText(err))) {
      const wasOnline = state.online;
      setOnline(false, err);
      if (wasOnline) status(`Not syncing: ${state.syncError}. Your edits are kept on this device.`);
    }
  } finally {
    end();
    if (again) refreshIndex(true);
  }
}

// An open note nobody is editing shows the text it has now elsewhere: the
// editor is told to open it again.
function reopenIfChanged() {
  const open = state.current;
  if (!open || open.offline || openEdit.changed()) return;
  const entry = state.notes.find((n) => n.object_id === open.object_id);
  if (!entry || entry.recycle || !entry.ver || !open.ver || entry.ver === open.ver) return;
  emit('note-changed-elsewhere', entry);
}
