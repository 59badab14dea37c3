// A stand-in for the QuickConnect service: the lookup server answering
// "get_server_info" and "request_tunnel" at /Serv.php, and relays, each a fake
// NAS reachable as https://<id>.<region>.<domain>. Everything is served by one
// HTTPS listener with a private CA made by openssl; the host is told the
// domain "localhost:<port>" (curl sends *.localhost to loopback) and trusts
// the CA. Requests for a relay's name go to that relay's NAS, by Host header.
import { createServer } from 'node:https';
import { createSecureContext } from 'node:tls';
import { makeCa, removeDir, signedLeaf, tempDir } from './lib/certs.js';
import { serveAsChild } from './lib/child.js';
import { createNas } from './lib/nas.js';
import { tuneLikeNas } from './lib/tune.js';
import { JSON_TYPE, htmlPage, readBody } from './lib/wire.js';

const PINGPONG = '/webman/pingpong.cgi?action=cors&quickconnect=true';
const KINDS = new Set(['errno', 'object', 'noErrno', 'noControlHost', 'noServer', 'noRegion', 'garbage', 'html500', 'json', 'delay', 'reset']);

function answer(command, id, entry, { controlHost, port }) {
  const a = {
    command,
    env: { control_host: controlHost, relay_region: entry.region },
    errno: 0,
    server: { serverID: id, ddns: 'NULL', external: { ip: '203.0.113.7', ipv6: '::' }, ds_state: 'CONNECTED' },
    service: { port: 5000, ext_port: 0, relay_ip: '127.0.0.1', relay_port: port, https_port: port },
    version: 1,
  };
  if (command === 'request_tunnel') {
    a.server.pingpong_path = PINGPONG;
    a.service.relay_dn = `${id}.${entry.region}.localhost`;
  }
  return a;
}

// options: port, controlHost (default "127.0.0.1:<port>": a spelling of the
// same server that differs from the lookup host, so tests see which one the
// host used), ids: {id: {region, errno}} for IDs without a relay.
export async function startQuickConnect(options = {}) {
  const dir = await tempDir('fakeqc-');
  const ca = await makeCa(dir);
  const leaf = await signedLeaf(dir, ca, ['localhost', '127.0.0.1', '::1']);
  const contexts = new Map();
  const relays = new Map(); // host name → {id, region, nas}
  const ids = new Map(Object.entries(options.ids ?? {}).map(([k, v]) => [k.toLowerCase(), { region: 'eu1', errno: 0, ...v }]));
  const records = [];
  let faults = [];
  let port = 0;
  let controlHost = '';

  const takeFault = (command) => {
    const i = faults.findIndex((f) => !f.command || f.command === command);
    if (i < 0) return null;
    const f = faults[i];
    if (--f.times <= 0) faults.splice(i, 1);
    return f;
  };

  async function lookup(req, res) {
    const body = await readBody(req, 1 << 20);
    const text = body.toString('utf8');
    let parsed = null;
    try { parsed = JSON.parse(text); } catch { /* recorded as it came */ }
    const ask = Array.isArray(parsed) && parsed[0] && typeof parsed[0] === 'object' ? parsed[0] : {};
    records.push({
      time: Date.now(), method: req.method, host: req.headers.host, path: req.url,
      headers: { ...req.headers }, body: text, json: parsed, command: ask.command ?? null,
    });
    const send = (status, type, out) => {
      const b = Buffer.from(out);
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': b.length });
      res.end(b);
    };
    const f = takeFault(ask.command);
    if (f?.kind === 'delay') await new Promise((r) => setTimeout(r, f.ms));
    if (f?.kind === 'reset') return req.socket.resetAndDestroy();
    if (f?.kind === 'garbage') return send(200, 'text/html', '<html>not json</html>');
    if (f?.kind === 'html500') return send(500, 'text/html', htmlPage(500, 'Internal Server Error'));
    if (f?.kind === 'json') return send(200, JSON_TYPE, JSON.stringify(f.body));

    let a;
    const id = typeof ask.serverID === 'string' ? ask.serverID.toLowerCase() : '';
    const entry = ids.get(id);
    if (req.method !== 'POST' || !['get_server_info', 'request_tunnel'].includes(ask.command)) {
      a = { command: ask.command ?? null, errno: 1, errinfo: 'bad request' };
    } else if (!entry) {
      a = { command: ask.command, errno: 4, errinfo: 'get_server_info.go:69[Alias not found]', version: 1 };
    } else if (entry.errno) {
      a = { command: ask.command, errno: entry.errno, version: 1 };
    } else {
      a = answer(ask.command, ask.serverID, entry, { controlHost, port });
    }
    if (f?.kind === 'errno') a.errno = f.errno;
    if (f?.kind === 'noErrno') delete a.errno;
    if (f?.kind === 'noControlHost' && a.env) delete a.env.control_host;
    if (f?.kind === 'noRegion' && a.env) delete a.env.relay_region;
    if (f?.kind === 'noServer') delete a.server;
    return send(200, JSON_TYPE, JSON.stringify(f?.kind === 'object' ? a : [a]));
  }

  const control = {
    // order: {kind, command?, times?, errno?, body?, ms?}
    fault: (order) => {
      if (!KINDS.has(order?.kind)) throw new Error(`unknown fault kind ${order?.kind}; one of ${[...KINDS].join(', ')}`);
      faults.push({ ...order, times: order.times === 'all' ? Infinity : (order.times ?? 1) });
    },
    clearFaults: () => { faults = []; },
    setId: (id, props) => { ids.set(id.toLowerCase(), { region: 'eu1', errno: 0, ...ids.get(id.toLowerCase()), ...props }); },
    requests: ({ command } = {}) => records.filter((r) => !command || r.command === command),
    clearRequests: () => { records.length = 0; },
  };

  async function controlHttp(req, res) {
    const body = await readBody(req, 1 << 20);
    const reply = (status, v) => {
      const b = Buffer.from(JSON.stringify(v) ?? 'null');
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': b.length });
      res.end(b);
    };
    try {
      const { op, args = [] } = JSON.parse(body.toString('utf8') || '{}');
      if (op === 'addRelay') return reply(200, { ok: view(await addRelay(...args)) });
      if (typeof control[op] !== 'function') return reply(400, { error: `unknown op ${op}` });
      return reply(200, { ok: (await control[op](...args)) ?? null });
    } catch (e) {
      return reply(400, { error: e.message });
    }
  }

  const server = createServer({
    cert: leaf.cert,
    key: leaf.key,
    SNICallback: (name, cb) => cb(null, contexts.get(name.toLowerCase())),
  }, async (req, res) => {
    const host = (req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
    const relay = relays.get(host);
    if (relay) return relay.nas.handler(req, res);
    const path = new URL(req.url, 'https://qc').pathname;
    if (path === '/__control' && req.method === 'POST') return controlHttp(req, res);
    if (path === '/Serv.php') return lookup(req, res);
    const b = Buffer.from(htmlPage(404, 'Not Found'));
    res.writeHead(404, { 'Content-Type': 'text/html', 'Content-Length': b.length });
    return res.end(b);
  });

  tuneLikeNas(server);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  port = server.address().port;
  controlHost = options.controlHost ?? `127.0.0.1:${port}`;

  const view = (r) => ({ id: r.id, region: r.region, url: r.url, control: `${r.url}/__control` });

  // A fake NAS behind QuickConnect ID `id`; nasOptions as for startFakeNas.
  async function addRelay(id, nasOptions = {}) {
    const region = nasOptions.region ?? 'eu1';
    const name = `${id}.${region}.localhost`.toLowerCase();
    const cert = await signedLeaf(dir, ca, [name]);
    contexts.set(name, createSecureContext({ cert: cert.cert, key: cert.key }));
    const nas = createNas(nasOptions);
    const url = `https://${name}:${port}`;
    const r = { id, region, nas, url, origin: url, control: nas.control };
    relays.set(name, r);
    ids.set(id.toLowerCase(), { region, errno: 0 });
    return r;
  }

  let closed = false;
  return {
    url: `https://localhost:${port}`,
    port,
    lookupHost: `localhost:${port}`,
    controlHost,
    domain: `localhost:${port}`,
    caPath: ca.certPath,
    controlUrl: `https://localhost:${port}/__control`,
    control,
    addRelay,
    async close() {
      if (closed) return;
      closed = true;
      for (const r of relays.values()) r.nas.stop();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      await removeDir(dir);
    },
  };
}

serveAsChild(import.meta.url, 'fakeqc', async (args) => {
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const qc = await startQuickConnect({ port: opt('--port') ? Number(opt('--port')) : 0 });
  const relay = opt('--id') ? await qc.addRelay(opt('--id'), { region: opt('--region'), seed: opt('--seed') }) : null;
  return {
    server: qc,
    info: {
      lookupHost: qc.lookupHost, controlHost: qc.controlHost, domain: qc.domain, ca: qc.caPath,
      control: qc.controlUrl, relay: relay && { id: relay.id, url: relay.url, control: `${relay.url}/__control` },
    },
  };
});
