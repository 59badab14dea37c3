import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/core/state.js';
import { setHandlers } from '../../page/core/routing.js';
import { loadAccounts } from '../../page/data/accounts.js';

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
