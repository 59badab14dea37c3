// The Accounts dialog: the saved accounts to switch to or remove, adding
// one, leaving the demo, and for a NAS account how syncing goes, with
// "Sync now" and "Sign in again".

import { state } from './state.js';
import { $ } from './dom.js';
import { accountRow, forgetAccount, reconnect, sameAccount, showLogin, signIn } from './accounts.js';
import { leaveOpenNote } from './demomode.js';
import { refreshIndex } from './noteindex.js';
import { showSyncState } from './online.js';

const dialog = () => $('account-dialog');

const inUse = (acct) => !state.demoOn && sameAccount(acct, state.account);

async function removeAccount(acct) {
  const current = inUse(acct);
  await forgetAccount(acct);
  if (!current) {
    showAccounts();
    return;
  }
  dialog().close();
  const next = state.savedAccounts[0];
  if (next) signIn(next);
  else if (await leaveOpenNote()) showLogin();
}

export function showAccounts() {
  const rows = state.savedAccounts.map((acct) => accountRow(acct, {
    current: inUse(acct),
    onPick: (a) => {
      dialog().close();
      // In the demo every row signs in.
      if (!inUse(a)) signIn(a);
    },
    onRemove: (a) => { removeAccount(a); },
  }));
  $('account-list').replaceChildren(...rows);
  $('demo-leave').hidden = !state.demoOn;
  showSyncState();
  if (!dialog().open) dialog().showModal();
}

let syncing = false;

async function syncNow() {
  if (syncing) return;
  syncing = true;
  const line = $('sync-state');
  line.textContent = 'Syncing…';
  delete line.dataset.bad;
  try {
    await refreshIndex(true);
  } finally {
    syncing = false;
    showSyncState();
  }
}

async function addAccount() {
  dialog().close();
  if (!(await leaveOpenNote())) return;
  state.reconnecting = null;
  showLogin();
  $('add').open = true;
  $('url').value = '';
  $('user').value = '';
  $('insecure').checked = false;
  $('url').focus();
}

export function initAccountsDialog() {
  $('account-btn').addEventListener('click', showAccounts);
  $('sync-line').addEventListener('click', showAccounts);
  $('sync-now').addEventListener('click', () => { syncNow(); });
  $('reconnect').addEventListener('click', () => {
    dialog().close();
    reconnect();
  });
  $('account-add').addEventListener('click', () => { addAccount(); });
}
