import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  NEEDS_YOU, SIGNIN_REFUSED, syncWhy, refusal, plainCode, replaceFixed, syncStateText,
  avatarHue, cleanAccounts, pickAccount, label,
} from '../../page/core/accountrules.js';

const A = { url: 'nas.example', user: 'ann', insecure: false };
const B = { url: 'QuickConnectB', user: 'bob', insecure: true };

// Texts the host sends back from a sign-in, and whether only the user can get
// past them (a saved account then goes to the sign-in screen instead of
// opening offline).
test('refusals that need the user, apart from a NAS that cannot be reached now', () => {
  const cases = [
    ['Wrong username or password', true],
    ['This account is disabled on the NAS', true],
    ['This account is not allowed to sign in from here', true],
    ['OTP_REQUIRED', true],
    ['OTP_WRONG', true],
    ['This NAS requires two-step verification. Set it up in DSM first, then sign in here', true],
    ['The NAS has blocked this address after too many failed sign-ins', true],
    ['The password has expired. Change it in DSM, then sign in here', true],
    ['Enter your password', true],
    ['Could not reach the NAS: error sending request for url (https://nas:5001/webapi/query.cgi): invalid peer certificate: SSL certificate problem: self-signed certificate', true],
    ['SSL certificate problem: self signed certificate in certificate chain', true],
    ['unable to get local issuer certificate', true],
    ['Unknown Issuer', true],
    ['Could not reach the NAS: error sending request for url (https://nas:5001/webapi/query.cgi): connection failed: Connection refused', false],
    ['Could not reach the NAS: error sending request for url (https://nas/webapi/query.cgi): operation timed out', false],
    ['QuickConnect could not find mynas', false],
    ['DSM error 119', false],
    ['Note Station is not installed on this NAS', false],
    ['Superseded by a newer sign-in', false],
  ];
  for (const [text, needsYou] of cases) assert.equal(NEEDS_YOU.test(text), needsYou, text);
});

test('why syncing stops, in words a person can act on', () => {
  const cases = [
    ['Could not reach the NAS: connection failed', "Can't reach your NAS"],
    ['error sending request for url (x): operation timed out', "Can't reach your NAS"],
    ['Wrong username or password', 'Your NAS no longer accepts the saved sign-in'],
    ['OTP_REQUIRED', 'Your NAS no longer accepts the saved sign-in'],
    ['This account is disabled on the NAS', 'Your NAS no longer accepts the saved sign-in'],
    ['DSM error 105: no permission', 'Your NAS no longer accepts the saved sign-in'],
    ...['400', '401', '402', '403', '404', '406', '407', '408', '409', '410'].map((c) => [`DSM error ${c}`, 'Your NAS no longer accepts the saved sign-in']),
    // Not one of the refusal codes, though they start alike.
    ['DSM error 405', 'Sync failed (DSM error 405)'],
    ['DSM error 4000', 'Sync failed (DSM error 4000)'],
    ['DSM error 1410', 'Sync failed (DSM error 1410)'],
    ['DSM error 119', 'Sync failed (DSM error 119)'],
    [new Error('Unexpected list response'), 'Sync failed (Unexpected list response)'],
  ];
  for (const [err, why] of cases) assert.equal(syncWhy(err), why, String(err));
  assert.ok(SIGNIN_REFUSED.test('the password was changed'));
});

test('a refused sign-in asks for a code only when the NAS asked for one', () => {
  const cert = "The NAS's certificate isn't from a trusted authority. If this is your own NAS, tick “Trust this NAS's own certificate” and try again.";
  const cases = [
    ['OTP_REQUIRED', false, 'code', 'This account uses two-step verification. Enter the code from your authenticator app.'],
    ['OTP_REQUIRED', true, 'code', 'The NAS asked for the code again without accepting the last one. Enter a fresh one.'],
    ['OTP_WRONG', true, 'code', 'The NAS rejected that code: it was wrong or has expired. Enter a fresh one.'],
    ['OTP_WRONG', false, 'code', 'The NAS rejected that code: it was wrong or has expired. Enter a fresh one.'],
    ['Could not reach the NAS: invalid peer certificate: self-signed certificate', false, 'nas', cert],
    ['Could not reach the NAS: unknown issuer', false, 'nas', cert],
    ['Wrong username or password', true, null, 'Wrong username or password'],
    [new Error('Enter your password'), false, null, 'Enter your password'],
  ];
  for (const [err, sentCode, form, message] of cases) {
    assert.deepEqual(refusal(err, sentCode), { form, message }, `${err} (code sent: ${sentCode})`);
  }
});

test('codes are sent without the spaces authenticator apps show', () => {
  assert.equal(plainCode('123 456'), '123456');
  assert.equal(plainCode(' 12\t34 56\n'), '123456');
  assert.equal(plainCode(''), '');
  assert.equal(plainCode(undefined), '');
});

test('a fixed account takes the old record\'s place and appears once', () => {
  const a = { url: 'old-nas', user: 'ann', insecure: false };
  const b = { url: 'other', user: 'bob', insecure: false };
  const local = { url: 'local', user: 'This device', insecure: false, local: true };
  const fixed = { url: 'new-nas', user: 'ann', insecure: true };
  const cases = [
    ['in place', [b, a, local], [b, fixed, local]],
    ['the copy a sign-in appended is dropped', [a, b, { ...fixed }], [fixed, b]],
    ['the old record gone meanwhile', [b], [b, fixed]],
  ];
  for (const [name, list, expected] of cases) assert.deepEqual(replaceFixed(list, a, fixed), expected, name);
});

test('the Accounts dialog\'s sync state', () => {
  const clock = () => '9:05';
  const cases = [
    [{ online: true, lastSync: 1 }, 'Synced at 9:05.'],
    [{ online: true, lastSync: 0 }, 'Synced.'],
    [{ online: false, syncError: "Can't reach your NAS", lastSync: 0, unsent: 0 }, "Not syncing: Can't reach your NAS."],
    [{ online: false, syncError: "Can't reach your NAS", lastSync: 5, unsent: 1 },
      "Not syncing: Can't reach your NAS. Last synced at 9:05. 1 edit is kept on this device until then."],
    [{ online: false, syncError: 'Sync failed (DSM error 119)', lastSync: 0, unsent: 3 },
      'Not syncing: Sync failed (DSM error 119). 3 edits are kept on this device until then.'],
  ];
  for (const [s, expected] of cases) assert.equal(syncStateText({ unsent: 0, ...s }, clock), expected);
});

test('avatar hue follows the label', () => {
  assert.equal(avatarHue('a @ b'), 180);
  assert.equal(avatarHue('This device @ local'), 252);
  assert.equal(avatarHue(''), 7);
});

test('saved lists keep only usable records, once each, in the page\'s shape', () => {
  const list = [A, null, 'x', { url: 1, user: 'x' }, { ...B, extra: 1 }, { ...A, insecure: true },
    { url: 'local', user: 'This device', local: true, insecure: 'yes' }];
  assert.deepEqual(cleanAccounts(list), [
    A, B, { url: 'local', user: 'This device', insecure: false, local: true },
  ]);
  assert.deepEqual(cleanAccounts({ not: 'a list' }), []);
});

test('the account to open is the one used last, else the first', () => {
  assert.equal(pickAccount([A, B], label(B)), B);
  assert.equal(pickAccount([A, B], 'gone @ away'), A);
  assert.equal(pickAccount([A, B], null), A);
  assert.equal(pickAccount([], label(A)), null);
});
