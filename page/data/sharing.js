// Sharing a note through Note Station's permissions: a public read-only
// link, people and groups of the NAS, and a password-locked copy whose link
// asks for the password. Every change turns sharing on first, and the note's
// sharing record is read back from the NAS afterwards, so what is shown is
// the NAS's answer, never a guess.

import { state } from '../core/state.js';
import { invoke } from '../core/routing.js';
import { candidatesOf, copyTitleOf } from '../core/sharerules.js';
import * as nas from './notestation.js';
import { indexChanged } from './noteindex.js';

// The changes the dialog makes, by name: each is one Note Station call.
const CHANGES = {
  publicOn: (id) => nas.setPublicAccess(id, 'ro'),
  publicOff: (id) => nas.removePublicAccess(id),
  addUser: (id, { name, perm }) => nas.shareWithUser(id, name, perm),
  removeUser: (id, { name, uid }) => nas.unshareUser(id, name, uid),
  addGroup: (id, { name, perm }) => nas.shareWithGroup(id, name, perm),
  removeGroup: (id, { name, gid }) => nas.unshareGroup(id, name, gid),
};

// Changes a note's sharing, then takes the NAS's record of it into the
// index entry and the open note. Answers the new record; fails with the
// NAS's error (nothing is changed here then).
export async function changeSharing(id, change, args = {}) {
  const run = CHANGES[change];
  if (!run) throw new Error(`Unknown sharing change: ${change}`);
  await nas.enableSharing(id);
  await run(id, args);
  const note = await nas.getNote(id);
  const acl = note?.acl ?? null;
  const entry = state.notes.find((n) => n.object_id === id);
  if (entry) entry.acl = acl;
  if (state.current?.object_id === id) state.current.acl = acl;
  indexChanged();
  return acl;
}

export async function publicLinkOf(id) {
  const answer = await nas.publicLink(id);
  return typeof answer?.url === 'string' ? answer.url : '';
}

// Whom the signed-in user can share with.
export async function shareCandidates() {
  const answer = await nas.listSharees();
  return candidatesOf(answer?.list, state.account?.user);
}

// The notebook a copy of a note goes into: the note's own, else the one on
// screen, else the default one.
function bookFor(note) {
  const has = (id) => !!id && state.books.some((b) => b.object_id === id);
  if (has(note.parent_id)) return note.parent_id;
  if (has(state.currentBook)) return state.currentBook;
  return state.presetBook ?? note.parent_id ?? '';
}

// A password-locked copy of a note's text (attachments stay behind): only
// its ciphertext leaves this device. Answers the copy's id and title.
export async function makeLockedCopy(note, html, password) {
  const content = await invoke('encrypt', { html, password });
  // Anything but the ciphertext must never be sent as the copy's text.
  if (typeof content !== 'string' || !content) throw new Error('Could not encrypt the note');
  const title = copyTitleOf(note.title);
  const made = await nas.createNote({ title, parent_id: bookFor(note), encrypt: true, password, content });
  if (!made?.object_id) throw new Error('Unexpected create response');
  return { object_id: made.object_id, title, encrypt: true, acl: null };
}
