// Whether the account in use is in touch with its NAS, and since when: set by
// whoever last reached the NAS or failed to; the views that show it follow
// the store.

import { state, update } from '../core/state.js';
import { syncWhy } from '../core/accountrules.js';

export function setOnline(on, err) {
  let syncError = state.syncError;
  if (on) syncError = '';
  else if (err !== undefined) syncError = syncWhy(err);
  else syncError ||= "Can't reach your NAS";
  update({ online: !!on, syncError });
}

// A successful fetch of the index or save of a note, now.
export function synced() {
  state.lastSync = Date.now();
  setOnline(true);
}
