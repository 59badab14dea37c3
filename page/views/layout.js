// Layout set up at start: the stored column widths, and where the sync line
// sits (the sidebar's foot on a wide window, under the list's head on a
// narrow one, where one looks on a small screen).

import { $ } from './dom.js';
import { prefs } from '../core/prefs.js';

export const NARROW = '(max-width: 700px)';

export function applyColumns() {
  const app = $('app');
  if (prefs.colSide) app.style.setProperty('--w-side', prefs.colSide);
  if (prefs.colList) app.style.setProperty('--w-list', prefs.colList);
}

export function placeSyncLine(narrow) {
  const line = $('sync-line');
  if (narrow) $('list-head').after(line);
  else document.querySelector('#side .side-foot').prepend(line);
}

export function initLayout() {
  applyColumns();
  $('sort-select').value = prefs.noteSort;
  const query = matchMedia(NARROW);
  placeSyncLine(query.matches);
  query.addEventListener('change', (event) => placeSyncLine(event.matches));
}
