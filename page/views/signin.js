// The sign-in screen as it is drawn: the saved accounts as rows, the NAS
// form, its error line and the question for a one-time code. What a press
// does is the account session's (app/session.js), handed in at start.

import { state } from '../core/state.js';
import { avatarOf, label, sameAccount } from '../core/accountrules.js';
import { plainError } from '../core/errors.js';
import { $, icon, regainFocus } from './dom.js';

export function avatar(acct) {
  const el = document.createElement('span');
  el.className = 'avatar';
  el.setAttribute('aria-hidden', 'true');
  const { letter, colour } = avatarOf(acct);
  el.textContent = letter;
  el.style.background = colour;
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
        const list = row.parentElement;
        const at = list ? [...list.children].indexOf(row) : -1;
        const focused = document.activeElement === remove;
        remove.disabled = true;
        // The row goes with its button: the account now in its place takes the focus.
        Promise.resolve(onRemove?.(acct)).catch(() => {}).then(() => {
          if (!focused || !list) return;
          regainFocus(() => {
            const left = [...list.querySelectorAll('.account-pick')];
            return left[Math.min(at, left.length - 1)];
          });
        });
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

// The error line leads with what happened and what to do in plain words; the
// technical text (an address, a code, the system's own words) sits below,
// folded away under "Details" for whoever needs it. The line is an alert, so
// a screen reader says it, and it is brought into view: in a small window it
// would sit below the form. It follows the form it answers, above the demo.
export function showLoginError(message) {
  const line = $('login-error');
  const { lead, detail } = plainError(message ?? '');
  const first = document.createElement('p');
  first.className = 'lead';
  first.textContent = lead;
  line.replaceChildren(first);
  if (detail) {
    const more = document.createElement('details');
    const summary = document.createElement('summary');
    summary.textContent = 'Details';
    const text = document.createElement('p');
    text.className = 'detail';
    text.textContent = detail;
    more.append(summary, text);
    line.append(more);
  }
  line.hidden = !message;
  if (lead) line.scrollIntoView({ block: 'nearest' });
}

function fillForm(acct) {
  $('url').value = acct?.url ?? '';
  $('user').value = acct?.user ?? '';
  $('insecure').checked = !!acct?.insecure;
}

// What the session does on a press: pick(acct) and remove(acct) for a saved
// account's row, submit() for the form, cancel() to stop fixing an account,
// demo() and local() for the two ways in without a NAS.
let actions = { pick() {}, remove() {}, submit() {}, cancel() {}, demo() {}, local() {} };

// Shows the sign-in screen over everything else: the saved accounts, and the
// NAS form opened when it is the way in, filled with `prefill`, with the
// `message` on its error line. While an account is being fixed
// (`state.reconnecting`) the form says so and can be cancelled.
export function drawSignIn(prefill = null, message = '') {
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
  const rows = saved.map((acct) => accountRow(acct, { onPick: actions.pick, onRemove: actions.remove }));
  $('saved-list').replaceChildren(...rows);
}

// After a refusal the sign-in screen shows with the account filled in: the
// field to fix takes the focus.
export function focusSignInField(acct) {
  $(acct.url && acct.user ? 'pass' : 'url').focus();
}

export const signInShown = () => !$('login').hidden;

// The NAS wants more than a password: a one-time code (`form` "code"), or a
// choice in the NAS form (its certificate). The typed password stays: the
// next press sends it again with the code.
export function askForMore(acct, form, message) {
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

// The form as typed: the account, the password and the one-time code.
export function typedSignIn() {
  return {
    acct: { url: $('url').value.trim(), user: $('user').value.trim(), insecure: $('insecure').checked },
    pass: $('pass').value,
    otp: $('otp').value,
  };
}

// While a sign-in from the form is under way its button says so and takes
// no second press.
export function formBusy(busy) {
  const button = $('login-submit');
  button.disabled = busy;
  button.textContent = busy ? 'Signing in…' : 'Sign in';
}

// The form opened empty for a new account.
export function newAccountForm() {
  $('add').open = true;
  fillForm(null);
  $('url').focus();
}

export function initSignIn(next) {
  actions = { ...actions, ...next };
  // Never let the browser post the form (it would reload the page with the
  // password in the address).
  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    actions.submit();
  });
  $('login-submit').disabled = false;
  $('login-cancel').addEventListener('click', () => actions.cancel());
  // Both stay hidden in the skeleton until there is something behind them.
  for (const [id, action] of [['demo', 'demo'], ['local-start', 'local']]) {
    const start = $(id);
    start.hidden = false;
    start.addEventListener('click', () => actions[action]());
  }
}
