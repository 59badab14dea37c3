// The "This device" account on screen: opening it from the sign-in screen or
// the account list, and the Settings section "Your notes" with its export
// and restore. The account's data and its writes live in local.js; this
// module is what the user sees and reads around them.

import { state } from './state.js';
import { setHandlers, nextAttempt, settleReady, errorMessage } from './routing.js';
import { $, status } from './dom.js';
import { writeKey } from './prefs.js';
import { LOCAL_ACCOUNT, label, saveAccounts, showLogin } from './accounts.js';
import { leaveOpenNote, showApp } from './demomode.js';
import { load, refreshIndex } from './noteindex.js';
import { changed } from './editor.js';
import { save } from './saving.js';
import { addSettingsSection } from './settings.js';
import { local, openLocal, exportLocal, restoreLocal, restoreSummary, unreadableSummary } from './local.js';

// ---------- Opening the account ----------

// The opening under way and its ticket (0 while the open note is still
// being saved): a second press on "Keep notes on this device" while the
// first is under way joins it instead of reading everything again. An
// opening overtaken by another sign-in is not joined.
let opening = null;

export function startLocal() {
  if (opening && (!opening.ticket || opening.ticket === state.attempt)) return opening.run;
  const entry = { ticket: 0, run: null };
  entry.run = openAccount(entry).finally(() => {
    if (opening === entry) opening = null;
  });
  opening = entry;
  return entry.run;
}

async function openAccount(entry) {
  if (state.account && !(await leaveOpenNote())) return false;
  const ticket = nextAttempt();
  entry.ticket = ticket;
  state.demoOn = false;
  let broken;
  try {
    broken = await openLocal();
  } catch (err) {
    if (ticket === state.attempt) showLogin(null, `Could not open the notes on this device: ${errorMessage(err)}`);
    return false;
  }
  if (ticket !== state.attempt) return false;

  state.localOn = true;
  settleReady();
  state.account = { ...LOCAL_ACCOUNT };
  if (!state.savedAccounts.some((a) => a.local)) saveAccounts([...state.savedAccounts, { ...LOCAL_ACCOUNT }]);
  writeKey('lastAccount', label(LOCAL_ACCOUNT));
  showApp(state.account);
  await load();
  // After the list is on screen, so its own status does not cover this.
  const unreadable = unreadableSummary(broken);
  if (unreadable && ticket === state.attempt) status(unreadable);
  return true;
}

// ---------- Export ----------

const EXPORT_LABEL = 'Export all notes';
let exportTimer = 0;

// Today's local date, as the export folder's name carries it: 2025-03-07.
export function exportLabel(day = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${String(day.getFullYear()).padStart(4, '0')}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
}

// The export folder as the user finds it: from their Downloads folder on.
export function exportPlace(path) {
  const text = String(path ?? '');
  const at = text.indexOf('/Downloads/');
  return at < 0 ? text : 'Downloads/' + text.slice(at + '/Downloads/'.length);
}

async function exportAll() {
  const button = $('export-all');
  if (button.disabled) return;
  button.disabled = true;
  try {
    // The export copies the disk: the open note's edit must be on it.
    if (state.current && changed() && !(await save())) return;
    if (!state.localOn) return;
    clearTimeout(exportTimer);
    button.textContent = 'Exporting…';
    try {
      const where = await exportLocal(exportLabel());
      button.textContent = 'Exported';
      status(`Exported all notes to ${exportPlace(where)}. Open index.html there to read them.`);
    } catch (err) {
      button.textContent = EXPORT_LABEL;
      status(`Could not export: ${errorMessage(err)}`);
    }
    exportTimer = setTimeout(() => { button.textContent = EXPORT_LABEL; }, 4000);
  } finally {
    button.disabled = false;
  }
}

// ---------- Restore ----------

let restoring = false;

function pickBackup() {
  $('settings-dialog').close();
  const picker = $('restore-file');
  picker.value = '';
  picker.click();
}

async function restorePicked() {
  const picker = $('restore-file');
  const file = picker.files?.[0];
  picker.value = '';
  if (!file || !state.localOn || restoring) return;
  restoring = true;
  try {
    if (state.current && changed() && !(await save())) return;
    if (!state.localOn) return;
    status('Restoring from the backup…');
    let counts = null;
    let failure = null;
    try {
      counts = await restoreLocal(file);
    } catch (err) {
      failure = err;
    }
    // Also after a failure: whatever was restored before it is on disk and
    // belongs in the list.
    if (state.localOn) await refreshIndex(true);
    status(failure ? `Could not restore: ${errorMessage(failure)}` : restoreSummary(counts));
  } finally {
    restoring = false;
  }
}

// ---------- Start ----------

export function initLocalMode() {
  setHandlers({ local });
  const start = $('local-start');
  start.hidden = false;
  start.addEventListener('click', () => { startLocal(); });
  $('export-all').addEventListener('click', () => { exportAll(); });
  $('restore-backup').addEventListener('click', pickBackup);
  $('restore-file').addEventListener('change', () => { restorePicked(); });
  addSettingsSection('export-section');
}
