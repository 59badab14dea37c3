import { test } from 'node:test';
import assert from 'node:assert/strict';

import { SESSION_GONE, NETWORK_DOWN, SWITCHED, errorText, errorMessage, isConflict, plainError, plainReason } from '../../page/core/errors.js';

test('SESSION_GONE matches only the ended-sign-in codes, as whole numbers', () => {
  const cases = [
    ['DSM error 105', true],
    ['DSM error 106', true],
    ['DSM error 107', true],
    ['DSM error 119', true],
    ['Error: DSM error 119', true],
    ['Not signed in', true],
    ['DSM error 1064', false],
    ['DSM error 1050', false],
    ['DSM error 1190', false],
    ['DSM error 10', false],
    ['dsm error 105', false],
    ['not signed in', false],
    ['DSM error null', false],
  ];
  for (const [text, expected] of cases) {
    assert.equal(SESSION_GONE.test(text), expected, text);
  }
});

test('NETWORK_DOWN ignores case; SWITCHED is the page\'s own message', () => {
  for (const text of ['Could not reach the NAS', 'error sending request for url', 'operation TIMED OUT',
    'dns error: failed to lookup', 'Connection refused', 'quickconnect relay failed']) {
    assert.ok(NETWORK_DOWN.test(text), text);
  }
  for (const text of ['DSM error 119', 'Wrong username or password']) {
    assert.ok(!NETWORK_DOWN.test(text), text);
  }
  assert.ok(SWITCHED.test(errorText(new Error('Switched accounts before this finished'))));
});

test('a conflict is DSM error 1064, not an ended sign-in\'s 106', () => {
  assert.ok(isConflict('DSM error 1064'));
  assert.ok(!isConflict('DSM error 106'));
});

test('an error\'s message: a page error without its "Error: ", a host text as it is', () => {
  assert.equal(errorMessage(new Error('No permission')), 'No permission');
  assert.equal(errorMessage('DSM error 117'), 'DSM error 117');
  assert.equal(errorMessage(undefined), '');
});

test('failures in words: a plain first line, the technical text kept as the detail', () => {
  const refused = 'error sending request for url (http://127.0.0.1:9/webapi/query.cgi): connection failed: '
    + "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server: Connection refused";
  const cases = [
    ['Could not reach the NAS: ' + refused, "Can't reach 127.0.0.1:9. Is the NAS on and the address right?"],
    ['Could not reach the NAS: error sending request for url (https://nas.local:5001/webapi/query.cgi): dns error: Could not resolve host',
      "Can't find nas.local:5001. Check the address, and that this computer is online."],
    ['error sending request for url (https://user:secret@10.0.0.2/webapi/entry.cgi): operation timed out: after 30000 ms',
      '10.0.0.2 did not answer in time. Is the NAS on, and on a network this computer can reach?'],
    ['error sending request for url (http://10.0.0.2:80/webapi/query.cgi): the server did not answer in HTTP',
      '10.0.0.2:80 does not answer like a NAS. Check the address and its port.'],
    ['error sending request for url (https://10.0.0.2:5000/webapi/query.cgi): TLS connection failed: wrong version number',
      "Can't make a secure connection to 10.0.0.2:5000. If the NAS only speaks HTTP, write http:// before its address."],
    ['error sending request for url (https://10.0.0.2/webapi/entry.cgi): the reply broke off: connection error while receiving',
      'The connection to 10.0.0.2 broke off. Try again in a moment.'],
    // QuickConnect: its own servers, a NAS's relay, an unknown ID, answers without a way in.
    ['error sending request for url (https://global.quickconnect.to/Serv.php): dns error: Could not resolve host',
      "Can't reach QuickConnect. Check that this computer is online, or sign in with the NAS's address."],
    ['error sending request for url (https://mynas.de3.quickconnect.to/webman/pingpong.cgi): connection failed',
      'QuickConnect found the NAS but cannot connect to it now. Try again later, or sign in with its address on your own network.'],
    ['QuickConnect ID "mynas" was not found (4)',
      "There is no QuickConnect ID “mynas”. Check its spelling, or sign in with the NAS's address."],
    ['QuickConnect gave no relay', 'QuickConnect cannot connect to this NAS right now. Try again later, or sign in with its address.'],
    ['DSM error 119', 'The NAS turned this down (code 119). Try again, or check the account in DSM.'],
    ['Could not reach the NAS: error decoding response body: expected value at line 1 column 1',
      'The address answers, but not as a NAS with DSM. Check the address and its port.'],
  ];
  for (const [text, lead] of cases) {
    assert.deepEqual(plainError(text), { lead, detail: text }, text);
  }
  // Words a person reads already stand alone; so does the page's own error.
  for (const text of ['Wrong username or password', 'Enter your password', 'Note Station is not installed on this NAS']) {
    assert.deepEqual(plainError(text), { lead: text, detail: '' });
  }
  assert.deepEqual(plainError(new Error('Could not encrypt the note')), { lead: 'Could not encrypt the note', detail: '' });
});

test('the reason after a note action\'s lead: a transport failure in plain words, any other text as it is', () => {
  const refused = 'error sending request for url (https://127.0.0.1:5001/webapi/entry.cgi): connection failed: '
    + "Failed to connect to 127.0.0.1 port 5001 after 0 ms: Couldn't connect to server: Connection refused";
  const cases = [
    [refused, "Can't reach 127.0.0.1:5001. Is the NAS on and the address right?"],
    [new Error(refused), "Can't reach 127.0.0.1:5001. Is the NAS on and the address right?"],
    ['error sending request for url (https://nas.local/webapi/entry.cgi): operation timed out: after 30000 ms',
      'nas.local did not answer in time. Is the NAS on, and on a network this computer can reach?'],
    // Codes and the page's own words stay whole: other code and people match on them.
    ['DSM error 1064', 'DSM error 1064'],
    ['DSM error 119', 'DSM error 119'],
    [new Error('Not signed in'), 'Not signed in'],
    ['Switched accounts before this finished', 'Switched accounts before this finished'],
    ['Saving files is not available in the demo', 'Saving files is not available in the demo'],
    [undefined, ''],
  ];
  for (const [err, reason] of cases) assert.equal(plainReason(err), reason, String(err));
});
