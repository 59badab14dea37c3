// Saved accounts and the sign-in screen's frame: which accounts exist, which
// one opens at start, and how the screen shows them. Opening an account
// (`signIn`) arrives with the NAS connection; until then it says so.

import { state } from './state.js';
import { invoke, native, nextAttempt } from './routing.js';
import { $, icon } from './dom.js';
import { readKey } from './prefs.js';

export const LOCAL_ACCOUNT = Object.freeze({ url: 'local', user: 'This device', insecure: false, local: true });

export const label = (acct) => `${acct.user} @ ${acct.url}`;
export const sameAccount = (a, b) => !!a && !!b && a.url === b.url && a.user === b.user;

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

function avatar(acct) {
  const el = document.createElement('span');
  el.className = 'avatar';
  el.setAttribute('aria-hidden', 'true');
  const first = [...acct.user][0];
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

export function showLoginError(message) {
  const line = $('login-error');
  line.textContent = message ?? '';
  line.hidden = !message;
}

export function showLogin(prefill = null, message = '') {
  state.demoOn = false;
  state.localOn = false;
  state.account = null;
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
  if (add.open) {
    $('url').value = prefill?.url ?? '';
    $('user').value = prefill?.user ?? '';
    $('insecure').checked = !!prefill?.insecure;
  }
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

// Opening an account needs the NAS sign-in; until the host can sign in, the
// attempt ends here with a plain explanation instead of a dead screen.
export async function signIn(acct) {
  showLoginError(`Could not open ${label(acct)}: signing in is not available in this version yet.`);
  return false;
}

export function initLogin() {
  // Submitting is handled by the sign-in flow; never let the browser post
  // the form (it would reload the page with the password in the address).
  $('login').addEventListener('submit', (event) => event.preventDefault());
}
