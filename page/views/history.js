// The History dialog of the open note: its versions on the NAS, newest
// first and a page at a time, a preview of any one of them in a frame that
// runs nothing and fetches nothing, and restoring it. A late answer for a
// note or a version no longer on screen is dropped.

import { state, status } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { HISTORY_PAGE, versionPage, versionTime, versionWho } from '../core/historyrules.js';
import { noteAt, restoreVersionOf, versionsFrom } from '../data/history.js';
import { save } from '../data/saving.js';
import { $, regainFocus } from './dom.js';
import { enableNoteAction, openNote } from './editor.js';
import { noteCss } from './theme.js';

let historyOf = null;     // the note whose history is shown: { object_id, title, ver, perm }
let historyPick = null;   // the version being previewed
let historyMore = false;  // older versions remain to be listed
let nextOffset = 0;       // where the next page of versions starts
let pickedButton = null;  // the list entry of the previewed version, to come back to
let shown = null;         // the previewed version's { title, content }, to restyle it

const titleOf = (note) => String(note?.title ?? '').trim() || 'Untitled';

function listHead() {
  $('history-head').textContent = `History of “${titleOf(historyOf)}”`;
}

// The list view, or the preview of one version.
function showView(preview) {
  $('history-list-view').hidden = preview;
  $('history-preview').hidden = !preview;
  $('history-more').hidden = preview || !historyMore;
  $('history-restore').hidden = !preview || historyOf?.perm === 'ro';
}

function versionButton(version) {
  const time = versionTime(version.mtime);
  const button = document.createElement('button');
  button.type = 'button';
  const when = document.createElement('span');
  when.textContent = time;
  const who = document.createElement('span');
  who.className = 'version-who';
  who.textContent = versionWho(version, historyOf.ver);
  button.append(when, who);
  button.addEventListener('click', () => {
    pickedButton = button;
    showVersion(version.version, time);
  });
  return button;
}

// Lists the versions from `offset` on, after those already listed.
async function historyPage(offset) {
  const of = historyOf;
  $('history-more').hidden = true;
  try {
    const { versions, more } = await versionsFrom(of.object_id, offset);
    if (historyOf !== of) return;
    const buttons = versions.map(versionButton);
    $('history-list').append(...buttons);
    nextOffset = offset + HISTORY_PAGE;
    historyMore = more;
    // "Show older" is gone from under the keyboard: the first older one takes it.
    if (offset > 0) buttons[0]?.focus();
  } catch (err) {
    if (historyOf !== of) return;
    status('Could not load the history: ' + plainReason(err));
  }
  if (historyPick === null) showView(false);
}

// A fresh frame for every page it shows: a second navigation of the same
// frame while its first is still loading can be lost, leaving "Loading…"
// for good.
function setPreview(html) {
  const old = $('history-view');
  const fresh = old.cloneNode(false);
  fresh.srcdoc = html;
  old.replaceWith(fresh);
}

// A picture in an old version shows as a plain frame where it was: the
// preview fetches nothing, and a picture it may not fetch is refused with a
// line on the console. Read through an inert template: nothing in it loads.
const PICTURE = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="160" height="120" rx="8" fill="#8c877e" fill-opacity="0.3"/></svg>');

function stillPictures(html) {
  const template = document.createElement('template');
  template.innerHTML = html;
  for (const el of template.content.querySelectorAll('[srcset]')) el.removeAttribute('srcset');
  for (const img of template.content.querySelectorAll('img')) {
    if (!/^data:/i.test(img.getAttribute('src')?.trim() ?? '')) img.setAttribute('src', PICTURE);
  }
  return template.innerHTML;
}

function preview(version) {
  shown = version;
  setPreview(versionPage(noteCss(), version && { ...version, content: stillPictures(version.content ?? '') }));
}

async function showVersion(ver, time) {
  const of = historyOf;
  historyPick = ver;
  $('history-head').textContent = 'Version of ' + time;
  showView(true);
  $('history-back').focus();
  preview(null);
  try {
    const version = await noteAt(of.object_id, ver);
    if (historyPick !== ver || historyOf !== of) return;
    preview(version);
  } catch (err) {
    if (historyPick !== ver || historyOf !== of) return;
    shown = null;
    setPreview('');
    status('Could not load that version: ' + plainReason(err));
  }
}

function backToList() {
  historyPick = null;
  shown = null;
  listHead();
  showView(false);
  pickedButton?.focus();
}

export async function openHistory() {
  const note = state.current;
  if (!note) return;
  // What was just typed is a version too, and belongs in the list.
  if (openEdit.changed() && (await save()) !== true) return;
  if (state.current !== note) return;
  historyOf = { object_id: note.object_id, title: note.title, ver: note.ver, perm: note.perm };
  historyPick = null;
  historyMore = false;
  nextOffset = 0;
  pickedButton = null;
  shown = null;
  listHead();
  $('history-list').replaceChildren();
  setPreview('');
  showView(false);
  $('history-dialog').showModal();
  await historyPage(0);
  // The first version's button takes the keyboard, so arrows and Enter work at once.
  if (historyOf?.object_id === note.object_id && historyPick === null) $('history-list').firstElementChild?.focus();
}

async function restorePicked() {
  const of = historyOf;
  const ver = historyPick;
  if (!of || ver === null) return;
  $('history-dialog').close();
  await restoreVersionOf(of.object_id, ver, openNote);
  // Opening the note again hid the button the dialog gave the focus back to.
  regainFocus($('history'));
}

export function initHistory() {
  enableNoteAction('history');
  $('history').addEventListener('click', () => { openHistory(); });
  $('history-more').addEventListener('click', () => {
    if (historyOf && historyMore) historyPage(nextOffset);
  });
  $('history-back').addEventListener('click', backToList);
  $('history-restore').addEventListener('click', restorePicked);
  $('history-dialog').addEventListener('close', () => {
    // Answers still on their way belong to no dialog now.
    historyOf = null;
    historyPick = null;
    shown = null;
    pickedButton = null;
  });
  // The preview is another origin: the page's theme cannot reach into it,
  // so it is drawn again in the new look.
  globalThis.matchMedia?.('(prefers-color-scheme: dark)').addEventListener('change', () => {
    if (shown) preview(shown);
  });
}
