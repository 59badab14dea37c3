// The DSM Web API entry points: SYNO.API.Info, SYNO.API.Auth and the
// SYNO.NoteStation APIs, each served only under the path its table entry
// names, within its versions, on a live session.
import { codes, DsmError, fail } from './codes.js';
import { noteApis } from './ns-notes.js';
import { otherApis } from './ns-other.js';
import { Params } from './params.js';
import { envelopeError, envelopeOk, JSON_TYPE } from './wire.js';

export const noteStation = { ...noteApis, ...otherApis };

// Versions as Note Station answers them; the page's calls use the highest.
const NS_VERSIONS = {
  'SYNO.NoteStation.Notebook': 2,
  'SYNO.NoteStation.Note': 3,
  'SYNO.NoteStation.Note.Encrypt': 1,
  'SYNO.NoteStation.Note.Version': 2,
  'SYNO.NoteStation.Shortcut': 1,
  'SYNO.NoteStation.Tag': 1,
  'SYNO.NoteStation.Todo': 2,
  'SYNO.NoteStation.FTS': 1,
  'SYNO.NoteStation.Share.Priv': 2,
  'SYNO.NoteStation.Permission': 1,
  'SYNO.NoteStation.Permission.Public': 1,
  'SYNO.NoteStation.Permission.User': 1,
  'SYNO.NoteStation.Permission.Group': 1,
  'SYNO.NoteStation.Shard.Link': 1,
};

export function apiTable({ withoutAuth, withoutNoteStation, apis = {} } = {}) {
  const table = {
    'SYNO.API.Info': { maxVersion: 1, minVersion: 1, path: 'query.cgi' },
    'SYNO.API.Auth': { maxVersion: 7, minVersion: 1, path: 'auth.cgi' },
  };
  if (!withoutNoteStation) {
    for (const [name, max] of Object.entries(NS_VERSIONS)) {
      table[name] = { maxVersion: max, minVersion: 1, path: 'entry.cgi', requestFormat: 'JSON' };
    }
  }
  if (withoutAuth) delete table['SYNO.API.Auth'];
  for (const [name, entry] of Object.entries(apis)) {
    if (entry === null) delete table[name];
    else table[name] = entry;
  }
  return table;
}

function json(value, headers = {}) {
  return { status: 200, headers: { 'Content-Type': JSON_TYPE, ...headers }, body: Buffer.from(JSON.stringify(value)) };
}

function contentDisposition(name) {
  const ascii = name.replace(/[^\x20-\x7e]|["\\]/g, '_');
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(name)}`;
}

// One Web API request. `file` is the CGI under /webapi ("entry.cgi"); `rq`
// holds the request's fields, cookies, headers, multipart parts and origin.
export function webapi(nas, file, rq) {
  let out;
  try {
    out = dispatch(nas, file, rq);
  } catch (e) {
    // DSM says only the code; the reason rides in a header of our own so a
    // failing test can tell which check refused it.
    if (e instanceof DsmError) return json(envelopeError(e.code), e.why ? { 'X-Fakenas-Why': e.why } : {});
    throw e;
  }
  if (out.raw) {
    const { type, body, name } = out.raw;
    const headers = { 'Content-Type': type };
    if (name !== undefined) headers['Content-Disposition'] = contentDisposition(name);
    return { status: 200, headers, body };
  }
  return json(envelopeOk(out.data), out.cookie ? { 'Set-Cookie': out.cookie } : {});
}

function dispatch(nas, file, rq) {
  const api = rq.field('api');
  const method = rq.field('method');
  const versionText = rq.field('version');
  if (!api || !method || !versionText) fail(codes.noApiMethodVersion);
  const entry = nas.table[api];
  const known = api === 'SYNO.API.Info' || api === 'SYNO.API.Auth' || noteStation[api];
  if (!entry || !known || entry.path !== file) fail(codes.noSuchApi);
  const version = Number(versionText);
  if (!/^\d+$/.test(versionText) || version < (entry.minVersion ?? 1) || version > entry.maxVersion) {
    fail(codes.badVersion);
  }

  if (api === 'SYNO.API.Info') {
    if (method !== 'query') fail(codes.noSuchMethod);
    const q = rq.field('query') ?? 'all';
    if (q === 'all') return { data: nas.table };
    const data = {};
    for (const name of q.split(',')) if (nas.table[name]) data[name] = nas.table[name];
    return { data };
  }

  if (api === 'SYNO.API.Auth') {
    if (method === 'login') {
      return nas.accounts.login(rq.field, { addr: rq.remote, version, https: rq.https });
    }
    if (method === 'logout') {
      const s = nas.accounts.check(rq.session());
      nas.accounts.logout(s.sid);
      return {};
    }
    return fail(codes.noSuchMethod);
  }

  const handler = noteStation[api][method];
  if (!handler) fail(codes.noSuchMethod);
  const session = nas.accounts.check(rq.session());
  nas.store.ensureUser(session.user);
  const result = handler({
    p: new Params(rq.field),
    user: session.user,
    store: nas.store,
    parts: rq.parts,
    faults: nas.faults,
    origin: rq.origin,
  });
  return result?.raw ? result : { data: result };
}
