// Accounts as records: how one is named and compared, which saved ones are
// usable and which opens at start; how sign-in failures and the sync state
// read to a person, and how the saved list changes when an account's address
// is fixed. DOM-free: Node tests import it.

import { NETWORK_DOWN, errorMessage } from './errors.js';

export const LOCAL_ACCOUNT = Object.freeze({ url: 'local', user: 'This device', insecure: false, local: true });
export const DEMO_ACCOUNT = Object.freeze({ url: 'demo', user: 'Demo', insecure: false });

export const label = (acct) => `${acct.user} @ ${acct.url}`;
export const sameAccount = (a, b) => !!a && !!b && a.url === b.url && a.user === b.user;

// A steady colour per account, so the same account always looks the same.
export function avatarHue(text) {
  let hue = 7;
  for (let i = 0; i < text.length; i += 1) hue = (hue * 31 + text.charCodeAt(i)) % 360;
  return hue;
}

// An account's avatar: the first letter of its user in its steady colour.
export function avatarOf(acct) {
  const first = [...(acct.user ?? '')][0];
  return { letter: first ? first.toUpperCase() : '?', colour: `hsl(${avatarHue(label(acct))}, 45%, 42%)` };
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

// The NAS turned the sign-in down and only the user can change that: asking
// again with the saved password would be refused again.
export const NEEDS_YOU = /Wrong username|disabled|not allowed|OTP_|two-step|blocked|expired|Enter your password|certificate|self.signed|unknown issuer/i;

// The NAS no longer accepts the saved sign-in (DSM's refusal codes as whole
// numbers, so "DSM error 4000" is not one).
export const SIGNIN_REFUSED = /OTP|password|account|permission|DSM error (?:40[0-46-9]|410)(?!\d)/i;

const CERTIFICATE = /certificate|self.signed|unknown issuer/i;

export function syncWhy(err) {
  const text = String(err);
  if (NETWORK_DOWN.test(text)) return "Can't reach your NAS";
  if (SIGNIN_REFUSED.test(text)) return 'Your NAS no longer accepts the saved sign-in';
  return `Sync failed (${errorMessage(err)})`;
}

// What the sign-in screen does about a refused sign-in: `form` "code" shows
// the code row, "nas" opens the NAS form, null shows the screen with the
// account filled in; `message` goes on the error line.
export function refusal(err, sentCode) {
  const text = String(err);
  if (text.includes('OTP_REQUIRED') || text.includes('OTP_WRONG')) {
    let message = 'This account uses two-step verification. Enter the code from your authenticator app.';
    if (text.includes('OTP_WRONG')) message = 'The NAS rejected that code: it was wrong or has expired. Enter a fresh one.';
    else if (sentCode) message = 'The NAS asked for the code again without accepting the last one. Enter a fresh one.';
    return { form: 'code', message };
  }
  if (CERTIFICATE.test(text)) {
    return {
      form: 'nas',
      message: "The NAS's certificate isn't from a trusted authority. If this is your own NAS, tick “Trust this NAS's own certificate” and try again.",
    };
  }
  return { form: null, message: errorMessage(err) };
}

// Authenticator apps show the code as two groups of three digits.
export const plainCode = (code) => String(code ?? '').replace(/\s+/g, '');

// The saved list after an account was fixed to a new address or user: the
// new record where the old one was, and no other copy of it.
export function replaceFixed(list, from, to) {
  const out = [];
  let placed = false;
  for (const a of list) {
    if (sameAccount(a, from)) {
      if (!placed) out.push(to);
      placed = true;
    } else if (!sameAccount(a, to)) {
      out.push(a);
    }
  }
  if (!placed) out.push(to);
  return out;
}

// The Accounts dialog's sentence about syncing. `clock` writes a time.
export function syncStateText({ online, syncError, lastSync, unsent }, clock) {
  if (online) return 'Synced' + (lastSync ? ` at ${clock(lastSync)}` : '') + '.';
  let text = `Not syncing: ${syncError || "Can't reach your NAS"}.`;
  if (lastSync) text += ` Last synced at ${clock(lastSync)}.`;
  if (unsent > 0) text += ` ${unsent} ${unsent === 1 ? 'edit is' : 'edits are'} kept on this device until then.`;
  return text;
}
