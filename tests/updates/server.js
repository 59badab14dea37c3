// A release server on loopback for the self-update tests: HTTPS with a certificate from its
// own throw-away authority (the host trusts it only when told to), answering every path
// with the file of that path under a folder the test fills: the manifest, the package.
//
//   const server = await startUpdateServer(dir);
//   server.url        "https://localhost:41234"
//   server.plainUrl   "http://127.0.0.1:41235", the same files over plain HTTP (which the
//                     host must refuse, also as a redirect target)
//   server.trust      PEM of the authority, for the host's trust store
//   server.requests   paths asked for, with their query, in order
//   await server.close();
//
// A file "NAME.status" beside NAME answers with that HTTP status (and NAME's bytes as the
// body); "NAME.location" answers 302 to the address it holds; while "NAME.hold" exists, a
// request for NAME waits.
//
// From another program: `node tests/updates/server.js DIR` prints {"url", "plain", "ca"} as one
// line, answers "GET /__requests" with the paths asked for, and stops on SIGTERM.
import http from 'node:http';
import https from 'node:https';
import { access, readFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makeCa, signedLeaf, tempDir, removeDir } from '../fakenas/lib/certs.js';

async function readIfThere(path) {
  try {
    return await readFile(path);
  } catch {
    return null;
  }
}

async function held(path) {
  try {
    await access(`${path}.hold`);
    return true;
  } catch {
    return false;
  }
}

export async function startUpdateServer(dir) {
  const certs = await tempDir('qb-updates-');
  const ca = await makeCa(certs, 'Quillberry test release authority');
  const leaf = await signedLeaf(certs, ca, ['localhost', '127.0.0.1']);
  const requests = [];

  const answer = async (req, res) => {
    const url = new URL(req.url, 'https://localhost');
    if (url.pathname === '/__requests') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(requests));
      return;
    }
    requests.push(req.url);
    const path = join(dir, normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    while (await held(path)) await new Promise((resolve) => setTimeout(resolve, 50));
    const location = await readIfThere(`${path}.location`);
    if (location) {
      res.writeHead(302, { Location: String(location).trim() });
      res.end();
      return;
    }
    const body = await readIfThere(path);
    const status = Number(String((await readIfThere(`${path}.status`)) ?? '').trim()) || (body ? 200 : 404);
    res.writeHead(status, { 'Content-Type': path.endsWith('.json') ? 'application/json' : 'application/octet-stream' });
    res.end(status === 204 ? undefined : body ?? 'Not found');
  };
  const server = https.createServer({ cert: leaf.cert, key: leaf.key }, answer);
  const plain = http.createServer(answer);
  for (const s of [server, plain]) {
    s.keepAliveTimeout = 500;
    await new Promise((resolve) => s.listen(0, '127.0.0.1', resolve));
  }
  return {
    url: `https://localhost:${server.address().port}`,
    plainUrl: `http://127.0.0.1:${plain.address().port}`,
    trust: ca.certPath,
    requests,
    async close() {
      for (const s of [server, plain]) {
        s.closeAllConnections();
        await new Promise((resolve) => s.close(resolve));
      }
      await removeDir(certs);
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const server = await startUpdateServer(process.argv[2]);
  process.stdout.write(`${JSON.stringify({ url: server.url, plain: server.plainUrl, ca: server.trust })}\n`);
  process.on('SIGTERM', () => server.close().then(() => process.exit(0)));
}
