// Many cold starts in a row (`make soak`): every one must show the account used last
// from its copy on this device. The host reads the saved accounts, the app lock and that
// copy ahead while the window starts (host/bridge/head_start.hpp); a start that hangs or
// shows nothing fails the run. Starts alternate between a saved NAS account whose NAS
// cannot be reached and "This device".
//
//   scripts/headless node tests/soak/starts.js      QB_SOAK_STARTS (200), QB_BUILD (build)
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { makeHome, startApp, waitFor } from '../e2e/harness.js';
import { hostCall, savedNasAccount } from '../../bench/launch.js';
import { makeIndex, median } from '../../bench/lib.js';

const starts = Number(process.env.QB_SOAK_STARTS || 200);
// Port 9 (discard) on loopback: nothing answers, as with a NAS that is off.
const NAS = { url: 'http://127.0.0.1:9', user: 'soak', insecure: false };
const LOCAL = { url: 'local', user: 'This device', insecure: false, local: true };
const NOTES = 200;

const dirs = makeHome('qb-soak-');
const index = makeIndex(NOTES);
savedNasAccount(dirs, NAS, index);
hostCall(dirs, index.notes.slice(0, 50).map((n) => ({
  cmd: 'local_put_note', args: { id: n.object_id, json: JSON.stringify({ ...n, content: `<p>${n.title}</p>` }) },
})));

const times = { nas: [], local: [] };
const failures = [];
try {
  for (let i = 0; i < starts; i++) {
    const which = i % 2 ? 'local' : 'nas';
    // The first saved account opens when the page remembers none: its own storage goes.
    hostCall(dirs, [{ cmd: 'accounts_save', args: { list: which === 'nas' ? [NAS, LOCAL] : [LOCAL, NAS] } }]);
    fs.rmSync(path.join(dirs.appData, 'webview'), { recursive: true, force: true });
    const t0 = performance.now();
    let app = null;
    try {
      app = await startApp({ dirs });
      await waitFor(() => app.exec((local) => !document.getElementById('app').hidden
        && document.querySelectorAll('#notes .note-row').length > 0
        && window.__automation.account !== null && !!window.__automation.account.local === local, which === 'local'),
      { what: `the ${which} list`, timeout: 20000, interval: 20 });
      times[which].push(performance.now() - t0);
    } catch (e) {
      failures.push(`start ${i + 1} (${which}): ${e.message.split('\n')[0]}`);
    } finally {
      await app?.quit();
    }
    if ((i + 1) % 20 === 0) console.log(`${i + 1} starts, ${failures.length} failed`);
  }
} finally {
  fs.rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 });
}

console.log(`${starts} starts: ${failures.length} failed; start to list, median ${median(times.nas).toFixed(0)} ms (NAS account, ${times.nas.length}), ${median(times.local).toFixed(0)} ms (This device, ${times.local.length})`);
for (const f of failures) console.log(`  ${f}`);
process.exit(failures.length ? 1 : 0);
