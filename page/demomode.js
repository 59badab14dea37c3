// The demo: sample notes answered from memory, reached from the sign-in
// screen. Also the main window's frame for whichever account is in use, and
// the Accounts dialog as far as the demo needs it (leaving it again).

import { state } from './state.js';
import { nextAttempt, settleReady } from './routing.js';
import { $, status } from './dom.js';
import { accountRow, avatarHue, label, sameAccount, showLogin, signIn } from './accounts.js';
import { load } from './noteindex.js';
import { changed, closeNote } from './editor.js';
import { save } from './saving.js';
import { showOnline } from './online.js';

export const DEMO_ACCOUNT = Object.freeze({ url: 'demo', user: 'Demo', insecure: false });

// Shows the main window for an account.
export function showApp(acct) {
  $('login').hidden = true;
  $('app').hidden = false;
  // The local account has nothing elsewhere to pick changes up from.
  $('refresh').hidden = !!acct.local;
  const avatar = $('account-avatar');
  const first = [...(acct.user ?? '')][0];
  avatar.textContent = first ? first.toUpperCase() : '?';
  avatar.style.background = `hsl(${avatarHue(label(acct))}, 45%, 42%)`;
  $('account-name').textContent = state.demoOn ? 'Demo' : acct.user;
  showOnline();
}

// Saves the open note's edit before the account on screen changes; false
// when it could not be saved (the user stays, so nothing is lost).
export async function leaveOpenNote() {
  if (state.current && changed() && !(await save())) {
    status('Not switched: the open note could not be saved. Copy your text first.');
    return false;
  }
  closeNote();
  return true;
}

export async function startDemo() {
  if (state.account && !(await leaveOpenNote())) return;
  nextAttempt();
  state.demoOn = true;
  state.localOn = false;
  settleReady();
  state.account = { ...DEMO_ACCOUNT };
  state.online = false;
  showApp(state.account);
  await load();
  status('Demo: sample notes, nothing is saved');
}

async function leaveDemo() {
  $('account-dialog').close();
  if (!(await leaveOpenNote())) return;
  showLogin();
}

// The Accounts dialog, as far as the demo goes: the saved accounts to switch
// to, adding one, and leaving the demo.
export function showAccounts() {
  const rows = state.savedAccounts.map((acct) => accountRow(acct, {
    current: !state.demoOn && sameAccount(acct, state.account),
    onPick: async (a) => {
      $('account-dialog').close();
      if (!state.demoOn && sameAccount(a, state.account)) return;
      if (await leaveOpenNote()) signIn(a);
    },
  }));
  for (const row of rows) row.querySelector('.account-remove')?.remove();
  $('account-list').replaceChildren(...rows);
  $('demo-leave').hidden = !state.demoOn;
  $('sync-box').hidden = true;
  const dialog = $('account-dialog');
  if (!dialog.open) dialog.showModal();
}

export function initDemo() {
  const start = $('demo');
  start.hidden = false;
  start.addEventListener('click', () => { startDemo(); });
  $('account-btn').addEventListener('click', showAccounts);
  $('demo-leave').addEventListener('click', () => { leaveDemo(); });
  $('account-add').addEventListener('click', async () => {
    $('account-dialog').close();
    if (!(await leaveOpenNote())) return;
    state.reconnecting = null;
    showLogin({ url: '', user: '', insecure: false });
    $('add').open = true;
    $('url').focus();
  });
}
