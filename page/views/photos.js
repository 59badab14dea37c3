// Photos in the shown note and the ways files come into it: the previews of
// the photos placed in the text, the paperclip's picker, files dropped on
// the note, and pictures pasted into it (a screenshot becomes a photo of the
// note, uploaded as its attachment).
//
// The note frame runs no scripts, so none of our listeners run in it either.
// A paste is seen by the frame's mutations: WebKit puts the pasted picture
// in as an image with a blob: or data: address. A file dropped into the
// frame would be put in as a link to its path on this computer, so while
// the shell reports files being dragged over the window ("shell:drag"), a
// drop zone of our own covers the note: a file input, which is what WebKit
// hands dropped files to.

import { state, status } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import {
  PLACEHOLDER_CLASS, PLACEHOLDER_SRC, attachRefusal, canAttach, fileName, pastedName, photoRef, photosByRef, queue,
} from '../core/media.js';
import { attachFiles, preview, releaseUrl } from '../data/attachments.js';
import { $ } from './dom.js';
import { enableNoteAction } from './editor.js';

// ---------- Previews of the photos placed in the text ----------

let shownUrls = [];        // previews in the note on screen, given back when it goes
let pasteWatch = null;     // the observer of the shown note's pastes

/**
 * Loads the previews of the note's photos placed in its text, three at a
 * time, until another note opens. Each preview takes the place of its
 * placeholder's picture; the placeholder's own address is kept in
 * `data-quill-src`, which is how the saved note gets it back.
 */
export function showInline(note, doc) {
  for (const url of shownUrls) releaseUrl(url);
  shownUrls = [];
  watchPastes(note, doc);
  if (!note || !doc?.body) return Promise.resolve();
  const run = state.noteRun;
  const photos = photosByRef(note);
  const images = [...doc.body.querySelectorAll('img[ref]')].filter((img) => photos.has(img.getAttribute('ref')));
  const jobs = images.map((img) => async () => {
    const { id, rec } = photos.get(img.getAttribute('ref'));
    let url;
    try {
      url = await preview(note, id, rec);
    } catch (err) {
      if (run === state.noteRun) status(`${fileName(rec)} did not load: ${plainReason(err)}. Media shows all photos.`);
      return;
    }
    if (run !== state.noteRun || !img.isConnected) {
      releaseUrl(url);
      return;
    }
    if (!img.hasAttribute('data-quill-src')) img.setAttribute('data-quill-src', img.getAttribute('src') ?? '');
    img.setAttribute('src', url);
    shownUrls.push(url);
  });
  return queue(jobs, () => run === state.noteRun);
}

// ---------- Pasted pictures ----------

const pastedPicture = (img) => !img.hasAttribute('ref') && /^(blob:|data:image\/)/i.test(img.getAttribute('src') ?? '');

// One paste can report the same picture more than once (WebKit moves what
// it inserted while it tidies the markup).
function addedImages(records) {
  const found = new Set();
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType !== 1) continue;
      for (const img of node.nodeName === 'IMG' ? [node] : node.querySelectorAll('img')) found.add(img);
    }
  }
  return [...found].filter((img) => img.isConnected && pastedPicture(img));
}

function watchPastes(note, doc) {
  pasteWatch?.disconnect();
  pasteWatch = null;
  if (!note || !doc?.body || doc.designMode !== 'on') return;
  pasteWatch = new MutationObserver((records) => {
    const images = addedImages(records);
    if (images.length) takePasted(note, images);
  });
  pasteWatch.observe(doc.body, { childList: true, subtree: true });
}

const typeOf = (src) => (/^data:([^;,]+)/i.exec(src)?.[1] ?? 'image/png');

// Turns pasted pictures into photos of the note: at once into placeholders
// (the picture still showing), so no draft or save ever holds the picture
// itself; then uploaded. A picture that could not be uploaded leaves the
// text again, so the note never keeps a photo it does not have.
async function takePasted(note, images) {
  const now = Date.now();
  const pasted = images.map((img, i) => {
    const src = img.getAttribute('src');
    const name = pastedName(typeOf(src), new Date(now));
    img.classList.add(PLACEHOLDER_CLASS);
    img.setAttribute('ref', photoRef(now + i, name));
    img.setAttribute('data-quill-src', PLACEHOLDER_SRC);
    return { img, src };
  });
  const drop = (text) => {
    for (const { img } of pasted) img.remove();
    status(text);
  };
  const refused = state.current === note ? attachRefusal(note) : 'Open the note again to paste the picture';
  if (refused) {
    drop(refused);
    return;
  }
  let files;
  try {
    files = await Promise.all(pasted.map(async ({ img, src }) => {
      const blob = await (await fetch(src)).blob();
      return { name: pastedName(blob.type || typeOf(src), new Date(now)), blob, ref: img.getAttribute('ref') };
    }));
  } catch (err) {
    drop(`Could not attach the picture: ${plainReason(err)}`);
    return;
  }
  const attached = await attachFiles(files);
  if (!attached) for (const { img } of pasted) img.remove();
}

// ---------- The paperclip and dropped files ----------

function pickFiles() {
  if (!canAttach(state.current)) return;
  $('file-input').click();
}

function picked() {
  const input = $('file-input');
  const files = [...(input.files ?? [])].map((file) => ({ name: file.name, blob: file }));
  input.value = '';
  attachFiles(files);
}

// The drop zone is shown from the moment the shell reports files dragged
// over the window until the drag ends: dropped, gone out of the window, or
// let go elsewhere (after which the pointer moves again).
let dragDepth = 0;

function showDropZone(on) {
  const zone = $('drop-zone');
  if (zone.hidden === !on) return;
  zone.hidden = !on;
  $('drop-hint').hidden = !on;
  if (!on) {
    dragDepth = 0;
    $('drop-hint').classList.remove('over');
  }
}

// Files over an open note are always taken by the zone, also where they
// cannot go in: the note's frame would otherwise keep their paths.
function draggingFiles(event) {
  if (!event.detail?.files || !state.current) return;
  const refused = attachRefusal(state.current);
  $('drop-hint').firstElementChild.textContent = refused ?? 'Drop to attach to this note';
  $('drop-hint').classList.toggle('refused', !!refused);
  showDropZone(true);
}

function dropped() {
  const zone = $('drop-zone');
  const files = [...(zone.files ?? [])].map((file) => ({ name: file.name, blob: file }));
  zone.value = '';
  showDropZone(false);
  if (!files.length) return;
  const refused = attachRefusal(state.current);
  if (refused) status(refused);
  else attachFiles(files);
}

export function initPhotos() {
  enableNoteAction('attach');
  $('attach').addEventListener('click', pickFiles);
  $('file-input').addEventListener('change', picked);

  const zone = $('drop-zone');
  window.addEventListener('shell:drag', draggingFiles);
  zone.addEventListener('change', dropped);
  // Lit while the files are over it: WebKit has found the zone under them.
  zone.addEventListener('dragover', () => $('drop-hint').classList.add('over'));
  zone.addEventListener('dragleave', () => $('drop-hint').classList.remove('over'));
  // Counted over the whole page: the zone covers the note frame, so every
  // place a drag can be is in this document while the zone shows.
  document.addEventListener('dragenter', () => { dragDepth += 1; });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) setTimeout(() => { if (dragDepth === 0) showDropZone(false); }, 0);
  });
  document.addEventListener('drop', (event) => {
    if (event.target !== zone) showDropZone(false);
  });
  for (const type of ['mousemove', 'mousedown']) zone.addEventListener(type, () => showDropZone(false));
}
