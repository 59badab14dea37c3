// The main window around the notes, shown for the account in use: its
// button at the sidebar's foot names the account and shows how it syncs.

import { state } from '../core/state.js';
import { avatarHue, label } from '../core/accountrules.js';
import { $ } from './dom.js';
import { showOnline } from './online.js';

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
