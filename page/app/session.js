// The account session: which account is in use, and the one way to change it.
// switchTo({ kind, account }) opens the demo, the "This device" account or a
// NAS account: it leaves the open note safely, takes the next sign-in ticket,
// sets `mode`, shows the main window and loads the index. showLogin goes back
// to the sign-in screen.
//
// Sign-ins overlap (a start-up sign-in still connecting when the user picks
// another account); each takes a ticket, and only the latest acts on the
// screen, on `account` and on the host's choice of cache folder.

import { state, update, status } from '../core/state.js';
import { invoke, nextAttempt, holdReady, settleReady } from '../core/routing.js';
import { errorMessage } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { writeKey } from '../core/prefs.js';
import { milestone } from '../core/milestones.js';
import {
  DEMO_ACCOUNT, LOCAL_ACCOUNT, NEEDS_YOU, label, refusal, sameAccount,
} from '../core/accountrules.js';
import { readCacheText } from '../data/cache.js';
import { goLive, loadCached } from '../data/noteindex.js';
import { keepDraft, save } from '../data/saving.js';
import { rememberAccount, saveAccounts } from '../data/accounts.js';
import { setOnline } from '../data/sync.js';
import { openLocal, previewLocal, unreadableSummary } from '../local.js';
import { showApp } from '../views/appframe.js';
import { closeNote, frame, hideNoteUi, showEmpty, showRaw } from '../views/editor.js';
import { blankList } from '../views/notelist.js';
import { blankNav } from '../views/sidebar.js';
import { clearSearch } from '../views/search.js';
import { askForMore, drawSignIn, focusSignInField, showLoginError, signInShown } from '../views/signin.js';

const OFFLINE_NOTE = 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.';
const DEMO_NOTE = 'Demo: sample notes, nothing is saved';

// ---------- Leaving ----------

// Saves the open note's edit before the account on screen changes; false
// when it could not be saved (the user stays, so nothing is lost).
export async function leaveOpenNote() {
  if (state.current && openEdit.changed() && !(await save())) {
    status('Not switched: the open note could not be saved. Copy your text first.');
    return false;
  }
  closeNote();
  return true;
}

// Nothing typed into the open note may be lost to the sign-in screen: its
// edit is kept as a draft in the cache of the account it belongs to (the one
// the host still uses), and the note is closed so that no timer saves it
// later under no account at all.
function putAwayOpenNote() {
  if (!state.current) return;
  if (state.account && openEdit.changed()) keepDraft();
  closeNote();
}

// Back to the sign-in screen: no account is in use, and whatever sign-in is
// under way no longer acts.
export function showLogin(prefill = null, message = '') {
  putAwayOpenNote();
  update({ mode: 'none', account: null, leaving: null });
  nextAttempt();
  drawSignIn(prefill, message);
}

// Explains a refused sign-in on the sign-in screen. A code is asked for only
// when the NAS asks, so accounts without two-step verification never see the
// field.
function loginFailed(acct, err, sentCode) {
  const { form, message } = refusal(err, sentCode);
  if (!form) {
    showLogin(acct, message);
    focusSignInField(acct);
    return;
  }
  // A saved account opened from the main window may meet this with no copy
  // on screen: the question needs the sign-in screen in front either way.
  if (!signInShown()) showLogin(acct, ' ');
  askForMore(acct, form, message);
}

// ---------- Showing an account's notes ----------

// Clears the screen and shows the account's copy on this device; true if
// there was one. `indexText` is the index already read from the cache.
async function showCached(indexText) {
  clearSearch();
  blankNav();
  blankList();
  hideNoteUi();
  frame('', false);
  return loadCached(indexText);
}

// The normal way to open an account: the copy on this device at once, then
// the live index behind it.
async function load() {
  const had = await showCached();
  if (had) {
    status('Updating…');
  } else {
    showEmpty(false);
    status('Loading…');
  }
  const run = state.noteRun;
  const { ok, error } = await goLive();
  if (error) showLoadFailure(had, error);
  if (!had && ok && state.noteRun === run && !state.current) showEmpty(true);
}

function showLoadFailure(hadCopy, err) {
  if (hadCopy) status(OFFLINE_NOTE);
  else showRaw('Could not load notes', errorMessage(err));
}

// ---------- Switching ----------

// Opens an account. `kind` is "demo", "local" or "nas"; for a NAS `account`
// is the account record, and `pass` and `otp` are empty unless typed: a
// saved account then signs in with the password in the keychain and may open
// from its copy on this device. The outcome: "ok", "offline" (the copy on
// this device is open, not syncing), "refused" (the sign-in screen explains),
// "stopped" (a newer sign-in took over, or the open note could not be saved).
export async function switchTo({ kind, account = null, pass = '', otp = '' }) {
  if (kind === 'local') return (await openLocalAccount()) ? 'ok' : 'stopped';
  // The app lock could not be checked: NAS accounts (their saved sign-ins and
  // copies are what it guards) stay behind it until the keychain answers.
  if (kind === 'nas' && state.keychainOut) {
    showLogin(account, `NAS accounts stay locked. ${state.keychainOut.message}`);
    return 'refused';
  }
  // Edits are never lost to a switch.
  if (state.account && !(await leaveOpenNote())) return 'stopped';
  if (kind === 'demo') return openDemo();
  return openNas(account, pass, otp);
}

// Opens a saved account (or one typed in); true when the NAS accepted the
// sign-in.
export async function signIn(acct, pass = '', otp = '') {
  const kind = acct.local ? 'local' : 'nas';
  return (await switchTo({ kind, account: acct, pass, otp })) === 'ok';
}

async function openDemo() {
  nextAttempt();
  settleReady();
  update({ mode: 'demo', account: { ...DEMO_ACCOUNT }, leaving: null, online: false });
  showApp(state.account);
  await load();
  status(DEMO_NOTE);
  return 'ok';
}

// The local opening under way and its ticket (0 while the open note is still
// being saved): a second press on "Keep notes on this device" while the
// first is under way joins it instead of reading everything again. An
// opening overtaken by another sign-in is not joined.
let opening = null;

function openLocalAccount() {
  if (opening && (!opening.ticket || opening.ticket === state.attempt)) return opening.run;
  const entry = { ticket: 0, run: null };
  entry.run = openLocalNow(entry).finally(() => {
    if (opening === entry) opening = null;
  });
  opening = entry;
  return entry.run;
}

async function openLocalNow(entry) {
  if (state.account && !(await leaveOpenNote())) return false;
  const ticket = nextAttempt();
  entry.ticket = ticket;
  // The note files are read by the host directly, whatever the mode.
  if (state.demoOn) update({ mode: 'none' });
  // Like a NAS account's copy on this device: the list is drawn from the notes' headers
  // while every note is read behind it.
  const full = openLocal();
  const previewed = await previewLocal();
  milestone('headers-read');
  if (previewed && ticket === state.attempt) {
    enterLocal();
    await load();
    milestone('headers-shown');
  }
  let broken;
  try {
    broken = await full;
  } catch (err) {
    if (ticket === state.attempt) showLogin(null, `Could not open the notes on this device: ${errorMessage(err)}`);
    return false;
  }
  if (ticket !== state.attempt) return false;
  milestone('notes-read');

  if (previewed) {
    // The notes themselves, in place of their headers.
    const { error } = await goLive();
    if (error) showLoadFailure(false, error);
  } else {
    enterLocal();
    await load();
  }
  // After the list is on screen, so its own status does not cover this.
  const unreadable = unreadableSummary(broken);
  if (unreadable && ticket === state.attempt) status(unreadable);
  return true;
}

function enterLocal() {
  settleReady();
  update({ mode: 'local', account: { ...LOCAL_ACCOUNT } });
  if (!state.savedAccounts.some((a) => a.local)) saveAccounts([...state.savedAccounts, { ...LOCAL_ACCOUNT }]);
  writeKey('lastAccount', label(LOCAL_ACCOUNT));
  showApp(state.account);
}

// The account becomes the one in use; what was known about the previous
// one's syncing does not carry over.
function enter(acct) {
  if (!sameAccount(state.account, acct)) state.lastSync = 0;
  update({ account: acct, leaving: null, online: false, syncError: '' });
}

async function openNas(acct, pass, otp) {
  update({ mode: 'nas' });
  const ticket = nextAttempt();
  const latest = () => state.attempt === ticket;
  const release = holdReady();
  showLoginError(`Signing in to ${label(acct)}…`);
  // From here on the host's cache is the new account's: whatever the old one
  // still wants to write is dropped until the new one is in use.
  state.leaving = state.account && !sameAccount(state.account, acct) ? state.account : null;
  await invoke('use_account', { url: acct.url, user: acct.user, ticket }).catch(() => {});
  if (!latest()) {
    release();
    return 'stopped';
  }

  const quiet = !pass && !otp;
  const signing = invoke('login', {
    url: acct.url, user: acct.user, insecure: !!acct.insecure, pass, otp, ticket,
  }).then((warning) => ({ warning }), (error) => ({ error }));

  // A saved account opens at once from its copy; the sign-in goes on behind
  // it. The copy is read once and handed on: at thousands of notes it is
  // megabytes to decrypt.
  let copyShown = false;
  const cached = quiet ? await readCacheText('index', acct) : null;
  milestone('copy-read');
  if (cached !== null) {
    if (!latest()) {
      release();
      return 'stopped';
    }
    enter(acct);
    showApp(acct);
    copyShown = true;
    await showCached(cached);
    milestone('copy-shown');
    if (latest()) status('Connecting…');
  }

  const result = await signing;
  release();
  if (!latest()) return 'stopped';

  if ('error' in result) {
    const err = result.error;
    if (quiet && !NEEDS_YOU.test(String(err))) {
      // No network, the NAS asleep, an odd reply: the user can do nothing
      // about it, so the copy on this device stays usable instead of a dead
      // sign-in screen. The next sync signs in again.
      if (!copyShown) {
        enter(acct);
        showApp(acct);
        await showCached();
        if (!latest()) return 'stopped';
      }
      setOnline(false, err);
      status(OFFLINE_NOTE);
      return 'offline';
    }
    if (copyShown) showLogin(acct, ' ');
    loginFailed(acct, err, !!otp);
    return 'refused';
  }

  if (!copyShown) enter(acct);
  rememberAccount(acct);
  showApp(acct);
  if (copyShown) {
    const { error } = await goLive();
    if (error) showLoadFailure(true, error);
  } else {
    await load();
  }
  if (typeof result.warning === 'string' && result.warning && latest()) status(result.warning);
  return 'ok';
}
