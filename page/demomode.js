// The demo: sample notes answered from memory, reached from the sign-in
// screen. Also the main window's frame for whichever account is in use.

import { state } from './state.js';
import { nextAttempt, settleReady } from './routing.js';
import { $, status } from './dom.js';
import { avatarHue, label, showLogin } from './accounts.js';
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
  state.leaving = null;
  settleReady();
  state.account = { ...DEMO_ACCOUNT };
  state.online = false;
  showApp(state.account);
  await load();
  status('Demo: sample notes, nothing is saved');
}

export async function leaveDemo() {
  $('account-dialog').close();
  if (!(await leaveOpenNote())) return;
  showLogin();
}

export function initDemo() {
  const start = $('demo');
  start.hidden = false;
  start.addEventListener('click', () => { startDemo(); });
  $('demo-leave').addEventListener('click', () => { leaveDemo(); });
}
