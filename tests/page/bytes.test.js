import { test } from 'node:test';
import assert from 'node:assert/strict';

import { asciiJson, makeBytes, makeHostBytes } from '../../page/core/bytes.js';

// The host's side of the channel, in memory: transfers of pieces with their announced size,
// answers as the scheme gives them (status, Quillberry-Kind, a plain error text). Every
// request is logged with its headers and body; `refuse(request)` may fail one.
function standIn({ refuse = () => null, give = null } = {}) {
  const transfers = new Map();
  const log = [];
  let inFlight = 0;
  let mostInFlight = 0;
  let next = 0;
  const answer = (status, kind, body, type = 'application/json') =>
    new Response(body, { status, headers: { 'Quillberry-Kind': kind, 'Content-Type': type } });
  async function request(cmd, headers, body) {
    const bytes = new Uint8Array(body.buffer ?? body, body.byteOffset ?? 0, body.byteLength);
    log.push({ cmd, headers: { ...headers }, body: new Uint8Array(bytes) });
    inFlight += 1;
    mostInFlight = Math.max(mostInFlight, inFlight);
    await new Promise((r) => setTimeout(r, 2));
    inFlight -= 1;
    const refusal = refuse(log.at(-1));
    if (refusal) {
      // As the host does: a transfer whose piece fails is gone.
      transfers.delete(headers['Quillberry-Transfer']);
      return answer(500, 'error', refusal, 'text/plain; charset=utf-8');
    }
    if (give) return give(cmd, JSON.parse(headers['Quillberry-Args']), answer);
    let t;
    if (headers['Quillberry-Transfer']) {
      t = transfers.get(headers['Quillberry-Transfer']);
      if (!t) return answer(500, 'error', 'The upload was stopped before its end; nothing of it was kept', 'text/plain');
      if (headers['Quillberry-Abort']) {
        transfers.delete(headers['Quillberry-Transfer']);
        t.aborted = true;
        return answer(200, 'json', 'null');
      }
    } else {
      t = { cmd, args: JSON.parse(headers['Quillberry-Args']), size: headers['Quillberry-Size'], parts: [] };
    }
    t.parts.push(bytes);
    if (headers['Quillberry-More']) {
      const id = t.id ?? `t${++next}`;
      t.id = id;
      transfers.set(id, t);
      return answer(200, 'json', JSON.stringify({ transfer: id }));
    }
    transfers.delete(t.id);
    const got = Buffer.concat(t.parts);
    return answer(200, 'json', JSON.stringify({ cmd: t.cmd, args: t.args, size: t.size ?? null, sha: got.toString('base64') }));
  }
  return { request, log, transfers, mostInFlight: () => mostInFlight };
}

const bytesOf = (n, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) % 251);
const b64 = (u8) => Buffer.from(u8).toString('base64');

test('every kind of data arrives whole, in pieces of at most the piece size, with its size when known', async () => {
  const data = bytesOf(2500);
  const streamOf = (chunkSize) =>
    new ReadableStream({
      start(c) {
        for (let at = 0; at < data.length; at += chunkSize) c.enqueue(data.slice(at, at + chunkSize));
        c.close();
      },
    });
  async function* chunks() {
    yield data.subarray(0, 1);
    yield data.subarray(1, 2400);
    yield data.subarray(2400);
  }
  const cases = [
    { what: 'a Blob', data: new Blob([data]), size: '2500' },
    { what: 'a Uint8Array view', data: new Uint8Array(data.buffer.slice(0)), size: '2500' },
    { what: 'an ArrayBuffer', data: data.buffer.slice(0), size: '2500' },
    { what: 'a stream of small chunks', data: streamOf(7), size: undefined },
    { what: 'a stream of one large chunk', data: streamOf(2500), size: undefined },
    { what: 'an async iterable', data: chunks(), size: undefined },
  ];
  for (const c of cases) {
    const host = standIn();
    const { send } = makeBytes(host.request);
    const result = await send('local_file_put', { noteId: 'n1', fileId: 'f1' }, c.data, { piece: 1000 });
    assert.deepEqual(result, { cmd: 'local_file_put', args: { noteId: 'n1', fileId: 'f1' }, size: c.size ?? null, sha: b64(data) }, c.what);
    assert.deepEqual(host.log.map((r) => r.body.length), [1000, 1000, 500], c.what);
    assert.deepEqual(host.log.map((r) => Boolean(r.headers['Quillberry-More'])), [true, true, false], c.what);
    assert.ok(host.log.slice(1).every((r) => r.headers['Quillberry-Transfer'] === 't1' && !r.headers['Quillberry-Args']), c.what);
    assert.equal(host.mostInFlight(), 1, `${c.what}: one piece on its way at a time`);
  }

  // Nothing to send is one empty request; text goes as UTF-8.
  for (const empty of [null, new Blob([]), '', new Uint8Array(0)]) {
    const host = standIn();
    const result = await makeBytes(host.request).send('stage', {}, empty);
    assert.equal(result.sha, '');
    assert.equal(host.log.length, 1);
    assert.equal(host.log[0].headers['Quillberry-Size'], '0');
  }
  const host = standIn();
  const text = '[{"title":"Grüße — ✓"}]';
  const result = await makeBytes(host.request).send('cache_put', { name: 'index' }, text);
  assert.equal(Buffer.from(result.sha, 'base64').toString('utf8'), text);
});

test('the next piece is read while the last one is on its way', async () => {
  const host = standIn();
  const events = [];
  const data = bytesOf(3000);
  // A Blob whose reads are logged against the requests.
  const blob = {
    size: data.length,
    slice: (a, b) => ({
      arrayBuffer: async () => {
        events.push(`read ${a}`);
        return data.slice(a, b).buffer;
      },
    }),
    arrayBuffer: async () => data.buffer,
  };
  const request = async (cmd, headers, body) => {
    events.push(`send ${body.byteLength}`);
    return host.request(cmd, headers, body);
  };
  await makeBytes(request).send('local_file_put', {}, blob, { piece: 1000 });
  assert.deepEqual(events, ['read 0', 'read 1000', 'send 1000', 'read 2000', 'send 1000', 'send 1000']);
});

test('an upload that fails or is stopped part-way rejects with a plain text and the host drops it', async () => {
  const diskFull = 'Could not save on this device: No space left on device';
  const brokenStream = () =>
    new ReadableStream({
      pull(c) {
        if (this.sent) c.error(new Error('the archive ends early'));
        else c.enqueue(bytesOf(1500));
        this.sent = true;
      },
    });
  const cases = [
    {
      what: 'the host refuses the second piece',
      refuse: (r) => (r.headers['Quillberry-Transfer'] ? diskFull : null),
      data: () => bytesOf(2500),
      options: {},
      error: diskFull,
    },
    {
      what: 'the host refuses at once',
      refuse: () => 'Bad id: "../x"',
      data: () => bytesOf(2500),
      options: {},
      error: 'Bad id: "../x"',
    },
    { what: 'the source cannot be read', refuse: () => null, data: brokenStream, options: {}, error: 'the archive ends early' },
    {
      what: 'the page stops it',
      refuse: () => null,
      data: () => bytesOf(2500),
      options: { signal: AbortSignal.abort() },
      error: 'Stopped',
    },
  ];
  for (const c of cases) {
    const host = standIn({ refuse: c.refuse });
    await assert.rejects(makeBytes(host.request).send('local_file_put', {}, c.data(), { piece: 1000, ...c.options }), (e) => e === c.error, c.what);
    assert.equal(host.transfers.size, 0, `${c.what}: nothing left open`);
  }

  // Stopped after the first piece: the host is told at once.
  const controller = new AbortController();
  const host = standIn({
    refuse: (r) => {
      if (!r.headers['Quillberry-Transfer']) controller.abort();
      return null;
    },
  });
  await assert.rejects(makeBytes(host.request).send('local_file_put', {}, bytesOf(2500), { piece: 1000, signal: controller.signal }), (e) => e === 'Stopped');
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(host.log.map((r) => r.headers['Quillberry-Abort'] ?? '-'), ['-', '1']);
  assert.equal(host.transfers.size, 0);
});

test('arguments travel as ASCII JSON that reads back as the same value', () => {
  const args = { name: 'Grüße aus Lisboa 😀.jpg', folder: 'a\u007fb\u0001c\n', n: 1, none: null };
  const header = asciiJson(args);
  assert.match(header, /^[\x20-\x7e]*$/);
  assert.deepEqual(JSON.parse(header), args);
});

test('receive gives bytes as a Blob of their type, JSON as its value, and errors as their text', async () => {
  const photo = bytesOf(300);
  const give = (cmd, args, answer) => {
    if (args.fileId === 'photo') return answer(200, 'bytes', photo, 'image/png');
    if (args.fileId === 'saved') return answer(200, 'json', JSON.stringify('/home/me/Downloads/a.pdf'));
    return answer(500, 'error', 'Not an image: use Download instead', 'text/plain; charset=utf-8');
  };
  const host = standIn({ give });
  const { receive } = makeBytes(host.request);
  const blob = await receive('local_file_get', { fileId: 'photo' });
  assert.equal(blob.type, 'image/png');
  assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), photo);
  assert.deepEqual(new Uint8Array(await receive('local_file_get', { fileId: 'photo' }, { buffer: true })), photo);
  assert.equal(await receive('local_file_get', { fileId: 'saved' }), '/home/me/Downloads/a.pdf');
  assert.equal(await receive('local_file_get', { fileId: 'saved' }, { buffer: true }), '/home/me/Downloads/a.pdf');
  await assert.rejects(receive('local_file_get', { fileId: 'x.pdf' }), (e) => e === 'Not an image: use Download instead');
  assert.ok(host.log.every((r) => r.body.length === 0 && JSON.parse(r.headers['Quillberry-Args']).fileId));
});

test('the page\'s byte-carrying commands map onto the channel under their own names', async () => {
  const calls = [];
  let staged = 0;
  const channel = {
    send: async (cmd, args, data, options) => {
      calls.push(['send', cmd, args, data instanceof Blob ? `blob ${data.size}` : data, options?.size]);
      return cmd === 'stage' ? `s${++staged}` : null;
    },
    receive: async (cmd, args, options) => {
      calls.push(['receive', cmd, args]);
      if (args.save) return '/home/me/Downloads/a.png';
      if (args.name === 'none') return null;
      const blob = new Blob([args.name === 'bad' ? new Uint8Array([0xff, 0xfe]) : 'Grüße'], { type: 'image/png' });
      return options?.buffer ? blob.arrayBuffer() : blob;
    },
  };
  const bridge = [];
  const host = makeHostBytes(channel, async (cmd, args) => {
    bridge.push([cmd, args]);
    return { ver: 'v2' };
  });

  const photo = new Blob([new Uint8Array(5)]);
  assert.deepEqual(await host('attach', { objectId: 'n1', ver: 'v1', token: null, files: [{ name: 'a.png', data: photo, ref: 'r1' }, { name: 'b.txt', data: 'hi' }] }), { ver: 'v2' });
  assert.deepEqual(bridge, [['attach', { objectId: 'n1', ver: 'v1', token: null, files: [{ name: 'a.png', bytes: 's1', ref: 'r1' }, { name: 'b.txt', bytes: 's2' }] }]]);

  const preview = await host('attachment', { objectId: 'n1', fileId: 'f1', name: 'a.png', save: false });
  assert.equal(preview.type, 'image/png', 'a preview comes as a Blob of its type');
  assert.equal(await host('local_file_get', { noteId: 'n1', fileId: 'f1', name: 'a.png', save: true }), '/home/me/Downloads/a.png');
  await host('local_file_put', { noteId: 'n1', fileId: 'f1', data: photo, size: 5 });
  await host('cache_put', { name: 'index', text: '[]', url: 'nas', user: 'me' });
  assert.equal(await host('cache_get', { name: 'ok', url: 'nas', user: 'me' }), 'Grüße');
  assert.equal(await host('cache_get', { name: 'bad', url: 'nas', user: 'me' }), null, 'bytes that are not UTF-8 are no entry');
  assert.equal(await host('cache_get', { name: 'none', url: 'nas', user: 'me' }), null);
  assert.deepEqual(calls.filter(([, cmd]) => cmd !== 'stage' && cmd !== 'cache_get').map((c) => c.slice(1)), [
    ['attachment', { objectId: 'n1', fileId: 'f1', name: 'a.png', save: false }],
    ['local_file_get', { noteId: 'n1', fileId: 'f1', name: 'a.png', save: true }],
    ['local_file_put', { noteId: 'n1', fileId: 'f1' }, 'blob 5', 5],
    ['cache_put', { name: 'index', url: 'nas', user: 'me' }, '[]', undefined],
  ]);
});
