// The share dialog of the open note: its public link, the people and groups
// of the NAS it is shared with, and a password-locked copy to share where the
// link should ask for a password. The dialog shows the NAS's answer after
// every change; a change runs one at a time, and a late answer for an
// earlier opening of the dialog is dropped.

import { state } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import {
  LINK_GONE, NOBODY, linkHint, lockedCopyHint, lockedCopyProblem, peopleOf, publicOn, shareFailure,
} from '../core/sharerules.js';
import { changeSharing, makeLockedCopy, publicLinkOf, shareCandidates } from '../data/sharing.js';
import { refreshIndex } from '../data/noteindex.js';
import { save } from '../data/saving.js';
import { $, regainFocus } from './dom.js';
import { enableNoteAction } from './editor.js';

const COPIED_FOR = 1500;

let sharing = null;        // { object_id, title, encrypt, acl }: the note the dialog is for
let opening = 0;           // bumped at each opening: answers for an older one are dropped
let candidates = [];       // what the person-or-group choice offers, by position

const titleOf = (note) => String(note?.title ?? '').trim() || 'Untitled';

function say(text) {
  $('share-error').textContent = text;
}

function hint(text) {
  $('share-hint').textContent = text;
}

function head() {
  $('share-title').textContent = `Share “${titleOf(sharing)}”`;
}

function drawPeople() {
  const list = $('share-people');
  const rows = peopleOf(sharing?.acl).map((who) => {
    const li = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = who.label;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Remove';
    remove.setAttribute('aria-label', `Remove ${who.kind === 'group' ? who.name + ' (group)' : who.name}`);
    remove.addEventListener('click', () => removePerson(who, remove));
    li.append(label, remove);
    return li;
  });
  if (!rows.length) {
    const li = document.createElement('li');
    li.className = 'hint';
    li.textContent = NOBODY;
    rows.push(li);
  }
  list.replaceChildren(...rows);
}

function fillChoice(list) {
  candidates = list;
  const choice = $('share-who');
  choice.replaceChildren(...list.map((c, i) => new Option(c.label, String(i))));
  choice.disabled = !list.length;
  $('share-add').disabled = !list.length;
}

// Runs one change of a note's sharing (the dialog's note unless another is
// given) and takes the NAS's record of it. Answers whether it worked; a
// failure is said on the dialog's error line.
async function shareSet(change, args, target = sharing) {
  const mine = opening;
  say('');
  try {
    target.acl = await changeSharing(target.object_id, change, args);
    if (mine === opening && target === sharing) drawPeople();
    return true;
  } catch (err) {
    if (mine === opening) say(shareFailure(err));
    return false;
  }
}

// Fetches the note's public link and shows it with what it means.
async function showLink() {
  const mine = opening;
  const { object_id: id, encrypt } = sharing;
  const url = await publicLinkOf(id);
  if (mine !== opening || sharing?.object_id !== id) return false;
  $('share-link').value = url;
  $('share-link-row').hidden = !url;
  hint(linkHint(url, encrypt));
  return true;
}

async function loadBackground() {
  const mine = opening;
  try {
    if (publicOn(sharing.acl)) await showLink();
    const list = await shareCandidates();
    if (mine === opening) fillChoice(list);
  } catch (err) {
    if (mine === opening) say('Could not load sharing: ' + plainReason(err));
  }
}

export function openShare() {
  const note = state.current;
  if (!note) return;
  const entry = state.notes.find((n) => n.object_id === note.object_id);
  opening += 1;
  sharing = {
    object_id: note.object_id,
    title: note.title,
    encrypt: !!note.encrypt,
    // The list's copy is the fresher: every refresh brings it, while the
    // open note may have come from the cache.
    acl: (entry && 'acl' in entry ? entry.acl : note.acl) ?? null,
  };
  head();
  say('');
  hint('');
  $('share-pass').value = '';
  $('share-pass2').value = '';
  $('share-lock').hidden = sharing.encrypt;
  $('share-lock').open = false;
  $('share-send').hidden = typeof navigator.share !== 'function';
  $('share-copy').textContent = 'Copy';
  const box = $('share-public');
  box.checked = publicOn(sharing.acl);
  box.disabled = false;
  $('share-link-row').hidden = true;
  $('share-link').value = '';
  fillChoice([]);
  drawPeople();
  $('share-dialog').showModal();
  loadBackground();
}

// One change of the public link at a time, so a failure cannot undo a
// later toggle: the box is disabled while its change runs.
async function togglePublic() {
  const box = $('share-public');
  const on = box.checked;
  const mine = opening;
  const focused = document.activeElement === box;
  box.disabled = true;
  const ok = await shareSet(on ? 'publicOn' : 'publicOff');
  if (mine !== opening) return;
  box.disabled = false;
  if (focused) regainFocus(box);
  if (!ok) {
    box.checked = !on;
    return;
  }
  if (!on) {
    $('share-link-row').hidden = true;
    $('share-link').value = '';
    hint(LINK_GONE);
    return;
  }
  try {
    await showLink();
  } catch (err) {
    if (mine === opening) say('Could not get the link: ' + plainReason(err));
  }
}

async function addPerson() {
  const add = $('share-add');
  const who = candidates[Number($('share-who').value)];
  if (add.disabled || !who) return;
  const focused = document.activeElement === add;
  add.disabled = true;
  const mine = opening;
  try {
    await shareSet(who.type === 'group' ? 'addGroup' : 'addUser', { name: who.name, perm: $('share-perm').value });
  } finally {
    if (mine === opening) {
      add.disabled = !candidates.length;
      if (focused) regainFocus(add);
    }
  }
}

async function removePerson(who, button) {
  if (button.disabled) return;
  const at = [...$('share-people').querySelectorAll('button')].indexOf(button);
  const focused = document.activeElement === button;
  button.disabled = true;
  const args = who.kind === 'group' ? { name: who.name, gid: who.id } : { name: who.name, uid: who.id };
  // On success the list is drawn anew; on failure the row stays usable.
  const ok = await shareSet(who.kind === 'group' ? 'removeGroup' : 'removeUser', args);
  if (!ok) button.disabled = false;
  if (!focused) return;
  // The row is gone: the next one's Remove takes the focus, or the choice of
  // whom to add when nobody is left.
  regainFocus(ok ? () => {
    const left = [...$('share-people').querySelectorAll('button')];
    return left[Math.min(at, left.length - 1)] ?? $('share-who').nextElementSibling;
  } : button);
}

async function copyLink() {
  const field = $('share-link');
  const text = field.value;
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Refused (no permission, no clipboard API): the editing command still
    // copies a selection.
    field.focus();
    field.select();
    document.execCommand('copy');
  }
  const button = $('share-copy');
  button.textContent = 'Copied';
  setTimeout(() => { button.textContent = 'Copy'; }, COPIED_FOR);
}

async function sendLink() {
  try {
    await navigator.share({ title: titleOf(sharing), url: $('share-link').value });
  } catch (err) {
    // A sheet the user closed is no failure.
    if (err?.name !== 'AbortError') say(plainReason(err));
  }
}

// A locked copy of the open note, shared by its link: the link asks for the
// password, which the user sends separately.
async function lockedCopy() {
  const go = $('share-lock-go');
  if (go.disabled || !sharing || sharing.encrypt) return;
  const password = $('share-pass').value;
  const problem = lockedCopyProblem(password, $('share-pass2').value);
  if (problem) {
    say(problem);
    return;
  }
  const focused = document.activeElement === go;
  go.disabled = true;
  const mine = opening;
  const current = () => mine === opening;
  const from = sharing;
  say('');
  try {
    const open = state.current?.object_id === from.object_id ? state.current : null;
    if (open && openEdit.changed() && (await save()) !== true) return;
    // Once made, the copy gets its link even if the dialog was left: a copy
    // nobody can open is of no use to anyone.
    const copy = await makeLockedCopy({
      title: open?.title ?? from.title,
      parent_id: open?.parent_id ?? state.notes.find((n) => n.object_id === from.object_id)?.parent_id,
    }, open ? openEdit.html() : '', password);
    if (current()) {
      sharing = copy;
      head();
      $('share-lock').hidden = true;
      $('share-pass').value = '';
      $('share-pass2').value = '';
    }
    if (!(await shareSet('publicOn', {}, copy)) || !current()) return;
    $('share-public').checked = true;
    drawPeople();
    try {
      await showLink();
    } catch (err) {
      if (current()) say('Could not get the link: ' + plainReason(err));
    }
    if (current()) hint(lockedCopyHint(copy.title));
    refreshIndex(true).catch(() => {});
  } catch (err) {
    if (current()) say('Could not create the locked copy: ' + plainReason(err));
  } finally {
    go.disabled = false;
    // Once the copy is made its section is gone; its link is what comes next.
    if (focused && current()) regainFocus(() => {
      if (!$('share-lock').hidden) return go;
      return $('share-link-row').hidden ? $('share-public') : $('share-copy');
    });
  }
}

export function initShare() {
  enableNoteAction('share');
  $('share').addEventListener('click', () => {
    if (!state.current) return;
    openShare();
  });
  $('share-public').addEventListener('change', togglePublic);
  $('share-add').addEventListener('click', addPerson);
  $('share-copy').addEventListener('click', copyLink);
  $('share-send').addEventListener('click', sendLink);
  $('share-lock-go').addEventListener('click', lockedCopy);
  // Enter in a password field makes the copy; it must not close the dialog
  // through the form's first button.
  for (const id of ['share-pass', 'share-pass2']) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      lockedCopy();
    });
  }
}
