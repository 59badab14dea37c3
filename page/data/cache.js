// The account's encrypted offline copy on this device, as the page reads and
// writes it: texts under names ("index", "note:" + id, "draft:" + id …) in the
// host's cache of the account last chosen.

import { state } from '../core/state.js';
import { invoke } from '../core/routing.js';
import { sameAccount } from '../core/accountrules.js';
import { errorMessage } from '../core/errors.js';

// Writes of one name, in the order they were asked for: an entry of a
// megabyte or more goes to the host in pieces, and an older one must not land
// after a newer one.
const writing = new Map();

// Every cache write goes through here. A failed write loses only itself.
// While an account switch is under way the host's cache already belongs to
// the new account, so whatever the old one still wants to write is dropped;
// each write names its account, so one already on its way when the switch
// began is refused by the host rather than stored in the new account's copy.
// Resolves true once the host has stored it; a dropped or failed write resolves false.
export function cachePut(name, text) {
  return cacheWrite(name, text).then((why) => why === '');
}

// The same write for a caller that must say why it failed (a draft that did
// not reach the disk): resolves '' once stored, else the host's reason. A
// write dropped on purpose during an account switch, or with no account,
// resolves null: nothing failed, there was nowhere to write.
export function cacheWrite(name, text) {
  const acct = state.account;
  if (!acct) return Promise.resolve(null);
  if (state.leaving && sameAccount(state.leaving, acct)) return Promise.resolve(null);
  const before = writing.get(name) ?? Promise.resolve();
  const done = before
    .then(() => invoke('cache_put', { name, text, url: acct.url, user: acct.user }))
    .then(() => '', (err) => errorMessage(err) || 'the write failed');
  writing.set(name, done);
  done.then(() => {
    if (writing.get(name) === done) writing.delete(name);
  });
  return done;
}

export function parsedOrNull(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The stored text of the account `acct` (by default the one in use), or
// null: for a caller that parses it later.
export function readCacheText(name, acct = state.account) {
  if (!acct) return Promise.resolve(null);
  return invoke('cache_get', { name, url: acct.url, user: acct.user }).then((text) => (typeof text === 'string' ? text : null), () => null);
}

// A stored JSON value, or null when nothing is stored, the read fails or the
// text does not parse.
export async function readCache(name, acct = state.account) {
  const text = await readCacheText(name, acct);
  return text === null ? null : parsedOrNull(text);
}
