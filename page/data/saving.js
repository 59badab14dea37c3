// Getting every edit to the NAS without ever overwriting a newer version
// there and without ever losing text. Saves run one at a time in a single
// chain, each checked against the version the note was opened at; an edit is
// kept on the device as an unsent draft from a moment after it is typed until
// the NAS has it; a note made with ＋ is created on the NAS exactly once, by
// its first save. Encrypted notes are never stored unencrypted, not even as
// drafts.

//
// The edit itself is read through openEdit, whoever shows it; what the user
// is asked (a conflict) is put in the store for the view that asks.

import { state, update, status } from '../core/state.js';
import { invoke } from '../core/routing.js';
import { errorText, errorMessage, isConflict, NETWORK_DOWN, SESSION_GONE, SWITCHED, plainReason } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { htmlText } from '../core/notetext.js';
import { isJoined } from '../core/filters.js';
import {
  alreadyHolds, clip, copyTitle, draftDelivered, draftOf, isEditable, onlyVersionStale, pendingId,
  refusedMessage, savedTitle, sentMessage,
} from '../core/edits.js';
import * as nas from './notestation.js';
import { indexChanged, onSynced, refreshIndex, removeNote, writeIndexNow } from './noteindex.js';
import { dropDraft, markUnsent, moveDraft, readDraft, retryUnkept, storeDraft, unkeptIds, unkeptReason } from './drafts.js';
import { cacheNote } from './notes.js';
import { setOnline, synced } from './sync.js';

const AUTOSAVE_DELAY = 1500;
const DRAFT_DELAY = 300;
// Typing without a pause restarts both timers with every key; these bound how
// long it may hold them off. A draft reaches the disk at least every second;
// on this device the save is the disk write, so it goes as often; a NAS gets
// a version every ten seconds of steady typing rather than one per pause.
const DRAFT_MAX_WAIT = 1000;
const AUTOSAVE_MAX_WAIT = 10000;
const LOCAL_AUTOSAVE_MAX_WAIT = 1000;
const LEAVE_WAIT = 1000;
const CLOSE_SAVE_WAIT = 1000;   // the shell ends the program 2 s after asking, whatever happens

const nowSec = () => Math.floor(Date.now() / 1000);
const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));
const findNote = (id) => state.notes.find((n) => n.object_id === id);

// ---------- Typing ----------

let autoTimer = 0;
let draftTimer = 0;
// When the first keystroke not yet kept as a draft, and not yet saved, came.
let draftSince = 0;
let saveSince = 0;

// Every input in the note body or the title.
export function touch() {
  if (!isEditable(state.current)) return;
  status('Editing…');
  schedule();
}

function schedule() {
  const now = Date.now();
  draftSince ||= now;
  saveSince ||= now;
  const saveBy = saveSince + (state.localOn ? LOCAL_AUTOSAVE_MAX_WAIT : AUTOSAVE_MAX_WAIT);
  clearTimeout(autoTimer);
  autoTimer = setTimeout(() => {
    saveSince = 0;
    if (openEdit.changed()) save();
  }, Math.max(0, Math.min(AUTOSAVE_DELAY, saveBy - now)));
  clearTimeout(draftTimer);
  draftTimer = setTimeout(keepDraft, Math.max(0, Math.min(DRAFT_DELAY, draftSince + DRAFT_MAX_WAIT - now)));
}

// The window lost focus or was hidden: nothing waits for a timer.
export function flush() {
  if (!openEdit.changed()) return;
  keepDraft();
  save();
}

// Stores the open note's edit as an unsent draft, and lets the list show it.
// Resolves once the draft and the list of drafts are in the cache (''), or
// with why the cache refused them: the edit is then only in this window.
export function keepDraft() {
  draftSince = 0;
  const note = state.current;
  if (!note || note.encrypt || !isEditable(note)) return Promise.resolve('');
  if (!openEdit.changed()) {
    // Back to exactly the text last opened or saved (an undo): a kept draft
    // would later send text the user took back.
    if (note.shownHtml !== undefined && state.unsent.has(note.object_id)) {
      dropDraft(note.object_id);
      const entry = findNote(note.object_id);
      if (entry) entry.title = savedTitle(note.shownTitle);
      indexChanged();
    }
    return Promise.resolve('');
  }
  const draft = draftOf(note, openEdit.title(), openEdit.html());
  const kept = Promise.all([storeDraft(draft), markUnsent(draft.id)]).then((whys) => whys.find(Boolean) ?? '');
  const entry = findNote(draft.id);
  if (entry) {
    entry.title = draft.title;
    entry.brief = clip(openEdit.text());
    entry.mtime = nowSec();
  }
  indexChanged();
  return kept;
}

// The program is ending (the window was closed, a signal came, the session
// ends). The open note's edit goes to the disk first, as a draft, and the
// index with it (a note made here is in it); then the save gets what time is
// left before the NAS may hang the exit: the draft goes out at the next start.
// The local account's save is the note file itself, so it is waited for whole.
// Resolves with the ids of the edits that are neither on the NAS nor on the
// disk (empty when there are none): the program would end with them.
export async function beforeClose() {
  clearTimeout(autoTimer);
  clearTimeout(draftTimer);
  const edited = openEdit.changed();
  if (edited) await keepDraft();
  const saved = edited ? save() : state.saveChain;
  await (state.localOn ? saved : Promise.race([saved, later(CLOSE_SAVE_WAIT)]));
  await writeIndexNow();
  await retryUnkept();
  return unkeptIds();
}

// ---------- The save chain ----------

// Queues a save of the open note: true when saved or safely kept on the
// device. A queued save saves only what the one before it did not: two saves
// at once would send the same version and the NAS would refuse the second.
export function save() {
  const step = state.saveChain.then(() => (openEdit.changed() ? saveNow() : true));
  state.saveChain = step.catch(() => false);
  return state.saveChain;
}

// Runs other work (attachment uploads) in the same chain as the saves.
export function inSaveChain(work) {
  const step = state.saveChain.then(work);
  state.saveChain = step.then(() => {}, () => {});
  return step;
}

// The ids (before and after creation) of the note whose save is on its way.
// Its draft must not be sent beside it: both would go out on the same
// version, and whichever came second would meet a conflict of our own
// making.
const savingIds = new Set();

async function saveNow() {
  const note = state.current;
  if (!note || !isEditable(note) || note.shownHtml === undefined) return true;
  if (state.conflictAsked) return false;

  const content = openEdit.html();
  const typed = openEdit.title();
  const title = savedTitle(typed);
  const brief = note.encrypt ? '' : clip(openEdit.text());
  status('Saving…');
  state.saving = true;
  savingIds.add(note.object_id);
  try {
    if (note.pending) await createPending(note.object_id, title, note.parent_id, note);
    const id = note.object_id;
    savingIds.add(id);
    const sent = note.encrypt ? await invoke('encrypt', { html: content, password: note.password }) : content;
    // Whatever else came back must never stand in for the note's text.
    if (typeof sent !== 'string') throw new Error('Could not encrypt the note');
    const changes = { title, content: sent, brief };
    if (Array.isArray(note.tag) && !note.encrypt) changes.tag = note.tag;
    if (note.encrypt) {
      const answer = await nas.unlockNote(id, note.password);
      note.token = answer?.token;
      changes.token = note.token;
    }

    let answer;
    try {
      answer = await nas.setNote(id, changes, { ver: note.ver, check: true });
    } catch (err) {
      if (!isConflict(errorText(err)) || note.encrypt) throw err;
      // Refused as stale: if the NAS holds exactly this edit, an earlier save
      // of it went through and only its answer was lost. If it still holds
      // exactly what this edit was based on, only the version number moved;
      // nothing anyone wrote would be replaced.
      const there = await nas.getNote(id).catch(() => null);
      if (alreadyHolds(there, title, sent)) answer = { data: [{ ver: there.ver }] };
      else if (onlyVersionStale(there, note)) answer = await nas.setNote(id, changes, { ver: there.ver, check: true });
      else throw err;
    }

    note.ver = answer?.data?.[0]?.ver ?? note.ver;
    const stillOpen = state.current === note;
    if (stillOpen) {
      // A title typed while the save was under way still counts as an edit.
      const untouched = openEdit.title() === typed;
      if (untouched) openEdit.setTitle(title);
      note.shownHtml = content;
      note.shownTitle = untouched ? title : typed;
    }
    note.content = sent;
    note.title = title;
    const entry = findNote(id);
    if (entry) Object.assign(entry, { title, brief, ver: note.ver, mtime: nowSec() });
    cacheNote(note);
    settleDraft(note, stillOpen, title, content);
    indexChanged();
    synced();
    status('Saved');
    return true;
  } catch (err) {
    return saveFailed(note, err);
  } finally {
    state.saving = false;
    savingIds.clear();
  }
}

// After a delivered save: the draft goes unless it holds newer text.
function settleDraft(note, stillOpen, title, content) {
  const id = note.object_id;
  if (stillOpen) {
    // Whatever changed during the save goes with the next one, even when no
    // keystroke is left to start its timer.
    if (openEdit.changed()) schedule();
    else dropDraft(id);
    return;
  }
  if (!state.unsent.has(id)) return;
  if (draftDelivered(state.draftSig.get(id), title, content)) {
    dropDraft(id);
    return;
  }
  // The user typed more and left while this save was slow: the rest goes
  // out on the version just made.
  readDraft(id).then((draft) => {
    if (draft && state.unsent.has(id)) storeDraft({ ...draft, ver: note.ver });
    sendDrafts();
  });
}

async function saveFailed(note, err) {
  const text = errorText(err);
  if (isConflict(text)) {
    if (note.encrypt) {
      status('Not saved: this note was changed somewhere else. Copy your text, then reopen the note.');
      return false;
    }
    status('Not saved: this note was changed somewhere else');
    if (state.current === note) {
      update({
        pendingConflict: {
          id: note.object_id,
          title: savedTitle(openEdit.title()),
          content: openEdit.html(),
          brief: clip(openEdit.text()),
          parent_id: note.parent_id,
        },
        conflictAsked: true,
      });
    }
    return false;
  }
  if (state.localOn) {
    // The device itself refused the write: there is no cache to keep a draft in, so the
    // text is only on screen. Say so, and keep the user on the note until a save works.
    status(`Not saved: ${errorMessage(err)}. Your text is still here; press Save to try again.`);
    return false;
  }
  if (!SWITCHED.test(text) && (NETWORK_DOWN.test(text) || SESSION_GONE.test(text))) setOnline(false, err);
  if (note.encrypt) {
    status(`Not saved yet: kept on this device and sent when the NAS can be reached (${plainReason(err)})`);
    return false;
  }
  const unkept = state.current === note ? await keepDraft() : unkeptReason();
  // A draft the device refused is held only by this window: say so rather
  // than promise what did not happen. Both are tried again; leaving the note
  // keeps it here, and closing the window warns once.
  if (unkept) {
    status(`Not saved: ${errorMessage(err)}. This device would not keep a copy either (${unkept}), so the text is only in this window; both are tried again.`);
  } else {
    status(`Not saved yet: kept on this device and sent when the NAS can be reached (${plainReason(err)})`);
  }
  return true;
}

// ---------- Conflicts ----------

const RESOLVED = {
  mine: 'Saved your version. The one it replaced is in History.',
  copy: 'Your version was kept as a new note',
  reload: 'Showing the latest version',
};

let resolving = false;

// Acts on the user's answer to a refused save; any other answer (Cancel)
// leaves the edit waiting. `reopen` shows the note again as the NAS has it
// now, before the outcome is reported.
export async function resolveConflict(answer, reopen) {
  const edit = state.pendingConflict;
  if (!edit || !Object.hasOwn(RESOLVED, answer) || resolving) return;
  resolving = true;
  try {
    if (answer === 'mine') {
      // On the current version and without the check: the version it
      // replaces stays in the note's history.
      const there = await nas.getNote(edit.id);
      await nas.setNote(edit.id, { title: edit.title, content: edit.content, brief: edit.brief }, { ver: there?.ver });
    } else if (answer === 'copy') {
      await keepAsCopy(edit);
    }
    state.pendingConflict = null;
    dropDraft(edit.id);
    if (state.current?.object_id === edit.id) state.current = null;
    await refreshIndex(true);
    const entry = findNote(edit.id);
    if (entry) await reopen(entry);
    status(RESOLVED[answer]);
  } catch (err) {
    status('Could not resolve the conflict: ' + plainReason(err));
  } finally {
    resolving = false;
  }
}

// A refused edit becomes a new note beside the one it was meant for.
export async function keepAsCopy(edit) {
  const inBook = state.books.some((b) => b.object_id === edit.parent_id);
  const made = await nas.createNote({
    title: copyTitle(edit.title),
    parent_id: inBook || !state.presetBook ? edit.parent_id : state.presetBook,
  });
  await nas.setNote(made.object_id, {
    content: edit.content,
    brief: edit.brief || clip(htmlText(edit.content)),
  }, { ver: made.ver });
  return made;
}

// ---------- Pending notes ----------

// Creates a pending note on the NAS once, however many saves and sends ask
// at the same time: every caller gets the same promise, and a settled
// creation stays on record so a late caller with the old id gets the note
// that was made instead of a second one.
export function createPending(id, title, parentId, note) {
  let run = state.creatingIds.get(id);
  if (!run) {
    run = nas.createNote({ title, parent_id: parentId || state.presetBook || '' }).then((made) => {
      if (!made?.object_id) throw new Error('Unexpected create response');
      const result = { object_id: made.object_id, ver: made.ver };
      adopt(id, result, note);
      return result;
    });
    run.catch(() => { if (state.creatingIds.get(id) === run) state.creatingIds.delete(id); });
    state.creatingIds.set(id, run);
  }
  return run;
}

// The pending note takes the id the NAS gave it, everywhere it is known.
function adopt(oldId, made, note) {
  const holders = new Set([note, findNote(oldId)]);
  if (state.current?.object_id === oldId) holders.add(state.current);
  for (const h of holders) {
    if (!h || h.object_id !== oldId) continue;
    h.object_id = made.object_id;
    h.ver = made.ver;
    delete h.pending;
  }
  moveDraft(oldId, made.object_id, made.ver);
  indexChanged();
}

// ---------- Sending drafts ----------

// Sends one unsent edit; true when it went out (or was kept as a copy).
export async function sendDraft(id) {
  // The save under way settles this draft first: it drops it, or rewrites
  // it on the version it made.
  while (savingIds.has(id)) await state.saveChain;
  if (!state.unsent.has(id)) return false;
  const draft = await readDraft(id);
  if (!state.unsent.has(id)) return false;   // a save got there first
  let target = id;
  let ver = draft?.ver;
  const entry = findNote(id);
  if (entry?.pending || (!entry && id.startsWith('new-'))) {
    if (!draft) {
      dropDraft(id);
      removeNote(id);
      return false;
    }
    const made = await createPending(id, draft.title, draft.parent_id, entry ?? { object_id: id });
    target = made.object_id;
    ver = made.ver;
  }
  if (draft) {
    const edit = {
      id: target, title: draft.title, content: draft.content,
      brief: clip(htmlText(draft.content)), parent_id: draft.parent_id,
    };
    const note = findNote(target);
    if (!note || note.recycle) {
      // Deleted or binned elsewhere: never lose the text, keep it beside.
      await keepAsCopy(edit);
    } else {
      try {
        const answer = await nas.setNote(target, { title: edit.title, content: edit.content, brief: edit.brief }, { ver, check: true });
        Object.assign(note, {
          title: edit.title, brief: edit.brief, ver: answer?.data?.[0]?.ver ?? note.ver, mtime: nowSec(),
        });
      } catch (err) {
        if (!isConflict(errorText(err))) throw err;
        // Sent before, its answer lost: the NAS has this very text already.
        const there = await nas.getNote(target).catch(() => null);
        if (alreadyHolds(there, edit.title, edit.content)) Object.assign(note, { title: edit.title, brief: edit.brief, ver: there.ver, mtime: nowSec() });
        else await keepAsCopy(edit);
      }
    }
  }
  dropDraft(target);
  indexChanged();
  return !!draft;
}

// The open note's edit that missed the NAS is saved as soon as the NAS
// answers again, not at the next keystroke: nothing else would send it.
// Resolves like save(), or with null when the open note has nothing unsent.
export function saveOpenDraft() {
  const open = state.current;
  if (!open || !state.unsent.has(open.object_id) || !openEdit.changed() || state.conflictAsked) return Promise.resolve(null);
  return save();
}

// Sends every unsent edit; the open note's goes through the editor's save.
export async function sendDrafts() {
  saveOpenDraft();
  if (state.sendingDrafts || !state.unsent.size) return;
  state.sendingDrafts = true;
  let sent = 0;
  let message = '';
  try {
    for (const id of [...state.unsent]) {
      if (state.current?.object_id === id || savingIds.has(id)) continue;
      const title = findNote(id)?.title;
      try {
        if (await sendDraft(id)) sent += 1;
      } catch (err) {
        const text = errorText(err);
        if (NETWORK_DOWN.test(text) || SESSION_GONE.test(text) || SWITCHED.test(text)) break;
        // One note the NAS won't take (now view only, say) holds up no other.
        message ||= refusedMessage(title, err);
      }
    }
  } finally {
    state.sendingDrafts = false;
  }
  if (sent) {
    status(sentMessage(sent));
    await refreshIndex(true);
  }
  if (message) status(message);
}

// ---------- Leaving a note ----------

// Saves before another note opens; false means stay. Leaving never waits
// more than a second on the network: the edit is safe as a draft by then.
export async function saveBeforeLeaving() {
  if (!openEdit.changed()) return true;
  if (state.current.encrypt) return save();
  keepDraft();
  const answer = await Promise.race([save(), later(LEAVE_WAIT, 'late')]);
  return answer !== false;
}

// A new note nobody typed in leaves nothing behind.
export function dropIfBlank(left) {
  if (!left?.pending || state.unsent.has(left.object_id)) return;
  removeNote(left.object_id);
}

// ---------- New notes ----------

// A note made with ＋: it exists only here until its first save creates it,
// in the notebook on screen when the user may write there, else the default.
export function pendingNote() {
  const chosen = state.currentBook ? state.books.find((b) => b.object_id === state.currentBook) : null;
  const book = chosen && chosen.perm !== 'ro' ? chosen : null;
  return {
    object_id: pendingId(),
    title: 'Untitled',
    parent_id: book?.object_id ?? state.presetBook ?? '',
    encrypt: false,
    recycle: false,
    perm: isJoined(book) ? 'rw' : 'owner',
    mtime: nowSec(),
    pending: true,
  };
}

// ---------- Start ----------

export function initSaving() {
  // Edits made offline go out after every successful fetch of the index.
  onSynced(() => sendDrafts());
}
