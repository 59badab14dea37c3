// Search as you type: titles and previews match at once from the index in
// memory, then the NAS's full-text search adds the notes whose text matches.
// Only the latest search may change the screen.

import { state } from './state.js';
import { $, status, pane } from './dom.js';
import { ns } from './routing.js';
import { searchWords, localMatches, ftsKeyword, resultText, searchFilter } from './matching.js';
import { archivedIds } from './filters.js';
import { renderNotes } from './notelist.js';
import { selectNav } from './nav.js';

export const TYPING_DELAY = 350;

// How many of the ids the list shows under the archive rule, so that the
// status counts the rows on screen.
function shownCount(ids) {
  const test = searchFilter(ids, archivedIds(state.tags), state.navKey === 'archive');
  let count = 0;
  for (const n of state.notes ?? []) if (n && test(n)) count += 1;
  return count;
}

function show(ids, text, offline = false) {
  state.searchIds = ids;
  renderNotes();
  status(resultText(shownCount(ids), text, offline));
}

// Searches for the box's text; `now` skips the typing delay.
export function runSearch(now = false) {
  const text = $('search').value.trim();
  const seq = ++state.searchSeq;
  clearTimeout(state.searchTimer);
  state.searchTimer = 0;
  if (!text) {
    const was = state.searchIds;
    state.searchIds = null;
    status('');
    if (was) selectNav(state.navKey, false);
    return;
  }
  const words = searchWords(text);
  const local = localMatches(state.notes, words);
  show(new Set(local), text);
  if (!words.length) return;

  const ask = async () => {
    state.searchTimer = 0;
    try {
      const answer = await ns('FTS', 1, 'search', { keyword: ftsKeyword(words), offset: 0, limit: 200 });
      if (seq !== state.searchSeq) return;
      const more = Array.isArray(answer?.matches) ? answer.matches : [];
      const ids = new Set(local);
      for (const m of more) if (m && m.object_id != null) ids.add(String(m.object_id));
      show(ids, text);
    } catch {
      if (seq !== state.searchSeq) return;
      show(new Set(local), text, true);
    }
  };
  if (now) ask();
  else state.searchTimer = setTimeout(ask, TYPING_DELAY);
}

// Ends a search without redrawing (the caller redraws): picking a sidebar
// entry, making a new note.
export function clearSearch() {
  state.searchSeq += 1;
  clearTimeout(state.searchTimer);
  state.searchTimer = 0;
  const box = $('search');
  if (box) box.value = '';
  if (state.searchIds) status('');
  state.searchIds = null;
}

export function initSearch() {
  const box = $('search');
  box.addEventListener('input', () => runSearch(false));
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      pane('notes');
      runSearch(true);
    }
  });
}
