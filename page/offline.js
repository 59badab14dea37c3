// The offline copy: notebooks (and the favourites) the user chose to keep on
// this device, brought up to date after every sync so they open with no
// connection, optionally with their photo previews; a one-time download of
// everything; how much the copy takes on the disk; and removing it. It is
// the "Offline copy" section of Settings. Everything is stored through the
// host's encrypted per-account cache.

import { state } from './state.js';
import { invoke, rpc, errorMessage } from './routing.js';
import { getNote } from './notestation.js';
import { $, status } from './dom.js';
import { prefs, writeKey } from './prefs.js';
import { cachePut, forgetPersistedIndex, onSynced, readCache } from './noteindex.js';
import { cacheNote } from './editor.js';
import { addSettingsSection } from './settings.js';
import { countText, diskFigures, keptOffline, mb, offlineChoices } from './offlinerules.js';

const SAVE_ALL = 'Save all notes for offline use';
const CLEAR = 'Remove the local copy';
const LABEL_BACK = 4000;

let offlining = null;   // the running pass, or null

// What this run already knows is on the device, per note: the version kept,
// and whether its previews were kept too. A pass then costs no cache read for
// a note that did not change. Belongs to one account.
let known = { account: null, vers: new Map() };

function knownVers() {
  if (known.account !== state.account) known = { account: state.account, vers: new Map() };
  return known.vers;
}

const keeping = () => !!state.account && !state.account.local && !state.demoOn && !state.localOn;

// The note as it is on the NAS now: the stored copy when it is that version
// (no download), else fetched and stored. Fails when the NAS cannot answer.
async function fetchKept(n) {
  const cached = await readCache('note:' + n.object_id);
  if (cached && typeof cached.content === 'string' && n.ver && cached.ver === n.ver) return cached;
  const note = await getNote(n.object_id);
  if (typeof note?.content !== 'string') throw new Error('Unexpected Note.get response');
  cacheNote(note);
  return note;
}

// Has the host fetch and keep the previews of a note's photos. Locked notes
// never get previews kept: they would be their unencrypted content.
export async function keepPreviews(note) {
  if (!prefs.offlineThumbs || !note || note.encrypt) return;
  const files = note.attachment && typeof note.attachment === 'object' ? note.attachment : {};
  for (const [fileId, file] of Object.entries(files)) {
    if (file?.type !== 'image') continue;
    await rpc('attachment', {
      objectId: note.object_id, fileId, name: String(file.name ?? ''),
      token: null, save: false, thumb: true, folder: null,
    }).catch(() => {});
  }
}

// One pass over the kept notes; true when it got through all of them.
async function runPass() {
  const acct = state.account;
  const vers = knownVers();
  const chosen = new Set(state.offlineBooks);
  const notes = state.notes.filter((n) => keptOffline(n, chosen, state.favorites));
  for (const n of notes) {
    if (state.account !== acct) return false;
    const mark = n.ver + (prefs.offlineThumbs ? '+previews' : '');
    if (n.ver && vers.get(n.object_id) === mark) continue;
    let note;
    try {
      note = await fetchKept(n);
    } catch {
      return false;   // the NAS stopped answering: the next sync carries on
    }
    if (state.account !== acct) return false;
    await keepPreviews(note);
    if (note.ver === n.ver) vers.set(n.object_id, mark);
  }
  return true;
}

// Brings the kept notes up to date; the running pass when one is running.
// Settles true when a pass went through every kept note.
export function syncOffline() {
  if (offlining) return offlining;
  if (!keeping() || !state.online || !state.offlineBooks.length) return Promise.resolve(false);
  const run = runPass().catch(() => false).finally(() => {
    if (offlining === run) offlining = null;
  });
  offlining = run;
  return run;
}

// ---------- The Settings section ----------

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
  const chosen = new Set(state.offlineBooks);
  if (on) chosen.add(id);
  else chosen.delete(id);
  state.offlineBooks = [...chosen];
  cachePut('offline-books', JSON.stringify(state.offlineBooks));
  // Unticking frees nothing: what was saved stays until the copy is removed.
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
  button.disabled = true;
  clearTimeout(allTimer);
  const acct = state.account;
  const notes = state.notes.filter((n) => n && !n.recycle && !n.pending);
  let done = 'Saved: notes are available offline';
  try {
    for (let i = 0; i < notes.length; i += 1) {
      button.textContent = `Saving ${i + 1} of ${notes.length}…`;
      try {
        if (state.account !== acct) throw new Error('Switched accounts before this finished');
        await keepPreviews(await fetchKept(notes[i]));
      } catch (err) {
        done = `Stopped: ${errorMessage(err)}`;
        break;
      }
    }
  } finally {
    savingAll = false;
    button.disabled = false;
    button.textContent = done;
    showCacheInfo();
    allTimer = setTimeout(() => { button.textContent = SAVE_ALL; }, LABEL_BACK);
  }
}

let clearTimer = 0;

async function clearCopy() {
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
  button.disabled = true;
  try {
    await invoke('cache_clear').catch(() => {});
    // The index in memory goes back to the cache at the next change of the list.
    forgetPersistedIndex();
    // The choice was part of the copy.
    state.offlineBooks = [];
    known = { account: null, vers: new Map() };
    showOfflineBooks();
    await showCacheInfo();
  } finally {
    button.disabled = false;
  }
}

export function initOffline() {
  onSynced(() => { syncOffline(); });
  $('offline-thumbs').addEventListener('change', () => { previewsChanged(); });
  $('offline-all').addEventListener('click', () => { saveAll(); });
  $('cache-clear').addEventListener('click', () => { clearCopy(); });
  addSettingsSection('offline-section', () => {
    $('offline-thumbs').checked = prefs.offlineThumbs;
    showOfflineBooks();
    return showCacheInfo();
  });
}
