// The "Offline copy" section of Settings: which notebooks (and the
// favourites) are kept on this device, whether their photo previews are, a
// one-time download of everything, how much the copy takes on the disk, and
// removing it. The copy itself is kept by data/offline.js.

import { state, status } from '../core/state.js';
import { invoke } from '../core/routing.js';
import { errorMessage } from '../core/errors.js';
import { prefs, writeKey } from '../core/prefs.js';
import { countText, diskFigures, mb, offlineChoices } from '../core/offlinerules.js';
import { chooseOffline, clearCopy, saveAllNotes, syncOffline } from '../data/offline.js';
import { $, whileBusy } from './dom.js';
import { addSettingsSection } from './settings.js';

const SAVE_ALL = 'Save all notes for offline use';
const CLEAR = 'Remove the local copy';
const LABEL_BACK = 4000;

export function showOfflineBooks() {
  const chosen = new Set(state.offlineBooks);
  const rows = offlineChoices(state.notes, state.books, state.favorites, chosen).map((choice) => {
    const row = document.createElement('label');
    row.className = 'row check offline-choice';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = choice.on;
    box.addEventListener('change', () => { choose(choice.id, choice.name, box.checked); });
    const name = document.createElement('span');
    name.className = 'choice-name';
    name.textContent = choice.name;
    const count = document.createElement('span');
    count.className = 'choice-count';
    count.textContent = countText(choice.count);
    row.append(box, name, count);
    return row;
  });
  $('offline-books').replaceChildren(...rows);
}

async function choose(id, name, on) {
  chooseOffline(id, on);
  if (!on) return;
  const acct = state.account;
  status(`Saving “${name}” on this device…`);
  // A pass already running may have begun before the tick.
  await syncOffline();
  const complete = await syncOffline();
  if (state.account !== acct) return;
  status(complete && state.online
    ? `“${name}” is available offline`
    : 'Kept what it could: the rest follows when your NAS can be reached');
  showCacheInfo();
}

async function previewsChanged() {
  const on = $('offline-thumbs').checked;
  prefs.offlineThumbs = on;
  writeKey('offlineThumbs', on ? '1' : '0');
  if (!on) return;
  await syncOffline();
  showCacheInfo();
}

export async function showCacheInfo() {
  const size = await invoke('cache_size').then((n) => (Number.isFinite(n) && n > 0 ? n : 0), () => 0);
  $('cache-info').textContent = size ? `Stored on this device: ${mb(size)}` : 'Nothing stored on this device yet.';
  const disk = await invoke('disk_space').catch(() => null);
  const figures = diskFigures(size, disk);
  $('disk-meter').hidden = !figures;
  if (!figures) return;
  $('disk-other').style.width = `${figures.other}%`;
  $('disk-quill').style.width = `${figures.quill}%`;
  $('disk-info').textContent = figures.line;
}

let allTimer = 0;
let savingAll = false;

// A one-time download of every note; the choice stays as it is.
async function saveAll() {
  if (savingAll) return;
  savingAll = true;
  const button = $('offline-all');
  clearTimeout(allTimer);
  let done = 'Saved: notes are available offline';
  try {
    await whileBusy(button, () => saveAllNotes((i, of) => { button.textContent = `Saving ${i} of ${of}…`; }));
  } catch (err) {
    done = `Stopped: ${errorMessage(err)}`;
  } finally {
    savingAll = false;
    button.textContent = done;
    showCacheInfo();
    allTimer = setTimeout(() => { button.textContent = SAVE_ALL; }, LABEL_BACK);
  }
}

let clearTimer = 0;

async function removeCopy() {
  const button = $('cache-clear');
  if (button.disabled) return;
  if (state.unsent.size) {
    const refusal = 'Not removed: edits made offline are still waiting to be sent. Connect to your NAS first.';
    status(refusal);
    // The status line sits behind the Settings sheet; say it where the press was.
    button.textContent = refusal;
    clearTimeout(clearTimer);
    clearTimer = setTimeout(() => { button.textContent = CLEAR; }, LABEL_BACK);
    return;
  }
  await whileBusy(button, async () => {
    await clearCopy();
    showOfflineBooks();
    await showCacheInfo();
  });
}

export function initOfflineSection() {
  $('offline-thumbs').addEventListener('change', () => { previewsChanged(); });
  $('offline-all').addEventListener('click', () => { saveAll(); });
  $('cache-clear').addEventListener('click', () => { removeCopy(); });
  addSettingsSection('offline-section', () => {
    $('offline-thumbs').checked = prefs.offlineThumbs;
    showOfflineBooks();
    return showCacheInfo();
  });
}
