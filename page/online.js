// Whether the account in use is in touch with its NAS, in words a person can
// act on: the dot on the account button, its second line and the sync line.

import { state } from './state.js';
import { $ } from './dom.js';
import { NETWORK_DOWN, errorText } from './routing.js';

const REFUSED = /OTP|password|account|permission|DSM error (?:40[0-46-9]|410)(?!\d)/i;

export function syncWhy(err) {
  const text = errorText(err);
  if (NETWORK_DOWN.test(text)) return "Can't reach your NAS";
  if (REFUSED.test(text)) return 'Your NAS no longer accepts the saved sign-in';
  return `Sync failed (${err instanceof Error ? err.message : text})`;
}

const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });

export function setOnline(on, err) {
  state.online = !!on;
  if (on) state.syncError = '';
  else if (err !== undefined) state.syncError = syncWhy(err);
  else state.syncError ||= "Can't reach your NAS";
  showOnline();
}

// A successful fetch or save, now.
export function synced() {
  state.lastSync = Date.now();
  setOnline(true);
}

export function showOnline() {
  const acct = state.account;
  if (!acct) return;
  const avatar = $('account-avatar');
  const server = $('account-server');
  if (state.demoOn) {
    avatar.dataset.state = 'demo';
    server.textContent = 'Sample notes';
  } else if (acct.local) {
    avatar.dataset.state = 'online';
    server.textContent = 'Only on this device';
  } else {
    avatar.dataset.state = state.online ? 'online' : 'offline';
    server.textContent = state.online ? acct.url : 'Not syncing';
  }

  const line = $('sync-line');
  const nas = !state.demoOn && !acct.local;
  line.hidden = !nas;
  if (!nas) return;
  if (state.online && state.lastSync) {
    line.textContent = `Synced at ${clock(state.lastSync)}`;
    line.dataset.state = 'ok';
  } else if (state.online) {
    line.textContent = 'Syncing…';
    line.dataset.state = 'wait';
  } else {
    line.textContent = state.syncError + (state.lastSync ? ` · last synced ${clock(state.lastSync)}` : '');
    line.dataset.state = 'bad';
  }
}
