// The NAS stand-in for the account benchmark, in a worker thread of its own:
// answering a 10,000-note list is tens of milliseconds of JSON work, and on
// the benchmark's own event loop it would delay the very replies being timed.
// It serves alice the notes of makeIndex (bench/lib.js) behind the plug of
// the stories (tests/e2e/account_helpers.js), so "stopped" is a refused
// connection, as with a NAS switched off.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const OWNER = 'alice';
const LOCKED_PASS = 'bench-lock';

// The index as the stand-in's initial data: the same notebooks, notes, tags,
// favourites, attachments, notes in the bin and locked notes.
export function nasData(index, encryptNote) {
  const tagsOf = new Map();
  for (const t of index.tags) for (const id of t.items) tagsOf.set(id, [...(tagsOf.get(id) ?? []), t.title]);
  const image = Buffer.alloc(1000, 1);
  return {
    notebooks: index.books.map((b) => ({ owner: OWNER, object_id: b.object_id, title: b.title, preset: b.preset })),
    notes: index.notes.map((n) => {
      const html = `<p>${n.brief}</p>`;
      return {
        owner: OWNER,
        object_id: n.object_id,
        notebook: n.parent_id,
        title: n.title,
        content: n.encrypt ? encryptNote(html, LOCKED_PASS) : html,
        encrypt: n.encrypt,
        password: n.encrypt ? LOCKED_PASS : undefined,
        recycle: n.recycle,
        ctime: n.ctime,
        mtime: n.mtime,
        tags: tagsOf.get(n.object_id) ?? [],
        attachments: n.attachment
          ? [{ file_id: `${n.object_id}_f1`, name: 'a.jpg', data: image }, { file_id: `${n.object_id}_f2`, name: 'b.pdf', data: 'x'.repeat(9) }]
          : [],
      };
    }),
    shortcuts: index.favorites.map((id) => ({ owner: OWNER, note: id })),
  };
}

// Main thread: starts the worker and answers { url, stop, start, control, close }.
export async function startBenchNas(size) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { size } });
  const waiting = new Map();
  let next = 0;
  const started = new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.on('message', (m) => {
      if (m.url) resolve(m.url);
      const w = waiting.get(m.id);
      if (!w) return;
      waiting.delete(m.id);
      if ('error' in m) w.reject(new Error(m.error));
      else w.resolve(m.ok);
    });
  });
  const url = await started;
  let closed = false;
  const ask = (op, args = []) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, op, args });
  });
  return {
    url,
    user: OWNER,
    stop: () => ask('stop'),
    start: () => ask('start'),
    control: (name, ...args) => ask('control', [name, ...args]),
    async close() {
      if (closed) return;
      closed = true;
      await ask('close').catch(() => {});
      await worker.terminate();
    },
  };
}

if (!isMainThread) {
  const { startNas } = await import('../../tests/e2e/account_helpers.js');
  const { encryptNote } = await import('../../tests/fakenas/server.js');
  const { makeIndex } = await import('../lib.js');
  const nas = await startNas({ https: true, data: nasData(makeIndex(workerData.size), encryptNote) });
  parentPort.on('message', async ({ id, op, args }) => {
    try {
      let out = null;
      if (op === 'stop') await nas.stop();
      else if (op === 'start') await nas.start();
      else if (op === 'close') await nas.close();
      else if (op === 'control') out = nas.control[args[0]](...args.slice(1)) ?? null;
      parentPort.postMessage({ id, ok: out });
    } catch (e) {
      parentPort.postMessage({ id, error: String(e?.message ?? e) });
    }
  });
  parentPort.postMessage({ url: nas.url });
}
