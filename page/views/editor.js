// The note frame and the open note: how note HTML is shown and edited in the
// sandboxed frame, what counts as an unsaved edit, and how a note is opened
// with the right controls for its state. The editor tells the rest of the
// page what is typed through openEdit (core/openedit.js).
//
// The frame is sandboxed with "allow-same-origin" and never "allow-scripts":
// note HTML runs no code and cannot reach the host's bridge. The page edits
// it from outside, through its document.

import { state, update, notify, on, status, subscribe } from '../core/state.js';
import { errorMessage } from '../core/errors.js';
import { isEditable, validDraft } from '../core/edits.js';
import { isArchived, isJoined } from '../core/filters.js';
import { plainText } from '../core/notetext.js';
import { isRemote, notePolicy, remoteInCss, remoteInSrcset } from '../core/remote.js';
import { openEdit, setEditReader } from '../core/openedit.js';
import { fetchNote } from '../data/notes.js';
import { readDraft } from '../data/drafts.js';
import { touch, keepDraft, save, saveBeforeLeaving, dropIfBlank, sendDraft } from '../data/saving.js';
import { $, focusNextControl, pane } from './dom.js';
import { checkNoteFocus } from './notefocus.js';
import { styleNoteDocument } from './theme.js';
import { updateToolbar } from './toolbar.js';

const DRAFT_WAIT = 1500;   // opening a note waits this long for its unsent edit to go out

// Features of other parts hang on these; each default leaves its control
// hidden, so the bar never shows a dead button.
const hooks = {
  unlock: null,             // (note) => unlock an encrypted note, or show the form
  showMedia: () => {},      // (note, { fromFiles }) => the media button and dialog
  showTags: () => {},       // (note) => the tag chips
  showPhotos: () => {},     // (note, doc) => previews of inline photos
  fillMove: () => false,    // (note) => fill the notebook choice; true to show it
};

export function setNoteHooks(more) {
  Object.assign(hooks, more);
}

// Note actions whose feature is present. The controls table decides when a
// present one shows; an absent one never does.
const actions = new Set(['save', 'star', 'trash', 'archive', 'restore', 'purge', 'attach', 'share', 'history']);
const present = new Set(['save']);

export function enableNoteAction(id) {
  if (actions.has(id)) present.add(id);
}

// ---------- The frame ----------

// The note's document: our policy first, so nothing in the note loads
// before it holds (core/remote.js says what it lets in).
const shell = (remote) => '<!doctype html><html><head><meta charset="utf-8">'
  + `<meta http-equiv="Content-Security-Policy" content="${notePolicy(remote)}">`
  + '<base target="_blank"><style id="quill-theme"></style></head><body></body></html>';

// Notes whose remote pictures the user asked to see, for this run.
const remoteShown = new Set();
// Whether the frame's document has carried the closed policy: a policy, once
// a document has it, stays through document.open(), so opening up takes a
// frame of its own.
let frameClosed = false;

function openFrame() {
  const old = $('content');
  const fresh = old.cloneNode(false);
  old.replaceWith(fresh);
  frameClosed = false;
}

// Whether anything in the note would load from elsewhere: an element's
// address (picture, source set, media, poster, background, object), a
// style sheet linked or written inline, or a style attribute's url().
function loadsRemote(body) {
  for (const el of body.querySelectorAll('*')) {
    for (const name of ['src', 'poster', 'background', 'data']) if (isRemote(el.getAttribute(name))) return true;
    if (remoteInSrcset(el.getAttribute('srcset')) || remoteInCss(el.getAttribute('style'))) return true;
    if (el.localName === 'link' && isRemote(el.getAttribute('href'))) return true;
    if (el.localName === 'style' && remoteInCss(el.textContent)) return true;
  }
  return false;
}

// The bar over a note whose remote pictures are held back.
function showRemoteBar(doc) {
  const id = state.current?.object_id;
  $('remote-bar').hidden = !id || remoteShown.has(id) || !loadsRemote(doc.body);
}

// "Show": this note's remote pictures load, the note drawn again as it is on
// screen (what was typed stays, and still counts as typed).
export async function showRemote() {
  const note = state.current;
  if (!note) return;
  remoteShown.add(note.object_id);
  const live = noteDoc().body.innerHTML;
  const focused = document.activeElement === $('content');
  await frame(live, editable());
  if (focused) $('content').contentWindow.focus();
  hooks.showPhotos(note, noteDoc());
}

export function noteDoc() {
  return $('content').contentDocument;
}

// WebKit runs no event listener of any origin inside a frame sandboxed
// without scripts (and logs each refused one), so the page cannot hear key
// presses, clicks or selection changes there. Edits are seen through a
// mutation observer, whose callback runs in the page; the toolbar follows the
// selection by looking at it (toolbar.js). Keys and link clicks arrive from
// the shell instead (hostevents.js); the frame itself may open no window, and
// its `base` target keeps a click from navigating the frame.
let observer = null;

function watchEdits(doc) {
  observer = new MutationObserver(() => {
    // Photo previews and our own writes change the document without
    // changing the note; only a real difference (or an undo back to the
    // saved text, which makes a kept draft obsolete) counts as typing.
    const open = state.current;
    if (!open || !editable()) return;
    if (changed()) touch();
    else if (state.unsent.has(open.object_id)) keepDraft();
    updateToolbar();
    checkNoteFocus();
  });
  observer.observe(doc.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
}

// Puts HTML into the note frame as a fresh document.
export function frame(html, editable) {
  const remote = remoteShown.has(state.current?.object_id);
  observer?.disconnect();
  observer = null;
  if (remote && frameClosed) openFrame();
  if (!remote) frameClosed = true;
  const doc = noteDoc();
  doc.open();
  doc.write(shell(remote));
  doc.close();
  styleNoteDocument(doc);
  // Into the body only: whatever head or frameset the note carries stays out.
  doc.body.innerHTML = html ?? '';
  showRemoteBar(doc);
  doc.designMode = editable ? 'on' : 'off';
  if (editable) watchEdits(doc);
  checkNoteFocus();
  return Promise.resolve();
}

// The note's HTML as it will be saved: photo previews go back to the address
// they had in the note, so they never count as edits and are never saved.
// Works on a copy of the shown body, or on the copy it is given.
export function bodyHtml(copy) {
  if (!copy) {
    const body = noteDoc()?.body;
    if (!body) return '';
    copy = body.cloneNode(true);
  }
  for (const img of copy.querySelectorAll('img[data-quill-src]')) {
    img.setAttribute('src', img.getAttribute('data-quill-src'));
    img.removeAttribute('data-quill-src');
  }
  return copy.innerHTML;
}

function bodyText() {
  const body = noteDoc()?.body;
  return body ? plainText(body) : '';
}

// ---------- The open note ----------

export const editable = () => isEditable(state.current);

export function changed() {
  const n = state.current;
  if (!editable() || n.shownHtml === undefined) return false;
  return bodyHtml() !== n.shownHtml || $('title').value !== n.shownTitle;
}

// The placeholder where a note would be ("Pick a note…").
export function showEmpty(on) {
  $('empty').hidden = !on;
}

export function hideNoteUi() {
  for (const id of ['bar', 'tools', 'unlock', 'media', 'title', 'tags', 'remote-bar']) $(id).hidden = true;
  $('empty').hidden = false;
}

// The page's title names the open note, as a document window's does: the
// shell shows it in the window's title and names a printed PDF after it.
function nameDocument() {
  document.title = state.current ? ($('title').value.trim() || 'Untitled') : 'Quillberry';
}

// Drops the open note and clears the note view.
export function closeNote() {
  // Keys that came after the action's own save (typing fast, then Archive or
  // Delete) would go with the frame: they are kept as the note's draft.
  if (state.current && state.account && openEdit.changed()) keepDraft();
  state.current = null;
  state.noteRun += 1;
  hideNoteUi();
  nameDocument();
  frame('', false);
}

// A note left the list on screen (archived, deleted, restored): the open
// one closes without a save (its edit went out before the action), and a
// narrow window shows the list it left.
export function closeIfOpen(id) {
  if (!id || state.current?.object_id !== id) return;
  closeNote();
  pane('notes');
  notify('current');
}

// Anything unexpected from the server is shown as it came, not hidden.
export function showRaw(what, data) {
  state.current = null;
  hideNoteUi();
  nameDocument();
  $('empty').hidden = true;
  status(what);
  let text = '';
  if (typeof data === 'string') text = data;
  else if (data !== undefined) text = JSON.stringify(data, null, 2) ?? String(data);
  const escaped = text.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  return frame(text ? `<pre>${escaped}</pre>` : '', false);
}

function show(id, on) {
  $(id).hidden = !(on && (!actions.has(id) || present.has(id)));
}

// Which controls a note gets, by its state.
let controlsPending = false;   // the controls on screen are those of a note not yet on the NAS

export function setControls(note) {
  controlsPending = !!note.pending;
  const bin = !!note.recycle;
  const locked = !!note.encrypt && !note.unlocked;
  const viewOnly = note.perm === 'ro';
  const joined = isJoined(note);
  const offline = !!note.offline;
  const pending = !!note.pending;
  const gone = bin || joined || offline || pending;   // no sharing, moving, deleting or archiving

  $('title').readOnly = locked || bin || viewOnly;
  show('save', !(locked || bin || viewOnly));
  // An unlocked note takes files (sent with its token); a locked one lists none.
  show('attach', !(locked || gone));
  show('star', !bin);
  show('trash', !gone);
  show('share', !gone && !state.localOn);
  show('archive', !gone);
  const archived = isArchived(state.tags, note.object_id);
  $('archive').title = archived ? 'Unarchive' : 'Archive';
  $('archive').setAttribute('aria-label', archived ? 'Unarchive' : 'Archive');
  $('move').hidden = gone || ownBooks() < 2 || !hooks.fillMove(note);
  show('restore', bin);
  show('purge', bin);
  show('history', !(bin || note.encrypt || offline || pending || state.localOn || state.demoOn));
  show('print-note', !locked);
  // A locked note's text is never written out readable.
  show('export-note', !note.encrypt);
  $('tools').hidden = viewOnly || locked || bin;

  showStar(note);
}

// The star shows whether the open note is a favorite.
function showStar(note = state.current) {
  if (!note) return;
  const fav = state.favorites.has(note.object_id);
  const star = $('star');
  star.setAttribute('aria-pressed', String(fav));
  star.querySelector('use')?.setAttribute('href', fav ? '#i-star' : '#i-star-o');
  star.classList.toggle('on', fav);
}

function ownBooks() {
  return state.books.filter((b) => !isJoined(b)).length;
}

const ownerName = (note) => note.owner?.display_name || 'someone else';

// Opens a list entry (or the note with that id) in the editor.
export async function openNote(n) {
  if (typeof n === 'string') n = state.notes.find((x) => x.object_id === n);
  if (!n) return;
  const left = state.current;
  if (!(await saveBeforeLeaving())) {
    // The note that stays open is drawn as it is now.
    notify('notes');
    return;
  }
  // The open note shown anew (changed elsewhere, or its row picked again)
  // stays on screen and editable while its text is fetched: keys typed
  // meanwhile make an edit like any other, whose save meets the newer
  // version, and the reload gives way to them.
  let fetched = null;
  if (left && state.current === left && left.object_id === n.object_id && !left.encrypt && !state.unsent.has(n.object_id)) {
    const run = state.noteRun;
    fetched = await fetchNote(n).catch(() => null);
    if (run !== state.noteRun || state.current !== left || openEdit.changed()) return;
  }
  // The note being left stays on screen until the next one is drawn: what was
  // typed into it while its save was under way is kept as its draft, and it
  // takes no more keys, which would vanish with its frame.
  if (left && state.current === left) {
    if (openEdit.changed()) keepDraft();
    const doc = noteDoc();
    if (doc) doc.designMode = 'off';
  }
  if (left && left.object_id !== n.object_id) dropIfBlank(left);

  pane('note');
  state.current = null;
  const run = ++state.noteRun;
  hideNoteUi();
  status('Loading…');
  const fromFiles = state.navKey === 'files' && !state.searchIds;
  const latest = () => run === state.noteRun;
  const id = n.object_id;

  try {
    if (state.unsent.has(id) && !n.pending) {
      const sending = sendDraft(id).catch(() => {});
      await Promise.race([sending, new Promise((r) => setTimeout(r, DRAFT_WAIT))]);
      if (!latest()) return;
    }
    let note = fetched ?? await fetchNote(n);
    if (!latest()) return;
    let fromDraft = false;
    if (state.unsent.has(n.object_id) && !note?.encrypt) {
      const draft = await readDraft(n.object_id);
      if (!latest()) return;
      if (validDraft(draft)) {
        note = { ...note, title: draft.title, content: draft.content, ver: draft.ver ?? note?.ver };
        delete note.offline;
        fromDraft = true;
      }
    }
    if (typeof note?.content !== 'string') {
      await showRaw('Unexpected Note.get response', note);
      return;
    }
    if (n.pending) note.pending = true;
    update({ current: note });
    $('empty').hidden = true;
    $('bar').hidden = false;
    const title = $('title');
    title.hidden = false;
    title.value = note.title ?? '';
    nameDocument();
    setControls(note);

    if (note.encrypt && !note.unlocked) {
      await frame('', false);
      status('');
      if (hooks.unlock) hooks.unlock(note);
      else {
        $('unlock').hidden = false;
        $('unlock-pass').value = '';
        $('unlock-pass').focus();
      }
      return;
    }

    hooks.showMedia(note, { fromFiles });
    hooks.showTags(note);

    if (note.recycle) {
      await frame(note.content, false);
      hooks.showPhotos(note, noteDoc());
      status('This note is in the recycle bin');
      return;
    }

    const canEdit = note.perm !== 'ro';
    await frame(note.content, canEdit);
    if (!latest()) return;
    note.shownHtml = fromDraft ? '' : bodyHtml();
    note.shownTitle = title.value;
    hooks.showPhotos(note, noteDoc());
    updateToolbar();
    if (note.offline) {
      status('Not syncing: editing the copy on this device. Your changes are sent when your NAS can be reached.');
    } else if (note.perm === 'ro') {
      status(`Shared by ${ownerName(note)}: view only`);
    } else if (isJoined(note)) {
      status(`Shared by ${ownerName(note)}`);
    } else {
      status('');
    }
  } catch (err) {
    if (latest()) await showRaw('Could not open note', errorMessage(err));
  }
}

// A locked note's text once its password opened it: shown as any note is,
// editable by the same rules, with the controls of an open note. `latest`
// says whether this is still the opening it was started for.
export async function showUnlocked(note, html, latest) {
  const canEdit = isEditable(note);
  await frame(html, canEdit);
  if (!latest()) return false;
  note.shownHtml = bodyHtml();
  note.shownTitle = $('title').value;
  hooks.showPhotos(note, noteDoc());
  setControls(note);
  hooks.showMedia(note, { fromFiles: false });
  if (canEdit) updateToolbar();
  return true;
}

// Whether the cursor is inside a list item of the note.
function inListItem(doc) {
  for (let node = doc.getSelection()?.anchorNode ?? null; node && node !== doc.body; node = node.parentNode) {
    if (node.nodeName === 'LI') return true;
  }
  return false;
}

// Tab in the note (the shell hands it over while the note has the keyboard):
// inside a list it indents the item (Shift: outdents it), as in any word
// processor; elsewhere it leaves the note for the next control (Shift: the
// previous one), as Tab does everywhere else in the window.
export function noteTab(backwards) {
  const doc = noteDoc();
  if (doc && editable() && inListItem(doc)) {
    doc.execCommand(backwards ? 'outdent' : 'indent', false, null);
    updateToolbar();
    return;
  }
  focusNextControl($('content'), backwards);
}

// Puts the cursor at the start of the note body.
export function focusBody() {
  const doc = noteDoc();
  if (!doc?.body) return;
  $('content').contentWindow.focus();
  doc.body.focus();
  const range = doc.createRange();
  range.selectNodeContents(doc.body);
  range.collapse(true);
  const sel = doc.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
}

// How the rest of the page reads the open note's edit.
const editReader = {
  changed,
  title: () => $('title').value,
  setTitle: (text) => {
    $('title').value = text;
    nameDocument();
  },
  html: () => bodyHtml(),
  text: bodyText,
};

export function initEditor() {
  setEditReader(editReader);
  $('remote-show').addEventListener('click', () => { showRemote(); });
  // Changed on the NAS while nobody edits it here: shown as it is now.
  on('note-changed-elsewhere', (entry) => { openNote(entry); });
  on('note-left', closeIfOpen);
  // A star, an archive tag or a notebook changed while the note is open, or
  // a new note's first save made it on the NAS: its controls follow.
  subscribe(['books', 'tags', 'favorites', 'notes'], (keys) => {
    const open = state.current;
    if (!open || $('bar').hidden) return;
    if (keys.size > 1 || !keys.has('notes') || controlsPending !== !!open.pending) setControls(open);
  });
  $('save').addEventListener('click', () => { save(); });
  const title = $('title');
  title.addEventListener('input', () => {
    nameDocument();
    touch();
  });
  // Enter in the title moves on into the note instead of inserting anything.
  title.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    if (editable()) focusBody();
  });
  // Without its feature the unlock form must never submit the page away.
  $('unlock').addEventListener('submit', (event) => event.preventDefault());
}
