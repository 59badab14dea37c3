// Search as you type: titles and previews match at once from the index in
// memory, then the NAS's full-text search adds the notes whose text matches.
// Only the latest search may change the screen. The matches go into the
// store (`searchIds`); the note list follows.

import { state, update, status } from '../core/state.js';
import { searchWords, localMatches, ftsKeyword, resultText, idSet } from '../core/matching.js';
import { searchNotes } from '../data/notestation.js';
import { $, pane } from './dom.js';

export const TYPING_DELAY = 350;

let timer = 0;   // the pending full-text request

// The status counts the matches the list shows (the archive rule leaves
// some out), so that it agrees with the rows on screen.
function show(ids, text, offline = false) {
  update({ searchIds: ids });
  status(resultText(state.shownNotes.length, text, offline));
}

// Searches for the box's text; `now` skips the typing delay.
export function runSearch(now = false) {
  const text = $('search').value.trim();
  const seq = ++state.searchSeq;
  clearTimeout(timer);
  timer = 0;
  if (!text) {
    const was = state.searchIds;
    status('');
    if (was) update({ searchIds: null });
    return;
  }
  const words = searchWords(text);
  const local = localMatches(state.notes, words);
  show(idSet(state.notes, local), text);
  if (!words.length) return;

  const ask = async () => {
    timer = 0;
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
  else timer = setTimeout(ask, TYPING_DELAY);
}

// Ends a search without redrawing (the caller redraws): picking a sidebar
// entry, making a new note.
export function clearSearch() {
  state.searchSeq += 1;
  clearTimeout(timer);
  timer = 0;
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
