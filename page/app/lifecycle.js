// The window coming and going: a window that regains focus or shows again
// picks up changes made elsewhere (at most every 30 s), one that loses focus
// or is hidden keeps and sends the open note's edit at once, and the program
// ends only once the edit typed a moment ago is safe.

import { refreshIndex } from '../data/noteindex.js';
import { beforeClose, flush } from '../data/saving.js';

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
  window.addEventListener('shell:closing', (event) => {
    event.detail?.waitUntil?.(beforeClose().catch(() => {}));
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshIndex();
    else if (document.visibilityState === 'hidden') flush();
  });
}
