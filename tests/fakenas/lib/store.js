// Note Station's data: notebooks, notes with their version history and
// attachments, tags, shortcuts, to-dos and sharing, for every DSM user.
// Records are internal; views() turn them into the shapes the Web API answers.
import { createHash, randomBytes } from 'node:crypto';
import { codes, fail } from './codes.js';
import { briefOf, decryptNote, mediaType } from './content.js';

const ALNUM = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const RANK = { ro: 1, rw: 2, owner: 3 };

function randomText(n, alphabet = ALNUM) {
  return [...randomBytes(n)].map((b) => alphabet[b % alphabet.length]).join('');
}

export const now = () => Math.floor(Date.now() / 1000);

function bytesOf(data) {
  if (Buffer.isBuffer(data)) return data;
  if (data instanceof Uint8Array) return Buffer.from(data);
  if (data && typeof data === 'object' && typeof data.base64 === 'string') return Buffer.from(data.base64, 'base64');
  return Buffer.from(String(data ?? ''), 'utf8');
}

export class Store {
  constructor(accounts) {
    this.accounts = accounts;
    this.notebooks = new Map();
    this.notes = new Map();
    this.files = new Map();
    this.tagIds = new Map(); // owner + "\n" + title → tag_id
    this.shortcuts = new Map(); // user → [{id, category}]
    this.todos = new Map();
    this.encTokens = new Map();
    this.links = new Map(); // link id → note id
  }

  uidOf(name) {
    return this.accounts.find(name)?.uid ?? 0;
  }

  newId(owner) {
    return `${this.uidOf(owner)}_${randomText(26)}`;
  }

  newVer() {
    return randomText(22, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789');
  }

  // Every user of Note Station has a default notebook from the start.
  ensureUser(name) {
    for (const b of this.notebooks.values()) if (b.owner === name && b.preset) return b;
    return this.addNotebook(name, { title: '', preset: true });
  }

  presetOf(name) {
    return this.ensureUser(name);
  }

  addNotebook(owner, { object_id, title = '', preset = false, ctime, acl = null }) {
    const t = ctime ?? now();
    const b = { object_id: object_id ?? this.newId(owner), owner, title, preset, ctime: t, mtime: t, acl };
    this.notebooks.set(b.object_id, b);
    return b;
  }

  // ---- who may do what --------------------------------------------------

  aclPerm(acl, user) {
    if (!acl || acl.enabled === false) return null;
    const u = this.accounts.find(user);
    if (!u) return null;
    let best = null;
    const take = (p) => {
      if (RANK[p] && (!best || RANK[p] > RANK[best])) best = p;
    };
    take(acl.dsm_user?.[String(u.uid)]?.perm);
    for (const g of this.accounts.groupsOf(u)) take(acl.dsm_group?.[String(g.gid)]?.perm);
    return best;
  }

  access(user, note) {
    if (note.owner === user) return 'owner';
    const a = this.aclPerm(note.acl, user);
    const b = this.aclPerm(this.notebooks.get(note.parent_id)?.acl, user);
    if (!a) return b;
    if (!b) return a;
    return RANK[a] >= RANK[b] ? a : b;
  }

  notebookAccess(user, book) {
    return book.owner === user ? 'owner' : this.aclPerm(book.acl, user);
  }

  note(id, user, need = 'ro') {
    const n = typeof id === 'string' ? this.notes.get(id) : null;
    if (!n) fail(codes.notFound, 'no such note');
    const perm = this.access(user, n);
    if (!perm) fail(codes.notFound, 'no such note');
    if (RANK[perm] < RANK[need]) fail(codes.noPermission);
    return n;
  }

  notebook(id, user, need = 'ro') {
    const b = typeof id === 'string' ? this.notebooks.get(id) : null;
    if (!b) fail(codes.notFound, 'no such notebook');
    const perm = this.notebookAccess(user, b);
    if (!perm) fail(codes.notFound, 'no such notebook');
    if (RANK[perm] < RANK[need]) fail(codes.noPermission);
    return b;
  }

  // ---- notes and their versions -----------------------------------------

  addNote(owner, f, { author = owner, commit = { device: 'web' } } = {}) {
    const book = f.parent_id ? this.notebooks.get(f.parent_id) : this.presetOf(owner);
    if (!book) fail(codes.notFound, 'no such notebook');
    const t = now();
    const n = {
      object_id: f.object_id ?? this.newId(owner),
      owner: book.owner,
      parent_id: book.object_id,
      title: f.title ?? '',
      content: f.content ?? '',
      encrypt: Boolean(f.encrypt),
      password: f.encrypt ? f.password : undefined,
      recycle: Boolean(f.recycle),
      ctime: f.ctime ?? t,
      mtime: f.mtime ?? f.ctime ?? t,
      tags: [],
      attachment: null,
      acl: f.acl ?? null,
      ver: '',
      versions: [],
    };
    n.brief = n.encrypt ? '' : (f.brief ?? briefOf(n.content));
    this.notes.set(n.object_id, n);
    for (const title of f.tags ?? []) this.tagNote(n, title);
    this.commit(n, author, { ...commit }, n.mtime);
    return n;
  }

  // A write: a new version of the note, kept in its history.
  commit(n, author, commitMsg = { device: 'web' }, mtime = now()) {
    n.ver = this.newVer();
    n.mtime = mtime;
    n.versions.unshift({
      version: n.ver,
      mtime: n.mtime,
      author: this.accounts.find(author)?.displayName ?? author,
      commit_msg: commitMsg,
      title: n.title,
      content: n.content,
      brief: n.brief,
    });
  }

  tagNote(n, title) {
    if (!n.tags.includes(title)) n.tags.push(title);
    this.tagId(n.owner, title);
  }

  tagId(owner, title) {
    const key = `${owner}\n${title}`;
    if (!this.tagIds.has(key)) this.tagIds.set(key, this.newId(owner));
    return this.tagIds.get(key);
  }

  tagTitle(owner, tagId) {
    for (const [key, id] of this.tagIds) {
      if (id === tagId && key.startsWith(`${owner}\n`)) return key.slice(owner.length + 1);
    }
    return null;
  }

  addFile(n, { file_id, name, data, claimedType = null, ref }) {
    const bytes = bytesOf(data);
    const id = file_id ?? `_${randomText(20, 'abcdefghijklmnopqrstuvwxyz0123456789')}`;
    const mime = mediaType(bytes, name, claimedType);
    this.files.set(id, { data: bytes, mime });
    const rec = {
      name,
      type: mime.startsWith('image/') ? 'image' : 'file',
      size: bytes.length,
      md5: createHash('md5').update(bytes).digest('hex'),
    };
    if (ref !== undefined) rec.ref = ref;
    n.attachment = { ...(n.attachment ?? {}), [id]: rec };
    return id;
  }

  visibleNotes(user) {
    return [...this.notes.values()].filter((n) => this.access(user, n));
  }

  checkLocked(content, password) {
    if (decryptNote(content, password) === null) fail(codes.invalidParameter, 'content does not open with the note password');
  }

  // ---- views: what the Web API answers ----------------------------------

  owner(user) {
    const u = this.accounts.find(user);
    return { display_name: u?.displayName ?? user, uid: u?.uid ?? 0 };
  }

  noteView(n, user, { content = false, attachment = true } = {}) {
    const perm = this.access(user, n);
    const v = {
      object_id: n.object_id,
      title: n.title,
      parent_id: n.parent_id,
      ver: n.ver,
      ctime: n.ctime,
      mtime: n.mtime,
      brief: n.brief,
      recycle: n.recycle,
      encrypt: n.encrypt,
      perm,
      acl: n.acl ? structuredClone(n.acl) : null,
    };
    if (perm !== 'owner') v.owner = this.owner(n.owner);
    if (attachment) v.attachment = n.attachment ? structuredClone(n.attachment) : null;
    if (content) {
      v.content = n.content;
      v.tag = [...n.tags];
    }
    return v;
  }

  notebookView(b, user) {
    const v = {
      object_id: b.object_id, title: b.title, preset: b.preset, ctime: b.ctime, mtime: b.mtime,
      perm: this.notebookAccess(user, b),
    };
    if (b.owner !== user) v.owner = this.owner(b.owner);
    return v;
  }

  todoView(t, { items = false } = {}) {
    const { owner, items: ids, ...rest } = t;
    return items ? { ...rest, items: [...ids] } : rest;
  }

  // ---- to-dos -------------------------------------------------------------

  addTodo(owner, f) {
    const t = now();
    const td = {
      object_id: f.object_id ?? this.newId(owner),
      owner,
      title: f.title ?? '',
      done: Boolean(f.done),
      star: Boolean(f.star),
      due_date: f.due_date ?? -1,
      note_id: f.note_id ?? '',
      priority: f.priority ?? -1,
      reminder_offset: f.reminder_offset ?? -1,
      comment: f.comment ?? '',
      parent_id: f.parent_id ?? '',
      items: [],
      ctime: t,
      mtime: t,
    };
    if (td.parent_id) {
      const parent = this.todos.get(td.parent_id);
      if (!parent || parent.owner !== owner) fail(codes.notFound, 'no such to-do');
      parent.items.push(td.object_id);
    }
    this.todos.set(td.object_id, td);
    return td;
  }

  deleteTodo(td) {
    for (const sub of td.items) {
      const s = this.todos.get(sub);
      if (s) this.deleteTodo(s);
    }
    this.todos.delete(td.object_id);
    const parent = this.todos.get(td.parent_id);
    if (parent) parent.items = parent.items.filter((i) => i !== td.object_id);
  }

  shortcutsOf(user) {
    if (!this.shortcuts.has(user)) this.shortcuts.set(user, []);
    return this.shortcuts.get(user);
  }

  // ---- seeding --------------------------------------------------------------

  // Declarative initial data (see README, "Initial data").
  seed(data = {}) {
    for (const u of this.accounts.users.keys()) this.ensureUser(u);
    for (const b of data.notebooks ?? []) {
      if (b.preset) {
        const p = this.presetOf(b.owner);
        this.notebooks.delete(p.object_id);
        this.addNotebook(b.owner, { ...b, preset: true });
      } else {
        this.addNotebook(b.owner, b);
      }
    }
    for (const s of data.notes ?? []) this.seedNote(s);
    for (const s of data.shortcuts ?? []) {
      this.shortcutsOf(s.owner).push(s.note ? { id: s.note, category: 'note' } : { id: s.notebook, category: 'notebook' });
    }
    for (const s of data.todos ?? []) {
      const td = this.addTodo(s.owner, s);
      for (const sub of s.subs ?? []) this.addTodo(s.owner, { ...sub, parent_id: td.object_id });
    }
  }

  // `history` lists earlier versions, oldest first; the note's own title and
  // content are its current version.
  seedNote(s) {
    const steps = [...(s.history ?? []), { title: s.title, content: s.content, author: s.owner }];
    const [first, ...rest] = steps;
    const n = this.addNote(s.owner, {
      ...s, parent_id: s.notebook, brief: undefined,
      title: first.title ?? s.title, content: first.content ?? s.content,
      mtime: rest.length ? s.ctime : s.mtime,
    }, { author: first.author ?? s.owner, commit: { device: 'web', listable: false } });
    const end = s.mtime ?? now();
    rest.forEach((h, i) => {
      n.title = h.title ?? n.title;
      n.content = h.content ?? n.content;
      n.brief = n.encrypt ? '' : briefOf(n.content);
      const t = n.ctime + Math.round(((end - n.ctime) * (i + 1)) / rest.length);
      this.commit(n, h.author ?? s.owner, { device: h.device ?? 'web' }, t);
    });
    for (const a of s.attachments ?? []) this.addFile(n, a);
    if (s.shared || s.groups || s.public) {
      n.acl = { enabled: true, dsm_user: {}, dsm_group: {} };
      for (const [name, perm] of Object.entries(s.shared ?? {})) {
        const u = this.accounts.find(name);
        n.acl.dsm_user[String(u.uid)] = { name: u.name, perm };
      }
      for (const [name, perm] of Object.entries(s.groups ?? {})) {
        const g = this.accounts.groups.get(name);
        n.acl.dsm_group[String(g.gid)] = { name, perm };
      }
      if (s.public) n.acl.public = { perm: s.public };
    }
    return n;
  }
}
