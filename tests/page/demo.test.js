import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, demo, makeDemo, placeholderPicture, sampleStore } from '../../page/demo.js';

const LOADED = 1_800_000_000;
const DAY = 86400;

function fresh() {
  const store = sampleStore(LOADED);
  const run = makeDemo(store);
  const api = (key, params) => {
    const dot = key.lastIndexOf('.');
    return run('api', { api: 'SYNO.NoteStation.' + key.slice(0, dot), version: 3, method: key.slice(dot + 1), params, post: false });
  };
  return { store, run, api };
}

const svgOf = (url) => decodeURIComponent(url.slice('data:image/svg+xml;utf8,'.length));

test('the sample data as the demo shows it', () => {
  const { store } = fresh();
  const books = Object.fromEntries(store.notebooks.map((b) => [b.object_id, b]));
  assert.deepEqual(store.notebooks.map((b) => b.title), ['Notes', 'Travel', 'Recipes', 'Work', 'Family']);
  assert.deepEqual(store.notebooks.filter((b) => b.preset).map((b) => b.object_id), ['b1']);
  assert.equal(books.b5.perm, 'ro');
  assert.equal(books.b5.owner.display_name, 'alex');

  const notes = Object.fromEntries(store.notes.map((n) => [n.title, n]));
  assert.deepEqual(store.notes.map((n) => [n.object_id, n.title, n.parent_id]), [
    ['d1', 'Welcome to Quillberry', 'b1'],
    ['d2', 'Lisbon trip', 'b2'],
    ['d3', 'Pasta night', 'b3'],
    ['d4', 'Q3 planning', 'b4'],
    ['d5', 'Bank login', 'b1'],
    ['d6', "Grandma's lasagna", 'b5'],
    ['d7', 'Old shopping list', 'b1'],
  ]);
  store.notes.forEach((n, i) => {
    assert.equal(n.mtime, LOADED - (i + 1) * 2 * DAY, n.title);
    assert.equal(n.ver, 'v1');
    assert.ok(!('ctime' in n));
    assert.equal(n.recycle, n.object_id === 'd7', n.title);
    assert.equal(n.encrypt, n.object_id === 'd5', n.title);
    assert.equal(n.perm, n.object_id === 'd6' ? 'ro' : undefined, n.title);
    assert.ok(n.brief.length <= 200 && !/[<>]/.test(n.brief), n.title);
  });
  assert.equal(notes["Grandma's lasagna"].owner.display_name, 'alex');
  assert.equal(notes['Bank login'].brief, '');
  assert.match(notes['Bank login'].content, /^DEMO:/);
  assert.deepEqual([...store.favorites], ['d1']);
  assert.deepEqual(notes['Lisbon trip'].tag, ['travel', '2027']);
  assert.deepEqual(notes['Q3 planning'].tag, ['planning']);
  assert.match(notes['Lisbon trip'].content, /<b>/);
  assert.match(notes['Lisbon trip'].content, /<blockquote>/);
  assert.match(notes['Pasta night'].content, /<ol>/);
  assert.match(notes['Q3 planning'].content, /<i>/);

  const files = Object.values(notes['Lisbon trip'].attachment);
  assert.deepEqual(files.map((f) => [f.name, f.type, f.size, f.c]), [
    ['harbor.jpg', 'image', 2400000, '#0f766e'],
    ['market.jpg', 'image', 1900000, '#c2410c'],
    ['itinerary.pdf', 'file', 180000, undefined],
  ]);
  assert.ok(files.every((f) => !('ref' in f)), 'no demo photo sits in a text');
  assert.ok(store.notes.filter((n) => n.object_id !== 'd2').every((n) => n.attachment === null));

  const todos = Object.fromEntries([...store.todos, ...store.subs].map((t) => [t.object_id, t]));
  assert.deepEqual(store.todos.map((t) => t.title), ['Book the Lisbon hotel', 'Send Q3 plan to the team', 'Buy parmesan', 'Renew passport']);
  assert.deepEqual(
    [todos.t1.star, todos.t1.due_date, todos.t1.note_id, todos.t1.priority, todos.t1.reminder_offset, todos.t1.items],
    [true, LOADED + 3 * DAY, 'd2', 300, 86400, ['s1', 's2']],
  );
  assert.ok(todos.t1.comment);
  assert.equal(todos.t2.due_date, LOADED - DAY);
  assert.equal(todos.t3.due_date, -1);
  assert.equal(todos.t4.done, true);
  assert.deepEqual(store.subs.map((s) => [s.object_id, s.title, s.parent_id, s.done]), [
    ['s1', 'Compare three hotels', 't1', true],
    ['s2', 'Ask about late check-in', 't1', false],
  ]);
});

test("the page's demo handler answers from its own sample store", async () => {
  const { notes } = await demo('api', { api: 'SYNO.NoteStation.Note', method: 'list', params: {} });
  assert.equal(notes.length, 7);
});

test('the locked sample opens with the password its text names', async () => {
  const { run, api } = fresh();
  const locked = await api('Note.get', { object_id: 'd5' });
  await assert.rejects(run('decrypt', { content: locked.content, password: 'nope' }), { message: 'Wrong password' });
  await assert.rejects(run('decrypt', { content: locked.content, password: '' }), { message: 'Wrong password' });
  const html = await run('decrypt', { content: locked.content, password: DEMO_PASSWORD });
  assert.match(DEMO_PASSWORD, /^[a-z]{4}$/);
  assert.ok(html.includes(DEMO_PASSWORD), 'the text names the password');
  assert.doesNotMatch(locked.content, new RegExp(DEMO_PASSWORD));

  for (const text of ['', '<p>Ünïcödé “quotes” 😀</p>', '<p>a</p>'.repeat(1000)]) {
    const content = await run('encrypt', { html: text, password: 'whatever' });
    assert.match(content, /^DEMO:/);
    assert.equal(await run('decrypt', { content, password: DEMO_PASSWORD }), text);
  }
  for (const content of ['plain <p>html</p>', 'DEMO:%%%', 'DEMO:/w==']) {
    await assert.rejects(run('decrypt', { content, password: DEMO_PASSWORD }), {
      message: "This note's content is not in the encrypted format",
    });
  }
});

test('saving the locked note after an edit keeps it locked', async () => {
  const { run, api } = fresh();
  const content = await run('encrypt', { html: '<p>new text</p>', password: DEMO_PASSWORD });
  await api('Note.set', { object_id: 'd5', content, brief: '', ver: 'v1', check_conflict: true });
  const saved = await api('Note.get', { object_id: 'd5' });
  assert.match(saved.content, /^DEMO:/);
  assert.equal(await run('decrypt', { content: saved.content, password: DEMO_PASSWORD }), '<p>new text</p>');
});

test('new ids share one running count across kinds', async () => {
  const { api } = fresh();
  const note = await api('Note.create', { title: 'Untitled', parent_id: 'b1', encrypt: false });
  const todo = await api('Todo.create', { title: 'Call mum' });
  const book = await api('Notebook.create', { title: 'Ideas' });
  assert.deepEqual([note.object_id, todo.object_id, book.object_id], ['nx1', 'tx2', 'bx3']);
});

test('attachments: uploads, previews and saving', async () => {
  const { run, store } = fresh();
  const cases = [
    // [requested name, colour painted]
    ['harbor.jpg', '#0f766e'],
    ['market.jpg', '#c2410c'],
    ['itinerary.pdf', '#64748b'],
    ['missing.png', '#64748b'],
  ];
  for (const [name, colour] of cases) {
    const url = await run('attachment', { objectId: 'd2', fileId: 'f1', name, token: null, save: false, thumb: true, folder: null });
    assert.ok(url.startsWith('data:image/svg+xml;utf8,'), name);
    assert.equal(url, placeholderPicture(colour), name);
  }
  const svg = svgOf(placeholderPicture('#0f766e'));
  assert.match(svg, /width="600" height="400"/);
  assert.match(svg, /<rect[^>]*width="600" height="400" fill="#0f766e"/);
  assert.match(svg, /<circle cx="300" cy="170" r="80" fill="#ffffff" opacity="0.45"/);

  await assert.rejects(run('attachment', { objectId: 'd2', fileId: 'f1', name: 'harbor.jpg', save: true, thumb: false }), {
    message: 'Saving files is not available in the demo',
  });
  await assert.rejects(run('attachment', { objectId: 'gone', name: 'x.jpg', save: false }), { message: 'This note no longer exists' });

  const first = await run('attach', { objectId: 'd3', ver: 'v1', token: null, files: [{ name: 'dish.png', data: new Blob([new Uint8Array(6)]) }, { name: 'notes.txt', data: new Uint8Array(3) }] });
  const second = await run('attach', { objectId: 'd3', ver: first.ver, token: null, files: [{ name: 'more.jpg', data: new Blob(['ABCD']), ref: 'r1' }] });
  assert.deepEqual([first.ver, second.ver], ['v2', 'v3']);
  const entries = Object.entries(store.notes[2].attachment);
  assert.equal(entries.length, 3, 'a second upload never replaces the first');
  assert.ok(entries.every(([id]) => /^u\d+$/.test(id)));
  assert.deepEqual(entries.map(([, f]) => [f.name, f.type, f.size, f.c, f.ref]), [
    ['dish.png', 'image', 6, '#7c3aed', undefined],
    ['notes.txt', 'binary', 3, '#7c3aed', undefined],
    ['more.jpg', 'image', 4, '#7c3aed', 'r1'],
  ]);
  assert.equal(await run('attachment', { objectId: 'd3', name: 'dish.png', save: false }), placeholderPicture('#7c3aed'));
});

test('commands that need a host answer nothing in the demo', async () => {
  const { run } = fresh();
  const cases = [
    ['cache_size', {}, 0],
    ['cache_get', { name: 'index' }, null],
    ['cache_put', { name: 'index', text: '{}' }, null],
    ['cache_clear', {}, null],
    ['disk_space', {}, null],
    ['login', { url: 'x', user: 'y', pass: '', otp: '' }, null],
    ['use_account', {}, null],
    ['cache_move', {}, null],
    ['open_url', { url: 'https://example.com' }, null],
    ['forget', {}, null],
    ['no_such_command', undefined, null],
    ['constructor', {}, null],
  ];
  for (const [cmd, args, answer] of cases) assert.equal(await run(cmd, args), answer, cmd);
});

test('API failures reach the page as rejections', async () => {
  const { api } = fresh();
  await assert.rejects(api('Note.get', { object_id: 'nope' }), { message: 'This note no longer exists' });
  await assert.rejects(
    api('Note.Version.list', { object_id: 'd1', offset: 0, limit: 50 }),
    { message: 'Note.Version is not available here' },
  );
});

test("the demo's notes answer searches and the bin as the page expects", async () => {
  const { api } = fresh();
  const search = async (keyword) => (await api('FTS.search', { keyword })).matches.map((m) => m.object_id);
  assert.deepEqual(await search('"pasta" "night"'), ['d3']);
  assert.deepEqual(await search('"bank"'), ['d5']);
  assert.deepEqual(await search(`"${DEMO_PASSWORD}"`), [], 'the locked text is not searched');
  const { notes } = await api('Note.list', {});
  assert.deepEqual(notes.filter((n) => n.recycle).map((n) => n.title), ['Old shopping list']);
  const { tags } = await api('Tag.list', {});
  assert.deepEqual(tags.map((t) => t.title).sort(), ['2027', 'planning', 'travel']);
  const { todos } = await api('Todo.list', { filter: { parent_id: 't1' } });
  assert.deepEqual(todos.map((t) => t.object_id), ['s1', 's2']);
});
