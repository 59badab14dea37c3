// One fake NAS: its state and its request handler, independent of the socket
// it listens on (a server of its own, or a QuickConnect relay's virtual host).
import { randomBytes } from 'node:crypto';
import { Accounts } from './auth.js';
import { makeControl } from './control.js';
import { Faults, faultReply } from './faults.js';
import { demoSeed, DEFAULT_GROUPS, DEFAULT_USERS } from './seed.js';
import { Store } from './store.js';
import { apiTable, webapi } from './webapi.js';
import {
  boundaryOf, cookiePairs, formPairs, HttpError, htmlPage, multipartParts, readBody, sendHtml, sha256,
} from './wire.js';

const RECORDS_KEPT = 200;
const PLACEHOLDER = { status: 200, headers: { 'Content-Type': 'application/json' }, body: Buffer.from('{"success":true,"data":{}}') };
const TEXT_KEPT = 65536;

function escapeHtml(s) {
  return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function html(status, text) {
  return { status, headers: { 'Content-Type': 'text/html; charset=UTF-8' }, body: Buffer.from(text) };
}

export function createNas(options = {}) {
  const nas = {
    options,
    accounts: null,
    store: null,
    faults: new Faults(),
    table: apiTable(options),
    records: [],
    counts: {},
    seq: 0,
    timers: new Set(),
    ezid: randomBytes(16).toString('hex'),
  };

  nas.reset = () => {
    nas.accounts = new Accounts({
      users: options.users ?? DEFAULT_USERS,
      groups: options.groups ?? DEFAULT_GROUPS,
      sessionTimeout: options.sessionTimeout ?? 0,
      blockAfter: options.blockAfter ?? 0,
      cookies: options.cookies ?? true,
    });
    nas.store = new Store(nas.accounts);
    const seed = options.seed === 'demo' ? demoSeed(nas.accounts) : options.data;
    nas.store.seed(seed ?? {});
    nas.faults.clear();
    nas.table = apiTable(options);
  };
  nas.reset();
  nas.control = makeControl(nas);

  function record(rq, body, type) {
    const r = {
      seq: ++nas.seq,
      time: Date.now(),
      method: rq.req.method,
      path: rq.url.pathname,
      query: rq.query,
      headers: { ...rq.req.headers },
      rawHeaders: pairsOf(rq.req.rawHeaders),
      cookies: rq.cookies,
      contentType: type ?? null,
      fields: rq.fields,
      parts: (rq.parts ?? []).map((p) => ({
        name: p.name,
        filename: p.filename,
        contentType: p.contentType,
        size: p.data.length,
        sha256: sha256(p.data),
        value: p.filename === null ? p.data.toString('utf8') : undefined,
      })),
      body: type?.startsWith('application/x-www-form-urlencoded') ? body.subarray(0, TEXT_KEPT).toString('utf8') : undefined,
      api: rq.field('api') ?? null,
      apiMethod: rq.field('method') ?? null,
      version: rq.field('version') ?? null,
      remote: rq.remote,
    };
    nas.records.push(r);
    if (nas.records.length > RECORDS_KEPT) nas.records.shift();
    const key = r.api && r.apiMethod ? `${r.api}.${r.apiMethod}` : `${r.method} ${r.path}`;
    nas.counts[key] = (nas.counts[key] ?? 0) + 1;
  }

  function route(rq) {
    const path = rq.url.pathname;
    const cgi = /^\/webapi\/(.+\.cgi)$/.exec(path);
    if (cgi) {
      // DSM's own CGIs exist whatever its API table lists.
      const known = new Set(['query.cgi', 'auth.cgi', 'entry.cgi', ...Object.values(nas.table).map((e) => e?.path)]);
      if (!known.has(cgi[1])) return html(404, htmlPage(404, 'Not Found'));
      return webapi(nas, cgi[1], rq);
    }
    if (path === '/webman/pingpong.cgi') {
      return {
        status: 200,
        headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': rq.req.headers.origin ?? '*' },
        body: Buffer.from(JSON.stringify({ boot_done: true, ezid: nas.ezid, success: true })),
      };
    }
    const share = /^\/ns\/sharing\/([0-9a-f]+)$/.exec(path);
    if (share) {
      const n = nas.store.notes.get(nas.store.links.get(share[1]));
      if (!n || !n.acl?.public || n.acl.enabled === false) return html(404, htmlPage(404, 'Not Found'));
      const body = n.encrypt ? '<p>This note is protected by a password.</p>' : n.content;
      return html(200, `<!DOCTYPE html><html><head><title>${escapeHtml(n.title)}</title></head><body><h1>${escapeHtml(n.title)}</h1>${body}</body></html>`);
    }
    if (path === '/') return html(200, '<!DOCTYPE html><html><head><title>Synology DiskStation</title></head><body></body></html>');
    return html(404, htmlPage(404, 'Not Found'));
  }

  // A TCP reset. Over TLS the socket the request sees cannot be reset itself (Node throws),
  // so the TCP socket beneath it is; failing that, the connection is cut short.
  function reset(socket) {
    try {
      (socket._parent ?? socket).resetAndDestroy();
    } catch {
      socket.destroy();
    }
  }

  function write(req, res, reply, fault) {
    const body = reply.body ?? Buffer.alloc(0);
    if (fault?.kind === 'reset' && fault.at === 'start') {
      reset(req.socket);
      return;
    }
    res.writeHead(reply.status, { ...reply.headers, 'Content-Length': body.length });
    if (fault?.kind === 'reset') {
      // Headers and half of the promised body, then a TCP reset.
      res.write(body.subarray(0, Math.max(1, body.length >> 1)), () => reset(req.socket));
      return;
    }
    res.end(req.method === 'HEAD' ? undefined : body);
  }

  nas.handler = async (req, res) => {
    const url = new URL(req.url, 'http://nas');
    if (url.pathname === '/__control') return nas.control.http(req, res);
    let body;
    try {
      body = await readBody(req, options.maxBody ?? 512 * 1024 * 1024);
    } catch (e) {
      return sendHtml(res, e.status ?? 400, e.message);
    }
    const type = req.headers['content-type'];
    const https = Boolean(req.socket.encrypted);
    const rq = {
      req,
      url,
      https,
      remote: req.socket.remoteAddress,
      origin: `${https ? 'https' : 'http'}://${req.headers.host}`,
      query: formPairs(url.search),
      cookies: cookiePairs(req.headers.cookie),
      fields: [],
      parts: null,
    };
    try {
      const boundary = boundaryOf(type);
      if (boundary) {
        rq.parts = multipartParts(body, boundary);
        rq.fields = rq.parts.filter((p) => p.filename === null).map((p) => [p.name, p.data.toString('utf8')]);
      } else if (type?.startsWith('application/x-www-form-urlencoded')) {
        rq.fields = formPairs(body.toString('utf8'));
      }
    } catch (e) {
      if (!(e instanceof HttpError)) throw e;
      rq.parts = null;
      record({ ...rq, field: () => undefined }, body, type);
      return sendHtml(res, e.status, e.message);
    }
    // A field may come in the query string or the body; the query's wins.
    rq.field = (name) => rq.query.find(([k]) => k === name)?.[1] ?? rq.fields.find(([k]) => k === name)?.[1];
    rq.session = () => ({
      sid: rq.field('_sid') ?? rq.cookies.find(([k]) => k === 'id')?.[1],
      token: req.headers['x-syno-token'] ?? rq.field('SynoToken'),
    });
    record(rq, body, type);

    const fault = nas.faults.take({
      api: rq.field('api'), method: rq.field('method'), path: url.pathname, field: rq.field,
    });
    const waits = fault?.kind === 'delay' || fault?.kind === 'hold';
    // A held request with `process` is carried out at once and only its
    // answer waits, as a reply slow on its way back; otherwise the work
    // happens when the wait ends.
    const early = fault?.kind === 'hold' && fault.process ? route(rq) : null;
    if (fault?.kind === 'delay') {
      await new Promise((resolve) => {
        const t = setTimeout(() => { nas.timers.delete(t); resolve(); }, fault.ms);
        nas.timers.add(t);
      });
    } else if (fault?.kind === 'hold') {
      await nas.faults.hold(fault);
    }
    if (waits && (res.destroyed || req.socket.destroyed)) return undefined;
    // Any other fault spoils the reply; with `process` the request is still
    // carried out first, as when a NAS saves and the answer is lost.
    const spoils = fault && !waits;
    let reply = early ?? (!spoils || fault.process ? route(rq) : null);
    if (spoils) reply = faultReply(fault) ?? reply ?? PLACEHOLDER;
    if (fault?.kind === 'hang') return undefined;
    return write(req, res, reply, fault);
  };

  nas.stop = () => {
    for (const t of nas.timers) clearTimeout(t);
    nas.timers.clear();
    nas.faults.release();
  };
  return nas;
}

function pairsOf(raw) {
  const out = [];
  for (let i = 0; i < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}
