// Helpers for stories about opening, editing and saving notes in the real
// page. `installFakeNas` runs inside the page: it swaps the host for a test
// double at the routing level (the same module instance the page uses), so a
// story can make the NAS slow, fail, or change a note behind the page's back.
import { waitFor } from './harness.js';

// Runs in the page. The double answers `api` from the in-memory Note Station
// with a real conflict check, keeps the cache in a Map, records every call
// and link, and can hold or fail any method on demand:
//   __fake.hold('Note.set') … __fake.release('Note.set')
//   __fake.fails.set('Note.set', 'Could not reach the NAS')
// Options: `realCache` keeps the cache in the host's encrypted cache (so it
// outlives a restart); `fails` starts with those methods failing.
export async function installFakeNas({ realCache = false, fails = {} } = {}) {
  const { backend, methodKey } = await import('quillberry://app/backend.js');
  const routing = await import('quillberry://app/routing.js');
  const { state } = await import('quillberry://app/state.js');
  const day = 86400;
  const t = Math.floor(Date.now() / 1000) - day;
  const note = (id, title, content, extra = {}) => ({
    object_id: id, title, parent_id: 'b1', ver: 'v1', ctime: t, mtime: t, encrypt: false, recycle: false,
    attachment: null, tag: [], content, brief: content.replace(/<[^>]*>/g, ' ').trim(), ...extra,
  });
  const store = {
    notebooks: [{ object_id: 'b1', title: 'Notes', preset: true }, { object_id: 'b2', title: 'Work' }],
    notes: [
      note('n1', 'First', '<p>one</p>', { mtime: t + 50 }),
      note('n2', 'Second', '<p>two</p>', { mtime: t + 40, parent_id: 'b2' }),
      note('n3', 'Third', '<p>three</p>', { mtime: t + 30 }),
      note('n4', 'Fourth', '<p>four</p>', { mtime: t + 20 }),
      note('n5', 'Fifth', '<p>five</p>', { mtime: t + 10 }),
    ],
    favorites: new Set(),
    todos: [],
    subs: [],
  };
  let count = 0;
  const api = backend(store, (prefix) => `${prefix}${++count}`);
  const holds = new Map();
  const fake = {
    store, api, calls: [], cache: new Map(), holds, fails: new Map(), refuse: new Map(), opened: [],
    hold(key) {
      let release;
      const gate = new Promise((r) => { release = r; });
      holds.set(key, { gate, release, waiting: 0 });
    },
    release(key) {
      const h = holds.get(key);
      holds.delete(key);
      h?.release();
    },
    waiting: (key) => holds.get(key)?.waiting ?? 0,
    note: (id) => store.notes.find((n) => n.object_id === id),
    count: (key) => fake.calls.filter((c) => c.key === key).length,
  };
  for (const [key, text] of Object.entries(fails)) fake.fails.set(key, text);
  window.__fake = fake;
  const shell = (cmd, args) => window.__shell.invoke(cmd, args);
  if (realCache) await shell('use_account', { url: 'nas.example', user: 'me', ticket: 1 });
  const host = async (cmd, args) => {
    if (cmd === 'api') {
      const key = methodKey(args.api, args.method);
      const params = structuredClone(args.params ?? {});
      fake.calls.push({ key, params });
      const h = holds.get(key);
      if (h) {
        h.waiting += 1;
        await h.gate;
      }
      if (fake.fails.has(key)) throw fake.fails.get(key);
      if (fake.refuse.has(params.object_id)) throw fake.refuse.get(params.object_id);
      if (key === 'Note.set' && params.check_conflict) {
        const n = fake.note(params.object_id);
        if (n && n.ver !== params.ver) throw 'DSM error 1064';
      }
      return structuredClone(api.call({ ...args, params }));
    }
    if (realCache && cmd.startsWith('cache_')) return shell(cmd, args);
    if (cmd === 'cache_get') return fake.cache.get(args.name) ?? null;
    if (cmd === 'cache_put') {
      fake.cache.set(args.name, args.text);
      return null;
    }
    if (cmd === 'encrypt') return 'SEALED:' + btoa(String.fromCharCode(...new TextEncoder().encode(args.html)));
    if (cmd === 'open_url') {
      fake.opened.push(args.url);
      return null;
    }
    return null;
  };
  routing.setHandlers({ host });
  state.demoOn = false;
  state.localOn = false;
  routing.settleReady();
  state.account = { url: 'nas.example', user: 'me', insecure: false };
  const { showApp } = await import('quillberry://app/demomode.js');
  const { load } = await import('quillberry://app/noteindex.js');
  showApp(state.account);
  await load();
  return true;
}

// Calls an exported function of a page module and returns its (awaited)
// result: await call(app, 'editor.js', 'openNote', 'n1')
export function call(app, mod, fn, ...args) {
  return app.exec(async (m, f, a) => {
    const module = await import(`quillberry://app/${m}`);
    const out = await module[f](...a);
    return out === undefined ? null : out;
  }, mod, fn, args);
}

// Starts an opening without waiting for it.
export function startCall(app, mod, fn, ...args) {
  return app.exec(async (m, f, a) => {
    const module = await import(`quillberry://app/${m}`);
    window.__last = module[f](...a);
    return true;
  }, mod, fn, args);
}

// Types at the end of the open note's body, as the keyboard would (the
// editing command fires the same input event).
export function typeInNote(app, text) {
  return app.exec((t) => {
    const frame = document.getElementById('content');
    const doc = frame.contentDocument;
    frame.contentWindow.focus();
    const range = doc.createRange();
    range.selectNodeContents(doc.body);
    range.collapse(false);
    const sel = doc.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    doc.execCommand('insertText', false, t);
    return doc.body.innerHTML;
  }, text);
}

export function typeTitle(app, text) {
  return app.exec((t) => {
    const title = document.getElementById('title');
    title.value = t;
    title.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }, text);
}

// What the screen shows of the open note.
export function screen(app) {
  return app.exec(async () => {
    const { state } = await import('quillberry://app/state.js');
    const doc = document.getElementById('content').contentDocument;
    return {
      id: state.current?.object_id ?? null,
      title: document.getElementById('title').value,
      body: doc?.body?.innerHTML ?? '',
      text: doc?.body?.textContent ?? '',
      status: document.getElementById('status').textContent,
      conflict: document.getElementById('conflict-dialog').open,
      unsent: [...state.unsent],
    };
  });
}

// Runs fn(__fake, ...args) in the page.
export const fake = (app, fn, ...args) =>
  app.driver.executeScript(`return (${fn}).apply(null, [window.__fake, ...arguments])`, ...args);

export async function until(app, check, what, timeout = 15000) {
  return waitFor(() => app.exec(check), { what, timeout });
}

export async function statusIs(app, text, timeout = 15000) {
  return waitFor(
    () => app.exec(() => document.getElementById('status').textContent).then((s) => (s === text ? s : false)),
    { what: `status "${text}"`, timeout },
  );
}
