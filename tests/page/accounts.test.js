import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/state.js';
import { setHandlers } from '../../page/routing.js';
import { avatarHue, cleanAccounts, pickAccount, loadAccounts, label } from '../../page/accounts.js';
import { lockWait } from '../../page/lock.js';

const A = { url: 'nas.example', user: 'ann', insecure: false };
const B = { url: 'QuickConnectB', user: 'bob', insecure: true };

function fakeStorage(entries) {
  return { getItem: (key) => (key in entries ? entries[key] : null), setItem() {}, removeItem() {} };
}

afterEach(() => {
  delete globalThis.localStorage;
  setHandlers({ host: null });
  state.savedAccounts = [];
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

test('accounts kept by an older page move to the host only when its list is empty', async (t) => {
  const legacy = JSON.stringify([B]);
  const cases = [
    ['empty host list', () => [], [B], [[B]]],
    ['host list wins', () => [A], [A], []],
    ['unreadable host list is not overwritten', () => Promise.reject('Could not read accounts.json'), [], []],
  ];
  for (const [name, answer, expected, savedToHost] of cases) {
    await t.test(name, async () => {
      globalThis.localStorage = fakeStorage({ accounts: legacy });
      const saves = [];
      setHandlers({
        host: (cmd, args) => {
          if (cmd === 'accounts_load') return answer();
          if (cmd === 'accounts_save') saves.push(args.list);
          return null;
        },
      });
      assert.deepEqual(await loadAccounts(), expected);
      assert.deepEqual(state.savedAccounts, expected);
      assert.deepEqual(saves, savedToHost);
    });
  }
});

test('wrong PINs: free tries, then 30 s doubling up to 960 s', () => {
  const waits = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20].map(lockWait);
  assert.deepEqual(waits, [0, 0, 0, 0, 30, 60, 120, 240, 480, 960, 960, 960]);
});
