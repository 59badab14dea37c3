// The test's levers on a fake NAS. The same functions are on the `control`
// object in-process and behind POST /__control {"op": name, "args": [...]}.
import { codes } from './codes.js';
import { briefOf } from './content.js';
import { now } from './store.js';

function internalNote(n) {
  return {
    object_id: n.object_id,
    owner: n.owner,
    parent_id: n.parent_id,
    title: n.title,
    content: n.content,
    brief: n.brief,
    ver: n.ver,
    ctime: n.ctime,
    mtime: n.mtime,
    recycle: n.recycle,
    encrypt: n.encrypt,
    tags: [...n.tags],
    attachment: n.attachment ? structuredClone(n.attachment) : null,
    acl: n.acl ? structuredClone(n.acl) : null,
    versions: n.versions.map((v) => v.version),
  };
}

export function makeControl(nas) {
  const note = (id) => {
    const n = nas.store.notes.get(id);
    if (!n) throw new Error(`no note ${id}`);
    return n;
  };
  const user = (name) => {
    const u = nas.accounts.find(name);
    if (!u) throw new Error(`no user ${name}`);
    return u;
  };

  const control = {
    // Faults: see README for the kinds. Returns the fault's id.
    fault: (order) => nas.faults.add(order),
    clearFaults: () => { nas.faults.clear(); },
    // Held requests: how many wait (of one fault, or of all), and letting them go.
    held: (id) => nas.faults.held(id),
    release: (id) => nas.faults.release(id),
    refuseUploads: (code = codes.uploadFailed) => { nas.faults.uploadRefusal = code || 0; },
    setSharingAllowed: (allowed) => { nas.faults.sharingAllowed = Boolean(allowed); },

    // Sessions and accounts.
    expireSessions: ({ code = codes.sessionTimeout, user: who } = {}) => nas.accounts.endSessions({ code, user: who }),
    dropSessions: ({ user: who } = {}) => { nas.accounts.forgetSessions({ user: who }); },
    sessions: () => [...nas.accounts.sessions.values()].map((s) => ({ ...s })),
    setPassword: (name, password) => { user(name).password = password; },
    setUser: (name, props = {}) => { nas.accounts.setUser(name, props); nas.store.ensureUser(user(name).name); },
    requireOtp: (name, otp) => { nas.accounts.setUser(user(name).name, { otp }); },
    revokeDeviceTokens: (name) => { nas.accounts.revokeDeviceTokens(name ? user(name).name : undefined); },
    deviceTokens: () => [...nas.accounts.deviceTokens].map(([token, d]) => ({ token, ...d })),
    blockLogins: (on = true) => { nas.accounts.blocked = Boolean(on); },

    // The API table (null removes an entry).
    setApi: (name, entry) => {
      if (entry === null) delete nas.table[name];
      else nas.table[name] = entry;
    },

    // Changes made elsewhere, behind the client's back: each is a new version.
    changeNote: (id, changes = {}) => {
      const n = note(id);
      for (const k of ['title', 'content', 'parent_id', 'recycle']) if (changes[k] !== undefined) n[k] = changes[k];
      if (changes.tags) n.tags = [...changes.tags];
      n.brief = n.encrypt ? '' : (changes.brief ?? briefOf(n.content));
      nas.store.commit(n, changes.author ?? n.owner, { device: changes.device ?? 'web' }, now());
      return { ver: n.ver };
    },
    deleteNote: (id, { recycle = false } = {}) => {
      const n = note(id);
      if (recycle) n.recycle = true;
      else nas.store.notes.delete(id);
    },
    // A tag renamed (a `to` title) or deleted everywhere, as Tag set and
    // delete do: the notes keep their versions.
    retitleTag: (owner, title, to = null) => {
      const name = user(owner).name;
      let hit = false;
      for (const n of nas.store.notes.values()) {
        if (n.owner !== name || !n.tags.includes(title)) continue;
        hit = true;
        n.tags = [...new Set(n.tags.flatMap((t) => (t !== title ? [t] : to ? [to] : [])))];
      }
      if (!hit) throw new Error(`no tag ${title}`);
      if (to) nas.store.tagId(name, to);
    },
    addNote: (owner, fields = {}) => internalNote(nas.store.seedNote({ ...fields, owner: user(owner).name })),
    addTodo: (owner, fields = {}) => ({ ...nas.store.addTodo(user(owner).name, fields) }),

    // Reading the state, for assertions.
    note: (id) => internalNote(note(id)),
    // Every version the note has had, newest first, with its text.
    history: (id) => note(id).versions.map((v) => ({ version: v.version, title: v.title, content: v.content })),
    notes: (name) => [...nas.store.notes.values()].filter((n) => !name || n.owner === name).map(internalNote),
    notebooks: (name) => [...nas.store.notebooks.values()].filter((b) => !name || b.owner === name).map((b) => ({ ...b })),
    todos: (name) => [...nas.store.todos.values()].filter((t) => !name || t.owner === name).map((t) => ({ ...t })),
    shortcuts: (name) => structuredClone(nas.store.shortcutsOf(user(name).name)),
    file: (fileId) => {
      const f = nas.store.files.get(fileId);
      if (!f) throw new Error(`no file ${fileId}`);
      return { mime: f.mime, size: f.data.length, base64: f.data.toString('base64') };
    },

    // What came over the wire.
    counts: () => ({ ...nas.counts }),
    requests: ({ api, method, path, last } = {}) => {
      const full = api && !api.startsWith('SYNO.') ? `SYNO.NoteStation.${api}` : api;
      const hits = nas.records.filter((r) => (!full || r.api === full)
        && (!method || r.apiMethod === method) && (!path || r.path === path));
      return last ? hits.slice(-last) : hits;
    },
    clearRequests: () => {
      nas.records.length = 0;
      nas.counts = {};
    },

    // Back to the state at start: data, accounts, sessions, faults, records.
    reset: () => {
      nas.reset();
      control.clearRequests();
    },
  };

  // POST /__control {"op": "fault", "args": [{"kind": "garbage"}]} → {"ok": result}
  control.http = async (req, res) => {
    const send = (status, value) => {
      const body = Buffer.from(JSON.stringify(value) ?? 'null');
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
    };
    if (req.method !== 'POST') return send(200, { ops: Object.keys(control).filter((k) => k !== 'http') });
    const chunks = [];
    for await (const c of req) chunks.push(c);
    try {
      const { op, args = [] } = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
      if (op === 'http' || typeof control[op] !== 'function') return send(400, { error: `unknown op ${op}` });
      return send(200, { ok: (await control[op](...(Array.isArray(args) ? args : [args]))) ?? null });
    } catch (e) {
      return send(400, { error: e.message });
    }
  };
  return control;
}
