// Swiping a note row aside on a touch screen to reveal its two actions.
// The gesture's rules are plain functions (Node tests import them); the
// touch handling below them only runs in the page.

import { state } from '../core/state.js';

export const STRIP = 160;    // two 80 px buttons
export const SLOP = 8;       // movement before a gesture is read as one

// Once the finger has moved more than SLOP either way: "x" for a sideways
// gesture, "y" for one left to the list's scrolling; null before that.
export function gestureAxis(dx, dy) {
  if (Math.abs(dx) <= SLOP && Math.abs(dy) <= SLOP) return null;
  return Math.abs(dx) > Math.abs(dy) ? 'x' : 'y';
}

export const dragOffset = (rest, dx) => Math.max(-STRIP, Math.min(0, rest + dx));

// Where a released row comes to rest: open past half the strip, else back;
// a touch the system took over always goes back.
export const restsOpen = (offset, cancelled = false) => !cancelled && offset < -STRIP / 2;

let moving = null;    // the row under a finger, while it moves sideways

export const fingerMoving = () => !!moving;

function place(row, offset, animate) {
  row.style.transition = animate ? 'transform 0.2s ease' : 'none';
  row.style.transform = offset ? `translateX(${offset}px)` : '';
}

// Closes the open row, if any.
export function closeSwipe(onSettled) {
  const wrap = state.openSwipe;
  if (!wrap) return;
  state.openSwipe = null;
  settleClosed(wrap, onSettled);
}

function settleClosed(wrap, onSettled) {
  const row = wrap.querySelector('.note-row');
  if (row) place(row, 0, true);
  wrap.classList.remove('swiped');
  setTimeout(() => {
    if (state.openSwipe !== wrap && moving !== wrap) wrap.classList.remove('swiping');
    onSettled?.();
  }, 250);
}

// Makes one row swipeable. `onSettled` runs after a row came to rest closed
// (the list may redraw then).
export function swipeRow(wrap, row, onSettled) {
  let start = null;
  let axis = null;
  let rest = 0;
  let offset = 0;
  let swallowClick = false;
  let onRow = false;

  wrap.addEventListener('touchstart', (event) => {
    const t = event.touches[0];
    if (!t || event.touches.length > 1) return;
    rest = state.openSwipe === wrap ? -STRIP : 0;
    if (state.openSwipe && state.openSwipe !== wrap) closeSwipe(onSettled);
    start = { x: t.clientX, y: t.clientY };
    axis = null;
    offset = rest;
    swallowClick = false;
    onRow = row.contains(event.target);
  }, { passive: true });

  wrap.addEventListener('touchmove', (event) => {
    const t = event.touches[0];
    if (!start || !t) return;
    const dx = t.clientX - start.x;
    const dy = t.clientY - start.y;
    axis ??= gestureAxis(dx, dy);
    if (axis !== 'x') return;
    if (event.cancelable) event.preventDefault();
    moving = wrap;
    swallowClick = true;
    wrap.classList.add('swiping');
    offset = dragOffset(rest, dx);
    place(row, offset, false);
  }, { passive: false });

  const end = (cancelled) => {
    if (!start) return;
    const wasOpen = rest !== 0;
    start = null;
    if (axis !== 'x') {
      // A tap on an open row closes it instead of opening the note; a tap
      // on an action is the action's.
      if (wasOpen && axis === null && onRow) {
        swallowClick = true;
        closeSwipe(onSettled);
      }
      return;
    }
    moving = null;
    if (restsOpen(offset, cancelled)) {
      state.openSwipe = wrap;
      wrap.classList.add('swiped');
      place(row, -STRIP, true);
    } else {
      if (state.openSwipe === wrap) state.openSwipe = null;
      settleClosed(wrap, onSettled);
    }
  };
  wrap.addEventListener('touchend', () => end(false));
  wrap.addEventListener('touchcancel', () => end(true));

  // The click that ends a swipe, or taps an open row, must not open the note.
  row.addEventListener('click', (event) => {
    if (!swallowClick && state.openSwipe !== wrap) return;
    swallowClick = false;
    event.stopImmediatePropagation();
    event.preventDefault();
    if (state.openSwipe === wrap) closeSwipe(onSettled);
  }, true);
}

// A touch anywhere outside the open row closes it.
export function initSwipe(onSettled) {
  document.addEventListener('touchstart', (event) => {
    const wrap = state.openSwipe;
    if (wrap && !wrap.contains(event.target)) closeSwipe(onSettled);
  }, { passive: true, capture: true });
}
