// Notebooks, tags, shortcuts, to-dos and sharing.
import { randomBytes } from 'node:crypto';
import { codes, fail } from './codes.js';
import { now } from './store.js';

// ---- notebooks --------------------------------------------------------------

const notebook = {
  list({ store, user }) {
    store.ensureUser(user);
    const books = [...store.notebooks.values()].filter((b) => store.notebookAccess(user, b));
    return { notebooks: books.map((b) => store.notebookView(b, user)), total: books.length };
  },
  create({ p, store, user }) {
    const b = store.addNotebook(user, { title: p.str('title', true) });
    return store.notebookView(b, user);
  },
  set({ p, store, user }) {
    const b = store.notebook(p.str('object_id', true), user, 'owner');
    const title = p.str('title');
    if (title !== undefined) b.title = title;
    b.mtime = now();
    return undefined;
  },
  // The notebook's notes go to the recycle bin and keep their notebook id,
  // so restoring one later lands it in the default notebook.
  delete({ p, store, user }) {
    const b = store.notebook(p.str('object_id', true), user, 'owner');
    if (b.preset) fail(codes.invalidParameter, 'the default notebook cannot be deleted');
    for (const n of store.notes.values()) if (n.parent_id === b.object_id) n.recycle = true;
    store.notebooks.delete(b.object_id);
    for (const list of store.shortcuts.values()) {
      const i = list.findIndex((s) => s.id === b.object_id);
      if (i >= 0) list.splice(i, 1);
    }
    return undefined;
  },
};

// ---- tags: the titles a user's notes carry ----------------------------------

function ownTags(store, user) {
  const tags = new Map();
  for (const n of store.notes.values()) {
    if (n.owner !== user) continue;
    for (const title of n.tags) {
      const id = store.tagId(user, title);
      if (!tags.has(id)) tags.set(id, { tag_id: id, title, items: [] });
      tags.get(id).items.push(n.object_id);
    }
  }
  return [...tags.values()];
}

function tagTitle(p, store, user) {
  const title = store.tagTitle(user, p.str('tag_id', true));
  if (title === null || !ownTags(store, user).some((t) => t.title === title)) fail(codes.notFound, 'no such tag');
  return title;
}

const tag = {
  list({ store, user }) {
    const tags = ownTags(store, user);
    return { tags, total: tags.length };
  },
  set({ p, store, user }) {
    const old = tagTitle(p, store, user);
    const title = p.str('title', true);
    if (!title) fail(codes.invalidParameter, 'a tag needs a title');
    for (const n of store.notes.values()) {
      if (n.owner !== user || !n.tags.includes(old)) continue;
      n.tags = [...new Set(n.tags.map((t) => (t === old ? title : t)))];
    }
    store.tagId(user, title);
    return undefined;
  },
  delete({ p, store, user }) {
    const old = tagTitle(p, store, user);
    for (const n of store.notes.values()) if (n.owner === user) n.tags = n.tags.filter((t) => t !== old);
    return undefined;
  },
};

// ---- shortcuts ----------------------------------------------------------------

const shortcut = {
  list({ store, user }) {
    const shortcuts = store.shortcutsOf(user).map((s) => ({ ...s }));
    return { shortcuts, total: shortcuts.length };
  },
  set({ p, store, user }) {
    const id = p.str('object_id', true);
    let category = 'note';
    if (store.notebooks.has(id)) {
      store.notebook(id, user);
      category = 'notebook';
    } else {
      store.note(id, user);
    }
    const list = store.shortcutsOf(user);
    if (!list.some((s) => s.id === id)) list.push({ id, category });
    return undefined;
  },
  delete({ p, store, user }) {
    const id = p.str('object_id', true);
    const list = store.shortcutsOf(user);
    const i = list.findIndex((s) => s.id === id);
    if (i >= 0) list.splice(i, 1);
    return undefined;
  },
};

// ---- to-dos -----------------------------------------------------------------

const TODO_FIELDS = {
  title: 'str', done: 'bool', star: 'bool', due_date: 'int', note_id: 'str',
  priority: 'int', reminder_offset: 'int', comment: 'str',
};

function ownTodo(store, user, id) {
  const t = store.todos.get(id);
  if (!t || t.owner !== user) fail(codes.notFound, 'no such to-do');
  return t;
}

const todo = {
  list({ p, store, user }) {
    const filter = p.obj('filter') ?? {};
    const field = p.obj('field') ?? {};
    const parent = filter.parent_id;
    if (parent !== undefined && typeof parent !== 'string') fail(codes.invalidParameter, 'parent_id must be text');
    const all = [...store.todos.values()].filter((t) => t.owner === user && t.parent_id === (parent ?? ''));
    const todos = all.map((t) => store.todoView(t, { items: field.items === true }));
    return { todos, total: todos.length };
  },
  create({ p, store, user }) {
    const t = store.addTodo(user, { title: p.str('title', true), parent_id: p.str('parent_id') });
    return store.todoView(t, { items: true });
  },
  set({ p, store, user }) {
    const targets = p.ids('object_id').map((id) => ownTodo(store, user, id));
    const changes = {};
    for (const [name, type] of Object.entries(TODO_FIELDS)) {
      const v = p[type](name);
      if (v !== undefined) changes[name] = v;
    }
    for (const t of targets) Object.assign(t, changes, { mtime: now() });
    return undefined;
  },
  delete({ p, store, user }) {
    const targets = p.ids('object_id').map((id) => ownTodo(store, user, id));
    for (const t of targets) store.deleteTodo(t);
    return undefined;
  },
};

// ---- sharing ------------------------------------------------------------------

const PERMS = ['ro', 'rw'];

// Only the owner changes a note's sharing, and only while the NAS allows
// users to share at all.
function sharedNote(c) {
  if (!c.faults.sharingAllowed) fail(codes.noPermission, 'sharing is off on this NAS');
  return c.store.note(c.p.str('object_id', true), c.user, 'owner');
}

// A note's sharing record, made on its first change.
function aclOf(n) {
  n.acl ??= { enabled: true, dsm_user: {}, dsm_group: {} };
  return n.acl;
}

function perm(p) {
  const v = p.str('perm', true);
  if (!PERMS.includes(v)) fail(codes.invalidParameter, 'perm must be ro or rw');
  return v;
}

const permission = {
  set(c) {
    const n = sharedNote(c);
    const enabled = c.p.bool('enabled', true);
    aclOf(n).enabled = enabled;
    return undefined;
  },
};

const permissionPublic = {
  set(c) {
    const n = sharedNote(c);
    const p = perm(c.p);
    aclOf(n).public = { perm: p };
    return undefined;
  },
  delete(c) {
    const n = sharedNote(c);
    if (n.acl) delete n.acl.public;
    return undefined;
  },
};

const permissionUser = {
  set(c) {
    const n = sharedNote(c);
    const u = c.store.accounts.find(c.p.str('username', true));
    if (!u) fail(codes.invalidParameter, 'no such user');
    if (u.name === n.owner) fail(codes.invalidParameter, 'the owner has the note already');
    const p = perm(c.p);
    aclOf(n).dsm_user[String(u.uid)] = { name: u.name, perm: p };
    return undefined;
  },
  delete(c) {
    const n = sharedNote(c);
    const name = c.p.str('username', true);
    const uid = c.p.int('uid') ?? c.store.accounts.find(name)?.uid;
    if (n.acl) delete n.acl.dsm_user[String(uid)];
    return undefined;
  },
};

const permissionGroup = {
  set(c) {
    const n = sharedNote(c);
    const g = c.store.accounts.groups.get(c.p.str('groupname', true));
    if (!g) fail(codes.invalidParameter, 'no such group');
    const p = perm(c.p);
    aclOf(n).dsm_group[String(g.gid)] = { name: g.name, perm: p };
    return undefined;
  },
  delete(c) {
    const n = sharedNote(c);
    const name = c.p.str('groupname', true);
    const gid = c.p.int('gid') ?? c.store.accounts.groups.get(name)?.gid;
    if (n.acl) delete n.acl.dsm_group[String(gid)];
    return undefined;
  },
};

const sharePriv = {
  list({ store }) {
    const list = [
      ...[...store.accounts.users.values()].map((u) => ({ name: u.name, type: 'user', id: u.uid })),
      ...[...store.accounts.groups.values()].map((g) => ({ name: g.name, type: 'group', id: g.gid })),
    ];
    return { list, total: list.length };
  },
};

const shardLink = {
  get({ p, store, user, origin }) {
    const n = store.note(p.str('object_id', true), user);
    const mode = p.str('mode') ?? 'public';
    if (mode !== 'public') fail(codes.invalidParameter, 'only public links');
    if (!n.acl || n.acl.enabled === false || !n.acl.public) fail(codes.invalidParameter, 'the note has no public link');
    let link = [...store.links].find(([, id]) => id === n.object_id)?.[0];
    if (!link) {
      link = randomBytes(12).toString('hex');
      store.links.set(link, n.object_id);
    }
    return { url: `${origin}/ns/sharing/${link}` };
  },
};

export const otherApis = {
  'SYNO.NoteStation.Notebook': notebook,
  'SYNO.NoteStation.Tag': tag,
  'SYNO.NoteStation.Shortcut': shortcut,
  'SYNO.NoteStation.Todo': todo,
  'SYNO.NoteStation.Share.Priv': sharePriv,
  'SYNO.NoteStation.Permission': permission,
  'SYNO.NoteStation.Permission.Public': permissionPublic,
  'SYNO.NoteStation.Permission.User': permissionUser,
  'SYNO.NoteStation.Permission.Group': permissionGroup,
  'SYNO.NoteStation.Shard.Link': shardLink,
};
