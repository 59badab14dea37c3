// The window coming and going: a window that regains focus or shows again
// picks up changes made elsewhere (at most every 30 s), one that loses focus
// or is hidden keeps and sends the open note's edit at once, and the program
// ends only once the edit typed a moment ago is safe.

import { refreshIndex } from '../data/noteindex.js';
import { beforeClose, flush } from '../data/saving.js';
import { unkeptReason } from '../data/drafts.js';
import { state, status } from '../core/state.js';

export function initLifecycle() {
  // Focus moving into the note frame blurs the page's window too; only a
  // window that really lost focus counts.
  let away = false;
  window.addEventListener('blur', () => {
    setTimeout(() => {
      if (document.hasFocus()) return;
      away = true;
      flush();
    }, 0);
  });
  window.addEventListener('focus', () => {
    if (!away) return;
    away = false;
    refreshIndex();
  });
  // The shell asks before the program ends and waits (a moment) for this.
  // An edit that is neither on the NAS nor on the disk would end with the
  // program: the first close of the window is taken back to say so; closing
  // again leaves it behind knowingly.
  let warnedFor = new Set();
  window.addEventListener('shell:closing', (event) => {
    const detail = event.detail;
    detail?.waitUntil?.(beforeClose().then((unkept) => {
      const fresh = unkept.filter((id) => !warnedFor.has(id));
      warnedFor = new Set(unkept);
      if (!fresh.length || detail.reason !== 'window' || typeof detail.keepOpen !== 'function') return;
      detail.keepOpen();
      const one = unkept.length === 1;
      const why = `Not closed: ${one ? 'an edit was' : `${unkept.length} edits were`} neither sent nor kept on this device (${unkeptReason()}). Copy ${one ? 'it' : 'them'} somewhere safe, or close again to leave ${one ? 'it' : 'them'} behind.`;
      status(why);
      // A save still on its way would put its own failure over this.
      state.saveChain.finally(() => status(why));
    }).catch(() => {}));
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshIndex();
    else if (document.visibilityState === 'hidden') flush();
  });
}
