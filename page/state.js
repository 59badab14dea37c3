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
