// The NAS stand-in: a fake DSM with Note Station on loopback, over HTTP or
// HTTPS. Start it from Node with startFakeNas(options), or from any language
// with `node tests/fakenas/server.js` and read the JSON line it prints.
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { removeDir, selfSigned, tempDir } from './lib/certs.js';
import { serveAsChild } from './lib/child.js';
import { createNas } from './lib/nas.js';
import { tuneLikeNas } from './lib/tune.js';

export { totp } from './lib/auth.js';
export { codes } from './lib/codes.js';
export { decryptNote, encryptNote } from './lib/content.js';
export { DEFAULT_USERS, DEMO_NOTE_PASSWORD } from './lib/seed.js';
export { startQuickConnect } from './quickconnect.js';

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// options: https, port (0: any free), host ("127.0.0.1"), users, groups,
// seed ("demo") or data, withoutNoteStation, withoutAuth, apis, sessionTimeout,
// blockAfter, cookies, maxBody, tls ({cert, key, certPath} to serve instead of
// a fresh self-signed certificate).
export async function startFakeNas(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const nas = createNas(options);
  let dir = null;
  let tls = null;
  if (options.https) {
    tls = options.tls;
    if (!tls) {
      dir = await tempDir();
      tls = await selfSigned(dir, ['localhost', '127.0.0.1', '::1', ...(options.names ?? [])]);
    }
  }
  const server = tls ? createHttps({ cert: tls.cert, key: tls.key }, nas.handler) : createHttp(nas.handler);
  tuneLikeNas(server);
  let port;
  try {
    port = await listen(server, options.port ?? 0, host);
  } catch (e) {
    await removeDir(dir);
    throw e;
  }
  const origin = `${tls ? 'https' : 'http'}://${host.includes(':') ? `[${host}]` : host}:${port}`;
  let closed = false;
  return {
    url: origin,
    origin,
    port,
    webapi: `${origin}/webapi`,
    controlUrl: `${origin}/__control`,
    certPath: tls?.certPath ?? null,
    keyPath: tls?.keyPath ?? null,
    control: nas.control,
    nas,
    async close() {
      if (closed) return;
      closed = true;
      nas.stop();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      await removeDir(dir);
    },
  };
}

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--https') opts.https = true;
    else if (a === '--port') opts.port = Number(value());
    else if (a === '--seed') opts.seed = value();
    else if (a === '--data') opts.data = JSON.parse(value());
    else if (a === '--users') opts.users = JSON.parse(value());
    else if (a === '--without-note-station') opts.withoutNoteStation = true;
    else if (a === '--without-auth') opts.withoutAuth = true;
    else throw new Error(`unknown option ${a}`);
  }
  return opts;
}

serveAsChild(import.meta.url, 'fakenas', async (argv) => {
  const nas = await startFakeNas(parseArgs(argv));
  return { server: nas, info: { url: nas.url, control: nas.controlUrl, cert: nas.certPath } };
});
