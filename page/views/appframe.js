// The main window around the notes, shown for the account in use: its
// button at the sidebar's foot names the account and shows how it syncs.

import { state } from '../core/state.js';
import { avatarOf } from '../core/accountrules.js';
import { $ } from './dom.js';
import { showOnline } from './online.js';

export function showApp(acct) {
  $('login').hidden = true;
  $('app').hidden = false;
  // The local account has nothing elsewhere to pick changes up from.
  $('refresh').hidden = !!acct.local;
  const avatar = $('account-avatar');
  const { letter, colour } = avatarOf(acct);
  avatar.textContent = letter;
  avatar.style.background = colour;
  $('account-name').textContent = state.demoOn ? 'Demo' : acct.user;
  showOnline();
}
