// The in-memory Note Station API behind the demo and the "This device"
// account. It answers in the shapes the NAS returns, so the rest of the page
// runs unchanged on top of it. The module keeps no state: every caller brings
// its own store ({ notebooks, notes, favorites, todos, subs }) and id maker.
//
// Whether a result is one of the store's own records or a copy is part of the
// contract: the page changes what it is given, and some of those changes are
// meant to land in the store (a to-do's `subs` list) while others must not.

const PREFIX = "SYNO.NoteStation.";
const GONE = "This note no longer exists";
const TOKEN = "in-memory-note-token";
const LINK_HOST = "notes.example.com";
const IMAGE = /\.(jpe?g|png|gif|webp|heic)$/i;

/** Whole seconds since 1970. */
export function now() {
  return Math.floor(Date.now() / 1000);
}

/** The plain-text preview stored with a note: tags and &nbsp; become spaces,
 *  white space collapses, at most 200 characters. */
export function briefOf(html) {
  const text = String(html ?? "")
    .replace(/<[^>]*>/g, " ")
    .replace(/&nbsp;/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  // Cut by code point so an emoji at the edge is not split in half.
  return text.length <= 200 ? text : Array.from(text.slice(0, 400)).slice(0, 200).join("");
}

/** "SYNO.NoteStation.Note" + "set" → "Note.set". */
export function methodKey(api, method) {
  return `${String(api ?? "").replace(PREFIX, "")}.${method}`;
}

// "v7" → "v8". Anything that is not "v" and digits restarts at "v1"; BigInt
// keeps a long-lived counter exact.
function bump(ver) {
  const digits = String(ver ?? "").slice(1);
  return "v" + (/^[0-9]+$/.test(digits) ? BigInt(digits) + 1n : 1n);
}

// Map keys here are user, group and file names: define them rather than
// assign, so a name like "__proto__" stays an ordinary entry.
function put(map, key, value) {
  Object.defineProperty(map, key, { value, enumerable: true, writable: true, configurable: true });
}

function fail(text) {
  throw new Error(text);
}

function noteOf(store, id) {
  return store.notes.find((n) => n.object_id === id) ?? fail(GONE);
}

function removeWhere(list, doomed) {
  for (let i = list.length - 1; i >= 0; i--) if (doomed(list[i])) list.splice(i, 1);
}

function searchText(note) {
  const content = String(note.content ?? "");
  const body = note.encrypt ? "" : `${briefOf(content)} ${content.replace(/<[^>]*>/g, " ")}`;
  return `${note.title ?? ""} ${body}`.toLowerCase();
}

function aclOf(store, id) {
  const note = noteOf(store, id);
  note.acl ??= { enabled: true };
  return note.acl;
}

function shareWith(kind, nameKey) {
  return {
    set({ store }, p) {
      const acl = aclOf(store, p.object_id);
      acl[kind] ??= {};
      put(acl[kind], p[nameKey], { name: p[nameKey], perm: p.perm });
      return {};
    },
    delete({ store }, p) {
      const map = aclOf(store, p.object_id)[kind];
      if (map && Object.hasOwn(map, p[nameKey])) delete map[p[nameKey]];
      return {};
    },
  };
}

function todoId(p) {
  return Array.isArray(p.object_id) ? p.object_id[0] : p.object_id;
}

const users = shareWith("dsm_user", "username");
const groups = shareWith("dsm_group", "groupname");

// One entry per emulated method. Each gets { store, newId } and the params.
const METHODS = {
  "Notebook.list": ({ store }) => ({ notebooks: store.notebooks }),

  "Notebook.create": ({ store, newId }, p) => {
    const book = { object_id: newId("b"), title: p.title, ctime: now() };
    store.notebooks.push(book);
    return { object_id: book.object_id, ctime: book.ctime };
  },

  "Notebook.set": ({ store }, p) => {
    const book = store.notebooks.find((b) => b.object_id === p.object_id) ?? fail("This notebook no longer exists");
    book.title = p.title;
    return {};
  },

  // As on the NAS, the notebook's notes go to the recycle bin and keep their
  // parent_id; Note.restore later sends them to the default notebook.
  "Notebook.delete": ({ store }, p) => {
    removeWhere(store.notebooks, (b) => b.object_id === p.object_id);
    for (const note of store.notes) if (note.parent_id === p.object_id) note.recycle = true;
    return {};
  },

  // Fresh records all the way down: the index the page builds from them must
  // not reach into the store when the page edits its own entries.
  "Note.list": ({ store }) => ({
    notes: store.notes.map(({ content, ...head }) => structuredClone(head)),
  }),

  "Note.get": ({ store }, p) => ({ ...noteOf(store, p.object_id) }),

  "Note.create": ({ store, newId }, p) => {
    const encrypt = Boolean(p.encrypt);
    const content = p.content ?? "";
    const note = {
      object_id: newId("n"),
      title: p.title ?? "",
      parent_id: p.parent_id ?? "",
      encrypt,
      recycle: false,
      ver: "v1",
      ctime: p.ctime ?? now(),
      mtime: p.mtime ?? now(),
      content,
      brief: encrypt ? "" : briefOf(content),
      attachment: null,
      tag: [],
    };
    store.notes.unshift(note);
    return { object_id: note.object_id, ver: note.ver, ctime: note.ctime, mtime: note.mtime };
  },

  // No conflict check: `ver` and `check_conflict` are ignored, and the caller
  // sends `brief` itself (an encrypted note's must stay empty).
  "Note.set": ({ store }, p) => {
    const note = noteOf(store, p.object_id);
    for (const key of ["title", "content", "brief", "parent_id", "tag"]) {
      if (p[key] !== undefined) note[key] = p[key];
    }
    const gone = Array.isArray(p.attachment)
      ? p.attachment.filter((a) => a?.action === "delete").map((a) => a.file_id)
      : [];
    if (gone.length) {
      note.attachment = Object.fromEntries(
        Object.entries(note.attachment ?? {}).filter(([id]) => !gone.includes(id)),
      );
    }
    note.mtime = p.mtime ?? now();
    note.ver = bump(note.ver);
    const answer = { ver: note.ver, mtime: note.mtime };
    if (gone.length) answer.attachment = note.attachment;
    return { data: [answer] };
  },

  "Note.delete": ({ store }, p) => {
    if (p.recycle) noteOf(store, p.object_id).recycle = true;
    else removeWhere(store.notes, (n) => n.object_id === p.object_id);
    store.favorites.delete(p.object_id);
    return {};
  },

  "Note.restore": ({ store }, p) => {
    const note = noteOf(store, p.object_id);
    note.recycle = false;
    if (!store.notebooks.some((b) => b.object_id === note.parent_id)) {
      note.parent_id = store.notebooks.find((b) => b.preset)?.object_id ?? "";
    }
    return {};
  },

  // The password is checked where the content is decrypted; nothing checks
  // the token afterwards.
  "Note.Encrypt.create": () => ({ token: TOKEN }),

  "Shortcut.list": ({ store }) => ({
    shortcuts: [...store.favorites].map((id) => ({ id, category: "note" })),
  }),

  "Shortcut.set": ({ store }, p) => {
    store.favorites.add(p.object_id);
    return {};
  },

  "Shortcut.delete": ({ store }, p) => {
    store.favorites.delete(p.object_id);
    return {};
  },

  // A tag exists while a note carries it, so the list is derived from notes.
  "Tag.list": ({ store }) => {
    const byTitle = new Map();
    for (const note of store.notes) {
      for (const title of Array.isArray(note.tag) ? note.tag : []) {
        if (!byTitle.has(title)) byTitle.set(title, { tag_id: title, title, items: [] });
        byTitle.get(title).items.push(note.object_id);
      }
    }
    return { tags: [...byTitle.values()] };
  },

  // Renaming onto a title a note already carries merges the two, so the note
  // does not end up with the same tag twice.
  "Tag.set": ({ store }, p) => {
    for (const note of store.notes) {
      if (!Array.isArray(note.tag) || !note.tag.includes(p.tag_id)) continue;
      const renamed = note.tag.map((t) => (t === p.tag_id ? p.title : t));
      note.tag = renamed.filter((t, i) => t !== p.title || renamed.indexOf(t) === i);
    }
    return {};
  },

  "Tag.delete": ({ store }, p) => {
    for (const note of store.notes) {
      if (Array.isArray(note.tag) && note.tag.includes(p.tag_id)) {
        note.tag = note.tag.filter((t) => t !== p.tag_id);
      }
    }
    return {};
  },

  // Unfiltered, the store's own array; filtered, the store's own sub-task
  // records in a new array. Whatever the page hangs on them (a to-do's
  // `subs`) thereby becomes part of the store.
  "Todo.list": ({ store }, p) => {
    const parent = p.filter?.parent_id;
    if (parent === undefined) return { todos: store.todos };
    return { todos: store.subs.filter((s) => s.parent_id === parent) };
  },

  "Todo.create": ({ store, newId }, p) => {
    const todo = {
      object_id: newId("t"),
      title: p.title,
      done: false,
      star: false,
      due_date: -1,
      note_id: "",
      priority: -1,
      reminder_offset: -1,
      parent_id: p.parent_id ?? "",
    };
    (p.parent_id ? store.subs : store.todos).push(todo);
    return { ...todo };
  },

  "Todo.set": ({ store }, p) => {
    const id = todoId(p);
    const todo =
      store.todos.find((t) => t.object_id === id) ??
      store.subs.find((t) => t.object_id === id) ??
      fail("This to-do no longer exists");
    Object.assign(todo, p, { object_id: id });
    return {};
  },

  "Todo.delete": ({ store }, p) => {
    const id = todoId(p);
    const doomed = (t) => t.object_id === id || t.parent_id === id;
    removeWhere(store.todos, doomed);
    removeWhere(store.subs, doomed);
    return {};
  },

  "Share.Priv.list": () => ({
    list: [
      { name: "alex", type: "user" },
      { name: "family", type: "group" },
    ],
  }),

  "Permission.set": () => ({}),

  "Permission.Public.set": ({ store }, p) => {
    aclOf(store, p.object_id).public = { perm: p.perm };
    return {};
  },

  "Permission.Public.delete": ({ store }, p) => {
    delete aclOf(store, p.object_id).public;
    return {};
  },

  "Permission.User.set": users.set,
  "Permission.User.delete": users.delete,
  "Permission.Group.set": groups.set,
  "Permission.Group.delete": groups.delete,

  "Shard.Link.get": (_, p) => ({ url: `https://${LINK_HOST}/ns/sharing/${p.object_id}` }),

  "FTS.search": ({ store }, p) => {
    const words = String(p.keyword ?? "")
      .replace(/"/g, "")
      .toLowerCase()
      .split(/\s+/)
      .filter(Boolean);
    const matches = store.notes
      .filter((note) => {
        const text = searchText(note);
        return words.every((w) => text.includes(w));
      })
      .map((note) => ({ object_id: note.object_id }));
    return { matches };
  },
};

/**
 * The API over one store. `newId(prefix)` returns an id not yet in the store
 * ("b" notebooks, "n" notes, "t" to-dos and sub-tasks).
 *
 * - call({ api, method, params }): runs the method synchronously and returns
 *   its result, or throws an Error with the text the page shows.
 * - attach(noteId, files): records uploaded files ({ fileId, name, size,
 *   ref?, c? }) on the note; returns { ver, attachment }.
 * - find(noteId): the note record itself, not a copy.
 */
export function backend(store, newId) {
  const ctx = { store, newId };
  return {
    call({ api, method, params }) {
      const key = methodKey(api, method);
      if (!Object.hasOwn(METHODS, key)) {
        fail(`${String(api ?? "").replace(PREFIX, "")} is not available here`);
      }
      return METHODS[key](ctx, params ?? {});
    },

    attach(noteId, files) {
      const note = noteOf(store, noteId);
      const added = files.map((f) => {
        const entry = { name: f.name, type: IMAGE.test(String(f.name ?? "")) ? "image" : "binary", size: f.size };
        if (f.ref !== undefined) entry.ref = f.ref;
        if (f.c !== undefined) entry.c = f.c;
        return [f.fileId, entry];
      });
      note.attachment = Object.fromEntries([...Object.entries(note.attachment ?? {}), ...added]);
      note.ver = bump(note.ver);
      return { ver: note.ver, attachment: note.attachment };
    },

    find(noteId) {
      return noteOf(store, noteId);
    },
  };
}
