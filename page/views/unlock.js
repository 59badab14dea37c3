// The unlock form of a locked note: the note opens with its password, as
// typed or as remembered from earlier in this run. Nothing of the note is
// shown until the host has opened it and the NAS has handed out its token,
// and a note opened meanwhile is never disturbed by a late answer.

import { state, status } from '../core/state.js';
import { errorMessage } from '../core/errors.js';
import { forgetPassword, openLocked, rememberPassword, rememberedPassword } from '../data/locked.js';
import { $ } from './dom.js';
import { setNoteHooks, showUnlocked } from './editor.js';

// The opening (noteRun) whose unlocking is on its way: a second Enter for it
// would ask the host and the NAS twice.
let busyRun = 0;

const goButton = () => $('unlock').querySelector('button[type="submit"]');

function setBusy(run) {
  busyRun = run;
  const go = goButton();
  go.disabled = !!run;
  $('unlock').setAttribute('aria-busy', String(!!run));
}

// The form for the open note; `keep` leaves what was typed (a wrong
// password) in the field, selected, so it can be typed over at once.
function showForm(keep = false) {
  const form = $('unlock');
  const field = $('unlock-pass');
  form.hidden = false;
  // A password that was just refused is marked as such for screen readers.
  if (keep) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
  if (!keep) field.value = '';
  field.focus();
  if (keep) field.select();
}

// Unlocks the open note with a password.
export async function unlock(password) {
  const note = state.current;
  if (!note?.encrypt || note.unlocked) return;
  const run = state.noteRun;
  if (busyRun === run) return;
  const latest = () => run === state.noteRun && state.current === note;
  setBusy(run);
  try {
    const { html, token } = await openLocked(note, password);
    if (!latest()) return;
    rememberPassword(note.object_id, password);
    Object.assign(note, { unlocked: true, password, token });
    $('unlock').hidden = true;
    $('unlock-pass').value = '';
    $('unlock-pass').removeAttribute('aria-invalid');
    if (!(await showUnlocked(note, html, latest))) return;
    status('Encrypted note');
  } catch (err) {
    if (!latest()) return;
    forgetPassword(note.object_id);
    showForm(true);
    status(errorMessage(err));
  } finally {
    if (busyRun === run) setBusy(0);
  }
}

// A locked note was opened: unlocked at once with the password that opened
// it before, or the form asks.
function locked(note) {
  setBusy(0);
  $('unlock-pass').value = '';
  $('unlock-pass').removeAttribute('aria-invalid');
  const known = rememberedPassword(note.object_id);
  if (known !== undefined) {
    unlock(known);
    return;
  }
  showForm();
}

export function initUnlock() {
  setNoteHooks({ unlock: locked });
  $('unlock').addEventListener('submit', (event) => {
    event.preventDefault();
    unlock($('unlock-pass').value);
  });
}
