// The page's shared state. One object so that every module reads and writes
// the same fields (ES module bindings cannot be reassigned by importers).
// DOM-free: Node tests import it.

export const state = {
  // Routing
  demoOn: false,              // every routed command goes to the demo handler
  localOn: false,             // the "This device" account is in use
  account: null,              // { url, user, insecure, local? } or null on the sign-in screen
  ready: Promise.resolve(),   // settles when the sign-in for the account on screen has finished
  relogin: null,              // the one silent re-login shared by calls that met an ended sign-in
  attempt: 0,                 // sign-in ticket counter
  writes: 0,                  // +1 when a writing Note Station call starts, +1 when it settles

  // Accounts
  savedAccounts: [],          // the host's saved list, in its order
  leaving: null,
  reconnecting: null,
  online: false,
  syncError: '',
  lastSync: 0,
  formBusy: false,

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
  pendingConflict: null,      // the refused edit waiting for the conflict dialog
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

  // Search
  searchIds: null,            // ids that match, or null when not searching
  searchSeq: 0,               // bumped at every change of the search; older answers are dropped
  searchTimer: 0,             // the pending full-text request
};
