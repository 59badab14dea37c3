// Drives the real Quillberry binary through WebKitWebDriver. Each story gets its own
// throw-away HOME and XDG folders (config, data, Downloads, the web view's data), so stories
// never see each other's state. Run stories under scripts/headless (Xvfb + session bus +
// keyring); `make test-e2e` does.
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const appBinary = path.resolve(repo, process.env.QB_BUILD || 'build', 'quillberry');

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Rejects when `promise` has not settled within `ms`; the timer never outlives the promise.
async function withDeadline(promise, ms, message) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message())), ms);
  });
  try {
    return await Promise.race([promise, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

async function waitFor(check, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`Timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A plain GET without keep-alive, so no pooled socket holds the test process open.
function statusOk(url) {
  return new Promise((resolve) => {
    const req = http.get(url, { agent: false }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on('error', () => resolve(false));
  });
}

// A fresh home: folders the app reads (XDG config/data/cache) and a Downloads folder named
// in user-dirs.dirs, as a desktop session has.
export function makeHome(prefix = 'qb-e2e-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dirs = {
    home,
    config: path.join(home, '.config'),
    data: path.join(home, '.local/share'),
    cache: path.join(home, '.cache'),
    downloads: path.join(home, 'Downloads'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  dirs.appConfig = path.join(dirs.config, 'org.quillberry.Quillberry');
  dirs.appData = path.join(dirs.data, 'org.quillberry.Quillberry');
  return dirs;
}

// The app's processes for this home: the UI process is found by its HOME in /proc.
export function appPids(home, binary = appBinary) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      if (exe !== binary) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {
      // processes come and go while we look
    }
  }
  return pids;
}

/**
 * Starts the app under WebKitWebDriver and waits for the page's ready marker.
 * Options: dirs (reuse a home, e.g. to restart on the same data), env (extra variables);
 * ready: the page's ready marker to wait for ("locked" for a start at the lock screen);
 * binary and browserName let the benchmarks start their floor programs the same way.
 * Returns { driver, dirs, logs(), exec(fn|string, ...args), quit() }.
 */
export async function startApp({
  dirs = makeHome(),
  env = {},
  readyTimeout = 20000,
  ready = '1',
  binary = appBinary,
  browserName = 'Quillberry',
} = {}) {
  const port = await freePort();
  const logs = [];
  const childEnv = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    ...env,
  };
  const webdriver = spawn('WebKitWebDriver', [`--port=${port}`], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  webdriver.stdout.on('data', (d) => logs.push(String(d)));
  webdriver.stderr.on('data', (d) => logs.push(String(d)));
  const server = `http://127.0.0.1:${port}`;

  const stopDriver = async () => {
    if (webdriver.exitCode === null) {
      webdriver.kill('SIGTERM');
      await withDeadline(new Promise((r) => webdriver.once('exit', r)), 3000, () => '').catch(() => {});
      if (webdriver.exitCode === null) webdriver.kill('SIGKILL');
    }
    // A session that died half-way can leave the app behind; never leak it into the next story.
    for (const pid of appPids(dirs.home, binary)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
  };

  try {
    await waitFor(() => statusOk(`${server}/status`), { what: 'WebKitWebDriver' });
    const capabilities = {
      browserName,
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    };
    // A session whose app died at start never answers; give it a deadline of our own.
    const driver = await withDeadline(
      new Builder().usingServer(server).withCapabilities(capabilities).build(),
      30000,
      () => `The app did not start under WebKitWebDriver.\n${logs.join('')}`,
    );
    await waitFor(
      () => driver.executeScript('return document.documentElement.dataset.ready === arguments[0]', ready),
      { timeout: readyTimeout, what: 'the page to be ready' },
    );
    let quitting = null;
    return {
      driver,
      dirs,
      logs: () => logs.join(''),
      // Runs a function in the page and returns its result (a returned promise is awaited):
      //   await app.exec((a, b) => a + b, 1, 2)
      exec(fn, ...args) {
        return driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args);
      },
      // Calls a host command from the page, as the page itself does: { ok } or { error }.
      invoke(cmd, args = {}) {
        return driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           window.__shell.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (error) => done({ error }));`,
          cmd,
          args,
        );
      },
      async quit() {
        quitting ??= (async () => {
          try {
            await driver.quit();
          } catch {
            // the app may be gone already (a story that closed it)
          }
          await stopDriver();
        })();
        return quitting;
      },
    };
  } catch (e) {
    await stopDriver();
    throw e;
  }
}

export { waitFor, sleep, withDeadline };

// The window system, for what WebDriver cannot do: key presses the shell itself sees, and
// hiding and showing the window as minimising does.
export const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The app's top-level window, found by its process.
export function appWindow(app) {
  const [pid] = appPids(app.dirs.home);
  return xdo('search', '--sync', '--onlyvisible', '--pid', String(pid), '--name', 'Quillberry').split('\n')[0];
}

// Hides the window as minimising does: the page sees it lose the focus and become hidden.
// Answers the window, for showWindow.
export async function hideWindow(app) {
  const window = appWindow(app);
  xdo('windowunmap', '--sync', window);
  await waitFor(() => app.exec(() => document.visibilityState === 'hidden'), { what: 'the window hidden' });
  return window;
}

// Shows the hidden window again, focused.
export async function showWindow(app, window) {
  xdo('windowmap', '--sync', window);
  xdo('windowfocus', '--sync', window);
  await waitFor(() => app.exec(() => document.visibilityState === 'visible' && document.hasFocus()), { what: 'the window back' });
}

export async function hideAndShow(app) {
  await showWindow(app, await hideWindow(app));
}

// The host's own view of a keychain entry, through the real Secret Service.
export function secretLookup(service, username) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', service, 'username', username], { encoding: 'utf8' });
  } catch {
    return null;
  }
}
