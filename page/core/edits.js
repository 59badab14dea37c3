// The rules about edits that need no page: what a draft holds, when a refused
// save was only a stale version number, how a pending note is named, and the
// wording of the messages about edits. DOM-free: Node tests import it.

import { errorMessage } from './errors.js';

export const BRIEF_LENGTH = 200;

// A note made with ＋ exists only here until its first save: "new-", the time
// in base 36 and a few random base-36 characters.
export function pendingId(nowMs = Date.now(), random = Math.random) {
  return 'new-' + nowMs.toString(36) + random().toString(36).slice(2, 8);
}

export const isPendingId = (id) => typeof id === 'string' && id.startsWith('new-');

// Whether the open note takes edits: not in the recycle bin, not view only,
// and not locked (a locked note is editable once unlocked).
export const isEditable = (n) => !!n && !n.recycle && n.perm !== 'ro' && (!n.encrypt || !!n.unlocked);

// The title a note is saved under: what was typed, trimmed, or "Untitled".
export const savedTitle = (typed) => String(typed ?? '').trim() || 'Untitled';

// The first 200 characters of a text, trimmed, cut between code points so an
// emoji at the edge stays whole.
export function clip(text, length = BRIEF_LENGTH) {
  const t = String(text ?? '').trim();
  if (t.length <= length) return t;
  return Array.from(t).slice(0, length).join('').trim();
}

// What a kept draft is compared by: its title and content.
export const sigOf = (title, content) => `${title}\n${content}`;

// An unsent draft as stored under "draft:" + id.
export function draftOf(note, typedTitle, content) {
  return {
    id: note.object_id,
    ver: note.ver,
    title: savedTitle(typedTitle),
    content,
    parent_id: note.parent_id,
  };
}

// Whether a stored draft can be used: anything else in the cache (damaged,
// or from an older page) counts as no draft.
export function validDraft(draft) {
  return !!draft && typeof draft === 'object' && typeof draft.content === 'string'
    && typeof draft.title === 'string';
}

// A save refused with 1064 was only stale in its version number when the NAS
// still holds exactly the text and title the edit was based on: the edit then
// replaces nothing anyone else wrote.
export function onlyVersionStale(nasCopy, base) {
  return !!nasCopy && typeof nasCopy.content === 'string'
    && nasCopy.content === base.content && nasCopy.title === base.title;
}

// A save refused with 1064 whose very text the NAS already holds was our own:
// an earlier save of it went through and only its answer was lost. Taking
// the NAS's version is all there is left to do; asking the user, or keeping
// the text as a copy, would make a conflict out of nothing.
export function alreadyHolds(nasCopy, title, content) {
  return !!nasCopy && typeof nasCopy.content === 'string' && typeof nasCopy.ver === 'string'
    && nasCopy.content === content && nasCopy.title === title;
}

// After a save of a note that was left meanwhile: the kept draft goes only if
// it holds exactly what the save delivered (or none was kept); newer text
// stays to be sent.
export function draftDelivered(sig, title, content) {
  return sig === undefined || sig === sigOf(title, content);
}

export const sentMessage = (count) => `Sent ${count} edit${count === 1 ? '' : 's'} made while offline`;

export const refusedMessage = (title, err) =>
  `An edit to “${title || 'a note'}” is kept on this device but the NAS won't take it: ${errorMessage(err)}`;

// The title of a refused edit kept beside its note.
export const copyTitle = (title) => `${title} (my edits)`;

// A link typed in the link dialog: known schemes as typed, anything else as a
// web address (a bare "example.com" would otherwise point inside the app).
export function linkHref(typed) {
  const text = String(typed ?? '').trim();
  if (!text) return '';
  return /^(https?:|mailto:|tel:)/i.test(text) ? text : 'https://' + text;
}
