// Helpers for the stories of signing in, working offline and locking the app:
// the real app, the real keyring, and the NAS stand-in on loopback behind a
// plug that can be pulled (connections refused, as with a NAS switched off)
// and put back with its data intact.
import assert from 'node:assert/strict';
import net from 'node:net';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startFakeNas } from '../fakenas/server.js';
import { waitFor } from './harness.js';

// A TCP forwarder in front of the NAS. `unplug` closes the port and cuts every
// open connection; `plug` listens on the same port again.
async function plugFor(targetPort) {
  const sockets = new Set();
  let server = null;
  let port = 0;
  const listen = () => new Promise((resolve, reject) => {
    server = net.createServer((client) => {
      const upstream = net.connect(targetPort, '127.0.0.1');
      const cut = () => {
        client.destroy();
        upstream.destroy();
        sockets.delete(client);
        sockets.delete(upstream);
      };
      sockets.add(client);
      sockets.add(upstream);
      client.on('error', cut).on('close', cut);
      upstream.on('error', cut).on('close', cut);
      client.pipe(upstream);
      upstream.pipe(client);
    });
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      port = server.address().port;
      resolve();
    });
  });
  await listen();
  const unplug = async () => {
    if (!server) return;
    const closing = new Promise((resolve) => server.close(resolve));
    server = null;
    for (const s of sockets) s.destroy();
    sockets.clear();
    await closing;
  };
  return { get port() { return port; }, plug: listen, unplug };
}

// The NAS a user reaches at `url`. Options go to startFakeNas.
export async function startNas(options = {}) {
  const nas = await startFakeNas(options);
  const plug = await plugFor(nas.port);
  const scheme = options.https ? 'https' : 'http';
  return {
    url: `${scheme}://127.0.0.1:${plug.port}`,
    port: plug.port,
    control: nas.control,
    stop: () => plug.unplug(),
    start: () => plug.plug(),
    logins: () => nas.control.counts()['SYNO.API.Auth.login'] ?? 0,
    async close() {
      await plug.unplug();
      await nas.close();
    },
  };
}

// A user's notebook with a few notes of their own, so stories can tell
// accounts apart by what they show.
export function notesOf(owner, titles) {
  return {
    notebooks: [{ owner, object_id: `nb_${owner}`, title: `${owner}'s notes`, preset: true }],
    notes: titles.map((title, i) => ({
      owner,
      object_id: `n_${owner}_${i}`,
      notebook: `nb_${owner}`,
      title,
      content: `<p>${title}: the text of ${owner}'s note ${i}</p>`,
    })),
  };
}

// The account key and folder name the host uses for an account.
export const accountKey = (url, user) => `${user.trim()}@${url.trim().replace(/\/+$/, '').toLowerCase()}`;
const md5 = (text) => crypto.createHash('md5').update(text, 'utf8').digest('hex');
export const accountFolder = (dirs, url, user) => path.join(dirs.appData, 'cache', md5(accountKey(url, user)));
// The file that holds a cache entry of an account, whether or not it exists.
export const entryFile = (dirs, url, user, name) => path.join(accountFolder(dirs, url, user), `${md5(name)}.bin`);

// ---------- The page ----------

export function fillSignIn(app, { url, user, pass = '', insecure = false }) {
  return app.exec((u, n, p, i) => {
    const add = document.getElementById('add');
    add.open = true;
    document.getElementById('url').value = u;
    document.getElementById('user').value = n;
    document.getElementById('pass').value = p;
    document.getElementById('insecure').checked = i;
    return true;
  }, url, user, pass, insecure);
}

// Presses "Sign in" the way a user does (the form's own validation included).
export const pressSignIn = (app) => app.exec(() => {
  document.getElementById('login-submit').click();
  return true;
});

export async function signInFromForm(app, fields) {
  await fillSignIn(app, fields);
  await pressSignIn(app);
}

// What is on screen, in a form the stories compare.
export function view(app) {
  return app.exec(async () => {
    const { state } = await import('quillberry://app/state.js');
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      screen: shown('lock') ? ($('lock').dataset.cover ? 'cover' : 'lock') : shown('app') ? 'app' : shown('login') ? 'login' : 'none',
      account: state.account ? `${state.account.user} @ ${state.account.url}` : null,
      online: state.online,
      titles: [...document.querySelectorAll('#notes .row-title')].map((e) => e.textContent),
      notes: state.notes.map((n) => n.title),
      status: $('status').textContent,
      loginError: shown('login-error') ? $('login-error').textContent : '',
      formOpen: $('add').open,
      otpShown: shown('otp-row'),
      focused: document.activeElement?.id ?? '',
      syncLine: shown('sync-line') ? { text: $('sync-line').textContent, state: $('sync-line').dataset.state } : null,
      server: $('account-server').textContent,
      dot: $('account-avatar').dataset.state ?? null,
      saved: state.savedAccounts.map((a) => `${a.user} @ ${a.url}`),
      unsent: [...state.unsent],
    };
  });
}

// Waits until `check(view)` holds, and answers that view.
export async function until(app, check, what, timeout = 20000) {
  let last;
  try {
    return await waitFor(async () => {
      last = await view(app);
      return check(last) ? last : false;
    }, { what, timeout, interval: 100 });
  } catch (e) {
    e.message += `\nlast view: ${JSON.stringify(last, null, 1)}`;
    throw e;
  }
}

// Every file under a folder, with its bytes.
export function filesUnder(root) {
  const out = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push(p);
    }
  };
  walk(root);
  return out;
}

// No file the app keeps (configuration, data, the web view's storage) may
// hold a secret or a note in the clear.
export function assertNothingInClear(dirs, secrets) {
  for (const file of [...filesUnder(dirs.config), ...filesUnder(dirs.data)]) {
    const bytes = fs.readFileSync(file);
    for (const s of secrets) {
      assert.ok(!bytes.includes(Buffer.from(s, 'utf8')), `${file} holds "${s}" in the clear`);
    }
  }
}
