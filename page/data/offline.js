// The offline copy: notebooks (and the favourites) the user chose to keep on
// this device, brought up to date after every sync so they open with no
// connection, optionally with their photo previews; a one-time download of
// everything; and removing the copy. Everything is stored through the host's
// encrypted per-account cache.

import { state } from '../core/state.js';
import { invoke, rpc } from '../core/routing.js';
import { SWITCHED_TEXT } from '../core/errors.js';
import { prefs } from '../core/prefs.js';
import { keptOffline } from '../core/offlinerules.js';
import { cachePut } from './cache.js';
import { fetchCurrent } from './notes.js';
import { forgetStoredIndex, onSynced } from './noteindex.js';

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
      note = await fetchCurrent(n);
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

// Keeps a notebook (or "favorites") on this device, or stops keeping it.
// Unticking frees nothing: what was saved stays until the copy is removed.
export function chooseOffline(id, on) {
  const chosen = new Set(state.offlineBooks);
  if (on) chosen.add(id);
  else chosen.delete(id);
  state.offlineBooks = [...chosen];
  cachePut('offline-books', JSON.stringify(state.offlineBooks));
}

// A one-time download of every note; the choice stays as it is. `progress`
// hears (done, of) before each note. Fails with the reason it stopped.
export async function saveAllNotes(progress) {
  const acct = state.account;
  const notes = state.notes.filter((n) => n && !n.recycle && !n.pending);
  for (let i = 0; i < notes.length; i += 1) {
    progress(i + 1, notes.length);
    if (state.account !== acct) throw new Error(SWITCHED_TEXT);
    await keepPreviews(await fetchCurrent(notes[i]));
  }
}

// Removes the account's whole copy from this device.
export async function clearCopy() {
  await invoke('cache_clear').catch(() => {});
  // The index in memory goes back to the cache at its next change or fetch.
  forgetStoredIndex();
  // The choice was part of the copy.
  state.offlineBooks = [];
  known = { account: null, vers: new Map() };
}

export function initOffline() {
  onSynced(() => { syncOffline(); });
}
