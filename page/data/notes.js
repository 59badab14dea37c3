// One note's whole record, with its text: from the copy on this device when
// that is the version the index knows, else from the NAS.

import { state } from '../core/state.js';
import { sameHeader } from '../core/organise.js';
import * as nas from './notestation.js';
import { cachePut, readCache } from './cache.js';

// Stores a note under "note:" + id, without what only this run may know.
export function cacheNote(note) {
  const { password, token, unlocked, shownHtml, shownTitle, offline, ...kept } = note;
  cachePut('note:' + note.object_id, JSON.stringify(kept));
}

// The cached copy when it is the list's version; else the NAS's; else, when
// the NAS cannot answer, the cached copy of any version, marked offline. An
// edit to that copy saves with its old version, so a note changed meanwhile
// still meets the conflict check.
export async function fetchNote(n) {
  if (n.pending) return { ...n, content: '' };
  const cached = await readCache('note:' + n.object_id);
  const usable = cached && typeof cached === 'object' && typeof cached.content === 'string' ? cached : null;
  if (usable && n.ver && usable.ver === n.ver && sameHeader(usable, n, state.tags)) return usable;
  try {
    const note = await nas.getNote(n.object_id);
    if (typeof note?.content === 'string') cacheNote(note);
    return note;
  } catch (err) {
    if (usable) return { ...usable, offline: true };
    throw err;
  }
}

// The note as it is on the NAS now: the stored copy when it is that version
// (no download), else fetched and stored. Fails when the NAS cannot answer.
export async function fetchCurrent(n) {
  const cached = await readCache('note:' + n.object_id);
  if (cached && typeof cached.content === 'string' && n.ver && cached.ver === n.ver) return cached;
  const note = await nas.getNote(n.object_id);
  if (typeof note?.content !== 'string') throw new Error('Unexpected Note.get response');
  cacheNote(note);
  return note;
}
