// SYNO.NoteStation.Note and what hangs off a note: its versions, its
// password tokens, its attachments and full-text search.
import { randomBytes } from 'node:crypto';
import { codes, fail } from './codes.js';
import { briefOf, decryptNote, plainText, previewPng } from './content.js';
import { now } from './store.js';

function tokenOk(store, n, token) {
  const t = typeof token === 'string' ? store.encTokens.get(token) : null;
  return Boolean(t && t.note === n.object_id && t.expires > Date.now());
}

function byMtime(a, b) {
  return b.mtime - a.mtime || (a.object_id < b.object_id ? -1 : 1);
}

function page(p, items, defaultLimit) {
  const offset = p.int('offset') ?? 0;
  const limit = p.int('limit') ?? defaultLimit ?? items.length;
  if (offset < 0 || limit < 0) fail(codes.invalidParameter, 'offset and limit must not be negative');
  return items.slice(offset, offset + limit);
}

// The note as of an earlier version.
function atVersion(n, ver) {
  const v = n.versions.find((x) => x.version === ver);
  if (!v) fail(codes.notFound, 'no such version');
  return v;
}

// Applies the `attachment` actions of a Note set: "delete" by file id,
// "create" from the multipart part the action names.
function attachmentActions(c, n, actions) {
  const creates = [];
  for (const a of actions) {
    if (!a || typeof a !== 'object') fail(codes.invalidParameter, 'attachment action must be an object');
    if (a.action === 'delete') {
      if (typeof a.file_id !== 'string') fail(codes.invalidParameter, 'delete needs file_id');
    } else if (a.action === 'create') {
      const part = (c.parts ?? []).find((x) => x.name === a.name && x.filename !== null);
      if (!part) fail(codes.invalidParameter, `no file part named ${a.name}`);
      if (a.ref !== undefined && typeof a.ref !== 'string') fail(codes.invalidParameter, 'ref must be text');
      creates.push({ part, ref: a.ref });
    } else {
      fail(codes.invalidParameter, `unknown attachment action ${a.action}`);
    }
  }
  return () => {
    for (const a of actions) {
      if (a.action === 'delete' && n.attachment) {
        const { [a.file_id]: gone, ...rest } = n.attachment;
        if (gone) c.store.files.delete(a.file_id);
        n.attachment = rest;
      }
    }
    for (const { part, ref } of creates) {
      c.store.addFile(n, { name: part.filename, data: part.data, claimedType: part.contentType, ref });
    }
  };
}

function set(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user, 'rw');
  const ver = p.str('ver');
  if (p.bool('check_conflict') === true) {
    if (ver === undefined) fail(codes.lostParameters, 'check_conflict needs ver');
    if (ver !== n.ver) fail(codes.conflict, 'the note changed since that version');
  }
  const title = p.str('title');
  const content = p.str('content');
  const brief = p.str('brief');
  const tags = p.arr('tag');
  if (tags && !tags.every((t) => typeof t === 'string' && t !== '')) fail(codes.invalidParameter, 'tag must hold titles');
  const parentId = p.str('parent_id');
  const mtime = p.int('mtime');
  const commitMsg = p.obj('commit_msg') ?? {};
  const actions = p.arr('attachment') ?? [];
  const uploads = actions.some((a) => a?.action === 'create');
  let book = null;
  if (parentId !== undefined && parentId !== n.parent_id) {
    if (store.access(user, n) !== 'owner') fail(codes.noPermission, 'only the owner moves a note');
    book = store.notebook(parentId, user, 'owner');
  }
  if (n.encrypt && (content !== undefined || uploads) && !tokenOk(store, n, p.str('token'))) {
    fail(codes.tokenRequired, 'a locked note needs its token');
  }
  if (n.encrypt && content !== undefined) store.checkLocked(content, n.password);
  const applyFiles = attachmentActions(c, n, actions);
  if (uploads && c.faults.uploadRefusal) fail(c.faults.uploadRefusal, 'uploads refused');

  if (title !== undefined) n.title = title;
  if (content !== undefined) n.content = content;
  if (n.encrypt) n.brief = '';
  else if (brief !== undefined) n.brief = brief;
  else if (content !== undefined) n.brief = briefOf(content);
  if (tags) {
    n.tags = [];
    for (const t of tags) store.tagNote(n, t);
  }
  if (book) n.parent_id = book.object_id;
  applyFiles();
  store.commit(n, user, commitMsg, mtime ?? now());
  return { data: [store.noteView(n, user)] };
}

function create(c) {
  const { p, store, user } = c;
  const parentId = p.str('parent_id');
  const book = parentId === undefined ? store.presetOf(user) : store.notebook(parentId, user, 'rw');
  const encrypt = p.bool('encrypt') ?? false;
  const content = p.str('content') ?? '';
  const password = p.str('password');
  if (encrypt) {
    if (!password) fail(codes.lostParameters, 'a locked note needs its password');
    store.checkLocked(content, password);
  }
  const n = store.addNote(book.owner, {
    parent_id: book.object_id,
    title: p.str('title') ?? '',
    content,
    encrypt,
    password,
    ctime: p.int('ctime'),
    mtime: p.int('mtime'),
  }, { author: user, commit: p.obj('commit_msg') ?? {} });
  return store.noteView(n, user);
}

function get(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user);
  const view = store.noteView(n, user, { content: true });
  const ver = p.str('ver');
  if (ver !== undefined && ver !== n.ver) {
    const v = atVersion(n, ver);
    Object.assign(view, { title: v.title, content: v.content, brief: v.brief, ver: v.version, mtime: v.mtime });
  }
  return view;
}

function list(c) {
  const { p, store, user } = c;
  const field = p.obj('field') ?? {};
  const all = store.visibleNotes(user).sort(byMtime);
  const notes = page(p, all).map((n) => store.noteView(n, user, { attachment: field.attachment === true }));
  return { notes, offset: p.int('offset') ?? 0, total: all.length };
}

function remove(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user, 'owner');
  if (p.bool('recycle') ?? true) {
    n.recycle = true;
    return undefined;
  }
  store.notes.delete(n.object_id);
  for (const id of Object.keys(n.attachment ?? {})) store.files.delete(id);
  for (const list of store.shortcuts.values()) {
    const i = list.findIndex((s) => s.id === n.object_id);
    if (i >= 0) list.splice(i, 1);
  }
  return undefined;
}

function restore(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user, 'owner');
  n.recycle = false;
  if (!store.notebooks.has(n.parent_id)) n.parent_id = store.presetOf(n.owner).object_id;
  return undefined;
}

// Attachment bytes. Errors are JSON envelopes; the file itself is raw bytes
// with its media type, the preview of a photo a small PNG.
function download(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user);
  const fileId = p.str('file_id', true);
  const format = p.raw('format');
  if (format !== undefined && format !== 'raw') fail(codes.invalidParameter, 'format must be raw');
  const rec = n.attachment?.[fileId];
  const file = store.files.get(fileId);
  if (!rec || !file) fail(codes.notFound, 'no such file');
  if (n.encrypt && !tokenOk(store, n, p.str('token'))) fail(codes.tokenRequired, 'a locked note needs its token');
  if (p.bool('thumb') === true) {
    if (!file.mime.startsWith('image/')) fail(codes.invalidParameter, 'no preview for this file');
    return { raw: { type: 'image/png', body: previewPng(file.data) } };
  }
  return { raw: { type: file.mime, body: file.data, name: rec.name } };
}

function versionList(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user);
  const last = n.versions.length - 1;
  const versions = page(p, n.versions.map((v, i) => ({
    version: v.version,
    mtime: v.mtime,
    author: v.author,
    commit_msg: { ...v.commit_msg, first_version: i === last },
  })), 50);
  return { versions, total: n.versions.length, offset: p.int('offset') ?? 0 };
}

function versionRestore(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user, 'rw');
  const v = atVersion(n, p.str('ver', true));
  n.title = v.title;
  n.content = v.content;
  n.brief = v.brief;
  store.commit(n, user, { device: 'web', restore_from: v.version });
  return { object_id: n.object_id, title: n.title, brief: n.brief, ver: n.ver, mtime: n.mtime };
}

function encryptToken(c) {
  const { p, store, user } = c;
  const n = store.note(p.str('object_id', true), user);
  const password = p.str('password', true);
  const duration = p.int('duration') ?? 120;
  if (!n.encrypt) fail(codes.invalidParameter, 'the note is not locked');
  if (decryptNote(n.content, password) === null) fail(codes.wrongNotePassword, 'wrong note password');
  const token = randomBytes(16).toString('hex');
  store.encTokens.set(token, { note: n.object_id, user, expires: Date.now() + duration * 1000 });
  return { token };
}

// Words and "quoted phrases", every one of which must occur in the title or
// the text; a locked note is searched by its title only.
function search(c) {
  const { p, store, user } = c;
  const keyword = p.str('keyword', true);
  const terms = [...keyword.matchAll(/"([^"]*)"|(\S+)/g)]
    .map((m) => (m[1] ?? m[2]).toLowerCase().trim())
    .filter(Boolean);
  const hits = store.visibleNotes(user).sort(byMtime).filter((n) => {
    const text = `${n.title} ${n.encrypt ? '' : plainText(n.content)}`.toLowerCase();
    return terms.every((t) => text.includes(t));
  });
  const matches = page(p, hits).map((n) => ({ object_id: n.object_id, title: n.title, parent_id: n.parent_id, mtime: n.mtime }));
  return { matches, total: hits.length, offset: p.int('offset') ?? 0 };
}

export const noteApis = {
  'SYNO.NoteStation.Note': { list, get, create, set, delete: remove, restore, download },
  'SYNO.NoteStation.Note.Version': { list: versionList, restore: versionRestore },
  'SYNO.NoteStation.Note.Encrypt': { create: encryptToken },
  'SYNO.NoteStation.FTS': { search },
};
