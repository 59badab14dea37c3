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
import { $ } from './dom.js';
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
  button.disabled = true;
  try {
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
  } finally {
    button.disabled = false;
  }
}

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
    if (state.current && openEdit.changed() && !(await save())) return;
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

export function initExportSection() {
  $('export-all').addEventListener('click', () => { exportAll(); });
  $('restore-backup').addEventListener('click', pickBackup);
  $('restore-file').addEventListener('change', () => { restorePicked(); });
  addSettingsSection('export-section');
}
