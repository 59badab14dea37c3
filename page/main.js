// Quillberry's page: starts the modules in order and opens the first screen.
// Each concern lives in its own module (core/ rules, data/ the notes and
// their saving, views/ what is drawn, app/ the account session); this file
// only wires them together and runs the start-up.

import { setHandlers } from './core/routing.js';
import { loadPrefs, readKey } from './core/prefs.js';
import { LOCAL_ACCOUNT, pickAccount } from './core/accountrules.js';
import { milestone } from './core/milestones.js';
import { state, status } from './core/state.js';
import { demo } from './demo.js';
import { local } from './local.js';
import { customSelects } from './select.js';
import { loadAccounts } from './data/accounts.js';
import { initSaving } from './data/saving.js';
import { initOffline } from './data/offline.js';
import { installDialogs, initStatusLine } from './views/dom.js';
import { applyTheme, initFonts, watchSystemTheme } from './views/theme.js';
import { initLayout } from './views/layout.js';
import { initSettings, showVersion } from './views/settings.js';
import { startUpdateCheck } from './views/updates.js';
import { initLock, askUnlock, readLock, setLocalOpener } from './views/lock.js';
import { initOnline } from './views/online.js';
import { initEditor } from './views/editor.js';
import { initUnlock } from './views/unlock.js';
import { initShare } from './views/share.js';
import { initHistory } from './views/history.js';
import { initMedia } from './views/media.js';
import { initPhotos } from './views/photos.js';
import { initToolbar } from './views/toolbar.js';
import { initConflict } from './views/conflict.js';
import { initNewNote } from './views/newnote.js';
import { initOfflineSection } from './views/offlinesection.js';
import { initExportSection } from './views/exportsection.js';
import { initKeepSection } from './views/keepsection.js';
import { initNav } from './views/sidebar.js';
import { initList } from './views/notelist.js';
import { initSearch } from './views/search.js';
import { initRowMenu } from './views/rowmenu.js';
import { initNoteBar } from './views/notebar.js';
import { initTagRow } from './views/tagrow.js';
import { initBookDialog } from './views/bookdialog.js';
import { initTodoView } from './views/todoview.js';
import { initPanes } from './views/panes.js';
import { initShortcuts } from './views/shortcuts.js';
import { initHostEvents } from './views/hostevents.js';
import { initNoteFocus } from './views/notefocus.js';
import { initNoteFile } from './views/notefile.js';
import { initAccountActions } from './app/signin.js';
import { initLifecycle } from './app/lifecycle.js';
import { showLogin, signIn } from './app/session.js';
import './app/automation.js';

setHandlers({ demo, local });

const root = document.documentElement;

// The host opened this page again after WebKit's web process died under the
// last one (a crash, or the system ending it for memory): say so once, where
// the user looks. Drafts and notes on this device were the host's all along.
function tellRecovery(opening) {
  const reason = window.__shellRecovered?.reason;
  if (!reason) return;
  const what = reason === 'memory' ? 'ran out of memory' : 'stopped unexpectedly';
  const text = `Quillberry's window ${what} and was opened again. Edits kept on this device are safe; anything typed in the last moment before may need typing again.`;
  console.info(`Quillberry: ${text}`);
  opening.then(() => {
    if (state.mode === 'none') showLogin(null, text);
    else status(text);
  });
}

async function start() {
  customSelects();
  loadPrefs();
  installDialogs();
  initStatusLine();
  initLayout();
  initSettings();
  initLock();
  initAccountActions();
  initOnline();
  initEditor();
  initUnlock();
  initShare();
  initHistory();
  initMedia();
  initPhotos();
  initToolbar();
  initConflict();
  initSaving();
  initOffline();
  initOfflineSection();
  initExportSection();
  initKeepSection();
  initNav();
  initList();
  initNewNote();
  initSearch();
  initRowMenu();
  initNoteBar();
  initTagRow();
  initBookDialog();
  initTodoView();
  initPanes();
  initShortcuts();
  initHostEvents();
  initNoteFocus();
  initNoteFile();
  initLifecycle();
  applyTheme();
  watchSystemTheme();
  initFonts();

  // A failing question (no lock support, a broken store) starts unlocked.
  if (await readLock()) {
    root.dataset.ready = 'locked';
    await askUnlock();
  }

  milestone('lock-asked');
  showVersion();
  startUpdateCheck();

  const list = await loadAccounts();
  milestone('accounts');
  let acct = pickAccount(list, readKey('lastAccount'));
  // Opened past a lock that could not be checked: only what needs no keychain.
  if (state.keychainOut && !acct?.local) acct = LOCAL_ACCOUNT;
  showLogin();
  // Opened at once, without waiting for a click; its outcome is its own.
  const opening = acct ? signIn(acct).catch(() => {}) : Promise.resolve();
  tellRecovery(opening);
  // Later, the lock coming back over a NAS account leaves it for this device's notes.
  setLocalOpener(() => {
    if (state.account && !state.account.local) signIn(LOCAL_ACCOUNT).catch(() => {});
  });
}

start()
  .catch((err) => {
    // Something unforeseen: still end on a usable sign-in screen.
    console.error('Quillberry could not finish starting:', err);
    try { showLogin(); } catch { /* the skeleton itself is broken */ }
  })
  .finally(() => { root.dataset.ready = '1'; });
