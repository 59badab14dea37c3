// Notes locked with a password of their own. The NAS keeps only their
// ciphertext; the host opens it (`decrypt`) and the NAS hands out a token
// that goes with every save and file of the note. The password that opened a
// note is kept in memory for as long as the page runs, so reopening the note
// asks nothing, and it is never written anywhere: not to the cache, not to
// local storage, not into the state the views draw from.

import { invoke } from '../core/routing.js';
import * as nas from './notestation.js';

const passwords = new Map();   // note id -> the password that last opened it

export const rememberedPassword = (id) => passwords.get(id);

export function rememberPassword(id, password) {
  passwords.set(id, password);
}

// A password that failed is no longer offered on reopening.
export function forgetPassword(id) {
  passwords.delete(id);
}

// Opens a locked note with a password: its HTML and the token for its saves
// and files. Fails with the host's text ("Wrong password") or the NAS's.
export async function openLocked(note, password) {
  const html = await invoke('decrypt', { content: note.content, password });
  // Anything but text must never be shown, or later saved, as the note.
  if (typeof html !== 'string') throw new Error("This note's content is not in the encrypted format");
  const answer = await nas.unlockNote(note.object_id, password);
  return { html, token: answer?.token };
}
