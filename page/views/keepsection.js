// The Settings section "Import": the Google Keep import's button, hint and
// file picker, and the button that stops an import under way. The import
// itself is data/keepimport.js.

import { state, subscribe, on } from '../core/state.js';
import { importKeep, stopImport } from '../data/keepimport.js';
import { $ } from './dom.js';
import { addSettingsSection } from './settings.js';
import { selectNav } from './sidebar.js';

const HINT = 'In Google Takeout (https://takeout.google.com), export only Keep, then choose the .zip it gives you. '
  + 'Each note keeps its labels, dates and photos.';

function pickExport() {
  $('settings-dialog').close();
  if (state.importing) return;
  const picker = $('keep-file');
  picker.value = '';
  picker.click();
}

function importPicked() {
  const picker = $('keep-file');
  const files = Array.from(picker.files ?? []);
  picker.value = '';
  if (files.length) importKeep(files);
}

export function initKeepSection() {
  $('keep-hint').textContent = HINT;
  $('keep-import').addEventListener('click', pickExport);
  $('keep-file').addEventListener('change', importPicked);
  $('keep-stop').addEventListener('click', stopImport);
  subscribe('importing', () => {
    $('import-run').hidden = !state.importing;
    $('keep-import').disabled = state.importing;
  });
  on('keep-imported', (bookId) => selectNav('book:' + bookId));
  addSettingsSection('import-section');
}
