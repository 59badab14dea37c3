// The lock screen at start: with a PIN set, nothing loads until the right PIN
// is given. The PIN is checked by the host, never by the page.

import { native } from './routing.js';
import { $, closeDialogs } from './dom.js';
import { removeKey } from './prefs.js';

let lockFails = 0;     // wrong PINs in a row; page memory only
let waiting = null;    // resolves the open askUnlock

// 30 s from the 5th wrong PIN on, doubling up to 960 s from the 10th.
export function lockWait(fails) {
  return fails < 5 ? 0 : 30 * 2 ** Math.min(fails - 5, 5);
}

export function askUnlock() {
  const lock = $('lock');
  delete lock.dataset.cover;
  lock.hidden = false;
  $('lock-pin').value = '';
  $('lock-error').textContent = '';
  closeDialogs();
  $('lock-pin').focus();
  return new Promise((resolve) => {
    const earlier = waiting;
    waiting = () => { earlier?.(); resolve(); };
  });
}

async function submitPin(event) {
  event.preventDefault();
  const field = $('lock-pin');
  if (field.disabled) return;
  const pin = field.value;
  const right = await native('lock_check', { pin }).then((ok) => ok === true, () => false);
  if (right) {
    lockFails = 0;
    $('lock').hidden = true;
    const done = waiting;
    waiting = null;
    done?.();
    return;
  }
  field.value = '';
  lockFails += 1;
  const seconds = lockWait(lockFails);
  if (!seconds) {
    $('lock-error').textContent = 'Wrong PIN.';
    return;
  }
  field.disabled = true;
  $('lock-error').textContent = `Too many tries. Wait ${seconds} seconds.`;
  setTimeout(() => {
    field.disabled = false;
    $('lock-error').textContent = '';
    field.focus();
  }, seconds * 1000);
}

async function reset() {
  const error = $('reset-error');
  error.textContent = '';
  try {
    await native('lock_reset');
  } catch (err) {
    error.textContent = String(err);
    return;
  }
  removeKey('accounts');
  removeKey('lastAccount');
  location.reload();
}

export function initLock() {
  $('lock').addEventListener('submit', submitPin);
  $('lock-forgot').addEventListener('click', () => {
    $('reset-error').textContent = '';
    $('reset-dialog').showModal();
  });
  $('reset-go').addEventListener('click', () => {
    const go = $('reset-go');
    if (go.disabled) return;
    go.disabled = true;
    reset().finally(() => { go.disabled = false; });
  });
}
