// The account's encrypted offline copy on this device, as the page reads and
// writes it: texts under names ("index", "note:" + id, "draft:" + id …) in the
// host's cache of the account last chosen.

import { state } from '../core/state.js';
import { invoke } from '../core/routing.js';
import { sameAccount } from '../core/accountrules.js';
import { errorMessage } from '../core/errors.js';

// Every cache write goes through here. A failed write loses only itself.
// While an account switch is under way the host's cache already belongs to
// the new account, so whatever the old one still wants to write is dropped.
// Resolves true once the host has stored it; a dropped or failed write resolves false.
export function cachePut(name, text) {
  return cacheWrite(name, text).then((why) => why === '');
}

// The same write for a caller that must say why it failed (a draft that did
// not reach the disk): resolves '' once stored, else the host's reason. A
// write dropped on purpose during an account switch, or with no account,
// resolves null: nothing failed, there was nowhere to write.
export function cacheWrite(name, text) {
  if (!state.account) return Promise.resolve(null);
  if (state.leaving && sameAccount(state.leaving, state.account)) return Promise.resolve(null);
  return invoke('cache_put', { name, text }).then(() => '', (err) => errorMessage(err) || 'the write failed');
}

export function parsedOrNull(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// A stored JSON value, or null when nothing is stored, the read fails or the
// text does not parse.
export async function readCache(name) {
  const text = await invoke('cache_get', { name }).catch(() => null);
  return typeof text === 'string' ? parsedOrNull(text) : null;
}

// The stored text, or null: for a caller that parses it later.
export const readCacheText = (name) => invoke('cache_get', { name }).then((text) => (typeof text === 'string' ? text : null), () => null);
