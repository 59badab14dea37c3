// The note bar's actions on the open note (star, move, archive, recycle
// bin, restore, delete forever), the row menu's and the swipe's on any
// note, and the recycle bin's "Empty recycle bin". The work is the note
// actions' (data/noteactions.js); this module reads the presses and asks
// before anything is deleted for good.

import { state } from '../core/state.js';
import { isArchived } from '../core/filters.js';
import { binNotes, binQuestion, moveTargets } from '../core/organise.js';
import { archive, emptyBin, moveNote, purge, restore, toggleFavorite, trash } from '../data/noteactions.js';
import { $, whileBusy } from './dom.js';
import { enableNoteAction, setNoteHooks } from './editor.js';
import { setNoteActions } from './rowmenu.js';

// The notebooks the open note can move to, with its own chosen; false when
// its notebook is not one of them (the choice would show a wrong one).
function fillMove(note) {
  const targets = moveTargets(state.books);
  if (!targets.some((t) => t.id === note.parent_id)) return false;
  const select = $('move');
  select.replaceChildren(...targets.map(({ id, label }) => new Option(label, id)));
  select.value = note.parent_id;
  return true;
}

async function moved() {
  const select = $('move');
  const note = state.current;
  if (!note || select.disabled) return;
  await whileBusy(select, async () => {
    const ok = await moveNote(select.value);
    if (!ok && state.current === note) select.value = note.parent_id;
  });
}

// Two quick presses must not both send "set": the star waits for the NAS.
async function starPressed() {
  const star = $('star');
  const note = state.current;
  if (!note || star.disabled) return;
  await whileBusy(star, () => toggleFavorite(note));
}

const openId = () => state.current?.object_id ?? null;

let purging = null;   // the note the delete-forever question is about

function askPurge() {
  purging = openId();
  if (purging) $('purge-dialog').showModal();
}

function askEmpty() {
  const count = binNotes(state.notes).length;
  if (!count || state.emptying) return;
  $('bin-text').textContent = binQuestion(count);
  $('bin-dialog').showModal();
}

export function initNoteBar() {
  for (const id of ['star', 'archive', 'trash', 'restore', 'purge']) enableNoteAction(id);
  setNoteHooks({ fillMove });
  setNoteActions({ archive, trash });

  $('star').addEventListener('click', () => { starPressed(); });
  $('move').addEventListener('change', () => { moved(); });
  $('archive').addEventListener('click', () => {
    const id = openId();
    if (id) archive(id, !isArchived(state.tags, id));
  });
  $('trash').addEventListener('click', () => trash(openId()));
  $('restore').addEventListener('click', () => restore(openId()));
  $('purge').addEventListener('click', askPurge);
  $('purge-dialog').addEventListener('close', () => {
    const id = purging;
    purging = null;
    if ($('purge-dialog').returnValue === 'ok' && id) purge(id);
  });
  $('empty-bin').addEventListener('click', askEmpty);
  $('bin-dialog').addEventListener('close', () => {
    if ($('bin-dialog').returnValue === 'ok') emptyBin();
  });
}
