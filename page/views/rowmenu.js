// Acting on a note row without opening it: the right-click menu, the swipe
// actions, and the question before a note goes to the recycle bin. The
// archive and removal themselves belong to the modules that own them; they
// register here with setNoteActions.

import { state } from '../core/state.js';
import { $ } from './dom.js';
import { isArchived } from '../core/filters.js';
import { titleOf } from '../core/format.js';

const EDGE = 8;   // the menu stays this far inside the window

// archive(id, on): archive (on true) or unarchive a note; trash(id): move it
// to the recycle bin. Until they are registered the items are disabled.
const actions = { archive: null, trash: null };

export function setNoteActions(next) {
  for (const key of Object.keys(actions)) if (key in next) actions[key] = next[key] ?? null;
}

export const canArchive = () => typeof actions.archive === 'function';
export const canTrash = () => typeof actions.trash === 'function';

export function archiveRow(note) {
  if (note && canArchive()) actions.archive(note.object_id, !isArchived(state.tags, note.object_id));
}

// Asks before a note goes to the recycle bin. The note is not on screen, so
// a stray touch never removes it unasked.
let trashing = null;
export function askTrash(note) {
  if (!note || !canTrash()) return;
  trashing = note.object_id;
  $('trash-text').textContent = `Delete “${titleOf(note)}”? It goes to the recycle bin.`;
  $('trash-dialog').showModal();
}

let menuFrom = null;    // the element to give the focus back to

export function closeRowMenu(refocus = false) {
  const menu = $('row-menu');
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  state.menuNote = null;
  if (refocus && menuFrom?.isConnected) menuFrom.focus({ preventScroll: true });
  menuFrom = null;
}

// Opens the menu at (x, y), kept inside the window's right and bottom edges.
export function openRowMenu(note, x, y, from = null) {
  const menu = $('row-menu');
  state.menuNote = note;
  menuFrom = from;
  const archived = isArchived(state.tags, note.object_id);
  const archive = menu.querySelector('[data-do="archive"]');
  archive.querySelector('span').textContent = archived ? 'Unarchive' : 'Archive';
  archive.disabled = !canArchive();
  menu.querySelector('[data-do="delete"] span').textContent = 'Delete…';
  menu.querySelector('[data-do="delete"]').disabled = !canTrash();
  menu.hidden = false;
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  const vw = document.documentElement.clientWidth || window.innerWidth;
  const vh = window.innerHeight;
  menu.style.left = Math.max(EDGE, Math.min(x, vw - EDGE - w)) + 'px';
  menu.style.top = Math.max(EDGE, Math.min(y, vh - EDGE - h)) + 'px';
  const first = [...menu.querySelectorAll('button')].find((b) => !b.disabled) ?? menu;
  if (first === menu) menu.tabIndex = -1;
  first.focus({ preventScroll: true });
}

export function initRowMenu() {
  const menu = $('row-menu');
  menu.addEventListener('click', (event) => {
    const item = event.target.closest?.('button[data-do]');
    if (!item || item.disabled) return;
    const note = state.menuNote;
    closeRowMenu(false);
    if (item.dataset.do === 'archive') archiveRow(note);
    else if (item.dataset.do === 'delete') askTrash(note);
  });
  menu.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closeRowMenu(true);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const items = [...menu.querySelectorAll('button:not(:disabled)')];
      const at = items.indexOf(document.activeElement);
      const next = items[(at + (event.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length];
      next?.focus();
    } else if (event.key === 'Tab') {
      closeRowMenu(false);
    }
  });
  document.addEventListener('pointerdown', (event) => {
    if (!menu.hidden && !menu.contains(event.target)) closeRowMenu(false);
  }, true);
  window.addEventListener('resize', () => closeRowMenu(false));
  window.addEventListener('blur', () => closeRowMenu(false));

  $('trash-dialog').addEventListener('close', () => {
    const id = trashing;
    trashing = null;
    if ($('trash-dialog').returnValue === 'ok' && id && canTrash()) actions.trash(id);
  });
}
