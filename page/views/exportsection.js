// The Settings section "Your notes" of the "This device" account: export
// every note as a backup archive with HTML pages, and restore from such a
// backup. The account's data and its writes live in local.js.

import { state, status } from '../core/state.js';
import { errorMessage } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { downloadsPlace } from '../core/media.js';
import { refreshIndex } from '../data/noteindex.js';
import { save } from '../data/saving.js';
import { exportLocal, restoreLocal, restoreSummary } from '../local.js';
import { $, whileBusy } from './dom.js';
import { addSettingsSection } from './settings.js';

const EXPORT_LABEL = 'Export all notes';
let exportTimer = 0;

// Today's local date, as the export folder's name carries it: 2025-03-07.
export function exportLabel(day = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${String(day.getFullYear()).padStart(4, '0')}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
}


async function exportAll() {
  const button = $('export-all');
  if (button.disabled) return;
  await whileBusy(button, async () => {
    // The export copies the disk: the open note's edit must be on it.
    if (state.current && openEdit.changed() && !(await save())) return;
    if (!state.localOn) return;
    clearTimeout(exportTimer);
    button.textContent = 'Exporting…';
    try {
      const where = await exportLocal(exportLabel());
      button.textContent = 'Exported';
      status(`Exported all notes to ${downloadsPlace(where)}. Open index.html there to read them.`);
    } catch (err) {
      button.textContent = EXPORT_LABEL;
      status(`Could not export: ${errorMessage(err)}`);
    }
    exportTimer = setTimeout(() => { button.textContent = EXPORT_LABEL; }, 4000);
  });
}

let restoring = false;
let stopRestore = null;   // the running restore's AbortController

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
    if (state.current && openEdit.changed() && !(await save())) return;
    if (!state.localOn) return;
    status('Restoring from the backup…');
    let counts = null;
    let failure = null;
    // A large or hostile backup can take long: it may be stopped between notes.
    stopRestore = new AbortController();
    $('restore-run').hidden = false;
    try {
      counts = await restoreLocal(file, { signal: stopRestore.signal });
    } catch (err) {
      failure = err;
    } finally {
      $('restore-run').hidden = true;
      stopRestore = null;
    }
    // Also after a failure: whatever was restored before it is on disk and
    // belongs in the list.
    if (state.localOn) await refreshIndex(true);
    status(failure ? `Could not restore: ${errorMessage(failure)}` : restoreSummary(counts));
  } finally {
    restoring = false;
  }
}

export function initExportSection() {
  $('export-all').addEventListener('click', () => { exportAll(); });
  $('restore-backup').addEventListener('click', pickBackup);
  $('restore-file').addEventListener('change', () => { restorePicked(); });
  $('restore-stop').addEventListener('click', () => {
    if (!stopRestore) return;
    stopRestore.abort();
    status('Stopping the restore after the note under way…');
  });
  addSettingsSection('export-section');
}
