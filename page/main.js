// Quillberry's page: starts the modules in order and opens the first screen.
// Each concern lives in its own module; this file only runs the start-up.

import { setHandlers } from './routing.js';
import { demo } from './demo.js';
import { customSelects } from './select.js';
import { loadPrefs, readKey } from './prefs.js';
import { applyTheme, watchSystemTheme } from './theme.js';
import { installDialogs } from './dom.js';
import { initLayout } from './layout.js';
import { initSettings, showVersion, startUpdateCheck } from './settings.js';
import { initLock, askUnlock, readLock } from './lock.js';
import { initLogin, loadAccounts, pickAccount, showLogin, signIn } from './accounts.js';
import { initAccountsDialog } from './accountsdialog.js';
import { initOffline } from './offline.js';
import { initNoteIndex } from './noteindex.js';
import { initEditor } from './editor.js';
import { initToolbar } from './toolbar.js';
import { initSaving } from './saving.js';
import { initDemo } from './demomode.js';
import { initLocalMode } from './localmode.js';
import { initNav } from './nav.js';
import { initList } from './notelist.js';
import { initSearch } from './search.js';
import { initRowMenu } from './rowactions.js';
import { initPanes } from './panes.js';
import { initShortcuts } from './shortcuts.js';
import { initHostEvents } from './hostevents.js';
import './automation.js';

setHandlers({ demo });

const root = document.documentElement;

async function start() {
  customSelects();
  loadPrefs();
  installDialogs();
  initLayout();
  initSettings();
  initLock();
  initLogin();
  initAccountsDialog();
  initNoteIndex();
  initEditor();
  initToolbar();
  initSaving();
  initDemo();
  initOffline();
  initLocalMode();
  initNav();
  initList();
  initSearch();
  initRowMenu();
  initPanes();
  initShortcuts();
  initHostEvents();
  applyTheme();
  watchSystemTheme();

  // A failing question (no lock support, a broken store) starts unlocked.
  if (await readLock()) {
    root.dataset.ready = 'locked';
    await askUnlock();
  }

  showVersion();
  startUpdateCheck();

  const list = await loadAccounts();
  const acct = pickAccount(list, readKey('lastAccount'));
  showLogin();
  // Opened at once, without waiting for a click; its outcome is its own.
  if (acct) signIn(acct).catch(() => {});
}

start()
  .catch((err) => {
    // Something unforeseen: still end on a usable sign-in screen.
    console.error('Quillberry could not finish starting:', err);
    try { showLogin(); } catch { /* the skeleton itself is broken */ }
  })
  .finally(() => { root.dataset.ready = '1'; });
