// Unsent drafts: an edit the NAS does not have yet, kept on this device under
// "draft:" + the note's id, with the ids of all of them under "drafts". Only
// that list counts: a "draft:" entry whose id is not listed is no draft.

import { state } from '../core/state.js';
import { sigOf, validDraft } from '../core/edits.js';
import { cacheWrite, readCache } from './cache.js';

// The text of each kept draft in this run. The cache is where drafts outlive
// the program; this copy keeps an edit safe when the cache cannot be written
// (a locked keychain, the demo) and is always at least as new.
const keptDrafts = new Map();

// Drafts the cache refused (a keychain that will not give its key, a full
// disk), with the reason: they live only in this window until a write goes
// through or the NAS has them, and whoever reports on them must say so.
const unkept = new Map();
let listUnkept = '';     // why the list of drafts itself was not stored, or ''
let retryTimer = 0;
const RETRY_EVERY = 5000;

function noted(id, why) {
  if (why) unkept.set(id, why);
  else if (why === '') unkept.delete(id);
  scheduleRetry();
  return why ?? '';
}

function scheduleRetry() {
  clearTimeout(retryTimer);
  retryTimer = 0;
  if (unkept.size || listUnkept) retryTimer = setTimeout(retryUnkept, RETRY_EVERY);
}

/** The ids of the unsent edits that are only in this window. */
export const unkeptIds = () => [...unkept.keys()].filter((id) => state.unsent.has(id));

/** Why the edits in this window did not reach the disk ('' when they all did). */
export function unkeptReason() {
  const reasons = [...unkept.entries()].filter(([id]) => state.unsent.has(id)).map(([, why]) => why);
  return reasons[0] ?? (state.unsent.size ? listUnkept : '');
}

/** Writes again every draft the cache refused; resolves with unkeptReason(). */
export async function retryUnkept() {
  for (const id of [...unkept.keys()]) {
    const draft = keptDrafts.get(id);
    if (!draft || !state.unsent.has(id)) unkept.delete(id);
    else noted(id, await cacheWrite('draft:' + id, JSON.stringify(draft)));
  }
  if (listUnkept) await storeUnsent();
  scheduleRetry();
  return unkeptReason();
}

export async function readDraft(id) {
  if (keptDrafts.has(id)) return keptDrafts.get(id);
  const draft = await readCache('draft:' + id);
  return validDraft(draft) ? draft : null;
}

// Each write resolves once the cache has it ('') or has refused it (why).
export function storeDraft(draft) {
  keptDrafts.set(draft.id, draft);
  state.draftSig.set(draft.id, sigOf(draft.title, draft.content));
  return cacheWrite('draft:' + draft.id, JSON.stringify(draft)).then((why) => noted(draft.id, why));
}

function storeUnsent() {
  return cacheWrite('drafts', JSON.stringify([...state.unsent])).then((why) => {
    if (why !== null) listUnkept = why;
    scheduleRetry();
    return why ?? '';
  });
}

export function markUnsent(id) {
  if (state.unsent.has(id) && !listUnkept) return Promise.resolve('');
  state.unsent.add(id);
  return storeUnsent();
}

export function dropDraft(id) {
  keptDrafts.delete(id);
  unkept.delete(id);
  state.draftSig.delete(id);
  if (state.unsent.delete(id)) storeUnsent();
}

// A note made here got its id from the NAS: its draft moves to that id, on
// the version the creation made.
export function moveDraft(oldId, newId, ver) {
  if (!state.unsent.has(oldId)) return;
  const sig = state.draftSig.get(oldId);
  const copy = keptDrafts.get(oldId);
  state.unsent.delete(oldId);
  state.unsent.add(newId);
  keptDrafts.delete(oldId);
  unkept.delete(oldId);
  state.draftSig.delete(oldId);
  if (sig !== undefined) state.draftSig.set(newId, sig);
  if (copy) storeDraft({ ...copy, id: newId, ver });
  else {
    readCache('draft:' + oldId).then((draft) => {
      // A draft kept under the new id meanwhile is newer than this one.
      if (validDraft(draft) && !keptDrafts.has(newId)) storeDraft({ ...draft, id: newId, ver });
    });
  }
  storeUnsent();
}
