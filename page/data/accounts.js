// The saved accounts: the host keeps the list (and each one's password in the
// keychain); the page keeps a copy in `savedAccounts` and which one was used
// last in local storage.

import { state } from '../core/state.js';
import { invoke, native } from '../core/routing.js';
import { readKey, writeKey } from '../core/prefs.js';
import { cleanAccounts, label, sameAccount } from '../core/accountrules.js';

// Saving replaces the page's copy at once; the host's copy is best effort.
export function saveAccounts(list) {
  state.savedAccounts = list;
  return native('accounts_save', { list }).then(() => {}, () => {});
}

function legacyAccounts() {
  try {
    return cleanAccounts(JSON.parse(readKey('accounts') ?? '[]'));
  } catch {
    return [];
  }
}

// The saved list at start. Accounts an older page kept in local storage move
// to the host, which uses a saved password only for accounts in its own list.
// Only an answered, empty list is replaced: a list the host failed to read
// must not be overwritten.
export async function loadAccounts() {
  let list;
  try {
    list = cleanAccounts(await invoke('accounts_load'));
  } catch {
    state.savedAccounts = [];
    return [];
  }
  if (!list.length) {
    const legacy = legacyAccounts();
    if (legacy.length) {
      await saveAccounts(legacy);
      list = legacy;
    }
  }
  state.savedAccounts = list;
  return list;
}

// Only the saved sign-in goes; the notes on the NAS and on this device stay.
export async function forgetAccount(acct) {
  await native('forget', { url: acct.url, user: acct.user }).catch(() => {});
  await saveAccounts(state.savedAccounts.filter((a) => !sameAccount(a, acct)));
}

// A new account joins the saved list after its first successful sign-in; a
// saved one keeps its place and takes the certificate choice it signed in with.
export function rememberAccount(acct) {
  const saved = state.savedAccounts;
  const at = saved.findIndex((a) => sameAccount(a, acct));
  const record = { url: acct.url, user: acct.user, insecure: !!acct.insecure };
  if (at < 0) saveAccounts([...saved, record]);
  else if (saved[at].insecure !== record.insecure) saveAccounts(saved.map((a, i) => (i === at ? record : a)));
  writeKey('lastAccount', label(acct));
}
