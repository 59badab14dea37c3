// Every Note Station Web API method the page calls, one function each: the
// API's name, its version, the parameters it takes and whether it writes.
// Features call these and never spell a call out themselves, so the versions
// Synology's own web client sends and the commit messages stay in one place.
// Each resolves with the `data` of Note Station's answer.
//
// DOM-free: Node tests check every function against the calls it must make.

import { ns } from '../core/routing.js';

// Note Station keeps these with each version it records. A note made by
// `createNote` stays out of other clients' lists until its first save.
export const COMMIT_MSG = Object.freeze({ device: 'desktop' });
export const CREATE_MSG = Object.freeze({ device: 'desktop', listable: false });

const read = (api, version, method, params) => ns(api, version, method, params, false);
const write = (api, version, method, params) => ns(api, version, method, params, true);

// Only the parameters that were given: one left undefined is left out rather
// than sent as null.
function given(params) {
  const out = {};
  for (const [key, value] of Object.entries(params)) if (value !== undefined) out[key] = value;
  return out;
}

// ---------- Notebooks ----------

export const listNotebooks = () => read('Notebook', 2, 'list');
export const createNotebook = (title) => write('Notebook', 2, 'create', { title, commit_msg: COMMIT_MSG });
export const renameNotebook = (id, title) => write('Notebook', 2, 'set', { object_id: id, title, commit_msg: COMMIT_MSG });
export const deleteNotebook = (id) => write('Notebook', 2, 'delete', { object_id: id });

// ---------- Notes ----------

// Note headers (never their text), with each note's attachment map, from
// `offset` on: at most 10 000 a call.
export const NOTE_PAGE = 10000;
export const listNotes = (offset = 0) => read('Note', 3, 'list', { offset, limit: NOTE_PAGE, field: { attachment: true } });

// Every note's header: pages of listNotes until the NAS's `total` is reached.
// An answer without a total (the in-memory API gives every note at once) or
// a page that brings nothing new ends it, so a NAS that miscounts cannot keep
// the page asking. A note that moved between pages while they were fetched
// is listed once; one that moved past the pages is in the next refresh.
export async function listAllNotes() {
  const first = await listNotes(0);
  if (!Array.isArray(first?.notes)) return first;
  const seen = new Set(first.notes.map((n) => n?.object_id));
  const notes = [...first.notes];
  let offset = first.notes.length;
  while (typeof first.total === 'number' && offset < first.total) {
    const next = await listNotes(offset);
    const fresh = Array.isArray(next?.notes) ? next.notes.filter((n) => !seen.has(n?.object_id)) : [];
    if (!next?.notes?.length || !fresh.length) break;
    for (const n of fresh) seen.add(n?.object_id);
    notes.push(...fresh);
    offset += next.notes.length;
  }
  return { ...first, notes };
}

// The whole note with its `content`; with `ver`, that earlier version of it.
export const getNote = (id, ver) => read('Note', 3, 'get', given({ object_id: id, ver }));

// A new note: `password` and `content` make a locked copy at once, `ctime`
// and `mtime` keep an imported note's times. Answers `object_id` and `ver`.
export function createNote({ title, parent_id, encrypt = false, password, content, ctime, mtime }) {
  return write('Note', 3, 'create', given({
    title, parent_id, encrypt, password, content, ctime, mtime, commit_msg: CREATE_MSG,
  }));
}

// Changes some of a note's fields (`title`, `content`, `brief`, `tag`,
// `parent_id`, `attachment`, `mtime`, `token`). With `check`, the NAS refuses
// it (DSM error 1064) unless `ver` is still the note's version; with `ver`
// alone the change replaces that version, which stays in the note's history.
// The answer's `data[0].ver` is the note's new version.
export function setNote(id, changes, { ver, check = false } = {}) {
  const params = { ...changes, object_id: id, commit_msg: COMMIT_MSG };
  if (ver !== undefined) params.ver = ver;
  if (check) params.check_conflict = true;
  return write('Note', 3, 'set', params);
}

// To the recycle bin (`recycle` true) or gone for good.
export const deleteNote = (id, recycle) => write('Note', 3, 'delete', { object_id: id, recycle: !!recycle });
export const restoreNote = (id) => write('Note', 3, 'restore', { object_id: id });

// A token that lets a locked note be read and saved for two minutes.
export const unlockNote = (id, password) => write('Note.Encrypt', 1, 'create', { object_id: id, password, duration: 120 });

// ---------- History ----------

export const listVersions = (id, offset = 0) => read('Note.Version', 2, 'list', { object_id: id, offset, limit: 50 });
export const restoreVersion = (id, ver) => write('Note.Version', 2, 'restore', { object_id: id, ver });

// ---------- Favourites and tags ----------

export const listShortcuts = () => read('Shortcut', 1, 'list');
export const addShortcut = (id) => write('Shortcut', 1, 'set', { object_id: id });
export const removeShortcut = (id) => write('Shortcut', 1, 'delete', { object_id: id });

export const listTags = () => read('Tag', 1, 'list');
export const renameTag = (tagId, title) => write('Tag', 1, 'set', { tag_id: tagId, title });
export const deleteTag = (tagId) => write('Tag', 1, 'delete', { tag_id: tagId });

// ---------- To-dos ----------

export const listTodos = () => read('Todo', 2, 'list', { field: { items: true } });
export const listSubTodos = (parentId) => read('Todo', 2, 'list', { filter: { parent_id: parentId } });
export const createTodo = (title, parentId) => write('Todo', 2, 'create', given({ title, parent_id: parentId }));
export const setTodo = (id, changes) => write('Todo', 2, 'set', { ...changes, object_id: [id] });
// Version 1, as Synology's own client sends it; the to-do's sub-tasks go with it.
export const deleteTodo = (id) => write('Todo', 1, 'delete', { object_id: [id] });

// ---------- Search ----------

export const searchNotes = (keyword) => read('FTS', 1, 'search', { keyword, offset: 0, limit: 200 });

// ---------- Sharing ----------

// The users and groups a note can be shared with.
export const listSharees = () => read('Share.Priv', 2, 'list');
// Sent before every change of a note's sharing.
export const enableSharing = (id) => write('Permission', 1, 'set', { object_id: id, enabled: true });
export const setPublicAccess = (id, perm) => write('Permission.Public', 1, 'set', { object_id: id, perm });
export const removePublicAccess = (id) => write('Permission.Public', 1, 'delete', { object_id: id });
export const shareWithUser = (id, username, perm) => write('Permission.User', 1, 'set', { object_id: id, username, perm });
export const unshareUser = (id, username, uid) => write('Permission.User', 1, 'delete', { object_id: id, username, uid });
export const shareWithGroup = (id, groupname, perm) => write('Permission.Group', 1, 'set', { object_id: id, groupname, perm });
export const unshareGroup = (id, groupname, gid) => write('Permission.Group', 1, 'delete', { object_id: id, groupname, gid });
export const publicLink = (id) => read('Shard.Link', 1, 'get', { object_id: id, mode: 'public' });
