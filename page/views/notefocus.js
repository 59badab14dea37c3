// Whether the note frame has the keyboard, as the shell needs to know it.
// In the frame's design mode WebKit would type Tab as a tab character; while
// the note has the keyboard the shell hands Tab to the page instead, which
// indents inside a list and otherwise moves on (hostevents.js). The page
// cannot hear focus inside the frame (it runs no listener there), but it sees
// its own window lose the focus to the frame, and the focus come back to one
// of its elements.

import { $ } from './dom.js';

let told = false;

function tell(on) {
  if (on === told) return;
  told = on;
  window.__shell?.noteFocused?.(on);
}

// Looks again: after the note was put on screen, focused by the page, edited.
export function checkNoteFocus() {
  tell(document.activeElement === $('content'));
}

export function initNoteFocus() {
  // The focus moving into the frame blurs the page's window, with the frame
  // already the active element: told at once, the shell knows before the next
  // key. Looked at again once the move is over.
  window.addEventListener('blur', () => {
    checkNoteFocus();
    setTimeout(checkNoteFocus, 0);
  });
  document.addEventListener('focusin', () => tell(false));
}
