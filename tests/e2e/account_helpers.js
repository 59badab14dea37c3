// Helpers for the stories of signing in, working offline and locking the app:
// the real app, the real keyring, and the NAS stand-in on loopback behind a
// plug that can be pulled (connections refused, as with a NAS switched off)
// and put back with its data intact.
import assert from 'node:assert/strict';
import net from 'node:net';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startFakeNas } from '../fakenas/server.js';
import { startApp, waitFor, secretLookup } from './harness.js';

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

// ---------- The device ----------

// The text stored under a cache entry of an account, read the way the host reads it: the
// key from the keychain, then AES-256-GCM over nonce, ciphertext and tag. null when there
// is no such entry or it does not open.
let cacheKey = null;
export function cacheText(dirs, url, user, name) {
  let bytes;
  try {
    bytes = fs.readFileSync(entryFile(dirs, url, user, name));
  } catch {
    return null;
  }
  if (bytes.length < 28) return null;
  const open = (key) => {
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, bytes.subarray(0, 12));
    decipher.setAuthTag(bytes.subarray(bytes.length - 16));
    return Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString('utf8');
  };
  for (const fresh of [false, true]) {
    if (fresh || !cacheKey) {
      const hex = secretLookup('Quillberry', 'cache-key');
      if (!hex) return null;
      cacheKey = Buffer.from(hex.trim(), 'hex');
    }
    try {
      return open(cacheKey);
    } catch {
      // written under a key this process has not read yet
    }
  }
  return null;
}

export function cacheJson(dirs, url, user, name) {
  const text = cacheText(dirs, url, user, name);
  return text === null ? null : JSON.parse(text);
}

// The ids of the edits kept on this device until the NAS has them.
export const unsentOnDisk = (dirs, url, user) => cacheJson(dirs, url, user, 'drafts') ?? [];

// The saved account list as the host stored it, as labels.
function savedLabels(dirs) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dirs.appConfig, 'accounts.json'), 'utf8')).map((a) => `${a.user} @ ${a.url}`);
  } catch {
    return [];
  }
}

// ---------- The page ----------

// Fills the sign-in form as a person does: opens "Connect a Synology NAS" if it is closed,
// types each field anew and sets the certificate box.
export async function fillSignIn(app, { url, user, pass = '', insecure = false }) {
  const d = app.driver;
  if (!(await app.exec(() => document.getElementById('add').open))) {
    await d.findElement(By.css('#add > summary')).click();
  }
  for (const [id, value] of [['url', url], ['user', user], ['pass', pass]]) {
    const field = await d.findElement(By.id(id));
    await field.clear();
    if (value) await field.sendKeys(value);
  }
  const box = await d.findElement(By.id('insecure'));
  if ((await box.isSelected()) !== insecure) await box.click();
}

// Presses "Sign in" the way a user does (the form's own validation included).
export const pressSignIn = (app) => app.driver.findElement(By.id('login-submit')).click();

export async function signInFromForm(app, fields) {
  await fillSignIn(app, fields);
  await pressSignIn(app);
}

// What is on screen, in a form the stories compare. `account` (the one in use) comes from
// the page's read-only automation view, since the screen shows its address only while
// online; the saved list and the unsent edits are read from the files on disk.
export async function view(app) {
  const v = await app.exec(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      screen: shown('lock') ? ($('lock').dataset.cover ? 'cover' : 'lock') : shown('app') ? 'app' : shown('login') ? 'login' : 'none',
      acct: window.__automation.account,
      online: $('account-avatar').dataset.state === 'online' && shown('app'),
      titles: [...document.querySelectorAll('#notes .row-title')].map((e) => e.textContent),
      status: $('status').textContent,
      // The error line's plain first line, and the technical text folded under it.
      loginError: shown('login-error') ? $('login-error').querySelector('.lead')?.textContent ?? '' : '',
      loginDetail: shown('login-error') ? $('login-error').querySelector('.detail')?.textContent ?? '' : '',
      formOpen: $('add').open,
      otpShown: shown('otp-row'),
      focused: document.activeElement?.id ?? '',
      syncLine: shown('sync-line') ? { text: $('sync-line').textContent, state: $('sync-line').dataset.state } : null,
      server: $('account-server').textContent,
      dot: $('account-avatar').dataset.state ?? null,
    };
  });
  const { acct, ...rest } = v;
  const nas = acct && !acct.local && acct.url !== 'demo';
  return {
    ...rest,
    account: acct ? `${acct.user} @ ${acct.url}` : null,
    saved: savedLabels(app.dirs),
    unsent: nas ? unsentOnDisk(app.dirs, acct.url, acct.user) : [],
  };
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

// Starts the app and signs in from the form (or, given the `dirs` of an earlier start,
// lets it open the saved account; `form` says which), then waits until the account is
// online with `rows` rows and its index is on disk.
export async function signedIn(nas, { dirs, form = !dirs, user = 'alice', pass = `${user}-pass`, rows } = {}) {
  const app = await startApp(dirs ? { dirs } : {});
  try {
    if (form) await signInFromForm(app, { url: nas.url, user, pass, insecure: nas.url.startsWith('https') });
    await until(app, (s) => s.screen === 'app' && s.online && (rows === undefined ? s.titles.length > 0 : s.titles.length === rows), `${user} signed in`);
    await waitFor(() => fs.existsSync(entryFile(app.dirs, nas.url, user, 'index')), { what: 'the cached index' });
  } catch (e) {
    await app.quit();
    throw e;
  }
  return app;
}

// The parameters of the Note Station calls the NAS received, as values (newest last).
export function sent(nas, api, method) {
  return nas.control.requests({ api, method }).map((r) => {
    const out = {};
    for (const [k, v] of [...r.fields, ...r.query]) {
      if (['api', 'method', 'version', '_sid', 'SynoToken'].includes(k)) continue;
      try {
        out[k] = JSON.parse(v);
      } catch {
        out[k] = v;
      }
    }
    return out;
  });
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
