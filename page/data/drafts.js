// Unsent drafts: an edit the NAS does not have yet, kept on this device under
// "draft:" + the note's id, with the ids of all of them under "drafts". Only
// that list counts: a "draft:" entry whose id is not listed is no draft.

import { state } from '../core/state.js';
import { sigOf, validDraft } from '../core/edits.js';
import { cachePut, readCache } from './cache.js';

// The text of each kept draft in this run. The cache is where drafts outlive
// the program; this copy keeps an edit safe when the cache cannot be written
// (a locked keychain, the demo) and is always at least as new.
const keptDrafts = new Map();

export async function readDraft(id) {
  if (keptDrafts.has(id)) return keptDrafts.get(id);
  const draft = await readCache('draft:' + id);
  return validDraft(draft) ? draft : null;
}

// Each write resolves once the cache has it (or has refused it).
export function storeDraft(draft) {
  keptDrafts.set(draft.id, draft);
  state.draftSig.set(draft.id, sigOf(draft.title, draft.content));
  return cachePut('draft:' + draft.id, JSON.stringify(draft));
}

function storeUnsent() {
  return cachePut('drafts', JSON.stringify([...state.unsent]));
}

export function markUnsent(id) {
  if (state.unsent.has(id)) return Promise.resolve(true);
  state.unsent.add(id);
  return storeUnsent();
}

export function dropDraft(id) {
  keptDrafts.delete(id);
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
