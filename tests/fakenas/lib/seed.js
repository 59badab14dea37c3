// Who is on the NAS by default, and the "demo" data set: small, but with one
// of every kind of thing the client must cope with.
import { encryptNote, previewPng } from './content.js';

export const DEFAULT_USERS = {
  alice: { password: 'alice-pass', displayName: 'Alice Liddell' },
  bob: { password: 'bob-pass', displayName: 'Bob Builder' },
};

export const DEFAULT_GROUPS = {
  users: { gid: 100 },
  family: { gid: 65537, members: ['alice', 'bob'] },
};

export const DEMO_NOTE_PASSWORD = 'open sesame';

const PHOTO_SRC = 'webman/3rdparty/NoteStation/images/transparent.gif';
const PDF = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n');
const DAY = 86400;

// Ids are fixed so tests can name them; they are opaque texts like any other.
export function demoSeed(accounts) {
  const a = accounts.find('alice') ? 'alice' : [...accounts.users.keys()][0];
  const b = accounts.find('bob') ? 'bob' : null;
  const t0 = Math.floor(Date.now() / 1000) - 30 * DAY;
  const data = {
    notebooks: [
      { owner: a, object_id: 'nb_default', title: '', preset: true, ctime: t0 },
      { owner: a, object_id: 'nb_travel', title: 'Travel', ctime: t0 },
      { owner: a, object_id: 'nb_recipes', title: 'Recipes', ctime: t0 },
      { owner: a, object_id: 'nb_work', title: 'Work', ctime: t0 },
    ],
    notes: [
      {
        owner: a, object_id: 'n_lisbon', notebook: 'nb_travel', title: 'Lisbon trip', tags: ['travel'],
        ctime: t0, mtime: t0 + 3 * DAY,
        content: `<div>Tram 28 at nine, then the harbor.</div><div><img ref="ref_harbor" src="${PHOTO_SRC}" class="syno-notestation-image-object"></div>`,
        history: [
          { title: 'Lisbon', content: '<div>Tram 28.</div>' },
          { title: 'Lisbon trip', content: '<div>Tram 28 at nine.</div>' },
        ],
        attachments: [
          { file_id: 'f_harbor', name: 'harbor.png', data: previewPng(Buffer.from('harbor'), 64), ref: 'ref_harbor' },
          { file_id: 'f_itinerary', name: 'itinerary.pdf', data: PDF },
        ],
      },
      {
        owner: a, object_id: 'n_pasta', notebook: 'nb_recipes', title: 'Pasta night', tags: ['recipes'],
        ctime: t0 + DAY, mtime: t0 + 5 * DAY,
        content: '<h1>Pasta night</h1><ul><li>500 g spaghetti</li><li>garlic &amp; olive oil</li></ul>',
      },
      {
        owner: a, object_id: 'n_packing', notebook: 'nb_travel', title: 'Old packing list', recycle: true,
        ctime: t0, mtime: t0 + DAY, content: '<div>socks, more socks</div>',
      },
      {
        owner: a, object_id: 'n_taxes', notebook: 'nb_work', title: '2019 taxes', tags: ['Archived', 'money'],
        ctime: t0, mtime: t0 + 2 * DAY, content: '<div>Filed in April.</div>',
      },
      {
        owner: a, object_id: 'n_bank', notebook: 'nb_work', title: 'Bank codes', encrypt: true,
        password: DEMO_NOTE_PASSWORD, ctime: t0, mtime: t0 + 4 * DAY,
        content: encryptNote('<div>PIN 0000, obviously not.</div>', DEMO_NOTE_PASSWORD),
      },
      {
        owner: a, object_id: 'n_inbox', title: 'Ideas', ctime: t0 + 6 * DAY, mtime: t0 + 6 * DAY,
        content: '<div>A garden for the balcony.</div>',
      },
    ],
    shortcuts: [
      { owner: a, note: 'n_pasta' },
      { owner: a, notebook: 'nb_travel' },
    ],
    todos: [
      { owner: a, object_id: 't_sunscreen', title: 'Buy sunscreen', star: true, priority: 300, due_date: t0 + 31 * DAY },
      { owner: a, object_id: 't_hotel', title: 'Book hotel', done: true, note_id: 'n_lisbon' },
      {
        owner: a, object_id: 't_pack', title: 'Pack', comment: 'The night before',
        subs: [{ object_id: 't_passport', title: 'Passport', done: true }, { object_id: 't_charger', title: 'Charger' }],
      },
    ],
  };
  if (b) {
    data.notes.push(
      {
        owner: b, object_id: 'n_groceries', title: 'Family groceries', shared: { [a]: 'rw' },
        ctime: t0, mtime: t0 + 2 * DAY, content: '<div>milk, bread</div>',
      },
      {
        owner: b, object_id: 'n_plans', title: 'Garage plans', groups: { family: 'ro' }, public: 'ro',
        ctime: t0, mtime: t0 + DAY, content: '<div>A workbench along the wall.</div>',
      },
    );
  }
  return data;
}
