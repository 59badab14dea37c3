// The app lock: with a PIN set, Quillberry opens locked, hides the notes
// behind a blank cover while its window is hidden, and asks for the PIN again
// once it has been left for the chosen time. The PIN is checked, stored and
// removed by the host, never by the page; lock commands always go straight to
// the host, whatever account is in use.

import { native } from '../core/routing.js';
import { state } from '../core/state.js';
import { errorMessage } from '../core/errors.js';
import { prefs, removeKey, writeKey } from '../core/prefs.js';
import { $, closeDialogs, regainFocus, touchScreen } from './dom.js';
import { addSettingsSection } from './settings.js';

const AWAY_CHECK = 1000;
// A system file dialog (attaching, downloading) takes the focus for a while:
// even with "Right away" that must not lock the program under the user.
const AWAY_FLOOR = 5000;

let lockOn = false;    // a PIN is set
let lockFails = 0;     // wrong PINs in a row; page memory only
let waiting = null;    // settles the open askUnlock
let checking = false;  // a PIN is being checked
let hiddenAt = 0;      // when the window was last hidden
let awayAt = 0;        // when the focus was first found missing; 0 while we have it

// 30 s from the 5th wrong PIN on, doubling up to 960 s from the 10th.
export function lockWait(fails) {
  return fails < 5 ? 0 : 30 * 2 ** Math.min(fails - 5, 5);
}

export const lockIsOn = () => lockOn;

// Asks the host once at start; a failing question starts unlocked.
export async function readLock() {
  lockOn = await native('lock_enabled').then((on) => on === true, () => false);
  return lockOn;
}

// With no usable keychain the PIN cannot be checked (nor reset): the lock holds
// for everything the keychain guards (saved sign-ins, the NAS accounts' copies),
// and what needs none (the notes on this device, the demo) still opens. The
// host says what is unavailable and why; null while the keychain answers.
const keychainTrouble = () => native('keychain_status').then((t) => (t && typeof t.message === 'string' ? t : null), () => null);

let openLocalNotes = () => {};
/** What "Open the notes on this device" does once the lock screen is gone (the app decides). */
export function setLocalOpener(fn) {
  openLocalNotes = fn;
}

function showKeychainTrouble(trouble) {
  $('lock-ask').hidden = !!trouble;
  $('lock-keychain').hidden = !trouble;
  if (!trouble) return;
  $('lock-keychain-text').textContent = trouble.message;
  $('lock-keychain-detail').textContent = trouble.detail ?? '';
}

async function retryKeychain() {
  const trouble = await keychainTrouble();
  if (trouble) {
    showKeychainTrouble(trouble);
    $('lock-keychain-text').textContent = `Still: ${trouble.message}`;
    return;
  }
  state.keychainOut = null;
  await readLock();
  showKeychainTrouble(null);
  if (lockOn) $('lock-pin').focus();
  else unlocked();
}

const lockShowing = () => !$('lock').hidden;

// While the PIN is asked, nothing behind the lock screen can be reached with
// the keyboard or a screen reader.
function setBehind(inert) {
  for (const id of ['app', 'login']) $(id).inert = inert;
}

// Shows the lock screen; resolves once it is gone. It asks for the PIN, or,
// when the keychain cannot check one, says so and offers what needs none.
export function askUnlock() {
  const lock = $('lock');
  delete lock.dataset.cover;
  lock.hidden = false;
  setBehind(true);
  $('lock-pin').value = '';
  $('lock-error').textContent = '';
  closeDialogs();
  showKeychainTrouble(null);
  $('lock-pin').focus();
  keychainTrouble().then((trouble) => {
    if (!trouble || lock.hidden) return;
    showKeychainTrouble(trouble);
    $('lock-local').focus();
  });
  return new Promise((resolve) => {
    const earlier = waiting;
    waiting = () => { earlier?.(); resolve(); };
  });
}

function openWithoutKeychain() {
  const text = $('lock-keychain-text').textContent.replace(/^Still: /, '');
  state.keychainOut = { message: text, detail: $('lock-keychain-detail').textContent };
  unlocked();
  openLocalNotes();
}

function unlocked() {
  lockFails = 0;
  awayAt = 0;
  $('lock').hidden = true;
  setBehind(false);
  const done = waiting;
  waiting = null;
  done?.();
}

async function submitPin(event) {
  event.preventDefault();
  const field = $('lock-pin');
  if (field.disabled || checking) return;
  checking = true;
  let right;
  try {
    right = await native('lock_check', { pin: field.value }).then((ok) => ok === true, () => false);
  } finally {
    checking = false;
  }
  if (right) {
    unlocked();
    return;
  }
  field.value = '';
  lockFails += 1;
  const seconds = lockWait(lockFails);
  if (!seconds) {
    $('lock-error').textContent = 'Wrong PIN.';
    return;
  }
  // "Unlock" waits with the field: a press that can do nothing is not offered.
  const go = $('lock').querySelector('button[type="submit"]');
  field.disabled = true;
  go.disabled = true;
  $('lock-error').textContent = `Too many tries. Wait ${seconds} seconds.`;
  setTimeout(() => {
    field.disabled = false;
    go.disabled = false;
    $('lock-error').textContent = '';
    field.focus();
  }, seconds * 1000);
}

// ---------- Leaving the window ----------

function onVisibility() {
  if (!lockOn) return;
  const lock = $('lock');
  if (document.visibilityState === 'hidden') {
    hiddenAt = Date.now();
    if (!lockShowing()) {
      lock.dataset.cover = '1';
      lock.hidden = false;
    }
    return;
  }
  // A PIN prompt that showed when the window was hidden stays as it was.
  if (!lockShowing() || !lock.dataset.cover) return;
  if (Date.now() - hiddenAt < prefs.lockAfter) {
    lock.hidden = true;
    delete lock.dataset.cover;
  } else {
    askUnlock();
  }
}

// Typing in the note frame counts as having the focus: the document has it
// while any frame inside it does.
function checkAway() {
  if (!lockOn || touchScreen || document.visibilityState !== 'visible') return;
  if (document.hasFocus()) {
    awayAt = 0;
    return;
  }
  const now = Date.now();
  if (!awayAt) {
    awayAt = now;
    return;
  }
  if (now - awayAt >= Math.max(prefs.lockAfter, AWAY_FLOOR) && !lockShowing()) askUnlock();
}

// ---------- Forgotten PIN ----------

async function reset() {
  const error = $('reset-error');
  error.textContent = '';
  try {
    await native('lock_reset');
  } catch (err) {
    error.textContent = errorMessage(err);
    return;
  }
  removeKey('accounts');
  removeKey('lastAccount');
  location.reload();
}

// ---------- Settings ----------

export function showLockInfo() {
  $('lock-info').textContent = lockOn
    ? 'On. Quillberry asks for your PIN when it opens.'
    : 'Off. Set a PIN to keep your notes private on this device.';
  $('lock-change').textContent = lockOn ? 'Change PIN' : 'Set a PIN';
  $('lock-off').hidden = !lockOn;
  $('lock-after-row').hidden = !lockOn;
  $('lock-after').value = String(Math.round(prefs.lockAfter / 1000));
}

let turningOff = false;
let pinBusy = false;

const PIN_FIELDS = ['pin-current', 'pin-new', 'pin-again'];

// Sets, changes or (`off`) turns off the PIN; the current PIN is asked for
// first whenever one is set.
function pinDialog(off) {
  turningOff = off;
  $('pin-title').textContent = off ? 'Turn off app lock' : lockOn ? 'Change PIN' : 'Set a PIN';
  $('pin-current-row').hidden = !lockOn;
  $('pin-new-row').hidden = off;
  $('pin-again-row').hidden = off;
  for (const id of PIN_FIELDS) $(id).value = '';
  $('pin-error').textContent = '';
  $('pin-save').textContent = off ? 'Turn off' : 'Save';
  $('pin-dialog').showModal();
  $(lockOn ? 'pin-current' : 'pin-new').focus();
}

async function savePin() {
  if (pinBusy) return;
  const error = $('pin-error');
  if (!turningOff && $('pin-new').value !== $('pin-again').value) {
    error.textContent = 'The two PINs do not match.';
    return;
  }
  pinBusy = true;
  try {
    await native('lock_set', {
      current: lockOn ? $('pin-current').value : null,
      pin: turningOff ? null : $('pin-new').value,
    });
  } catch (err) {
    error.textContent = errorMessage(err);
    return;
  } finally {
    pinBusy = false;
  }
  lockOn = !turningOff;
  for (const id of PIN_FIELDS) $(id).value = '';
  $('pin-dialog').close();
  showLockInfo();
  // Turning the lock off hides the button that asked; its neighbour takes over.
  regainFocus($('lock-change'));
}

export function initLock() {
  $('lock').addEventListener('submit', submitPin);
  $('lock-local').addEventListener('click', openWithoutKeychain);
  $('lock-retry').addEventListener('click', () => { retryKeychain(); });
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

  document.addEventListener('visibilitychange', onVisibility);
  setInterval(checkAway, AWAY_CHECK);

  $('lock-change').addEventListener('click', () => pinDialog(false));
  $('lock-off').addEventListener('click', () => pinDialog(true));
  $('pin-save').addEventListener('click', () => { savePin(); });
  // Enter in a PIN field saves; the form's own default button is Cancel.
  for (const id of PIN_FIELDS) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      savePin();
    });
  }
  $('lock-after').addEventListener('change', (event) => {
    const seconds = Number(event.target.value);
    prefs.lockAfter = seconds * 1000;
    writeKey('lockAfter', seconds);
  });
  addSettingsSection('lock-section', showLockInfo);
}
