// Device storage: a 10 MB entry through the encrypted cache over the byte channel
// (cache_put, then cache_get) next to a plain write+fsync and read of the same bytes, from
// the host and from the real app's page; and local_export of a store of 2,000 notes and
// 500 MB of attachments next to two `cp -r` of the same folder (the export writes every
// attachment twice, into the archive and beside the pages), with the peak memory of the
// exporting process beside that of a 100 MB store holding the same largest file. The
// floors run in the same run, interleaved with the host. Prints medians and ratios;
// asserts nothing.
//
//   scripts/headless node bench/storage/run.js      (QB_BUILD=build-x for another build)
//   QB_BENCH_PARTS=cache scripts/headless node bench/storage/run.js   (or export)
//
// The host runs as build/host-call (the real dispatcher, byte channel and Session).
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { median } from '../lib.js';
import { cpuMs, memKiB } from '../procs.js';
import { makeHome, startApp } from '../../tests/e2e/harness.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(repo, process.env.QB_BUILD || 'build');
const CACHE_RUNS = Number(process.env.QB_BENCH_RUNS || 7);
const ENTRY = Number(process.env.QB_BENCH_ENTRY_MB || 10) * 1000 * 1000;
const NOTES = Number(process.env.QB_BENCH_NOTES || 2000);
const STORE = Number(process.env.QB_BENCH_STORE_MB || 500) * 1000 * 1000;
const SMALL = Number(process.env.QB_BENCH_SMALL_MB || 100) * 1000 * 1000;
const PARTS = new Set((process.env.QB_BENCH_PARTS || 'cache,export').split(','));
const STORE_RUNS = Number(process.env.QB_BENCH_STORE_RUNS || 3);
const SMALL_RUNS = Number(process.env.QB_BENCH_SMALL_RUNS || 5);
// One file of this size sits in both stores, so their peaks may differ only by what
// grows with the store.
const LARGEST = 16 * 1024 * 1024;

// The cache key lives in the keychain: outside the throw-away session this would create
// or use the real user's key and write into the real home.
if (!process.env.QB_HEADLESS_ROOT) {
  console.error('bench/storage: run it under scripts/headless (it needs a keychain and a throw-away home)');
  process.exit(2);
}

const now = () => process.hrtime.bigint();
const since = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const ms = (x) => `${x.toFixed(1).padStart(7)} ms`;
const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const mib = (kib) => `${(kib / 1024).toFixed(1).padStart(6)} MiB`;

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// host-call with one call in flight at a time. send() takes the call line already encoded
// and resolves with the reply line's bytes as soon as its last byte is here; readline is
// not used, as it spends longer assembling a 10 MB line than the host takes to write it.
function hostCall(env = {}) {
  const child = spawn(path.join(build, 'host-call'), [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...env },
  });
  const waiting = [];
  let chunks = [];
  child.stdout.on('data', (chunk) => {
    for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10)) {
      chunks.push(chunk.subarray(0, at));
      const line = Buffer.concat(chunks);
      chunks = [];
      chunk = chunk.subarray(at + 1);
      waiting.shift()(line);
    }
    if (chunk.length) chunks.push(chunk);
  });
  return {
    pid: child.pid,
    send(line) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(line);
      });
    },
    async call(cmd, args = {}) {
      const reply = JSON.parse(await this.send(callLine(cmd, args)));
      if ('error' in reply) throw new Error(`${cmd}: ${reply.error}`);
      return reply.ok;
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}
const callLine = (cmd, args) => Buffer.from(JSON.stringify({ cmd, args }) + '\n');

function syncDisk(dir) {
  spawnSync('sync', ['-f', dir]);
}

if (!fs.existsSync(path.join(build, 'host-call'))) {
  console.error(`bench/storage: ${path.join(build, 'host-call')} is missing; build it first (cmake --build ${build} --target host-call)`);
  process.exit(2);
}
// At the fullest: both stores, then two copies of the large one (the export's own folder,
// twice the large store, is removed before the copies are made).
const needed = STORE + SMALL + 2 * STORE;
const disk = fs.statfsSync(os.homedir());
if (disk.bavail * disk.bsize < 2 * needed) {
  console.error(`bench/storage: needs about ${mb(needed)} of disk, ${mb(disk.bavail * disk.bsize)} free`);
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.homedir(), 'qb-bench-storage-'));
const downloads = path.join(os.homedir(), 'Downloads');

// ---------- 10 MB cache entry ----------

// Text of the page's largest entry, the cached index: JSON with quotes and some non-ASCII.
function indexText(size) {
  const r = rng(11);
  const words = 'lisbon trip pasta night planning budget garden paint kitchen café meeting notes draft — ideas'.split(' ');
  const parts = [];
  let length = 1;
  for (let i = 0; length < size; i++) {
    const title = Array.from({ length: 4 }, () => words[Math.floor(r() * words.length)]).join(' ');
    const brief = Array.from({ length: 30 }, () => words[Math.floor(r() * words.length)]).join(' ');
    const part = JSON.stringify({ object_id: `n${i}`, title, parent_id: `b${i % 20}`, ver: 'v1', mtime: 1700000000 + i, brief });
    parts.push(part);
    length += part.length + 1;
  }
  return Buffer.from('[' + parts.join(',') + ']').subarray(0, size).toString('utf8').replace(/\uFFFD$/, '');
}

// The floors, in this process: a new file written and fsynced, then read back.
function floorWrite(file, bytes) {
  const t0 = now();
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  return since(t0);
}
function floorRead(file) {
  const t0 = now();
  const bytes = fs.readFileSync(file);
  return { ms: since(t0), bytes };
}
// What an atomic replace adds on top: temp file, fsync, rename, fsync of the folder.
function atomicWrite(dir, bytes) {
  const t0 = now();
  const temp = path.join(dir, '.entry.tmp');
  const fd = fs.openSync(temp, 'wx');
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(temp, path.join(dir, 'entry.bin'));
  const dfd = fs.openSync(dir, 'r');
  fs.fsyncSync(dfd);
  fs.closeSync(dfd);
  return since(t0);
}

const ACCOUNT = { url: 'bench.example', user: 'bench' };

// The host's side: the entry over the byte channel as host-call drives it, timed inside
// host-call around the channel alone (reading the body file and writing the reply's bytes
// out are the tool's, not the host's). The bridge's JSON path is kept beside it for
// comparison: the same text as a JSON call line and reply.
async function benchCacheHost(text, bytes) {
  const host = hostCall();
  const floorDir = path.join(work, 'floor');
  fs.mkdirSync(floorDir);
  const body = path.join(work, 'entry.txt');
  fs.writeFileSync(body, bytes);
  const out = path.join(work, 'entry.out');
  const args = { name: 'index', url: ACCOUNT.url, user: ACCOUNT.user };
  const putLine = Buffer.from(JSON.stringify({ bytes: 'cache_put', args, body_file: body, piece: 1 << 20, timed: true }) + '\n');
  const getLine = Buffer.from(JSON.stringify({ bytes: 'cache_get', args, out, timed: true }) + '\n');
  const bridgePut = callLine('cache_put', { name: 'index', text });
  const bridgeGet = callLine('cache_get', { name: 'index' });
  const t = { put: [], get: [], bridgePut: [], bridgeGet: [], floorWrite: [], floorRead: [], atomic: [] };
  try {
    await host.call('use_account', { ...ACCOUNT, ticket: 1 });
    for (let run = -1; run < CACHE_RUNS; run++) {
      const put = JSON.parse(await host.send(putLine));
      if (!put.ok || put.ok.result !== null) throw new Error(`cache_put: ${JSON.stringify(put).slice(0, 200)}`);
      const got = JSON.parse(await host.send(getLine));
      if (!got.ok || !fs.readFileSync(out).equals(bytes)) throw new Error(`cache_get: ${JSON.stringify(got).slice(0, 200)}`);
      let t0 = now();
      await host.send(bridgePut);
      const bridgePutMs = since(t0);
      t0 = now();
      const back = await host.send(bridgeGet);
      const bridgeGetMs = since(t0);
      if (JSON.parse(back).ok !== text) throw new Error('cache_get over the bridge did not return the entry');

      const file = path.join(floorDir, `entry-${run + 1}.bin`);
      const writeMs = floorWrite(file, bytes);
      const read = floorRead(file);
      if (!read.bytes.equals(bytes)) throw new Error('the floor read back other bytes');
      fs.rmSync(file);
      const atomicMs = atomicWrite(floorDir, bytes);
      if (run < 0) continue; // warm-up: the first put loads (here: creates) the key
      t.put.push(put.ok.us / 1000);
      t.get.push(got.ok.us / 1000);
      t.bridgePut.push(bridgePutMs);
      t.bridgeGet.push(bridgeGetMs);
      t.floorWrite.push(writeMs);
      t.floorRead.push(read.ms);
      t.atomic.push(atomicMs);
    }
  } finally {
    await host.call('cache_clear').catch(() => {});
    await host.close();
    fs.rmSync(floorDir, { recursive: true, force: true });
  }
  return Object.fromEntries(Object.entries(t).map(([k, v]) => [k, median(v)]));
}

// The page's side: the same text sent from the real app's page through its client of the
// channel (page/core/bytes.js) and read back as text, timed in the page. The page's modules
// are bundled into one script, so the client's own source is loaded beside it; it reaches
// the host through the shell's entry, as it does inside the bundle.
async function benchCachePage(text) {
  const client = fs.readFileSync(path.join(repo, 'page/core/bytes.js'), 'utf8');
  const app = await startApp({ dirs: makeHome('qb-bench-storage-page-') });
  try {
    return await app.exec(async (entry, runs, account, source) => {
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      const { send, receive } = await import(url);
      await window.__shell.invoke('use_account', { ...account, ticket: 1 });
      const args = { name: 'index', ...account };
      const t = { put: [], get: [] };
      for (let run = -1; run < runs; run++) {
        let t0 = performance.now();
        await send('cache_put', args, entry);
        const put = performance.now() - t0;
        t0 = performance.now();
        const back = await (await receive('cache_get', args)).text();
        const get = performance.now() - t0;
        if (back !== entry) throw new Error('the page read back another text');
        if (run >= 0) {
          t.put.push(put);
          t.get.push(get);
        }
      }
      const mid = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      return { put: mid(t.put), get: mid(t.get) };
    }, text, CACHE_RUNS, ACCOUNT, client);
  } finally {
    await app.quit();
    fs.rmSync(app.dirs.home, { recursive: true, force: true });
  }
}

async function benchCache() {
  const text = indexText(ENTRY);
  const bytes = Buffer.from(text, 'utf8');
  const m = await benchCacheHost(text, bytes);
  const page = await benchCachePage(text);
  const ratio = (a, b) => (a / b).toFixed(2).padStart(6);
  console.log(`${mb(bytes.length)} cache entry (JSON text), ${CACHE_RUNS} runs, medians`);
  console.log('  the host, over the byte channel (host-call, the channel alone timed):');
  console.log(`    cache_put  host ${ms(m.put)}   floor write+fsync ${ms(m.floorWrite)}   ratio ${ratio(m.put, m.floorWrite)} (target <= 1.3)`);
  console.log(`    cache_get  host ${ms(m.get)}   floor read        ${ms(m.floorRead)}   ratio ${ratio(m.get, m.floorRead)} (target <= 2, decryption included)`);
  console.log(`    (an atomic replace of the same bytes, temporary file, fsync, rename, fsync of the folder: ${ms(m.atomic)})`);
  console.log('  the same entry as a JSON call line and reply over the bridge (host-call, timed from here):');
  console.log(`    cache_put ${ms(m.bridgePut)}   cache_get ${ms(m.bridgeGet)}`);
  console.log("  from the real app's page, its channel client (page/bytes.js), timed in the page:");
  console.log(`    cache_put ${ms(page.put)}   ratio to the floor ${ratio(page.put, m.floorWrite)}`);
  console.log(`    cache_get ${ms(page.get)}   ratio to the floor ${ratio(page.get, m.floorRead)} (WebKit hands a scheme reply to the page 8 KiB at a time)`);
}

// ---------- local store and export ----------

const TITLE_WORDS = ('lisbon trip pasta night planning budget garden paint kitchen meeting notes draft ideas '
  + 'recipe travel flight hotel invoice tax school piano football birthday gift shopping list').split(' ');

// Attachment sizes summing to `total`: one file of LARGEST, the rest photos and documents
// of 20 KB to 6 MB. Deterministic, so both stores share their first files.
function attachmentSizes(total) {
  const r = rng(5);
  const sizes = [LARGEST];
  let left = total - LARGEST;
  while (left > 0) {
    const photo = r() < 0.7;
    const size = Math.min(left, Math.floor(photo ? 1e6 + r() * 5e6 : 2e4 + r() * 3e5));
    sizes.push(size);
    left -= size;
  }
  return sizes;
}

// The layout of host/storage/local_store.hpp under <data>/org.quillberry.Quillberry/local.
function buildStore(dataHome, totalBytes, pool) {
  const root = path.join(dataHome, 'org.quillberry.Quillberry', 'local');
  fs.mkdirSync(path.join(root, 'notes'), { recursive: true });
  const r = rng(7);
  const pick = () => TITLE_WORDS[Math.floor(r() * TITLE_WORDS.length)];
  const words = (n) => Array.from({ length: n }, pick).join(' ');
  const notebooks = Array.from({ length: 12 }, (_, i) => ({ object_id: `b${i}`, title: i === 0 ? '' : `Notebook ${i % 9}`, preset: i === 0 }));
  const sizes = attachmentSizes(totalBytes);
  // Which note holds each file: spread over every fifth note, one to a few files each.
  const owners = sizes.map((_, k) => (k * 5 + Math.floor(r() * 5)) % NOTES);
  const byNote = new Map();
  let poolAt = 0;
  sizes.forEach((size, k) => {
    const noteId = `n${String(owners[k]).padStart(4, '0')}`;
    const fileId = `f${k.toString(36)}`;
    const dir = path.join(root, 'files', noteId);
    fs.mkdirSync(dir, { recursive: true });
    poolAt = (poolAt + 7919 * 64) % (pool.length - LARGEST);
    fs.writeFileSync(path.join(dir, fileId), pool.subarray(poolAt, poolAt + size));
    if (!byNote.has(noteId)) byNote.set(noteId, []);
    byNote.get(noteId).push({ fileId, size, photo: size > 5e5 });
  });
  let noteBytes = 0;
  for (let i = 0; i < NOTES; i++) {
    const id = `n${String(i).padStart(4, '0')}`;
    const files = byNote.get(id) || [];
    const attachment = {};
    let content = Array.from({ length: 2 + Math.floor(r() * 6) }, () => `<p>${words(20 + Math.floor(r() * 60))}</p>`).join('');
    for (const f of files) {
      const ref = `r${f.fileId}`;
      attachment[f.fileId] = { name: f.photo ? `IMG_${f.fileId}.jpg` : `${words(2)}.pdf`, type: f.photo ? 'image' : 'file', size: f.size, ref };
      if (f.photo) content += `<p><img ref="${ref}" src="webman/3rdparty/NoteStation/images/transparent.gif"></p>`;
    }
    const note = {
      object_id: id,
      title: `${words(3)} ${i % 300}`,
      parent_id: notebooks[i % notebooks.length].object_id,
      ver: 'v1',
      ctime: 1700000000 + i * 60,
      mtime: 1700000000 + i * 90,
      brief: content.replace(/<[^>]+>/g, ' ').slice(0, 200),
      recycle: r() < 0.03,
      encrypt: false,
      tag: r() < 0.3 ? [words(1), words(1)] : [],
      attachment: files.length ? attachment : null,
      content,
    };
    const json = JSON.stringify(note);
    noteBytes += json.length;
    fs.writeFileSync(path.join(root, 'notes', `${id}.json`), json);
  }
  fs.writeFileSync(path.join(root, 'meta.json'), JSON.stringify({ version: 1, notebooks, favorites: ['n0001', 'n0042'], todos: [], subs: [] }));
  return { root, files: sizes.length, attachmentBytes: sizes.reduce((a, b) => a + b, 0), noteBytes, largest: Math.max(...sizes) };
}

// One export in a fresh host process: its time and its peak memory.
async function exportOnce(store, label) {
  const host = hostCall({ XDG_DATA_HOME: store.dataHome });
  try {
    await host.call('cache_size'); // started and answering; touches nothing on disk
    const rest = memKiB(host.pid).hwm;
    const cpu0 = cpuMs(host.pid);
    const t0 = now();
    const reply = JSON.parse(await host.send(callLine('local_export', { label })));
    const took = since(t0);
    const peak = memKiB(host.pid).hwm;
    const cpu = cpuMs(host.pid) - cpu0;
    if ('error' in reply) throw new Error(`local_export: ${reply.error}`);
    const zip = fs.statSync(path.join(reply.ok, 'Quillberry backup.zip')).size;
    if (zip < store.attachmentBytes + store.noteBytes) throw new Error(`the backup is too small: ${zip} bytes`);
    return { ms: took, peak, rest, cpu, folder: reply.ok };
  } finally {
    await host.close();
  }
}

function cpOnce(store, target) {
  const t0 = now();
  const cp = spawnSync('cp', ['-r', store.root, target]);
  const took = since(t0);
  if (cp.status !== 0) throw new Error(`cp -r: ${cp.stderr}`);
  return took;
}

async function benchExport(store, runs) {
  const out = { export: [], cp: [], cp2: [], peak: [], rest: [], cpu: [] };
  const copy = path.join(work, 'cp-out');
  const second = path.join(work, 'cp-out-2');
  for (let run = 0; run < runs; run++) {
    syncDisk(work);
    const e = await exportOnce(store, `bench-${run}`);
    fs.rmSync(e.folder, { recursive: true, force: true });
    syncDisk(work);
    const c = cpOnce(store, copy);
    // The export writes every attachment twice, into the archive and beside the pages:
    // a second copy gives the floor for that many bytes.
    const c2 = c + cpOnce(store, second);
    fs.rmSync(copy, { recursive: true, force: true });
    fs.rmSync(second, { recursive: true, force: true });
    out.export.push(e.ms);
    out.cp.push(c);
    out.cp2.push(c2);
    out.peak.push(e.peak);
    out.rest.push(e.rest);
    out.cpu.push(e.cpu);
  }
  return out;
}

async function benchStores() {
  // Random bytes, so nothing on the way can shortcut them; files are slices of one pool.
  const pool = crypto.randomBytes(LARGEST + 8 * 1024 * 1024);
  const t0 = now();
  const big = { dataHome: path.join(work, 'big'), ...buildStore(path.join(work, 'big'), STORE, pool) };
  const small = { dataHome: path.join(work, 'small'), ...buildStore(path.join(work, 'small'), SMALL, pool) };
  syncDisk(work);
  const built = since(t0);

  const b = await benchExport(big, STORE_RUNS);
  const s = await benchExport(small, SMALL_RUNS);
  const describe = (st) => `${NOTES} notes (${mb(st.noteBytes)}), ${st.files} attachments of ${mb(st.attachmentBytes)}, largest ${mb(st.largest)}`;
  console.log(`local_export next to cp -r of the same folder (stores built in ${(built / 1000).toFixed(1)} s), medians`);
  console.log(`  store: ${describe(big)}; ${STORE_RUNS} runs`);
  console.log(`    local_export ${ms(median(b.export))}   two cp -r ${ms(median(b.cp2))}   ratio ${(median(b.export) / median(b.cp2)).toFixed(2)} (target <= 1.2)`);
  console.log(`    (one cp -r ${ms(median(b.cp))}, ratio ${(median(b.export) / median(b.cp)).toFixed(2)}; CPU of the exporting host-call, user+system: ${ms(median(b.cpu))})`);
  console.log(`  smaller store: ${describe(small)}; ${SMALL_RUNS} runs`);
  console.log(`    local_export ${ms(median(s.export))}   cp -r ${ms(median(s.cp))}   ratio ${(median(s.export) / median(s.cp)).toFixed(2)}; two cp -r ${ms(median(s.cp2))}, ratio ${(median(s.export) / median(s.cp2)).toFixed(2)}`);
  console.log(`  peak RSS of the exporting host-call (VmHWM), largest of its runs:`);
  console.log(`    ${mb(big.attachmentBytes).padStart(9)} store ${mib(Math.max(...b.peak))}   ${mb(small.attachmentBytes).padStart(9)} store ${mib(Math.max(...s.peak))}   difference ${mib(Math.max(...b.peak) - Math.max(...s.peak))}`);
  console.log(`    host-call at rest before the export ${mib(median(b.rest))}; largest single file ${mib(LARGEST / 1024)}`);
}

try {
  console.log(`storage benchmark (${path.relative(repo, build) || '.'}), load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${os.cpus().length} cores`);
  if (PARTS.has('cache')) await benchCache();
  if (PARTS.has('export')) await benchStores();
} finally {
  // QB_BENCH_KEEP=1 (with QB_HEADLESS_KEEP=1) leaves the stores for profiling.
  if (process.env.QB_BENCH_KEEP) console.log(`kept ${work}`);
  else fs.rmSync(work, { recursive: true, force: true });
  for (const entry of fs.existsSync(downloads) ? fs.readdirSync(downloads) : []) {
    if (entry.startsWith('Quillberry export bench-')) fs.rmSync(path.join(downloads, entry), { recursive: true, force: true });
  }
}
