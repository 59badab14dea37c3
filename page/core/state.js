// The page's shared state and the one store around it. One object, so that
// every module reads the same fields (ES module bindings cannot be reassigned
// by importers). Whoever changes a field says so, through `update` or, after
// changing a field's contents in place, `notify`; views subscribe to the
// fields they draw. Data code thereby never needs to know who draws what.
// DOM-free: Node tests import it.

export const state = {
  // Routing
  mode: 'none',               // where routed commands go: "none" (the sign-in screen), "nas", "demo" or "local"
  get demoOn() { return this.mode === 'demo'; },   // every routed command goes to the demo handler
  get localOn() { return this.mode === 'local'; }, // the "This device" account is in use
  account: null,              // { url, user, insecure, local? } or null on the sign-in screen
  ready: Promise.resolve(),   // settles when the sign-in for the account on screen has finished
  relogin: null,              // the one silent re-login shared by calls that met an ended sign-in
  attempt: 0,                 // sign-in ticket counter
  writes: 0,                  // +1 when a writing Note Station call starts, +1 when it settles

  // Accounts
  savedAccounts: [],          // the host's saved list, in its order
  leaving: null,              // the account being left while the host's cache already is the next one's
  reconnecting: null,         // the account whose sign-in is being fixed on the sign-in screen
  online: false,              // the account in use is in touch with its NAS
  syncError: '',              // why it is not, in words
  lastSync: 0,                // when it last was (ms)
  formBusy: false,            // the sign-in form's sign-in is under way
  keychainOut: null,          // the lock could not be checked for want of a keychain: { kind, message, detail }; only what needs no keychain opens

  // The index of the account in use (never note texts)
  notes: [],                  // every note record, also those in the recycle bin and pending ones
  books: [],                  // notebook records in the NAS's order
  tags: [],                   // tag records, by title
  todos: [],                  // to-do records, each with its `subs`
  favorites: new Set(),       // ids of notes that carry a shortcut
  presetBook: null,           // the default notebook's id
  offlineBooks: [],           // notebook ids (and "favorites") kept for offline use

  // Refresh
  lastRefresh: 0,             // when the last fetch succeeded (ms)
  refreshing: false,          // a fetch of the index is running
  refreshRun: Promise.resolve(), // settles when the running refresh ends

  // The open note
  current: null,              // the open note with its `content`, or null
  noteRun: 0,                 // bumped each time a note starts opening

  // Saving
  saveChain: Promise.resolve(), // the end of the single chain of saves and uploads
  saving: false,              // a save is running
  pendingConflict: null,      // the refused edit waiting for the user's answer
  conflictAsked: false,       // the question is on screen; saves wait for the answer
  unsent: new Set(),          // ids of notes with an edit the NAS does not have yet
  draftSig: new Map(),        // id -> title + "\n" + content of its last kept draft
  creatingIds: new Map(),     // pending id -> its one creation on the NAS
  sendingDrafts: false,       // a pass over the unsent edits is running
  creating: false,            // a new note is being made

  // Note list and navigation
  navKey: 'all',              // the selected sidebar entry's key
  filter: () => true,         // which notes the middle pane shows
  currentBook: null,          // the selected notebook's id (new notes go there)
  shownNotes: [],             // the notes in the middle pane, in display order
  noteSort: 'modified',       // the sort order's key
  openSwipe: null,            // the row whose swipe actions are showing
  renderLater: false,         // a redraw waits until no row is open or under a finger
  menuNote: null,             // the note the row menu was opened on

  // Organising notes
  removing: false,            // a note action (archive, delete, restore…) is on its way
  tagging: false,             // a change of the open note's tags is on its way
  emptying: false,            // the recycle bin is being emptied
  openTodos: new Set(),       // to-dos whose notes and sub-tasks show

  // Search
  searchIds: null,            // ids that match, or null when not searching
  searchSeq: 0,               // bumped at every change of the search; older answers are dropped

  // Import
  importing: false,           // a Google Keep import is running

  // The status line's text
  statusText: '',
};

const watchers = new Map();   // field name -> functions
const handlers = new Map();   // event name -> functions

function add(map, key, fn) {
  if (!map.has(key)) map.set(key, new Set());
  map.get(key).add(fn);
}

// A failing listener must stop neither the change that reached it (a drawing
// bug must never stop a save) nor the listeners after it; it is reported on
// its own.
function callEach(fns, args) {
  for (const fn of fns) {
    try {
      fn(...args);
    } catch (err) {
      queueMicrotask(() => { throw err; });
    }
  }
}

// fn(keys) runs whenever one of the named fields changes: once per change,
// however many of them it names, with the set of fields that changed.
// Returns the function that ends the subscription.
export function subscribe(keys, fn) {
  const list = [].concat(keys);
  for (const key of list) add(watchers, key, fn);
  return () => { for (const key of list) watchers.get(key)?.delete(fn); };
}

// Sets fields and tells their subscribers, in the order they subscribed.
export function update(patch) {
  Object.assign(state, patch);
  notify(...Object.keys(patch));
}

// Tells the subscribers of fields whose contents changed in place (a note's
// new title inside `notes`).
export function notify(...keys) {
  const fns = new Set();
  for (const key of keys) for (const fn of watchers.get(key) ?? []) fns.add(fn);
  callEach(fns, [new Set(keys)]);
}

// Events that are no field: something happened that a view may act on.
export function on(event, fn) {
  add(handlers, event, fn);
  return () => handlers.get(event)?.delete(fn);
}

export function emit(event, ...args) {
  callEach(new Set(handlers.get(event) ?? []), args);
}

// The one place where note operations report progress and failures: the
// status line shows whatever was said last.
export function status(text) {
  update({ statusText: String(text ?? '') });
}
