// A read-only view into the page for the end-to-end tests, for what the screen
// cannot tell them: which account and which note are in use. It exists only
// when the host says it was started under automation (the --automation flag
// WebKitWebDriver starts it with), never in a normal start, and it holds
// getters only: a test can look, never change anything.
// DOM-free: Node tests import it.

import { state } from '../core/state.js';

export function automationView(s = state) {
  return Object.freeze({
    // { url, user, local } of the account on screen, or null on the sign-in screen.
    get account() {
      const a = s.account;
      return a ? Object.freeze({ url: a.url, user: a.user, local: !!a.local }) : null;
    },
    // The id of the note open in the editor (a new one's "new-…" until its first save), or null.
    get openNote() {
      return s.current?.object_id ?? null;
    },
  });
}

// Defines window.__automation when, and only when, the shell says so.
export function exposeForAutomation(global = globalThis) {
  if (global.__shell?.app?.automation !== true) return false;
  Object.defineProperty(global, '__automation', { value: automationView() });
  return true;
}

exposeForAutomation();
