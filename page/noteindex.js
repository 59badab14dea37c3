// The note index of the account in use: every note's header (never its
// text), the notebooks, tags, favourites and to-dos. It is fetched whole,
// mirrored into the host's encrypted cache so the next start shows it at
// once, and refreshed to pick up changes made on other devices.

import { state } from './state.js';
import { invoke, errorText, errorMessage, SWITCHED } from './routing.js';
import * as nas from './notestation.js';
import { $, status } from './dom.js';
import { sameAccount } from './accounts.js';
import { renderNav } from './nav.js';
import { changed, frame, hideNoteUi, openNote, showRaw } from './editor.js';
import { sendDrafts } from './saving.js';
import { clearSearch } from './search.js';
import { setOnline, synced } from './online.js';

const REFRESH_GAP = 30000;   // focus and visibility refresh at most this often
const PERSIST_DELAY = 800;   // one cache write of the index per quiet spell

const collator = new Intl.Collator('en', { sensitivity: 'base' });

// Work to run after each successful fetch (the offline copy keeps itself up
// to date this way). Each gets the account the index belongs to.
const afterSync = [];
export function onSynced(fn) {
  afterSync.push(fn);
}

function runAfterSync() {
  const acct = state.account;
  sendDrafts().catch(() => {});
  for (const fn of afterSync) Promise.resolve().then(() => fn(acct)).catch(() => {});
}

// ---------- The cache ----------

// Every cache write goes through here. A failed write loses only itself.
// While an account switch is under way the host's cache already belongs to
// the new account, so whatever the old one still wants to write is dropped.
// Resolves true once the host has stored it; a dropped or failed write resolves false.
export function cachePut(name, text) {
  if (!state.account) return Promise.resolve(false);
  if (state.leaving && sameAccount(state.leaving, state.account)) return Promise.resolve(false);
  return invoke('cache_put', { name, text }).then(() => true, () => false);
}

// A stored JSON value, or null when nothing is stored, the read fails or the
// text does not parse.
export async function readCache(name) {
  const text = await invoke('cache_get', { name }).catch(() => null);
  return typeof text === 'string' ? parsedOrNull(text) : null;
}

function parsedOrNull(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// ---------- Fetching and applying ----------

const optional = (promise) => promise.catch(() => null);

export async function fetchIndex() {
  const [bookAnswer, noteAnswer, shortcutAnswer, tagAnswer, todoAnswer] = await Promise.all([
    nas.listNotebooks(),
    nas.listNotes(),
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
    todos,
  };
}

const byTitle = (a, b) => collator.compare(String(a?.title ?? ''), String(b?.title ?? ''));

// Replaces the index in memory. Pending notes that still matter (typed in,
// or open) are in no list from the NAS yet, so they stay.
export function applyIndex(snap) {
  const openId = state.current?.object_id;
  const kept = state.notes.filter((n) => n.pending && (state.unsent.has(n.object_id) || n.object_id === openId));
  const keptIds = new Set(kept.map((n) => n.object_id));
  const notes = Array.isArray(snap?.notes) ? snap.notes : [];
  state.notes = [...kept, ...notes.filter((n) => n && !keptIds.has(n.object_id))];
  state.books = Array.isArray(snap?.books) ? snap.books : [];
  state.favorites = new Set(Array.isArray(snap?.favorites) ? snap.favorites : []);
  state.presetBook = snap?.presetBook ?? null;
  state.tags = (Array.isArray(snap?.tags) ? [...snap.tags] : []).sort(byTitle);
  state.todos = Array.isArray(snap?.todos) ? snap.todos : [];
  renderNav();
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

let persistTimer = 0;

// The index reaches the cache within a second of its last change. The write
// belongs to the account it was scheduled for: after a switch (or on the
// sign-in screen) the host's cache is someone else's.
let lastPersisted = { account: null, text: '' };

// After the cache was emptied or the account reopened, the next persist must write.
export function forgetPersistedIndex() {
  lastPersisted = { account: null, text: '' };
}

export function persistIndex() {
  const acct = state.account;
  clearTimeout(persistTimer);
  if (!acct) return;
  persistTimer = setTimeout(() => {
    if (state.account !== acct) return;
    // Every redraw asks for this (a search keystroke, an entry switch); at thousands of
    // notes the index is megabytes, so an unchanged one is not encrypted and written again.
    const text = JSON.stringify(snapshot());
    if (lastPersisted.account === acct && lastPersisted.text === text) return;
    cachePut('index', text).then((stored) => {
      if (stored) lastPersisted = { account: acct, text };
    });
  }, PERSIST_DELAY);
}

// ---------- Opening an account ----------

function clearIndex() {
  clearTimeout(persistTimer);
  forgetPersistedIndex();
  state.notes = [];
  state.books = [];
  state.tags = [];
  state.todos = [];
  state.favorites = new Set();
  state.presetBook = null;
  state.current = null;
  state.noteRun += 1;
  clearSearch();
  state.navKey = 'all';
  state.unsent = new Set();
  state.draftSig = new Map();
  state.offlineBooks = [];
  state.lastRefresh = 0;
  $('notebooks').replaceChildren();
  $('notes').replaceChildren();
  hideNoteUi();
  frame('', false);
}

// Clears the screen and shows the account's cached index; true if there was
// one. `indexText` is the index already read from the cache, if the caller has it.
export async function showCached(indexText) {
  clearIndex();
  const acct = state.account;
  const [drafts, offline, index] = await Promise.all([
    readCache('drafts'), readCache('offline-books'),
    typeof indexText === 'string' ? parsedOrNull(indexText) : readCache('index'),
  ]);
  if (state.account !== acct) return false;
  state.unsent = new Set(Array.isArray(drafts) ? drafts.filter((id) => typeof id === 'string') : []);
  state.offlineBooks = Array.isArray(offline) ? offline : [];
  if (!index || typeof index !== 'object' || !Array.isArray(index.notes)) {
    renderNav();
    return false;
  }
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

// Replaces what is on screen with the live index; true when it arrived.
export async function goLive(hadCopy) {
  const acct = state.account;
  const end = beginFetch();
  try {
    const snap = await fetchIndex();
    if (state.account !== acct) return false;
    applyIndex(snap);
    state.lastRefresh = Date.now();
    synced();
    status('');
    runAfterSync();
    return true;
  } catch (err) {
    if (state.account !== acct || SWITCHED.test(errorText(err))) return false;
    setOnline(false, err);
    if (hadCopy) {
      status('Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.');
    } else {
      showRaw('Could not load notes', errorMessage(err));
    }
    return false;
  } finally {
    end();
  }
}

// The normal way to open an account: the copy on this device at once, then
// the live index behind it.
export async function load() {
  const had = await showCached();
  if (had) {
    status('Updating…');
  } else {
    $('empty').hidden = true;
    status('Loading…');
  }
  const run = state.noteRun;
  const live = await goLive(had);
  if (!had && live && state.noteRun === run && !state.current) $('empty').hidden = false;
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
    state.lastRefresh = Date.now();
    synced();
    runAfterSync();
    reopenIfChanged();
    if ($('status').textContent === 'Updating…') status('');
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

// An open note nobody is editing shows the text it has now elsewhere.
function reopenIfChanged() {
  const open = state.current;
  if (!open || open.offline || changed()) return;
  const entry = state.notes.find((n) => n.object_id === open.object_id);
  if (!entry || entry.recycle || !entry.ver || !open.ver || entry.ver === open.ver) return;
  openNote(entry);
}

async function refreshButton() {
  status('Refreshing…');
  await refreshIndex(true);
  status(state.online ? 'Up to date' : `Not syncing: ${state.syncError}. Accounts has Sign in again.`);
}

export function initNoteIndex() {
  // Focus moving into the note frame blurs the page's window too; only a
  // window that really lost focus counts as one that regains it.
  let away = false;
  window.addEventListener('blur', () => {
    setTimeout(() => { if (!document.hasFocus()) away = true; }, 0);
  });
  window.addEventListener('focus', () => {
    if (!away) return;
    away = false;
    refreshIndex();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshIndex();
  });
  $('refresh').addEventListener('click', () => { refreshButton(); });
}
