// Where every command goes, and how a NAS call survives an ended sign-in.
//
// DOM-free on purpose: the host, demo and local handlers are injected with
// setHandlers(), so Node can drive all of this with fakes.

import { state } from './state.js';
import { SESSION_GONE, SWITCHED_TEXT, errorText } from './errors.js';
import { BYTE_COMMANDS, makeHostBytes, receive, send } from './bytes.js';

const switched = () => new Error(SWITCHED_TEXT);

// The host call. The shell may be missing when the page is opened outside the
// app; that must read as an ordinary failure, not a TypeError.
function shellInvoke(cmd, args) {
  const shell = globalThis.__shell;
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject('The Quillberry host is not available');
  }
  return shell.invoke(cmd, args);
}

// File contents go by the byte channel, under the same command names.
const hostBytes = makeHostBytes({ send, receive }, shellInvoke);
const hostCall = (cmd, args) => (BYTE_COMMANDS.has(cmd) ? hostBytes(cmd, args) : shellInvoke(cmd, args));

const handlers = { host: hostCall, demo: null, local: null };

// host(cmd, args), demo(cmd, args), local(cmd, args): each answers a value or
// a promise. Pass only the ones to replace.
export function setHandlers(next) {
  for (const key of ['host', 'demo', 'local']) {
    if (key in next) handlers[key] = next[key] ?? (key === 'host' ? hostCall : null);
  }
}

// Calls a handler so that a synchronous throw becomes a rejection, and the
// host's rejection reaches callers as the host's own text.
function call(fn, cmd, args, missing, plain) {
  if (typeof fn !== 'function') return Promise.reject(missing);
  return new Promise((resolve) => resolve(fn(cmd, args))).catch((err) => {
    throw plain ? plainText(err) : err;
  });
}

function plainText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// The routed call: demo, then the local account, else the host.
export function invoke(cmd, args = {}) {
  if (state.demoOn) return call(handlers.demo, cmd, args, 'The demo is not available');
  if (state.localOn) return call(handlers.local, cmd, args, 'The notes on this device are not available');
  return native(cmd, args);
}

// A direct host call whatever the mode: app lock, updates, the saved list.
export function native(cmd, args = {}) {
  return call(handlers.host, cmd, args, 'The Quillberry host is not available', true);
}

// Sign-in gate helpers for the account flows.
export function nextAttempt() {
  state.attempt += 1;
  return state.attempt;
}

// A new pending `ready` for a NAS sign-in; the returned function releases it
// (whatever the sign-in's outcome: callers compare identity, not results).
export function holdReady() {
  let release;
  state.ready = new Promise((resolve) => { release = resolve; });
  return () => release();
}

// The demo and the local account need no sign-in.
export function settleReady() {
  state.ready = Promise.resolve();
}

// One silent re-login at a time: parallel calls (a note's photo previews)
// must not start several sign-ins that would supersede each other.
function signInAgain(acct) {
  if (!state.relogin) {
    const running = invoke('login', {
      url: acct.url,
      user: acct.user,
      insecure: !!acct.insecure,
      pass: '',            // empty: the host uses the password in the keychain
      otp: '',
      ticket: nextAttempt(),
    }).finally(() => {
      if (state.relogin === running) state.relogin = null;
    });
    state.relogin = running;
  }
  return state.relogin;
}

// `invoke` for calls that need a live NAS sign-in. A call never crosses an
// account switch: started under one account, it fails rather than run under
// the next.
export async function rpc(cmd, args = {}) {
  const gate = state.ready;
  await Promise.resolve(gate).then(() => {}, () => {});
  if (state.ready !== gate) throw switched();
  try {
    return await invoke(cmd, args);
  } catch (err) {
    if (state.ready !== gate) throw switched();
    const acct = state.account;
    if (!acct || !SESSION_GONE.test(errorText(err))) throw err;
    await signInAgain(acct);
    if (state.ready !== gate) throw switched();
    return invoke(cmd, args);
  }
}

// One Note Station call; resolves with the answer's `data`. Writes are
// counted on both edges so that a reader comparing `writes` around a long
// fetch learns whether any write started or ended meanwhile.
export async function ns(api, version, method, params = {}, post = false) {
  const args = { api: 'SYNO.NoteStation.' + api, version, method, params, post };
  if (!post) return rpc('api', args);
  state.writes += 1;
  try {
    return await rpc('api', args);
  } finally {
    state.writes += 1;
  }
}
