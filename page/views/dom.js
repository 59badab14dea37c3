// Small page-wide DOM helpers shared by every view.

import { subscribe, state } from '../core/state.js';

const SVG = 'http://www.w3.org/2000/svg';

export const $ = (id) => document.getElementById(id);

// The status line shows what the page last said (core/state.js `status`); it
// is a live region, so a screen reader hears it too.
export function initStatusLine() {
  subscribe('statusText', () => {
    const line = $('status');
    if (line) line.textContent = state.statusText;
  });
}

// An inline icon from the sprite; decorative, so hidden from screen readers.
export function icon(name, cls = 'i') {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', cls);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', '#i-' + name);
  svg.append(use);
  return svg;
}

// A button whose press marks it as the active one among its siblings.
export function button(content, action) {
  const b = document.createElement('button');
  b.type = 'button';
  for (const part of [].concat(content ?? [])) {
    b.append(typeof part === 'string' ? document.createTextNode(part) : part);
  }
  b.addEventListener('click', (event) => {
    for (const sibling of b.parentElement?.children ?? []) {
      if (sibling !== b) sibling.classList.remove('active');
    }
    b.classList.add('active');
    action?.(event);
  });
  return b;
}

// The web view drops the focus of a control that is disabled or hidden to
// the page itself, and a keyboard user would lose their place: once the
// change that did it is over, the focus goes to `target` (the control again,
// or whatever took its place; a function is asked then), unless the user
// has put the focus somewhere meanwhile.
export function regainFocus(target) {
  // A microtask later, so that a drop-down's button has followed its select.
  queueMicrotask(() => {
    // A hidden control may still hold the focus until the page is next laid out.
    const now = document.activeElement;
    if (now && now !== document.body && !now.disabled && now.getClientRects().length) return;
    const el = typeof target === 'function' ? target() : target;
    if (el?.isConnected && !el.disabled && !el.closest('[hidden]')) el.focus({ preventScroll: true });
  });
}

// Runs `work` with `control` disabled, so that a second press cannot send
// the same change again; the focus it had comes back when it is done.
export async function whileBusy(control, work) {
  const had = document.activeElement;
  control.disabled = true;
  try {
    return await work();
  } finally {
    control.disabled = false;
    if (had && had !== document.body) regainFocus(had);
  }
}

// Which region a narrow window shows: "books", "notes" or "note".
export function pane(name) {
  const app = $('app');
  if (app) app.dataset.pane = name;
}

// Decided once: a coarse primary pointer means a touch screen.
export const touchScreen = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;

// Dialogs answer with the value of the button that closed them. Clearing the
// answer before every opening keeps Escape (or the lock screen closing all
// dialogs) from repeating the answer given the time before. Wrapping the
// prototype covers every dialog, also those later modules create.
export function installDialogs() {
  const proto = HTMLDialogElement.prototype;
  if (proto.showModal.quillberry) return;
  const open = proto.showModal;
  const showModal = function showModal() {
    this.returnValue = '';
    open.call(this);
    // On a touch screen a focused field would pop up the keyboard unasked.
    if (touchScreen && !this.querySelector('[autofocus]')) {
      const focused = document.activeElement;
      if (focused && this.contains(focused)) focused.blur();
    }
  };
  showModal.quillberry = true;
  proto.showModal = showModal;
  document.addEventListener('keydown', enterInDialog);
}

// Enter in a dialog's text field gives the dialog's main answer (its
// primary button), never whichever button comes first in the form: in
// several dialogs that is Cancel or Delete. A field that handles Enter
// itself has already said so by taking the key.
const TEXT_INPUT = /^(?:text|search|url|email|tel|password|number|)$/;

function enterInDialog(event) {
  if (event.key !== 'Enter' || event.defaultPrevented || event.isComposing) return;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const field = event.target;
  if (field?.localName !== 'input' || !TEXT_INPUT.test(field.getAttribute('type') ?? '')) return;
  const form = field.form;
  if (!form || form.getAttribute('method') !== 'dialog' || !form.closest('dialog[open]')) return;
  event.preventDefault();
  const main = [...form.querySelectorAll('button.primary')].find((b) => b.type === 'submit' && !b.disabled && !b.hidden);
  if (main) form.requestSubmit(main);
}

// Closes every open dialog without an answer.
export function closeDialogs() {
  for (const dialog of document.querySelectorAll('dialog[open]')) {
    dialog.returnValue = '';
    dialog.close();
  }
}

// What Tab walks: the enabled, shown controls that take the focus, in the
// document's order (the page gives none a place of its own in that order).
const FOCUSABLE = 'a[href], button, input, select, textarea, iframe, summary, [tabindex]';

// Moves the focus to the control after `from` (before it, `backwards`), as Tab
// and Shift+Tab do, round from the last to the first.
export function focusNextControl(from, backwards) {
  const open = document.querySelector('dialog[open]');
  const scope = open ?? document;
  const controls = [...scope.querySelectorAll(FOCUSABLE)].filter((el) => el === from
    || (el.tabIndex >= 0 && !el.disabled && !el.closest('[hidden], [inert]') && el.getClientRects().length > 0));
  const at = controls.indexOf(from);
  if (controls.length < 2 || at < 0) return;
  const next = controls[(at + (backwards ? controls.length - 1 : 1)) % controls.length];
  next.focus();
}
