// The window coming and going: a window that regains focus or shows again
// picks up changes made elsewhere (at most every 30 s), and one that loses
// focus or is hidden keeps and sends the open note's edit at once, so
// nothing waits for the program to end.

import { refreshIndex } from '../data/noteindex.js';
import { flush } from '../data/saving.js';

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
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshIndex();
    else if (document.visibilityState === 'hidden') flush();
  });
}
