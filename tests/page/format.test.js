// How the note list writes times, previews and sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { when, snippet, attachmentSummary, sizeText, titleOf } from '../../page/core/format.js';

test('times: the time of day today, month and day this year, the year before that', () => {
  const now = new Date(2024, 5, 15, 18, 30);
  const at = (...parts) => new Date(...parts).getTime() / 1000;
  const cases = [
    [at(2024, 5, 15, 15, 7), '3:07 PM'],
    [at(2024, 5, 15, 0, 5), '12:05 AM'],
    [at(2024, 5, 15, 12, 0), '12:00 PM'],
    [at(2024, 5, 15, 23, 59, 59), '11:59 PM'],
    [at(2024, 5, 14, 23, 59), 'Jun 14'],
    [at(2024, 2, 4, 9, 0), 'Mar 4'],
    [at(2024, 11, 31, 9, 0), 'Dec 31'],
    [at(2023, 2, 4, 9, 0), 'Mar 4, 2023'],
    [at(2025, 0, 1, 9, 0), 'Jan 1, 2025'],
    [0, ''],
    [undefined, ''],
    [NaN, ''],
    [8.64e15, ''],
  ];
  for (const [seconds, expected] of cases) assert.equal(when(seconds, now), expected, String(seconds));
});

test('the preview line: encrypted, attachments, the brief, or a fallback', () => {
  const photos = { f1: { type: 'image' }, f2: { type: 'image' }, f3: { type: 'file' } };
  const cases = [
    ['brief with runs of white space', { brief: '  Flights\n\tbooked.   Hotel  ' }, {}, { lock: false, text: 'Flights booked. Hotel' }],
    ['empty brief', { brief: ' \n ' }, {}, { lock: false, text: 'No additional text' }],
    ['no brief', {}, {}, { lock: false, text: 'No additional text' }],
    ['encrypted', { encrypt: true, brief: 'secret' }, {}, { lock: true, text: 'Encrypted note' }],
    ['encrypted, in Attachments', { encrypt: true, attachment: photos }, { inAttachments: true }, { lock: true, text: 'Encrypted note' }],
    ['in Attachments', { brief: 'x', attachment: photos }, { inAttachments: true }, { lock: false, text: '2 photos · 1 file' }],
  ];
  for (const [name, note, opts, expected] of cases) assert.deepEqual(snippet(note, opts), expected, name);
});

test('attachment counts: singular, plural, zero counts left out', () => {
  const cases = [
    [{ a: { type: 'image' } }, '1 photo'],
    [{ a: { type: 'file' }, b: { type: 'pdf' } }, '2 files'],
    [{ a: { type: 'image' }, b: { type: 'image' }, c: { type: 'file' } }, '2 photos · 1 file'],
    [{ a: { type: 'file' }, b: null }, '1 file'],
    [null, ''],
  ];
  for (const [map, expected] of cases) assert.equal(attachmentSummary(map), expected);
});

test('titles and sizes as the page writes them', () => {
  assert.equal(titleOf({ title: '' }), 'Untitled');
  assert.equal(titleOf({}), 'Untitled');
  assert.equal(titleOf({ title: 'Lisbon' }), 'Lisbon');
  const sizes = [
    [0, '1 KB'], [10, '1 KB'], [1536, '2 KB'], [180000, '176 KB'],
    [1048576, '1024 KB'], [1048577, '1.0 MB'], [2400000, '2.3 MB'], [undefined, '1 KB'], [-5, '1 KB'],
  ];
  for (const [bytes, expected] of sizes) assert.equal(sizeText(bytes), expected, String(bytes));
});
