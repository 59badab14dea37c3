// The stand-in must behave like the NAS it stands in for; these tests hold it
// to that, speaking DSM's wire form by hand as the host does.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  codes, decryptNote, DEMO_NOTE_PASSWORD, encryptNote, startFakeNas, startQuickConnect, totp,
} from './server.js';

const run = promisify(execFile);

function send(url, { method = 'GET', headers = {}, body, ca } = {}) {
  const u = new URL(url);
  const req = (u.protocol === 'https:' ? httpsRequest : httpRequest)(u, {
    method,
    headers: body ? { 'Content-Length': Buffer.byteLength(body), ...headers } : headers,
    ca,
    agent: false,
    // curl, the host's client, sends every *.localhost name to loopback.
    lookup: (host, opts, cb) => (opts.all ? cb(null, [{ address: '127.0.0.1', family: 4 }]) : cb(null, '127.0.0.1', 4)),
  });
  return new Promise((resolve, reject) => {
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('aborted', () => reject(new Error('aborted')));
      res.on('end', () => {
        const data = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, data, text: data.toString('utf8') });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Fields as the host forms them: api, version, method, the parameters in
// sorted order with JSON values, then _sid when there is a session.
function fields(api, version, method, params = {}, sid) {
  const f = new URLSearchParams({ api, version: String(version), method });
  for (const k of Object.keys(params).sort()) f.append(k, JSON.stringify(params[k]));
  if (sid) f.append('_sid', sid);
  return f;
}

async function post(base, path, form, headers = {}, ca) {
  const r = await send(`${base}/webapi/${path}`, {
    method: 'POST', body: form.toString(), ca,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...headers },
  });
  return JSON.parse(r.text);
}

function login(base, form, ca) {
  const f = new URLSearchParams({ api: 'SYNO.API.Auth', version: '7', method: 'login', session: 'NoteStation', format: 'sid', enable_syno_token: 'yes', ...form });
  return post(base, 'auth.cgi', f, {}, ca);
}

// A signed-in client of one user.
async function signIn(nas, user = 'alice', password = `${user}-pass`) {
  const r = await login(nas.url, { account: user, passwd: password });
  assert.equal(r.success, true, JSON.stringify(r));
  const { sid, synotoken } = r.data;
  return {
    sid,
    token: synotoken,
    call: (api, version, method, params) => post(nas.url, 'entry.cgi',
      fields(`SYNO.NoteStation.${api}`, version, method, params, sid), { 'X-SYNO-TOKEN': synotoken }),
    data: async (...args) => {
      const reply = await post(nas.url, 'entry.cgi',
        fields(`SYNO.NoteStation.${args[0]}`, args[1], args[2], args[3], sid), { 'X-SYNO-TOKEN': synotoken });
      assert.equal(reply.success, true, JSON.stringify(reply));
      return reply.data;
    },
  };
}

const errorOf = (reply) => (reply.success === true ? 'ok' : reply.error?.code);

function multipart(boundary, parts) {
  const chunks = [];
  for (const p of parts) {
    const disp = `form-data; name="${p.name}"${p.filename !== undefined ? `; filename="${p.filename}"` : ''}`;
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: ${disp}\r\n${p.type ? `Content-Type: ${p.type}\r\n` : ''}\r\n`));
    chunks.push(Buffer.isBuffer(p.value) ? p.value : Buffer.from(p.value));
    chunks.push(Buffer.from('\r\n'));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return Buffer.concat(chunks);
}

// The host's attach request: text fields in their order, files, then the
// "attachment" actions; _sid in the query string.
function upload(nas, client, { objectId, ver, files }) {
  const boundary = 'qb-boundary-7f3a';
  const actions = files.map((f, i) => ({ action: 'create', name: `file${i}`, format: 'raw', rotate: true, ...(f.ref ? { ref: f.ref } : {}) }));
  const body = multipart(boundary, [
    { name: 'api', value: 'SYNO.NoteStation.Note' },
    { name: 'version', value: '3' },
    { name: 'method', value: 'set' },
    { name: 'object_id', value: JSON.stringify(objectId) },
    { name: 'ver', value: JSON.stringify(ver) },
    { name: 'check_conflict', value: 'true' },
    { name: 'commit_msg', value: '{"device":"desktop"}' },
    ...files.map((f, i) => ({ name: `file${i}`, filename: f.name, value: f.data })),
    { name: 'attachment', value: JSON.stringify(actions) },
  ]);
  return send(`${nas.url}/webapi/entry.cgi?_sid=${client.sid}`, {
    method: 'POST', body,
    headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}`, 'X-SYNO-TOKEN': client.token },
  }).then((r) => JSON.parse(r.text));
}

function download(nas, client, query) {
  const q = new URLSearchParams({ api: 'SYNO.NoteStation.Note', version: '3', method: 'download', ...query, _sid: client.sid });
  return send(`${nas.url}/webapi/entry.cgi?${q}`, { headers: { 'X-SYNO-TOKEN': client.token } });
}

describe('DSM over HTTP', () => {
  let nas;
  before(async () => {
    nas = await startFakeNas({
      seed: 'demo',
      users: {
        alice: { password: 'alice-pass' },
        bob: { password: 'bob-pass' },
        dora: { password: 'p', disabled: true },
        eve: { password: 'p', denied: true },
        fay: { password: 'p', enforce2fa: true },
        gus: { password: 'p', passwordExpired: 409 },
        otto: { password: 'p', otp: ['123456'] },
        tess: { password: 'p', otp: 'JBSWY3DPEHPK3PXP' },
      },
    });
  });
  after(() => nas.close());

  test('the API table names each API path and versions', async () => {
    const r = await send(`${nas.url}/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all`);
    const table = JSON.parse(r.text).data;
    assert.deepEqual(table['SYNO.API.Auth'], { maxVersion: 7, minVersion: 1, path: 'auth.cgi' });
    assert.equal(table['SYNO.NoteStation.Note'].path, 'entry.cgi');
    assert.equal(table['SYNO.NoteStation.Note'].maxVersion, 3);
    assert.equal(table['SYNO.NoteStation.Todo'].maxVersion, 2);
  });

  test('sign-in refusals carry DSM codes', async () => {
    const cases = [
      [{ account: 'alice', passwd: 'wrong' }, codes.badLogin],
      [{ account: 'nobody', passwd: 'p' }, codes.badLogin],
      [{ account: 'dora', passwd: 'p' }, codes.accountDisabled],
      [{ account: 'eve', passwd: 'p' }, codes.permissionDenied],
      [{ account: 'fay', passwd: 'p' }, codes.otpEnforced],
      [{ account: 'gus', passwd: 'p' }, codes.passwordExpired],
      [{ account: 'otto', passwd: 'p' }, codes.otpRequired],
      [{ account: 'otto', passwd: 'p', otp_code: '654321' }, codes.otpWrong],
      [{ account: 'ALICE', passwd: 'alice-pass' }, 'ok'],
    ];
    for (const [form, code] of cases) assert.equal(errorOf(await login(nas.url, form)), code, JSON.stringify(form));
  });

  test('a device token from a one-time code skips the code next time', async () => {
    for (const [user, code, version, member] of [['otto', '123456', '7', 'device_id'], ['tess', totp('JBSWY3DPEHPK3PXP'), '6', 'did']]) {
      const first = await login(nas.url, { account: user, passwd: 'p', otp_code: ` ${code} `, enable_device_token: 'yes', device_name: 'Quillberry', version });
      const device = first.data?.[member];
      assert.equal(typeof device, 'string', `${user}: ${JSON.stringify(first)}`);
      assert.equal(errorOf(await login(nas.url, { account: user, passwd: 'p', device_id: device })), 'ok');
      assert.equal(errorOf(await login(nas.url, { account: user, passwd: 'p', device_id: 'forged' })), codes.otpRequired);
      const other = user === 'otto' ? 'tess' : 'otto';
      assert.equal(errorOf(await login(nas.url, { account: other, passwd: 'p', device_id: device })), codes.otpRequired);
      nas.control.revokeDeviceTokens(user);
      assert.equal(errorOf(await login(nas.url, { account: user, passwd: 'p', device_id: device })), codes.otpRequired);
    }
  });

  test('sessions: missing, unknown, token-less, cookie, expired, logged out', async () => {
    const alice = await signIn(nas);
    const list = (form, headers = {}) => post(nas.url, 'entry.cgi', form, headers).then(errorOf);
    const base = () => fields('SYNO.NoteStation.Notebook', 2, 'list');
    assert.equal(await list(base()), codes.invalidSession);
    assert.equal(await list(fields('SYNO.NoteStation.Notebook', 2, 'list', {}, 'nope'), { 'X-SYNO-TOKEN': alice.token }), codes.invalidSession);
    assert.equal(await list(fields('SYNO.NoteStation.Notebook', 2, 'list', {}, alice.sid)), codes.invalidSession);
    assert.equal(await list(base(), { Cookie: `id=${alice.sid}`, 'X-SYNO-TOKEN': alice.token }), 'ok');
    assert.equal(await list(base(), { Cookie: `id=${alice.sid}` }), codes.invalidSession);
    nas.control.expireSessions({ user: 'alice' });
    assert.equal(errorOf(await alice.call('Notebook', 2, 'list')), codes.sessionTimeout);
    const again = await signIn(nas);
    nas.control.expireSessions({ code: codes.sessionInterrupted });
    assert.equal(errorOf(await again.call('Notebook', 2, 'list')), codes.sessionInterrupted);
    const last = await signIn(nas);
    const out = await post(nas.url, 'auth.cgi', fields('SYNO.API.Auth', 7, 'logout', {}, last.sid), { 'X-SYNO-TOKEN': last.token });
    assert.equal(errorOf(out), 'ok');
    assert.equal(errorOf(await last.call('Notebook', 2, 'list')), codes.invalidSession);
  });

  test('a save on a stale version is refused with 1064 and changes nothing', async () => {
    const alice = await signIn(nas);
    const note = await alice.data('Note', 3, 'get', { object_id: 'n_pasta' });
    const saved = await alice.data('Note', 3, 'set', { object_id: 'n_pasta', content: '<div>v2</div>', ver: note.ver, check_conflict: true, commit_msg: { device: 'desktop' } });
    const ver2 = saved.data[0].ver;
    assert.notEqual(ver2, note.ver);
    const stale = await alice.call('Note', 3, 'set', { object_id: 'n_pasta', content: '<div>lost</div>', ver: note.ver, check_conflict: true });
    assert.equal(errorOf(stale), codes.conflict);
    const { ver: ver3 } = nas.control.changeNote('n_pasta', { content: '<div>elsewhere</div>' });
    assert.equal(errorOf(await alice.call('Note', 3, 'set', { object_id: 'n_pasta', title: 'x', ver: ver2, check_conflict: true })), codes.conflict);
    const now = await alice.data('Note', 3, 'get', { object_id: 'n_pasta' });
    assert.deepEqual([now.ver, now.content, now.brief], [ver3, '<div>elsewhere</div>', 'elsewhere']);
    const unchecked = await alice.call('Note', 3, 'set', { object_id: 'n_pasta', title: 'Mine', ver: note.ver });
    assert.equal(errorOf(unchecked), 'ok');
  });

  test('versions: listed newest first, read back, restored as a new version', async () => {
    const alice = await signIn(nas);
    const { versions, total } = await alice.data('Note.Version', 2, 'list', { object_id: 'n_lisbon', offset: 0, limit: 50 });
    const current = await alice.data('Note', 3, 'get', { object_id: 'n_lisbon' });
    assert.equal(versions[0].version, current.ver);
    assert.equal(versions.at(-1).commit_msg.first_version, true);
    assert.equal(versions.length, total);
    const first = await alice.data('Note', 3, 'get', { object_id: 'n_lisbon', ver: versions.at(-1).version });
    assert.deepEqual([first.title, first.content], ['Lisbon', '<div>Tram 28.</div>']);
    const restored = await alice.data('Note.Version', 2, 'restore', { object_id: 'n_lisbon', ver: versions.at(-1).version });
    assert.equal(restored.title, 'Lisbon');
    const after = await alice.data('Note.Version', 2, 'list', { object_id: 'n_lisbon', offset: 0, limit: 50 });
    assert.deepEqual(after.versions.slice(1).map((v) => v.version), versions.map((v) => v.version));
    assert.equal(after.versions[0].version, restored.ver);
  });

  test('attachments: multipart upload, stale upload, raw and preview downloads', async () => {
    const alice = await signIn(nas);
    const note = await alice.data('Note', 3, 'get', { object_id: 'n_inbox' });
    const photo = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('rest of a png')]);
    const files = [{ name: 'balcony.png', data: photo, ref: 'ref1' }, { name: 'plan.txt', data: Buffer.from('soil, pots') }];

    const stale = await upload(nas, alice, { objectId: 'n_inbox', ver: 'stale', files });
    assert.equal(errorOf(stale), codes.conflict);
    assert.equal(nas.control.note('n_inbox').attachment, null);

    const rec = nas.control.requests({ api: 'Note', method: 'set', last: 1 })[0];
    assert.deepEqual(rec.parts.map((p) => [p.name, p.filename]), [
      ['api', null], ['version', null], ['method', null], ['object_id', null], ['ver', null], ['check_conflict', null],
      ['commit_msg', null], ['file0', 'balcony.png'], ['file1', 'plan.txt'], ['attachment', null],
    ]);

    const ok = await upload(nas, alice, { objectId: 'n_inbox', ver: note.ver, files });
    const saved = ok.data.data[0];
    assert.notEqual(saved.ver, note.ver);
    const byName = Object.fromEntries(Object.entries(saved.attachment).map(([id, a]) => [a.name, { id, ...a }]));
    assert.deepEqual([byName['balcony.png'].type, byName['balcony.png'].ref, byName['balcony.png'].size], ['image', 'ref1', photo.length]);
    assert.equal(byName['plan.txt'].type, 'file');

    const raw = await download(nas, alice, { object_id: '"n_inbox"', file_id: JSON.stringify(byName['balcony.png'].id), format: 'raw' });
    assert.equal(raw.headers['content-type'], 'image/png');
    assert.deepEqual(raw.data, photo);
    const thumb = await download(nas, alice, { object_id: '"n_inbox"', file_id: JSON.stringify(byName['balcony.png'].id), format: 'raw', thumb: 'true' });
    assert.match(thumb.headers['content-type'], /^image\//);
    assert.notDeepEqual(thumb.data, photo);
    const cases = [
      [{ file_id: JSON.stringify(byName['plan.txt'].id), thumb: 'true' }, codes.invalidParameter],
      [{ file_id: '"no-such-file"' }, codes.notFound],
      [{ file_id: JSON.stringify(byName['plan.txt'].id), format: '"raw"' }, codes.invalidParameter],
    ];
    for (const [q, code] of cases) {
      const r = await download(nas, alice, { object_id: '"n_inbox"', format: 'raw', ...q });
      assert.match(r.headers['content-type'], /^application\/json/);
      assert.deepEqual(JSON.parse(r.text), { success: false, error: { code } }, JSON.stringify(q));
    }

    nas.control.refuseUploads();
    const refused = await upload(nas, alice, { objectId: 'n_inbox', ver: saved.ver, files });
    assert.equal(errorOf(refused), codes.uploadFailed);
    assert.deepEqual(nas.control.note('n_inbox').attachment, saved.attachment);
    nas.control.refuseUploads(false);
  });

  test('locked notes: the content opens with openssl, tokens guard writes', async () => {
    const alice = await signIn(nas);
    const note = await alice.data('Note', 3, 'get', { object_id: 'n_bank' });
    const { stdout } = await run('sh', ['-c', 'printf %s "$C" | openssl enc -d -aes-256-cbc -md md5 -a -A -pass env:P'], {
      env: { ...process.env, C: note.content, P: DEMO_NOTE_PASSWORD }, encoding: 'latin1',
    });
    assert.equal(stdout, `NoTeStAtIoNMaGic${decryptNote(note.content, DEMO_NOTE_PASSWORD)}`);
    assert.equal(errorOf(await alice.call('Note.Encrypt', 1, 'create', { object_id: 'n_bank', password: 'nope', duration: 120 })), codes.wrongNotePassword);
    const { token } = await alice.data('Note.Encrypt', 1, 'create', { object_id: 'n_bank', password: DEMO_NOTE_PASSWORD, duration: 120 });
    const set = (extra) => alice.call('Note', 3, 'set', { object_id: 'n_bank', brief: '', ...extra });
    const good = encryptNote('<div>new</div>', DEMO_NOTE_PASSWORD);
    assert.equal(errorOf(await set({ content: good })), codes.tokenRequired);
    assert.equal(errorOf(await set({ content: encryptNote('<div>x</div>', 'other'), token })), codes.invalidParameter);
    assert.equal(errorOf(await set({ content: good, token })), 'ok');
    assert.equal(decryptNote(nas.control.note('n_bank').content, DEMO_NOTE_PASSWORD), '<div>new</div>');
  });

  test('recycle bin: delete, restore, notebook deletion, purge', async () => {
    const alice = await signIn(nas);
    const book = await alice.data('Notebook', 2, 'create', { title: 'Temp', commit_msg: { device: 'desktop' } });
    const made = await alice.data('Note', 3, 'create', { title: 'T', parent_id: book.object_id, encrypt: false, commit_msg: { device: 'desktop', listable: false } });
    await alice.data('Notebook', 2, 'delete', { object_id: book.object_id });
    assert.equal(nas.control.note(made.object_id).recycle, true);
    await alice.data('Note', 3, 'restore', { object_id: made.object_id });
    const preset = nas.control.notebooks('alice').find((b) => b.preset);
    assert.deepEqual([nas.control.note(made.object_id).recycle, nas.control.note(made.object_id).parent_id], [false, preset.object_id]);
    assert.equal(errorOf(await alice.call('Notebook', 2, 'delete', { object_id: preset.object_id })), codes.invalidParameter);
    await alice.data('Note', 3, 'delete', { object_id: made.object_id, recycle: false });
    assert.equal(errorOf(await alice.call('Note', 3, 'get', { object_id: made.object_id })), codes.notFound);
  });

  test('to-dos: sub-tasks join their parent, ids travel as arrays', async () => {
    const alice = await signIn(nas);
    const top = await alice.data('Todo', 2, 'create', { title: 'Trip' });
    const sub = await alice.data('Todo', 2, 'create', { title: 'Tickets', parent_id: top.object_id });
    const { todos } = await alice.data('Todo', 2, 'list', { field: { items: true } });
    assert.deepEqual(todos.find((x) => x.object_id === top.object_id).items, [sub.object_id]);
    assert.equal(errorOf(await alice.call('Todo', 2, 'set', { object_id: sub.object_id, done: true })), codes.invalidParameter);
    await alice.data('Todo', 2, 'set', { object_id: [sub.object_id], done: true });
    const subs = await alice.data('Todo', 2, 'list', { filter: { parent_id: top.object_id } });
    assert.deepEqual(subs.todos.map((x) => [x.title, x.done]), [['Tickets', true]]);
    await alice.data('Todo', 1, 'delete', { object_id: [top.object_id] });
    assert.equal(nas.control.todos('alice').some((x) => [top.object_id, sub.object_id].includes(x.object_id)), false);
  });

  test('sharing: a user gains access, view-only is enforced, the NAS may forbid it', async () => {
    const alice = await signIn(nas);
    const bob = await signIn(nas, 'bob');
    await alice.data('Permission', 1, 'set', { object_id: 'n_inbox', enabled: true });
    await alice.data('Permission.User', 1, 'set', { object_id: 'n_inbox', username: 'bob', perm: 'ro' });
    const seen = await bob.data('Note', 3, 'get', { object_id: 'n_inbox' });
    assert.deepEqual([seen.perm, seen.owner.display_name], ['ro', 'alice']);
    assert.equal(errorOf(await bob.call('Note', 3, 'set', { object_id: 'n_inbox', title: 'mine now' })), codes.noPermission);
    await alice.data('Permission.Public', 1, 'set', { object_id: 'n_inbox', perm: 'ro' });
    const { url } = await alice.data('Shard.Link', 1, 'get', { object_id: 'n_inbox', mode: 'public' });
    assert.match((await send(url)).text, /A garden for the balcony/);
    await alice.data('Permission.User', 1, 'delete', { object_id: 'n_inbox', username: 'bob', uid: Number(Object.keys(seen.acl.dsm_user)[0]) });
    assert.equal(errorOf(await bob.call('Note', 3, 'get', { object_id: 'n_inbox' })), codes.notFound);
    nas.control.setSharingAllowed(false);
    assert.equal(errorOf(await alice.call('Permission', 1, 'set', { object_id: 'n_inbox', enabled: true })), codes.noPermission);
    nas.control.setSharingAllowed(true);
  });

  test('parameters must be JSON text of the right type', async () => {
    const alice = await signIn(nas);
    const form = fields('SYNO.NoteStation.Note', 3, 'get', {}, alice.sid);
    form.append('object_id', 'n_pasta');
    assert.equal(errorOf(await post(nas.url, 'entry.cgi', form, { 'X-SYNO-TOKEN': alice.token })), codes.invalidParameter);
    const cases = [
      [['Note', 3, 'get', {}], codes.lostParameters],
      [['Note', 3, 'get', { object_id: 42 }], codes.invalidParameter],
      [['Note', 4, 'get', { object_id: 'n_pasta' }], codes.badVersion],
      [['Note', 3, 'frobnicate', {}], codes.noSuchMethod],
      [['Nope', 1, 'list', {}], codes.noSuchApi],
    ];
    for (const [args, code] of cases) assert.equal(errorOf(await alice.call(...args)), code, JSON.stringify(args));
    const misrouted = fields('SYNO.API.Auth', 7, 'login', { account: 'alice', passwd: 'alice-pass' });
    assert.equal(errorOf(await post(nas.url, 'entry.cgi', misrouted)), codes.noSuchApi);
  });

  test('wire records keep field order, headers and the absence of _sid', async () => {
    nas.control.clearRequests();
    await post(nas.url, 'query.cgi', fields('SYNO.API.Info', 1, 'query', { b: 1, a: 'x' }));
    const [r] = nas.control.requests({ api: 'SYNO.API.Info' });
    assert.deepEqual(r.fields, [['api', 'SYNO.API.Info'], ['version', '1'], ['method', 'query'], ['a', '"x"'], ['b', '1']]);
    assert.equal(r.body, 'api=SYNO.API.Info&version=1&method=query&a=%22x%22&b=1');
    assert.equal(r.headers.origin, undefined);
    assert.deepEqual(nas.control.counts(), { 'SYNO.API.Info.query': 1 });
  });

  test('faults spoil the replies they are armed for, and only those', async () => {
    const alice = await signIn(nas);
    const q = () => send(`${nas.url}/webapi/entry.cgi`, {
      method: 'POST', body: fields('SYNO.NoteStation.Notebook', 2, 'list', {}, alice.sid).toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-SYNO-TOKEN': alice.token },
    });
    const cases = [
      [{ kind: 'garbage' }, (r) => assert.throws(() => JSON.parse(r.text))],
      [{ kind: 'html500' }, (r) => { assert.equal(r.status, 500); assert.match(r.headers['content-type'], /text\/html/); }],
      [{ kind: 'noCode' }, (r) => assert.deepEqual(JSON.parse(r.text), { success: false })],
      [{ kind: 'successString' }, (r) => assert.equal(JSON.parse(r.text).success, 'true')],
      [{ kind: 'noData' }, (r) => assert.deepEqual(JSON.parse(r.text), { success: true })],
      [{ kind: 'error', code: 105 }, (r) => assert.equal(errorOf(JSON.parse(r.text)), 105)],
      [{ kind: 'delay', ms: 50 }, (r) => assert.equal(errorOf(JSON.parse(r.text)), 'ok')],
      [{ kind: 'raw', status: 302, headers: { Location: '/elsewhere' } }, (r) => assert.equal(r.headers.location, '/elsewhere')],
      [{ kind: 'huge', bytes: 3 << 20 }, (r) => assert.equal(JSON.parse(r.text).data.pad.length, (3 << 20) - 34)],
    ];
    for (const [order, check] of cases) {
      nas.control.fault({ api: 'Notebook', method: 'list', ...order });
      check(await q());
      assert.equal(errorOf(JSON.parse((await q()).text)), 'ok', `${order.kind} outlived its one reply`);
    }
    nas.control.fault({ api: 'Notebook', kind: 'reset' });
    await assert.rejects(q());
    nas.control.fault({ api: 'Notebook', kind: 'reset', at: 'start' });
    await assert.rejects(q());
    nas.control.fault({ api: 'Note', method: 'set', kind: 'garbage', times: 'all' });
    assert.equal(errorOf(JSON.parse((await q()).text)), 'ok');
    nas.control.clearFaults();
  });

  test('a fault with process carries out the write and loses the answer', async () => {
    const alice = await signIn(nas);
    nas.control.fault({ api: 'Note', method: 'set', kind: 'reset', process: true });
    const before = nas.control.note('n_pasta').ver;
    await assert.rejects(alice.call('Note', 3, 'set', { object_id: 'n_pasta', title: 'Lost answer' }));
    assert.notEqual(nas.control.note('n_pasta').ver, before);
    assert.equal(nas.control.note('n_pasta').title, 'Lost answer');
  });

  test('a hold keeps a request until the test lets it go; with process only its answer waits', async () => {
    const alice = await signIn(nas);
    const until = async (check) => {
      while (!check()) await new Promise((r) => setTimeout(r, 5));
    };
    for (const process of [false, true]) {
      const before = nas.control.note('n_pasta').ver;
      const id = nas.control.fault({ api: 'Note', method: 'set', kind: 'hold', process });
      const title = `Held ${process}`;
      let answered = false;
      const saving = alice.call('Note', 3, 'set', { object_id: 'n_pasta', title }).then((r) => { answered = true; return r; });
      await until(() => nas.control.held(id) === 1);
      // Another call passes meanwhile: a hold spoils only what it matches.
      assert.equal(errorOf(await alice.call('Note', 3, 'get', { object_id: 'n_pasta' })), 'ok');
      assert.equal(answered, false);
      assert.equal(nas.control.note('n_pasta').title === title, process, 'carried out at once only with process');
      assert.equal(nas.control.release(id), 1);
      assert.equal(errorOf(await saving), 'ok');
      assert.equal(nas.control.note('n_pasta').title, title);
      assert.notEqual(nas.control.note('n_pasta').ver, before);
      assert.equal(nas.control.held(), 0);
    }
    // Clearing the faults lets every held request go.
    nas.control.fault({ api: 'Note', method: 'get', kind: 'hold' });
    const held = alice.call('Note', 3, 'get', { object_id: 'n_pasta' });
    await until(() => nas.control.held() === 1);
    nas.control.clearFaults();
    assert.equal(errorOf(await held), 'ok');
  });

  test('a fault armed with params spoils only requests carrying those values', async () => {
    const alice = await signIn(nas);
    nas.control.fault({ api: 'Note', method: 'set', params: { object_id: 'n_pasta' }, kind: 'error', code: 117, times: 'all' });
    assert.equal(errorOf(await alice.call('Note', 3, 'set', { object_id: 'n_inbox', title: 'Ideas' })), 'ok');
    assert.equal(errorOf(await alice.call('Note', 3, 'set', { object_id: 'n_pasta', title: 'x' })), 117);
    assert.equal(errorOf(await alice.call('Note', 3, 'set', { object_id: 'n_pasta', title: 'y' })), 117);
    nas.control.clearFaults();
  });

  test('the control endpoint drives the same levers over HTTP', async () => {
    const op = (name, ...args) => send(`${nas.url}/__control`, { method: 'POST', body: JSON.stringify({ op: name, args }), headers: { 'Content-Type': 'application/json' } }).then((r) => JSON.parse(r.text));
    const alice = await signIn(nas);
    assert.equal(typeof (await op('fault', { api: 'Tag', kind: 'error', code: 119 })).ok, 'number');
    assert.equal(errorOf(await alice.call('Tag', 1, 'list')), 119);
    await op('clearFaults');
    await op('setPassword', 'alice', 'changed');
    assert.equal(errorOf(await login(nas.url, { account: 'alice', passwd: 'alice-pass' })), codes.badLogin);
    assert.deepEqual(await op('nope'), { error: 'unknown op nope' });
    await op('reset');
    assert.equal(errorOf(await login(nas.url, { account: 'alice', passwd: 'alice-pass' })), 'ok');
  });
});

describe('DSM configurations', () => {
  test('Note Station or Auth absent from the API table', async () => {
    for (const [opts, present, absent] of [
      [{ withoutNoteStation: true }, 'SYNO.API.Auth', 'SYNO.NoteStation.Note'],
      [{ withoutAuth: true }, 'SYNO.NoteStation.Note', 'SYNO.API.Auth'],
    ]) {
      const nas = await startFakeNas(opts);
      try {
        const table = JSON.parse((await send(`${nas.url}/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all`)).text).data;
        assert.ok(table[present]);
        assert.equal(table[absent], undefined);
        const path = absent === 'SYNO.API.Auth' ? 'auth.cgi' : 'entry.cgi';
        assert.equal(errorOf(await post(nas.url, path, fields(absent, 1, 'list'))), codes.noSuchApi);
      } finally {
        await nas.close();
      }
    }
  });

  test('HTTPS with a self-signed certificate: trusted only when the test says so', async () => {
    const nas = await startFakeNas({ https: true });
    try {
      const ca = await readFile(nas.certPath);
      assert.equal(errorOf(await login(nas.url, { account: 'alice', passwd: 'alice-pass' }, ca)), 'ok');
      await assert.rejects(send(`${nas.url}/`), /self[- ]signed/i);
      // Resets over TLS reach the client as resets, and the server answers the next request.
      for (const at of ['start', 'body']) {
        nas.control.fault({ kind: 'reset', at });
        await assert.rejects(send(`${nas.url}/`, { ca }), (e) => e.code === 'ECONNRESET' || e.message === 'aborted', at);
        assert.equal((await send(`${nas.url}/`, { ca })).status, 200, at);
      }
    } finally {
      await nas.close();
    }
  });

  test('the command line prints where it listens and stops on SIGTERM', async () => {
    const child = spawn(process.execPath, [new URL('./server.js', import.meta.url).pathname, '--seed', 'demo'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const [line] = await Promise.race([
      new Promise((resolve) => createInterface({ input: child.stdout }).once('line', (l) => resolve([l]))),
      new Promise((_, reject) => child.once('exit', (c) => reject(new Error(`exited ${c}`)))),
    ]);
    const info = JSON.parse(line);
    const r = await send(info.control, { method: 'POST', body: JSON.stringify({ op: 'note', args: ['n_pasta'] }) });
    assert.equal(JSON.parse(r.text).ok.title, 'Pasta night');
    child.kill('SIGTERM');
    assert.equal(await new Promise((resolve) => child.once('exit', resolve)), 0);
  });
});

describe('QuickConnect', () => {
  let qc;
  let relay;
  let ca;
  before(async () => {
    qc = await startQuickConnect();
    relay = await qc.addRelay('mynas', { seed: 'demo' });
    ca = await readFile(qc.caPath);
  });
  after(() => qc.close());

  const lookupAsk = (host, command, id) => send(`https://${host}/Serv.php`, {
    method: 'POST', ca, headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify([{ version: 1, command, id: 'mainapp_https', serverID: id, stop_when_error: false, stop_when_success: command === 'request_tunnel', is_gofile: false, path: '' }]),
  }).then((r) => JSON.parse(r.text));

  test('the two lookups lead to a relay that serves the NAS', async () => {
    const [info] = await lookupAsk(qc.lookupHost, 'get_server_info', 'mynas');
    assert.equal(info.errno, 0);
    const [tunnel] = await lookupAsk(info.env.control_host, 'request_tunnel', 'mynas');
    const base = `https://mynas.${tunnel.env.relay_region}.${qc.domain}`;
    assert.equal(base, relay.url);
    const ping = await send(`${base}${tunnel.server.pingpong_path}`, { ca, headers: { Origin: base, Referer: base } });
    assert.equal(JSON.parse(ping.text).success, true);
    assert.equal(relay.control.requests({ path: '/webman/pingpong.cgi' })[0].headers.origin, base);
    assert.equal(errorOf(await login(base, { account: 'alice', passwd: 'alice-pass' }, ca)), 'ok');
    assert.deepEqual(qc.control.requests().map((r) => [r.command, r.host]), [['get_server_info', qc.lookupHost], ['request_tunnel', qc.controlHost]]);
  });

  test('unknown IDs and broken answers', async () => {
    assert.equal((await lookupAsk(qc.lookupHost, 'get_server_info', 'other'))[0].errno, 4);
    qc.control.fault({ kind: 'object' });
    assert.equal(Array.isArray(await lookupAsk(qc.lookupHost, 'get_server_info', 'mynas')), false);
    qc.control.fault({ kind: 'noServer', command: 'request_tunnel' });
    assert.equal((await lookupAsk(qc.lookupHost, 'request_tunnel', 'mynas'))[0].server, undefined);
    await assert.rejects(send(`https://${qc.lookupHost}/Serv.php`, { method: 'POST', body: '[]' }), /certificate/i);
  });
});
