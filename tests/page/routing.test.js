import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/core/state.js';
import { SWITCHED, errorText } from '../../page/core/errors.js';
import { invoke, native, rpc, ns, setHandlers, holdReady, settleReady } from '../../page/core/routing.js';

const ACCOUNT = { url: 'nas.example:5001', user: 'ann', insecure: true };

// A host that records every call and answers from a per-command script.
function fakeHost(script = {}) {
  const calls = [];
  const host = (cmd, args) => {
    calls.push({ cmd, args });
    const answer = script[cmd];
    return typeof answer === 'function' ? answer(args, calls) : Promise.resolve(answer ?? null);
  };
  return { host, calls, of: (cmd) => calls.filter((c) => c.cmd === cmd) };
}

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setImmediate(r));

beforeEach(() => {
  Object.assign(state, {
    mode: 'nas', account: ACCOUNT,
    relogin: null, attempt: 7, writes: 0,
  });
  settleReady();
  setHandlers({ host: null, demo: null, local: null });
});

test('three calls meeting an ended sign-in at once share one login and retry once each', async () => {
  let expired = true;
  const login = deferred();
  const nas = fakeHost({
    api: (args) => (expired ? Promise.reject('DSM error 119') : Promise.resolve({ id: args.params.id })),
    login: () => login.promise.then(() => { expired = false; return null; }),
  });
  setHandlers({ host: nas.host });

  const calls = [1, 2, 3].map((id) => rpc('api', { api: 'SYNO.NoteStation.Note', params: { id } }));
  while (nas.of('api').length < 3) await tick();
  await tick();
  login.resolve();

  assert.deepEqual(await Promise.all(calls), [{ id: 1 }, { id: 2 }, { id: 3 }]);
  assert.equal(nas.of('login').length, 1);
  assert.deepEqual(nas.of('login')[0].args, {
    url: ACCOUNT.url, user: ACCOUNT.user, insecure: true, pass: '', otp: '', ticket: 8,
  });
  assert.equal(state.attempt, 8);
  assert.equal(nas.of('api').length, 6);
  assert.equal(state.relogin, null);
});

test('a retried call that fails again fails with its second error', async () => {
  const errors = ['DSM error 106', 'DSM error 105 (second)'];
  const nas = fakeHost({ api: () => Promise.reject(errors.shift()) });
  setHandlers({ host: nas.host });

  await assert.rejects(rpc('api', {}), (err) => err === 'DSM error 105 (second)');
  assert.equal(nas.of('api').length, 2);
  assert.equal(nas.of('login').length, 1);
});

test('calls are not retried without an account or for other errors', async (t) => {
  const cases = [
    ['no account in use', null, 'DSM error 105'],
    ['a conflict', ACCOUNT, 'DSM error 1064'],
    ['another DSM error', ACCOUNT, 'DSM error 1050'],
    ['the network', ACCOUNT, 'Could not reach the NAS'],
  ];
  for (const [name, account, error] of cases) {
    await t.test(name, async () => {
      state.account = account;
      const nas = fakeHost({ api: () => Promise.reject(error) });
      setHandlers({ host: nas.host });
      await assert.rejects(rpc('api', {}), (err) => err === error);
      assert.equal(nas.of('api').length, 1);
      assert.equal(nas.of('login').length, 0);
    });
  }
});

test('a failed re-login fails every waiting call with its error; the next call starts a new one', async () => {
  const login = deferred();
  const nas = fakeHost({
    api: () => Promise.reject('Not signed in'),
    login: () => login.promise,
  });
  setHandlers({ host: nas.host });

  const calls = [rpc('api', {}), rpc('api', {}), rpc('api', {})].map((p) => p.then(
    () => 'resolved', (err) => err,
  ));
  while (nas.of('login').length < 1 || nas.of('api').length < 3) await tick();
  login.reject('Wrong username or password');

  assert.deepEqual(await Promise.all(calls), Array(3).fill('Wrong username or password'));
  assert.equal(nas.of('api').length, 3, 'no call is retried after a failed re-login');
  assert.equal(state.relogin, null);

  await assert.rejects(rpc('api', {}));
  assert.equal(nas.of('login').length, 2);
});

test('a call waiting for the sign-in fails with SWITCHED when the account changes, and is never sent', async () => {
  const nas = fakeHost({ api: () => Promise.resolve('sent') });
  setHandlers({ host: nas.host });

  const releaseFirst = holdReady();
  const waiting = rpc('api', {});
  await tick();
  holdReady();          // the user picked another account
  releaseFirst();       // the first sign-in ends anyway

  await assert.rejects(waiting, (err) => SWITCHED.test(errorText(err)));
  assert.equal(nas.calls.length, 0);
});

test('an ended sign-in met after an account switch is not re-signed: SWITCHED', async () => {
  const answer = deferred();
  const nas = fakeHost({ api: () => answer.promise });
  setHandlers({ host: nas.host });

  const running = rpc('api', {});
  while (nas.calls.length < 1) await tick();
  settleReady();        // the local account opened meanwhile
  answer.reject('DSM error 119');

  await assert.rejects(running, (err) => SWITCHED.test(errorText(err)));
  assert.equal(nas.of('login').length, 0);
});

test('writes changes by exactly two per write, also on failure; reads leave it alone', async () => {
  const answer = { 'SYNO.NoteStation.Note/set': deferred(), 'SYNO.NoteStation.Tag/delete': deferred() };
  const nas = fakeHost({
    api: (args) => (args.post ? answer[`${args.api}/${args.method}`].promise : Promise.resolve({ notes: [] })),
  });
  setHandlers({ host: nas.host });

  const save = ns('Note', 3, 'set', { object_id: 'n1' }, true);
  const drop = ns('Tag', 1, 'delete', { tag_id: 't1' }, true).catch((err) => err);
  assert.equal(state.writes, 2, 'both writes counted as they start');

  answer['SYNO.NoteStation.Note/set'].resolve({ data: [{ ver: 'v2' }] });
  assert.deepEqual(await save, { data: [{ ver: 'v2' }] });
  assert.equal(state.writes, 3);

  answer['SYNO.NoteStation.Tag/delete'].reject('DSM error 1050');
  assert.equal(await drop, 'DSM error 1050');
  assert.equal(state.writes, 4);

  assert.deepEqual(await ns('Note', 3, 'list'), { notes: [] });
  assert.equal(state.writes, 4);

  assert.deepEqual(nas.calls[0].args, {
    api: 'SYNO.NoteStation.Note', version: 3, method: 'set', params: { object_id: 'n1' }, post: true,
  });
  assert.deepEqual(nas.calls.at(-1).args, {
    api: 'SYNO.NoteStation.Note', version: 3, method: 'list', params: {}, post: false,
  });
});

test('demo and local modes answer routed calls; native always reaches the host', async () => {
  const nas = fakeHost({ accounts_save: () => Promise.resolve('host') });
  const seen = [];
  setHandlers({
    host: nas.host,
    demo: (cmd) => { seen.push(['demo', cmd]); return cmd === 'cache_get' ? null : 'demo'; },
    local: (cmd) => { seen.push(['local', cmd]); return 'local'; },
  });

  state.mode = 'demo';
  assert.equal(await invoke('cache_get', { name: 'index' }), null);
  assert.equal(await native('accounts_save', { list: [] }), 'host');

  state.mode = 'local';
  assert.equal(await invoke('api', {}), 'local');
  assert.equal(await native('lock_enabled'), null);

  state.mode = 'nas';
  assert.equal(await invoke('accounts_save', {}), 'host');

  assert.deepEqual(seen, [['demo', 'cache_get'], ['local', 'api']]);
  assert.deepEqual(nas.calls.map((c) => c.cmd), ['accounts_save', 'lock_enabled', 'accounts_save']);
});

test('host failures reach callers as the host\'s plain text, however the bridge delivered them', async () => {
  const cases = [
    ['a text', () => Promise.reject('Command not found: login'), 'Command not found: login'],
    ['an Error', () => Promise.reject(new Error('Command not found: login')), 'Command not found: login'],
    ['a throw', () => { throw 'Command not found: login'; }, 'Command not found: login'],
  ];
  for (const [name, host, text] of cases) {
    setHandlers({ host });
    await assert.rejects(invoke('login', {}), (err) => err === text, name);
  }
  setHandlers({ host: null });
  await assert.rejects(native('lock_enabled'), (err) => typeof err === 'string');
});

test('handler errors of the demo pass through unchanged; a missing handler rejects', async () => {
  const boom = new Error('Note not found');
  setHandlers({ demo: () => { throw boom; } });
  state.mode = 'demo';
  await assert.rejects(invoke('api', {}), (err) => err === boom);
  setHandlers({ demo: null });
  await assert.rejects(invoke('api', {}));
});
