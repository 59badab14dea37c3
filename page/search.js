// Search as you type: titles and previews match at once from the index in
// memory, then the NAS's full-text search adds the notes whose text matches.
// Only the latest search may change the screen.

import { state } from './state.js';
import { $, status, pane } from './dom.js';
import { searchNotes } from './notestation.js';
import { searchWords, localMatches, ftsKeyword, resultText, idSet } from './matching.js';
import { renderNotes } from './notelist.js';
import { selectNav } from './nav.js';

export const TYPING_DELAY = 350;

// The status counts the matches the list shows (the archive rule leaves
// some out), so that it agrees with the rows on screen.
function show(ids, text, offline = false) {
  state.searchIds = ids;
  renderNotes();
  status(resultText(state.shownNotes.length, text, offline));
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
  show(idSet(state.notes, local), text);
  if (!words.length) return;

  const ask = async () => {
    state.searchTimer = 0;
    try {
      const answer = await searchNotes(ftsKeyword(words));
      if (seq !== state.searchSeq) return;
      const more = Array.isArray(answer?.matches) ? answer.matches : [];
      const found = more.filter((m) => m && m.object_id != null).map((m) => String(m.object_id));
      show(idSet(state.notes, [...local, ...found]), text);
    } catch {
      if (seq !== state.searchSeq) return;
      show(idSet(state.notes, local), text, true);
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
