// The NAS connection against the stand-in on loopback: a small `api` call through the
// real dispatcher (host-call), next to curl doing the same POST on a kept-alive
// connection; then a 20 MB attachment up (staged over the byte channel, as the page sends
// it) and down into Downloads, next to curl doing the same.
// Prints medians, ratios and the connections used; asserts nothing.
//
//   scripts/headless node bench/nas/run.js      (QB_BUILD=build-x for another build)
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { median } from '../lib.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(repo, process.env.QB_BUILD || 'build');
const CALLS = Number(process.env.QB_BENCH_CALLS || 1000);
const ROUND = 100;
const BIG = 20 * 1000 * 1000;
const BIG_RUNS = Number(process.env.QB_BENCH_BIG_RUNS || 5);
const PIECE = 512 * 1024; // the page's upload piece (page/core/bytes.js)

const ms = (x) => `${x.toFixed(3)} ms`;

function startStandIn() {
  const child = spawn('node', [path.join(repo, 'tests/fakenas/server.js'), '--seed', 'demo'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, ...JSON.parse(line) }));
    child.once('exit', () => reject(new Error('the stand-in did not start')));
  });
}

async function control(nas, op, ...args) {
  const r = await fetch(nas.control, { method: 'POST', body: JSON.stringify({ op, args }) });
  return (await r.json()).ok;
}

// host-call with one call in flight at a time; each reply is timed from the write.
function hostCall() {
  const child = spawn(path.join(build, 'host-call'), [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()(JSON.parse(line)));
  return {
    // A command's name and arguments, or a whole line (a byte channel call).
    call(cmd, args) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(JSON.stringify(typeof cmd === 'string' ? { cmd, args } : cmd) + '\n');
      });
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

// curl's own timing of each transfer (connect, send, receive), one line per transfer.
function curlTimes(args) {
  const out = execFileSync('curl', args, {
    maxBuffer: 64 << 20,
  });
  return out.toString().trim().split('\n').map((s) => Number(s) * 1000);
}

const nas = await startStandIn();
const host = hostCall();
try {
  const signedIn = await host.call('login', { url: nas.url, user: 'alice', pass: 'alice-pass', otp: '', insecure: false, ticket: 1 });
  if ('error' in signedIn) throw new Error(signedIn.error);
  const session = (await control(nas, 'sessions')).find((s) => s.user === 'alice');

  // ---------- small api call ----------
  // Rounds alternate between the host and curl, so both see the same load on a shared machine.
  const args = { api: 'SYNO.NoteStation.Note', version: 3, method: 'get', params: { object_id: 'n_pasta' }, post: true };
  const form = `api=SYNO.NoteStation.Note&version=3&method=get&object_id=%22n_pasta%22&_sid=${session.sid}`;
  const curlRound = [];
  for (let i = 0; i < ROUND; i++) {
    if (i > 0) curlRound.push('--next');
    curlRound.push('-s', '-o', '/dev/null', '-w', '%{time_total}\n', '-H', `X-SYNO-TOKEN: ${session.token}`,
      '-b', `id=${session.sid}`, '--data', form, `${nas.url}/webapi/entry.cgi`);
  }
  for (let i = 0; i < 20; i++) await host.call('api', args); // warm-up
  await control(nas, 'clearRequests');
  const host_ms = [];
  const inside = []; // from the dispatch to the reply, host-call's pipe not counted
  const curl_ms = [];
  const rounds = [];
  for (let round = 0; round < CALLS / ROUND; round++) {
    const mine = [];
    for (let i = 0; i < ROUND; i++) {
      const t0 = process.hrtime.bigint();
      const r = await host.call({ cmd: 'api', args, timed: true });
      mine.push(Number(process.hrtime.bigint() - t0) / 1e6);
      inside.push(r.us / 1000);
      if ('error' in r) throw new Error(r.error);
    }
    rounds.push(median(mine));
    host_ms.push(...mine);
    curl_ms.push(...curlTimes(curlRound));
  }
  const recorded = (await control(nas, 'requests', {})).filter((r) => r.headers['user-agent'] === undefined);
  const ports = new Set(recorded.map((r) => r.remote));

  console.log(`small api call, ${CALLS} calls one at a time, in rounds of ${ROUND} alternating with curl`);
  console.log(`  host (host-call, dispatcher, HTTP): median ${ms(median(host_ms))}`);
  console.log(`  of which in the host (dispatch to reply, no pipe): ${ms(median(inside))}`);
  console.log(`  curl, kept-alive floor:             median ${ms(median(curl_ms))}`);
  console.log(`  ratio host/curl:                    ${(median(host_ms) / median(curl_ms)).toFixed(2)} (target <= 1.5)`);
  console.log(`  ratio in the host/curl:             ${(median(inside) / median(curl_ms)).toFixed(2)}`);
  console.log(`  median of each round:               ${rounds.map((x) => x.toFixed(3)).join(' ')} ms`);
  console.log(`  first round -> last round:          ${(rounds.at(-1) / rounds[0]).toFixed(2)}x`);
  console.log(`  host connections used:              ${ports.size} for the last ${recorded.length} host requests`);

  // ---------- 20 MB attachment ----------
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-bench-nas-'));
  const big = crypto.randomBytes(BIG);
  const bigPath = path.join(dir, 'big.bin');
  fs.writeFileSync(bigPath, big);
  const up = { host: [], curl: [] };
  const down = { host: [], curl: [] };
  let fileId = null;
  for (let run = 0; run < BIG_RUNS; run++) {
    let ver = (await control(nas, 'note', 'n_pasta')).ver;
    // As the page uploads: the file staged over the byte channel in the pieces WebKit reads
    // a picked file in, then attach naming it.
    let t0 = process.hrtime.bigint();
    const staged = await host.call({ bytes: 'stage', args: {}, body_file: bigPath, piece: PIECE });
    if ('error' in staged) throw new Error(staged.error);
    const saved = await host.call('attach', { objectId: 'n_pasta', ver, token: null, files: [{ name: 'big.bin', bytes: staged.ok }] });
    up.host.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if ('error' in saved) throw new Error(saved.error);
    fileId ??= Object.keys(saved.ok.attachment)[0];

    ver = (await control(nas, 'note', 'n_pasta')).ver;
    up.curl.push(...curlTimes(['-s', '-o', '/dev/null', '-w', '%{time_total}\n', '-H', `X-SYNO-TOKEN: ${session.token}`, '-b', `id=${session.sid}`, '-H', 'Expect:',
      '-F', 'api=SYNO.NoteStation.Note', '-F', 'version=3', '-F', 'method=set', '-F', 'object_id="n_pasta"',
      '-F', `ver="${ver}"`, '-F', 'check_conflict=true', '-F', 'commit_msg={"device":"desktop"}',
      '-F', `file0=@${bigPath};filename=big.bin`,
      '-F', 'attachment=[{"action":"create","name":"file0","format":"raw","rotate":true}]',
      `${nas.url}/webapi/entry.cgi?_sid=${session.sid}`]));

    t0 = process.hrtime.bigint();
    const got = await host.call('attachment', { objectId: 'n_pasta', fileId, name: 'big.bin', save: true, token: null, thumb: false, folder: 'bench-nas' });
    down.host.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if ('error' in got) throw new Error(got.error);
    fs.rmSync(got.ok);

    const query = `api=SYNO.NoteStation.Note&version=3&method=download&object_id=%22n_pasta%22&file_id=%22${fileId}%22&format=raw&_sid=${session.sid}`;
    const copy = path.join(dir, 'copy.bin');
    down.curl.push(...curlTimes(['-s', '-o', copy, '-w', '%{time_total}\n', '-H', `X-SYNO-TOKEN: ${session.token}`, `${nas.url}/webapi/entry.cgi?${query}`]));
    fs.rmSync(copy);
  }
  fs.rmSync(dir, { recursive: true });
  console.log(`20 MB attachment, ${BIG_RUNS} runs each (curl: one process per transfer, connect included)`);
  console.log(`  upload:   host ${ms(median(up.host))}, curl ${ms(median(up.curl))}, ratio ${(median(up.host) / median(up.curl)).toFixed(2)} (target <= 1.3)`);
  console.log(`  download: host ${ms(median(down.host))}, curl ${ms(median(down.curl))}, ratio ${(median(down.host) / median(down.curl)).toFixed(2)} (target <= 1.3)`);
} finally {
  await host.close();
  nas.child.kill('SIGTERM');
}
