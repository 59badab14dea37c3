// How the three columns share the window: focus mode, the column widths a
// user drags, and the back button of the narrow layout.

import { $, pane } from './dom.js';
import { prefs, writeKey, removeKey } from '../core/prefs.js';
import { save } from '../data/saving.js';

const MIN = 150;         // px
const MAX_SHARE = 0.45;  // of the window's width
const STEP = 16;         // px per arrow key on a focused handle
const DEFAULTS = { side: 210, list: 320 };
const PROPS = { side: '--w-side', list: '--w-list' };
const PREFS = { side: 'colSide', list: 'colList' };

export const focusOn = () => $('app').classList.contains('focus');

// Focus mode: the note fills the window.
export function setFocus(on) {
  on = !!on;
  $('app').classList.toggle('focus', on);
  const b = $('focus');
  b.setAttribute('aria-pressed', String(on));
  b.title = on ? 'Show the lists (Ctrl+Shift+F or Esc)' : 'Focus: hide the lists (Ctrl+Shift+F, Esc to leave)';
  b.querySelector('use')?.setAttribute('href', on ? '#i-compress' : '#i-expand');
}

// A column's width from the pointer, kept between 150 px and 45 % of the window.
export function clampWidth(px, windowWidth) {
  const max = Math.max(MIN, windowWidth * MAX_SHARE);
  return Math.round(Math.max(MIN, Math.min(max, px)));
}

function column(name) {
  return name === 'side' ? $('side') : $('list');
}

function currentWidth(name) {
  return column(name).getBoundingClientRect().width || DEFAULTS[name];
}

function setWidth(name, px) {
  $('app').style.setProperty(PROPS[name], px + 'px');
}

function keepWidth(name, px) {
  const text = px + 'px';
  prefs[PREFS[name]] = text;
  writeKey('col-' + name, text);
}

function resetWidth(name) {
  $('app').style.removeProperty(PROPS[name]);
  prefs[PREFS[name]] = null;
  removeKey('col-' + name);
}

function label(handle) {
  const name = handle.dataset.col;
  handle.setAttribute('aria-valuenow', String(Math.round(currentWidth(name))));
}

function initHandle(handle) {
  const name = handle.dataset.col;
  if (!PROPS[name]) return;
  handle.tabIndex = 0;
  handle.setAttribute('aria-valuemin', String(MIN));
  handle.title = 'Drag to resize, double-click for the default width';
  let dragging = false;

  handle.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    handle.setPointerCapture(event.pointerId);
    handle.classList.add('dragging');
    dragging = true;
  });
  handle.addEventListener('pointermove', (event) => {
    if (!dragging) return;
    const left = column(name).getBoundingClientRect().left;
    setWidth(name, clampWidth(event.clientX - left, window.innerWidth));
  });
  const stop = (event, keep) => {
    if (!dragging) return;
    dragging = false;
    handle.classList.remove('dragging');
    if (handle.hasPointerCapture?.(event.pointerId)) handle.releasePointerCapture(event.pointerId);
    if (keep) keepWidth(name, Math.round(currentWidth(name)));
    label(handle);
  };
  handle.addEventListener('pointerup', (event) => stop(event, true));
  handle.addEventListener('pointercancel', (event) => stop(event, true));
  handle.addEventListener('dblclick', () => {
    resetWidth(name);
    label(handle);
  });
  // The keyboard's way to the same: arrows resize, Home restores.
  handle.addEventListener('keydown', (event) => {
    let px;
    if (event.key === 'ArrowLeft') px = currentWidth(name) - STEP;
    else if (event.key === 'ArrowRight') px = currentWidth(name) + STEP;
    else if (event.key === 'Home') {
      event.preventDefault();
      resetWidth(name);
      label(handle);
      return;
    } else return;
    event.preventDefault();
    px = clampWidth(px, window.innerWidth);
    setWidth(name, px);
    keepWidth(name, px);
    label(handle);
  });
  label(handle);
}

export function initPanes() {
  setFocus(false);
  $('focus').addEventListener('click', () => setFocus(!focusOn()));
  for (const handle of document.querySelectorAll('.col-handle[data-col]')) initHandle(handle);
  // Leaving a note on a narrow window saves it first; the list shows only
  // when the edit is safe.
  $('back-notes').addEventListener('click', async () => {
    if (await Promise.resolve().then(save).catch(() => false)) pane('notes');
  });
}
