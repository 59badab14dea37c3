// A NAS for the data modules' Node tests: the in-memory Note Station API over
// a small store, behind the host's `api` command, with every call recorded,
// failures on demand and calls held until the test lets them go. Answers are
// copies, as from a real NAS, so the page never shares records with it.
import { backend } from '../../page/backend.js';
import { state } from '../../page/core/state.js';
import { setHandlers, settleReady } from '../../page/core/routing.js';
import { goLive } from '../../page/data/noteindex.js';

export const ACCOUNT = { url: 'nas.example', user: 'ann', insecure: false };

export function note(id, title, fields = {}) {
  return { object_id: id, title, parent_id: 'b1', ver: 'v1', ctime: 100, mtime: 100, content: `<p>${title}</p>`, brief: title, encrypt: false, recycle: false, attachment: null, tag: [], ...fields };
}

// Opens the account on a NAS holding `store` ({ notebooks, notes, favorites,
// todos, subs }, filled in where missing).
export async function openOn(store) {
  const full = { notebooks: [], notes: [], favorites: new Set(), todos: [], subs: [], ...store };
  let count = 0;
  const api = backend(full, (prefix) => `${prefix}x${++count}`);
  const calls = [];
  const faults = [];
  const holds = [];

  const commands = [];
  const cache = new Map();   // the device's cache: name → text
  let cacheRefuses = null;
  const handler = async (cmd, args) => {
      commands.push({ cmd, args: structuredClone(args) });
      if (cmd === 'cache_put') {
        if (cacheRefuses) throw cacheRefuses;
        cache.set(args.name, args.text);
        return null;
      }
      if (cmd === 'cache_get') return cache.get(args.name) ?? null;
      if (cmd !== 'api') return null;
      const key = `${args.api.replace('SYNO.NoteStation.', '')}.${args.method}`;
      calls.push({ key, params: structuredClone(args.params) });
      const hold = holds.find((h) => h.key === key);
      if (hold) {
        holds.splice(holds.indexOf(hold), 1);
        hold.arrived();
        await hold.released;
      }
      const fault = faults.find((f) => f.key === key && (f.skip -= 1) < 0);
      if (fault && !fault.after) {
        faults.splice(faults.indexOf(fault), 1);
        throw fault.error;
      }
      const answer = structuredClone(api.call(args));
      if (fault) {
        faults.splice(faults.indexOf(fault), 1);
        throw fault.error;
      }
      return answer;
  };
  setHandlers({ host: handler });
  Object.assign(state, {
    mode: 'nas', account: ACCOUNT, current: null, removing: false, tagging: false, emptying: false,
    conflictAsked: false, pendingConflict: null, saving: false, refreshing: false, navKey: 'all',
  });
  settleReady();
  await goLive();

  return {
    store: full,
    calls,
    commands,   // every host command, the cache's included
    handler,    // what answers them, to stand in for another handler too
    cache,
    // Every cache write fails with `error` until called again with null.
    refuseCache(error) {
      cacheRefuses = error;
    },
    sent: (key) => calls.filter((c) => c.key === key).map((c) => c.params),
    // The next call of `key` (after `skip` good ones) fails with `error`.
    fail(key, error, skip = 0) {
      faults.push({ key, error, skip });
    },
    // The next call of `key` is carried out, and then its answer is lost to `error`.
    loseAnswer(key, error) {
      faults.push({ key, error, skip: 0, after: true });
    },
    // The next call of `key` waits until `release` is called; `arrived`
    // settles once it has come in.
    hold(key) {
      let release;
      let arrived;
      const h = { key, released: new Promise((r) => { release = r; }) };
      const came = new Promise((r) => { arrived = r; });
      h.arrived = arrived;
      holds.push(h);
      return { release, arrived: came };
    },
  };
}

export const entry = (id) => state.notes.find((n) => n.object_id === id);
