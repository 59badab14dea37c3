// Whether the account in use is in touch with its NAS, in words a person can
// act on: the dot on the account button, its second line, the sync line and
// the Accounts dialog's sync state.

import { state, subscribe } from '../core/state.js';
import { syncStateText } from '../core/accountrules.js';
import { $ } from './dom.js';

// The hour and two-digit minutes, as this system writes times.
export const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });

const nasInUse = () => !!state.account && !state.demoOn && !state.account.local;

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
  const nas = nasInUse();
  line.hidden = !nas;
  if (nas) {
    if (state.online && state.lastSync) {
      line.textContent = `Synced at ${clock(state.lastSync)}`;
      line.dataset.state = 'ok';
    } else if (state.online) {
      line.textContent = 'Syncing…';
      line.dataset.state = 'wait';
    } else if (!state.syncError) {
      // Opened from the copy on this device, the sign-in still under way.
      line.textContent = 'Connecting…';
      line.dataset.state = 'wait';
    } else {
      line.textContent = state.syncError + (state.lastSync ? ` · last synced ${clock(state.lastSync)}` : '');
      line.dataset.state = 'bad';
    }
  }
  if ($('account-dialog').open) showSyncState();
}

// The Accounts dialog's sync box, for a NAS account only.
export function showSyncState() {
  const box = $('sync-box');
  box.hidden = !nasInUse();
  if (box.hidden) return;
  const line = $('sync-state');
  line.textContent = !state.online && !state.syncError ? 'Connecting…' : syncStateText({
    online: state.online,
    syncError: state.syncError,
    lastSync: state.lastSync,
    unsent: state.unsent.size,
  }, clock);
  if (state.online) delete line.dataset.bad;
  else line.dataset.bad = '1';
}

export function initOnline() {
  subscribe(['online', 'syncError', 'lastSync'], showOnline);
}
