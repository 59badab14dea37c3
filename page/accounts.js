// Saved accounts and the sign-in screen: which accounts exist, how one is
// opened (a saved one shows its copy on this device at once and connects
// behind it), how a refused sign-in is explained, and how an account's
// address is fixed without losing its offline copy.
//
// Sign-ins overlap (a start-up sign-in still connecting when the user picks
// another account); each takes a ticket, and only the latest acts on the
// screen, on `account` and on the host's choice of cache folder.

import { state } from './state.js';
import { invoke, native, nextAttempt, holdReady } from './routing.js';
import { $, icon, status } from './dom.js';
import { readKey, writeKey } from './prefs.js';
import { NEEDS_YOU, refusal, plainCode, replaceFixed } from './accountrules.js';
import { leaveOpenNote, showApp } from './demomode.js';
import { startLocal } from './localmode.js';
import { goLive, load, showCached } from './noteindex.js';
import { changed, closeNote } from './editor.js';
import { keepDraft } from './saving.js';
import { setOnline } from './online.js';

export const LOCAL_ACCOUNT = Object.freeze({ url: 'local', user: 'This device', insecure: false, local: true });

export const label = (acct) => `${acct.user} @ ${acct.url}`;
export const sameAccount = (a, b) => !!a && !!b && a.url === b.url && a.user === b.user;

const OFFLINE_NOTE = 'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.';
const FIX_NOTE = 'If your NAS has a new address, change it here. The notes on this device come with it.';

// A steady colour per account, so the same account always looks the same.
export function avatarHue(text) {
  let hue = 7;
  for (let i = 0; i < text.length; i += 1) hue = (hue * 31 + text.charCodeAt(i)) % 360;
  return hue;
}

// The list comes from a file and an older page's storage: keep only records
// that can name an account, in the page's own shape.
export function cleanAccounts(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const a of list) {
    if (!a || typeof a !== 'object' || typeof a.url !== 'string' || typeof a.user !== 'string') continue;
    const acct = { url: a.url, user: a.user, insecure: a.insecure === true };
    if (a.local === true) acct.local = true;
    if (!out.some((b) => sameAccount(b, acct))) out.push(acct);
  }
  return out;
}

// The saved account to open at start: the one used last, else the first.
export function pickAccount(list, last) {
  return list.find((a) => label(a) === last) ?? list[0] ?? null;
}

// Saving replaces the page's copy at once; the host's copy is best effort.
export function saveAccounts(list) {
  state.savedAccounts = list;
  return native('accounts_save', { list }).then(() => {}, () => {});
}

function legacyAccounts() {
  try {
    return cleanAccounts(JSON.parse(readKey('accounts') ?? '[]'));
  } catch {
    return [];
  }
}

// The saved list at start. Accounts an older page kept in local storage move
// to the host, which uses a saved password only for accounts in its own list.
// Only an answered, empty list is replaced: a list the host failed to read
// must not be overwritten.
export async function loadAccounts() {
  let list;
  try {
    list = cleanAccounts(await invoke('accounts_load'));
  } catch {
    state.savedAccounts = [];
    return [];
  }
  if (!list.length) {
    const legacy = legacyAccounts();
    if (legacy.length) {
      await saveAccounts(legacy);
      list = legacy;
    }
  }
  state.savedAccounts = list;
  return list;
}

export function avatar(acct) {
  const el = document.createElement('span');
  el.className = 'avatar';
  el.setAttribute('aria-hidden', 'true');
  const first = [...(acct.user ?? '')][0];
  el.textContent = first ? first.toUpperCase() : '?';
  el.style.background = `hsl(${avatarHue(label(acct))}, 45%, 42%)`;
  return el;
}

// One account as a row: pick it, or remove it with a second press within 4 s
// (one stray press must not forget a sign-in).
export function accountRow(acct, { current = false, onPick, onRemove } = {}) {
  const row = document.createElement('div');
  row.className = 'account-row';
  row.setAttribute('role', 'listitem');

  const pick = document.createElement('button');
  pick.type = 'button';
  pick.className = 'account-pick' + (current ? ' current' : '');
  const text = document.createElement('span');
  text.className = 'account-text';
  const name = document.createElement('strong');
  name.textContent = acct.user;
  const where = document.createElement('small');
  where.textContent = acct.local ? 'Only on this device' : acct.url;
  text.append(name, where);
  pick.append(avatar(acct), text);
  if (current) {
    pick.setAttribute('aria-current', 'true');
    const mark = icon('check');
    mark.classList.add('account-check');
    pick.append(mark);
  }
  pick.addEventListener('click', () => onPick?.(acct));
  row.append(pick);

  // The local account's notes exist only here: leaving the list must never
  // look like deleting them, so it has no remove button.
  if (!acct.local) {
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'account-remove';
    remove.textContent = 'Remove';
    remove.title = `Remove ${label(acct)} from this device (the notes on your NAS stay)`;
    let timer = 0;
    remove.addEventListener('click', () => {
      if (remove.classList.contains('armed')) {
        clearTimeout(timer);
        remove.disabled = true;
        onRemove?.(acct);
        return;
      }
      remove.classList.add('armed');
      remove.textContent = 'Remove?';
      timer = setTimeout(() => {
        remove.classList.remove('armed');
        remove.textContent = 'Remove';
      }, 4000);
    });
    row.append(remove);
  }
  return row;
}

// Only the saved sign-in goes; the notes on the NAS and on this device stay.
export async function forgetAccount(acct) {
  await native('forget', { url: acct.url, user: acct.user }).catch(() => {});
  await saveAccounts(state.savedAccounts.filter((a) => !sameAccount(a, acct)));
}

// ---------- The sign-in screen ----------

export function showLoginError(message) {
  const line = $('login-error');
  line.textContent = message ?? '';
  line.hidden = !message;
}

function fillForm(acct) {
  $('url').value = acct?.url ?? '';
  $('user').value = acct?.user ?? '';
  $('insecure').checked = !!acct?.insecure;
}

// Nothing typed into the open note may be lost to the sign-in screen: its
// edit is kept as a draft in the cache of the account it belongs to (the one
// the host still uses), and the note is closed so that no timer saves it
// later under no account at all.
function putAwayOpenNote() {
  if (!state.current) return;
  if (state.account && changed()) keepDraft();
  closeNote();
}

export function showLogin(prefill = null, message = '') {
  putAwayOpenNote();
  state.demoOn = false;
  state.localOn = false;
  state.account = null;
  state.leaving = null;
  nextAttempt();
  const dialog = $('account-dialog');
  if (dialog.open) dialog.close();
  $('app').hidden = true;

  const form = $('login');
  const fixing = !!state.reconnecting;
  form.classList.toggle('fixing', fixing);
  $('login-cancel').hidden = !fixing;
  form.hidden = false;

  const saved = state.savedAccounts;
  const known = prefill && saved.some((a) => sameAccount(a, prefill));
  // With no other way in on screen, the NAS form is the way in.
  const noOtherChoice = !saved.length && $('local-start').hidden;
  const add = $('add');
  add.open = fixing || !!message || (!!prefill?.url && !known) || noOtherChoice;
  if (add.open) fillForm(prefill);
  $('otp-row').hidden = true;
  $('pass').value = '';
  $('otp').value = '';
  showLoginError(message);

  $('saved').hidden = !saved.length;
  const rows = saved.map((acct) => accountRow(acct, {
    onPick: (a) => {
      state.reconnecting = null;
      signIn(a);
    },
    onRemove: async (a) => {
      if (sameAccount(state.reconnecting, a)) state.reconnecting = null;
      await forgetAccount(a);
      showLogin();
    },
  }));
  $('saved-list').replaceChildren(...rows);
}

// Explains a refused sign-in on the sign-in screen. A code is asked for only
// when the NAS asks, so accounts without two-step verification never see the
// field.
export function loginFailed(acct, err, sentCode) {
  const { form, message } = refusal(err, sentCode);
  if (!form) {
    showLogin(acct, message);
    $(acct.url && acct.user ? 'pass' : 'url').focus();
    return;
  }
  // A saved account opened from the main window may meet this with no copy
  // on screen: the question needs the sign-in screen in front either way.
  if ($('login').hidden) showLogin(acct, ' ');
  // The typed password stays: the next press sends it again with the code.
  $('add').open = true;
  fillForm(acct);
  showLoginError(message);
  if (form === 'code') {
    $('otp-row').hidden = false;
    $('otp').value = '';
    $('otp').focus();
  } else {
    $('insecure').focus();
  }
}

// ---------- Opening an account ----------

// The account becomes the one in use; what was known about the previous
// one's syncing does not carry over.
function enter(acct) {
  if (!sameAccount(state.account, acct)) state.lastSync = 0;
  state.account = acct;
  state.leaving = null;
  state.online = false;
  state.syncError = '';
}

// The cached index's text, or null. Handed on to showCached: at thousands of notes it is
// megabytes to decrypt, and reading it twice on the way to the list cost a visible moment.
const cachedIndexText = () => invoke('cache_get', { name: 'index' }).then((text) => (typeof text === 'string' ? text : null), () => null);

// Opens an account; true when the NAS accepted the sign-in. `pass` and `otp`
// are empty unless typed: a saved account then signs in with the password in
// the keychain, and may open from its copy on this device.
export async function signIn(acct, pass = '', otp = '') {
  return (await openAccount(acct, pass, otp)) === 'ok';
}

// The outcome: "ok", "offline" (the copy on this device is open, not
// syncing), "refused" (the sign-in screen explains), "stopped" (a newer
// sign-in took over, or the open note could not be saved).
async function openAccount(acct, pass, otp) {
  if (acct.local) return (await startLocal()) ? 'ok' : 'stopped';
  // Edits are never lost to a switch.
  if (state.account && !(await leaveOpenNote())) return 'stopped';

  state.demoOn = false;
  state.localOn = false;
  const ticket = nextAttempt();
  const latest = () => state.attempt === ticket;
  const release = holdReady();
  showLoginError(`Signing in to ${label(acct)}…`);
  // From here on the host's cache is the new account's: whatever the old one
  // still wants to write is dropped until the new one is in use.
  state.leaving = state.account && !sameAccount(state.account, acct) ? state.account : null;
  await invoke('use_account', { url: acct.url, user: acct.user, ticket }).catch(() => {});
  if (!latest()) {
    release();
    return 'stopped';
  }

  const quiet = !pass && !otp;
  const signing = invoke('login', {
    url: acct.url, user: acct.user, insecure: !!acct.insecure, pass, otp, ticket,
  }).then((warning) => ({ warning }), (error) => ({ error }));

  // A saved account opens at once from its copy; the sign-in goes on behind it.
  let copyShown = false;
  const cached = quiet ? await cachedIndexText() : null;
  if (cached !== null) {
    if (!latest()) {
      release();
      return 'stopped';
    }
    enter(acct);
    showApp(acct);
    copyShown = true;
    await showCached(cached);
    if (latest()) status('Connecting…');
  }

  const result = await signing;
  release();
  if (!latest()) return 'stopped';

  if ('error' in result) {
    const err = result.error;
    if (quiet && !NEEDS_YOU.test(String(err))) {
      // No network, the NAS asleep, an odd reply: the user can do nothing
      // about it, so the copy on this device stays usable instead of a dead
      // sign-in screen. The next sync signs in again.
      if (!copyShown) {
        enter(acct);
        showApp(acct);
        await showCached();
        if (!latest()) return 'stopped';
      }
      setOnline(false, err);
      status(OFFLINE_NOTE);
      return 'offline';
    }
    if (copyShown) showLogin(acct, ' ');
    loginFailed(acct, err, !!otp);
    return 'refused';
  }

  if (!copyShown) enter(acct);
  rememberAccount(acct);
  showApp(acct);
  if (copyShown) await goLive(true);
  else await load();
  if (typeof result.warning === 'string' && result.warning && latest()) status(result.warning);
  return 'ok';
}

// A new account joins the saved list after its first successful sign-in; a
// saved one keeps its place and takes the certificate choice it signed in with.
function rememberAccount(acct) {
  const saved = state.savedAccounts;
  const at = saved.findIndex((a) => sameAccount(a, acct));
  const record = { url: acct.url, user: acct.user, insecure: !!acct.insecure };
  if (at < 0) saveAccounts([...saved, record]);
  else if (saved[at].insecure !== record.insecure) saveAccounts(saved.map((a, i) => (i === at ? record : a)));
  writeKey('lastAccount', label(acct));
}

// ---------- The form ----------

const moveCache = (from, to) => invoke('cache_move', {
  fromUrl: from.url, fromUser: from.user, toUrl: to.url, toUser: to.user,
}).then((moved) => moved === true, () => false);

async function submitForm(event) {
  event.preventDefault();
  // A second press would drop the first sign-in (even one the NAS accepted)
  // and send the same code again, which the NAS then rejects.
  if (state.formBusy) return;
  const acct = { url: $('url').value.trim(), user: $('user').value.trim(), insecure: $('insecure').checked };
  if (!acct.url || !acct.user) return;
  const fixing = state.reconnecting;
  const from = fixing && !sameAccount(fixing, acct) ? fixing : null;

  state.formBusy = true;
  const button = $('login-submit');
  button.disabled = true;
  button.textContent = 'Signing in…';
  try {
    // The notes and unsent edits on this device come along to the new name.
    const moved = from ? await moveCache(from, acct) : false;
    const outcome = await openAccount(acct, $('pass').value, plainCode($('otp').value));
    // Opened offline under the new name, the copy is in use there: it stays.
    if (from && (outcome === 'ok' || (moved && outcome === 'offline'))) {
      await saveAccounts(replaceFixed(state.savedAccounts, from, acct));
      if (outcome === 'ok') await native('forget', { url: from.url, user: from.user }).catch(() => {});
      state.reconnecting = null;
    } else if (outcome === 'ok') {
      state.reconnecting = null;
    } else if (moved) {
      await moveCache(acct, from);
    }
  } finally {
    state.formBusy = false;
    button.disabled = false;
    button.textContent = 'Sign in';
  }
}

// "Sign in again" from the Accounts dialog: the sign-in of the account in use
// is fixed on the sign-in screen, its address included.
export function reconnect() {
  const acct = state.account;
  if (!acct || acct.local || state.demoOn) return;
  state.reconnecting = acct;
  showLogin(acct, FIX_NOTE);
  $('pass').focus();
}

// Ends fixing: the account opens as it was (with the saved password, or its
// copy on this device when that fails).
function cancelFixing() {
  const acct = state.reconnecting;
  state.reconnecting = null;
  if (acct) signIn(acct);
  else showLogin();
}

export function initLogin() {
  // Never let the browser post the form (it would reload the page with the
  // password in the address).
  $('login').addEventListener('submit', (event) => { submitForm(event); });
  $('login-submit').disabled = false;
  $('login-cancel').addEventListener('click', cancelFixing);
}
