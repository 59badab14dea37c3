// What the sign-in screen and the Accounts dialog do: open a saved account,
// sign in with the form, forget an account, and fix an account's sign-in
// (its address included) without losing its copy on this device.

import { state } from '../core/state.js';
import { invoke, native } from '../core/routing.js';
import { plainCode, replaceFixed, sameAccount } from '../core/accountrules.js';
import { forgetAccount, saveAccounts } from '../data/accounts.js';
import { initAccountsDialog, showAccounts } from '../views/accountsdialog.js';
import { focusSignInField, formBusy, initSignIn, newAccountForm, typedSignIn } from '../views/signin.js';
import { leaveOpenNote, showLogin, signIn, switchTo } from './session.js';

const FIX_NOTE = 'If your NAS has a new address, change it here. The notes on this device come with it.';

// The notes and unsent edits on this device come along to a fixed account's
// new name.
const moveCache = (from, to) => invoke('cache_move', {
  fromUrl: from.url, fromUser: from.user, toUrl: to.url, toUser: to.user,
}).then((moved) => moved === true, () => false);

async function submitForm() {
  // A second press would drop the first sign-in (even one the NAS accepted)
  // and send the same code again, which the NAS then rejects.
  if (state.formBusy) return;
  const { acct, pass, otp } = typedSignIn();
  if (!acct.url || !acct.user) return;
  const fixing = state.reconnecting;
  const from = fixing && !sameAccount(fixing, acct) ? fixing : null;

  state.formBusy = true;
  formBusy(true);
  try {
    const moved = from ? await moveCache(from, acct) : false;
    const outcome = await switchTo({ kind: 'nas', account: acct, pass, otp: plainCode(otp) });
    // Opened offline under the new name, the copy is in use there: it stays.
    if (from && (outcome === 'ok' || (moved && outcome === 'offline'))) {
      await saveAccounts(replaceFixed(state.savedAccounts, from, acct));
      if (outcome === 'ok') await native('forget', { url: from.url, user: from.user }).catch(() => {});
      state.reconnecting = null;
    } else if (outcome === 'ok') {
      state.reconnecting = null;
    } else if (moved) {
      await moveCache(acct, from);
    }
  } finally {
    state.formBusy = false;
    formBusy(false);
  }
}

// "Sign in again" from the Accounts dialog: the sign-in of the account in use
// is fixed on the sign-in screen, its address included.
function reconnect() {
  const acct = state.account;
  if (!acct || acct.local || state.demoOn) return;
  state.reconnecting = acct;
  showLogin(acct, FIX_NOTE);
  focusSignInField(acct);
}

// Ends fixing: the account opens as it was (with the saved password, or its
// copy on this device when that fails).
function cancelFixing() {
  const acct = state.reconnecting;
  state.reconnecting = null;
  if (acct) signIn(acct);
  else showLogin();
}

// Removing the account in use opens the next saved one, or the sign-in
// screen when none is left.
async function removeFromDialog(acct, current) {
  await forgetAccount(acct);
  if (!current) {
    showAccounts();
    return;
  }
  const next = state.savedAccounts[0];
  if (next) signIn(next);
  else if (await leaveOpenNote()) showLogin();
}

async function addAccount() {
  if (!(await leaveOpenNote())) return;
  state.reconnecting = null;
  showLogin();
  newAccountForm();
}

async function leaveDemo() {
  if (!(await leaveOpenNote())) return;
  showLogin();
}

export function initAccountActions() {
  initSignIn({
    pick: (acct) => {
      state.reconnecting = null;
      signIn(acct);
    },
    remove: async (acct) => {
      if (sameAccount(state.reconnecting, acct)) state.reconnecting = null;
      await forgetAccount(acct);
      showLogin();
    },
    submit: () => { submitForm(); },
    cancel: cancelFixing,
    demo: () => { switchTo({ kind: 'demo' }); },
    local: () => { switchTo({ kind: 'local' }); },
  });
  initAccountsDialog({
    pick: (acct) => { signIn(acct); },
    remove: (acct, current) => removeFromDialog(acct, current),
    add: () => { addAccount(); },
    reconnect,
    leaveDemo: () => { leaveDemo(); },
  });
}
