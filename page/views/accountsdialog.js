// The Accounts dialog: the saved accounts to switch to or remove, adding
// one, leaving the demo, and for a NAS account how syncing goes, with
// "Sync now" and "Sign in again". What switching does is the account
// session's (app/), handed in at start.

import { state } from '../core/state.js';
import { sameAccount } from '../core/accountrules.js';
import { refreshIndex } from '../data/noteindex.js';
import { $ } from './dom.js';
import { showSyncState } from './online.js';
import { accountRow } from './signin.js';

const dialog = () => $('account-dialog');

// The account a row stands for is the one in use (in the demo, none is).
const inUse = (acct) => !state.demoOn && sameAccount(acct, state.account);

// pick(acct), remove(acct, wasInUse), add(), reconnect(), leaveDemo(): what
// the session does on each press.
let actions = { pick() {}, remove() {}, add() {}, reconnect() {}, leaveDemo() {} };

export function showAccounts() {
  const rows = state.savedAccounts.map((acct) => accountRow(acct, {
    current: inUse(acct),
    onPick: (a) => {
      dialog().close();
      // In the demo every row signs in.
      if (!inUse(a)) actions.pick(a);
    },
    onRemove: (a) => {
      // Removing the account in use switches away from it: the list goes.
      const current = inUse(a);
      if (current) dialog().close();
      return actions.remove(a, current);
    },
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

export function initAccountsDialog(next) {
  actions = { ...actions, ...next };
  $('account-btn').addEventListener('click', showAccounts);
  $('sync-line').addEventListener('click', showAccounts);
  $('sync-now').addEventListener('click', () => { syncNow(); });
  $('reconnect').addEventListener('click', () => {
    dialog().close();
    actions.reconnect();
  });
  $('account-add').addEventListener('click', () => {
    dialog().close();
    actions.add();
  });
  $('demo-leave').addEventListener('click', () => {
    dialog().close();
    actions.leaveDemo();
  });
}
