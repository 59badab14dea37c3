import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backend, briefOf, methodKey, now } from '../../page/backend.js';

// A small store: two notebooks (b1 the default), three notes, one to-do with
// two sub-tasks.
function fixture() {
  const store = {
    notebooks: [
      { object_id: 'b1', title: '', preset: true },
      { object_id: 'b2', title: 'Work' },
    ],
    notes: [
      { object_id: 'n1', title: 'Pasta night', parent_id: 'b1', ver: 'v1', mtime: 1, encrypt: false, recycle: false,
        content: '<p>Boil <b>water</b>&nbsp;first</p>', brief: '', attachment: null, tag: ['work', 'food'] },
      { object_id: 'n2', title: 'Plan', parent_id: 'b2', ver: 'x', mtime: 1, encrypt: false, recycle: false,
        content: '<p>quarterly goals</p>', brief: '', tag: ['work'],
        attachment: { f1: { name: 'a.jpg', type: 'image', size: 1 }, f2: { name: 'b.pdf', type: 'binary', size: 2 } } },
      { object_id: 'n3', title: 'Bank login', parent_id: 'b2', ver: 'v9', mtime: 1, encrypt: true, recycle: false,
        content: 'secret pasta cipher', brief: '', attachment: null, tag: [] },
    ],
    favorites: new Set(['n1', 'n2']),
    todos: [{ object_id: 't1', title: 'Trip', items: ['s1', 's2'], parent_id: '' }, { object_id: 't2', title: 'Other', parent_id: '' }],
    subs: [
      { object_id: 's1', title: 'Hotel', parent_id: 't1' },
      { object_id: 's2', title: 'Bags', parent_id: 't1' },
    ],
  };
  let count = 0;
  const be = backend(store, (prefix) => `${prefix}x${++count}`);
  const call = (key, params) => {
    const dot = key.lastIndexOf('.');
    return be.call({ api: 'SYNO.NoteStation.' + key.slice(0, dot), method: key.slice(dot + 1), params });
  };
  const note = (id) => store.notes.find((n) => n.object_id === id);
  return { store, be, call, note };
}

test('briefOf turns HTML into a short plain preview', () => {
  const cases = [
    ['<p>Hello <b>there</b></p>', 'Hello there'],
    ['a&nbsp;&nbsp;b\n\t c', 'a b c'],
    ['<p></p>', ''],
    ['1 < 2 but no close', '1 < 2 but no close'],
    [null, ''],
    ['x'.repeat(250), 'x'.repeat(200)],
    ['😀'.repeat(201), '😀'.repeat(200)],
  ];
  for (const [html, brief] of cases) assert.equal(briefOf(html), brief, String(html));
});

test('methodKey takes out the Note Station prefix', () => {
  assert.equal(methodKey('SYNO.NoteStation.Note.Encrypt', 'create'), 'Note.Encrypt.create');
  assert.equal(methodKey('SYNO.API.Auth', 'login'), 'SYNO.API.Auth.login');
});

test('versions bump on every Note.set and attach, whatever ver is sent', () => {
  const cases = [
    // [starting ver, calls, expected ver]
    ['v1', 2, 'v3'],
    ['x', 1, 'v1'],
    ['', 1, 'v1'],
    [undefined, 1, 'v1'],
    ['v1a', 1, 'v1'],
    ['v009', 1, 'v10'],
    ['v99999999999999999999', 1, 'v100000000000000000000'],
  ];
  for (const [start, calls, expected] of cases) {
    const { call, note } = fixture();
    note('n1').ver = start;
    let answer;
    // A stale ver and the conflict check change nothing here: no 1064.
    for (let i = 0; i < calls; i++) answer = call('Note.set', { object_id: 'n1', content: '<p>x</p>', ver: 'v0', check_conflict: true });
    assert.equal(note('n1').ver, expected, `from ${start}`);
    assert.equal(answer.data[0].ver, expected);
  }
  const { be, note } = fixture();
  assert.equal(be.attach('n2', [{ fileId: 'f9', name: 'c.png', size: 3 }]).ver, 'v1');
  assert.equal(note('n2').ver, 'v1');
});

test('Note.set stores what was sent and nothing else', () => {
  const { call, note } = fixture();
  const before = now();
  const answer = call('Note.set', { object_id: 'n1', title: 'New', brief: 'given', encrypt: true, acl: { enabled: true } });
  const n = note('n1');
  assert.equal(n.title, 'New');
  assert.equal(n.brief, 'given', "brief is the caller's, not recomputed");
  assert.equal(n.content, '<p>Boil <b>water</b>&nbsp;first</p>');
  assert.equal(n.encrypt, false);
  assert.equal(n.acl, undefined);
  assert.ok(n.mtime >= before && n.mtime <= now());
  assert.deepEqual(answer, { data: [{ ver: 'v2', mtime: n.mtime }] });

  call('Note.set', { object_id: 'n1', mtime: 1234, tag: ['a'] });
  assert.equal(n.mtime, 1234);
  assert.deepEqual(n.tag, ['a']);
});

test('Note.set deletes attachments and hands back the map', () => {
  const cases = [
    // [note, attachment param, map afterwards]
    ['n2', [{ action: 'delete', file_id: 'f1' }], { f2: { name: 'b.pdf', type: 'binary', size: 2 } }],
    ['n1', [{ action: 'delete', file_id: 'f1' }], {}],
    ['n2', [{ action: 'delete', file_id: 'f1' }, { action: 'delete', file_id: 'f2' }], {}],
  ];
  for (const [id, attachment, after] of cases) {
    const { call, note } = fixture();
    const answer = call('Note.set', { object_id: id, attachment });
    assert.deepEqual(note(id).attachment, after);
    assert.equal(answer.data[0].attachment, note(id).attachment, "the note's own map");
  }
  const { call, note } = fixture();
  const answer = call('Note.set', { object_id: 'n2', attachment: [{ action: 'keep', file_id: 'f1' }] });
  assert.equal(answer.data[0].attachment, undefined);
  assert.deepEqual(Object.keys(note('n2').attachment), ['f1', 'f2']);
});

test("attach merges entries, types them by name and keeps the map the note's own", () => {
  const { be, note } = fixture();
  const answer = be.attach('n2', [
    { fileId: 'f1', name: 'replaced.HEIC', size: 10, ref: 'r1' },
    { fileId: 'f3', name: 'song.mp3', size: 20, c: '#123456' },
    { fileId: 'f4', name: 'photo.JPEG', size: 30 },
  ]);
  assert.deepEqual(note('n2').attachment, {
    f1: { name: 'replaced.HEIC', type: 'image', size: 10, ref: 'r1' },
    f2: { name: 'b.pdf', type: 'binary', size: 2 },
    f3: { name: 'song.mp3', type: 'binary', size: 20, c: '#123456' },
    f4: { name: 'photo.JPEG', type: 'image', size: 30 },
  });
  assert.equal(answer.attachment, note('n2').attachment);
  assert.equal(note('n2').mtime, 1, 'attach leaves mtime to the caller');
  assert.deepEqual(be.attach('n1', [{ fileId: 'f1', name: 'x.gif', size: 1 }]).attachment, {
    f1: { name: 'x.gif', type: 'image', size: 1 },
  });
});

test('calls needing a missing note fail and change nothing', () => {
  const cases = [
    ['Note.get', { object_id: 'nope' }],
    ['Note.set', { object_id: 'nope', title: 'x' }],
    ['Note.delete', { object_id: 'nope', recycle: true }],
    ['Note.restore', { object_id: 'nope' }],
    ['Permission.Public.set', { object_id: 'nope', perm: 'ro' }],
    ['Permission.Public.delete', { object_id: 'nope' }],
    ['Permission.User.set', { object_id: 'nope', username: 'alex', perm: 'ro' }],
    ['Permission.User.delete', { object_id: 'nope', username: 'alex' }],
    ['Permission.Group.set', { object_id: 'nope', groupname: 'family', perm: 'ro' }],
    ['Permission.Group.delete', { object_id: 'nope', groupname: 'family' }],
  ];
  for (const [key, params] of cases) {
    const { call, store } = fixture();
    const before = structuredClone(store);
    assert.throws(() => call(key, params), { message: 'This note no longer exists' }, key);
    assert.deepEqual(store, before, key);
  }
  const { be } = fixture();
  assert.throws(() => be.attach('nope', []), { message: 'This note no longer exists' });
  assert.throws(() => be.find('nope'), { message: 'This note no longer exists' });
});

test('unknown methods and every version call fail by API name', () => {
  const { be } = fixture();
  const cases = [
    ['SYNO.NoteStation.Note.Version', 'list', 'Note.Version is not available here'],
    ['SYNO.NoteStation.Note.Version', 'restore', 'Note.Version is not available here'],
    ['SYNO.NoteStation.Note', 'frobnicate', 'Note is not available here'],
    ['SYNO.NoteStation.Note', 'constructor', 'Note is not available here'],
    ['SYNO.NoteStation.Smart', 'list', 'Smart is not available here'],
    ['SYNO.API.Auth', 'login', 'SYNO.API.Auth is not available here'],
  ];
  for (const [api, method, message] of cases) assert.throws(() => be.call({ api, method }), { message });
});

test('failures of notebooks and to-dos, and what succeeds quietly', () => {
  const { call, store } = fixture();
  const before = structuredClone(store);
  assert.throws(() => call('Notebook.set', { object_id: 'b9', title: 'x' }));
  assert.throws(() => call('Todo.set', { object_id: ['t9'], done: true }));
  for (const [key, params] of [
    ['Note.delete', { object_id: 'nope', recycle: false }],
    ['Shortcut.delete', { object_id: 'nope' }],
    ['Tag.set', { tag_id: 'nope', title: 'x' }],
    ['Tag.delete', { tag_id: 'nope' }],
    ['Todo.delete', { object_id: ['nope'] }],
    ['Notebook.delete', { object_id: 'nope' }],
    ['Permission.set', { object_id: 'nope', enabled: true }],
  ]) {
    assert.deepEqual(call(key, params), {}, key);
  }
  assert.deepEqual(store, before);
});

test("Note.get is a copy whose nested members are the store's", () => {
  const { call, note } = fixture();
  const got = call('Note.get', { object_id: 'n2' });
  assert.equal(got.content, '<p>quarterly goals</p>');
  got.title = 'changed';
  assert.equal(note('n2').title, 'Plan');
  assert.equal(got.attachment, note('n2').attachment);
  assert.equal(got.tag, note('n2').tag);
});

test('Note.list gives every note without content, detached from the store', () => {
  const { call, note } = fixture();
  call('Note.delete', { object_id: 'n2', recycle: true });
  const { notes } = call('Note.list', { offset: 0, limit: 10000, field: { attachment: true } });
  assert.deepEqual(notes.map((n) => n.object_id), ['n1', 'n2', 'n3']);
  assert.ok(notes.every((n) => !('content' in n)));
  assert.equal(notes[1].recycle, true);
  notes[1].tag.push('mine');
  notes[1].attachment.f1.size = 99;
  assert.deepEqual(note('n2').tag, ['work']);
  assert.equal(note('n2').attachment.f1.size, 1);
});

test('Note.create fills every field and goes first', () => {
  const { call, store } = fixture();
  const made = call('Note.create', { title: 'T', parent_id: 'b2', encrypt: false, commit_msg: { device: 'desktop' } });
  assert.equal(made.object_id, 'nx1');
  assert.equal(made.ver, 'v1');
  const n = store.notes[0];
  assert.deepEqual(n, {
    object_id: 'nx1', title: 'T', parent_id: 'b2', encrypt: false, recycle: false, ver: 'v1',
    ctime: made.ctime, mtime: made.mtime, content: '', brief: '', attachment: null, tag: [],
  });

  const imported = call('Note.create', { title: 'K', parent_id: 'b1', ctime: 10, mtime: 20, content: '<p>hi <i>you</i></p>' });
  assert.deepEqual([imported.ctime, imported.mtime, store.notes[0].brief], [10, 20, 'hi you']);

  call('Note.create', { title: 'Locked', parent_id: 'b1', encrypt: true, password: 'pw', content: 'CIPHER' });
  assert.deepEqual([store.notes[0].encrypt, store.notes[0].brief, store.notes[0].content], [true, '', 'CIPHER']);
});

test('the recycle bin: delete, purge, restore and deleting a notebook', () => {
  const { call, store, note } = fixture();
  call('Note.delete', { object_id: 'n1', recycle: true });
  assert.equal(note('n1').recycle, true);
  assert.ok(!store.favorites.has('n1'), 'a binned note is no favorite');
  assert.equal(note('n1').ver, 'v1', 'binning leaves the version alone');

  call('Note.delete', { object_id: 'n2', recycle: false });
  assert.equal(note('n2'), undefined);
  assert.ok(!store.favorites.has('n2'));

  // Both of b2's notes go to the bin and keep their parent; restoring one
  // sends it to the default notebook because b2 is gone.
  const { call: call2, store: store2, note: note2 } = fixture();
  call2('Note.create', { title: 'extra', parent_id: 'b2' });
  call2('Notebook.delete', { object_id: 'b2' });
  assert.deepEqual(store2.notebooks.map((b) => b.object_id), ['b1']);
  for (const id of ['n2', 'n3', 'nx1']) {
    assert.equal(note2(id).recycle, true, id);
    assert.equal(note2(id).parent_id, 'b2', id);
  }
  assert.equal(note2('n1').recycle, false);
  call2('Note.restore', { object_id: 'n2' });
  assert.deepEqual([note2('n2').recycle, note2('n2').parent_id, note2('n2').ver], [false, 'b1', 'x']);

  // A note whose notebook still exists goes back there.
  call2('Note.delete', { object_id: 'n1', recycle: true });
  call2('Note.restore', { object_id: 'n1' });
  assert.equal(note2('n1').parent_id, 'b1');

  // With no default notebook left, it lands in none.
  store2.notebooks.length = 0;
  call2('Note.restore', { object_id: 'n3' });
  assert.equal(note2('n3').parent_id, '');
});

test("notebooks: list is the store's own array, create and rename", () => {
  const { call, store } = fixture();
  assert.equal(call('Notebook.list').notebooks, store.notebooks);
  const made = call('Notebook.create', { title: 'Ideas', commit_msg: { device: 'desktop' } });
  assert.equal(made.object_id, 'bx1');
  assert.deepEqual(store.notebooks.at(-1), { object_id: 'bx1', title: 'Ideas', ctime: made.ctime });
  call('Notebook.set', { object_id: 'bx1', title: 'Plans' });
  assert.equal(store.notebooks.at(-1).title, 'Plans');
});

test('shortcuts follow the favorites set', () => {
  const { call } = fixture();
  call('Shortcut.set', { object_id: 'n3' });
  call('Shortcut.set', { object_id: 'ghost' });
  call('Shortcut.delete', { object_id: 'n1' });
  assert.deepEqual(call('Shortcut.list').shortcuts, [
    { id: 'n2', category: 'note' },
    { id: 'n3', category: 'note' },
    { id: 'ghost', category: 'note' },
  ]);
});

test('tags are derived from notes; renaming and deleting reach every note', () => {
  const { call, note } = fixture();
  call('Note.delete', { object_id: 'n2', recycle: true });
  const tags = (r) => Object.fromEntries(r.tags.map((t) => [t.title, t]));
  let list = tags(call('Tag.list'));
  assert.deepEqual(list.work, { tag_id: 'work', title: 'work', items: ['n1', 'n2'] }, 'recycled notes count');
  assert.deepEqual(Object.keys(list).sort(), ['food', 'work']);

  call('Tag.set', { tag_id: 'work', title: 'Work' });
  list = tags(call('Tag.list'));
  assert.deepEqual(list.Work.items, ['n1', 'n2']);
  assert.equal(list.work, undefined);
  assert.equal(note('n1').ver, 'v1', 'renaming a tag is no edit of the note');

  // Renaming onto a tag the note already has merges them.
  call('Tag.set', { tag_id: 'food', title: 'Work' });
  assert.deepEqual(note('n1').tag, ['Work']);

  call('Tag.delete', { tag_id: 'Work' });
  assert.deepEqual(call('Tag.list').tags, []);

  // Titles that collide with object members are ordinary tags.
  call('Note.set', { object_id: 'n1', tag: ['constructor', '__proto__', 'constructor'] });
  list = call('Tag.list').tags;
  assert.deepEqual(list.map((t) => [t.title, t.items]), [['constructor', ['n1', 'n1']], ['__proto__', ['n1']]]);
});

test('to-dos: own records, sub-tasks, set and cascading delete', () => {
  const { call, store } = fixture();
  assert.equal(call('Todo.list', { field: { items: true } }).todos, store.todos);
  const subs = call('Todo.list', { filter: { parent_id: 't1' } }).todos;
  assert.deepEqual(subs.map((s) => s.object_id), ['s1', 's2']);
  assert.equal(subs[0], store.subs[0], "the store's own sub-task records");
  assert.deepEqual(call('Todo.list', { filter: { parent_id: 't2' } }).todos, []);

  const made = call('Todo.create', { title: 'Pack' });
  assert.deepEqual(made, {
    object_id: 'tx1', title: 'Pack', done: false, star: false, due_date: -1, note_id: '',
    priority: -1, reminder_offset: -1, parent_id: '',
  });
  assert.notEqual(made, store.todos.at(-1), 'a copy');
  assert.equal(store.todos.at(-1).object_id, 'tx1');

  const sub = call('Todo.create', { title: 'Passport', parent_id: 'tx1' });
  assert.equal(store.subs.at(-1).object_id, sub.object_id);
  assert.equal(store.subs.at(-1).parent_id, 'tx1');

  call('Todo.set', { object_id: ['t1'], done: true, due_date: -1, reminder_offset: -1 });
  assert.deepEqual(store.todos[0], { object_id: 't1', title: 'Trip', items: ['s1', 's2'], parent_id: '', done: true, due_date: -1, reminder_offset: -1 });
  call('Todo.set', { object_id: ['s2'], title: 'Suitcase' });
  assert.equal(store.subs[1].title, 'Suitcase');

  // Deleting a sub-task leaves its to-do; deleting a to-do takes its sub-tasks.
  call('Todo.delete', { object_id: ['s1'] });
  assert.deepEqual(store.subs.map((s) => s.object_id), ['s2', sub.object_id]);
  assert.deepEqual(store.todos.map((t) => t.object_id), ['t1', 't2', 'tx1']);
  const own = store.todos;
  call('Todo.delete', { object_id: ['t1'] });
  assert.deepEqual(store.todos.map((t) => t.object_id), ['t2', 'tx1']);
  assert.deepEqual(store.subs.map((s) => s.object_id), [sub.object_id]);
  assert.equal(store.todos, own, "the page's list stays the store's");
});

test('FTS.search matches quoted words in titles and text, encrypted notes by title', () => {
  const { call } = fixture();
  call('Note.delete', { object_id: 'n2', recycle: true });
  const cases = [
    ['"pasta" "night"', ['n1']],
    ['"PASTA"', ['n1']],
    ['"cipher"', []],
    ['"BANK" "login"', ['n3']],
    ['"water" "first"', ['n1']],
    ['boil water', ['n1']],
    ['"quarterly"', ['n2']],
    ['"<b>water"', []],
    ['', ['n1', 'n2', 'n3']],
    ['  ""  ', ['n1', 'n2', 'n3']],
  ];
  for (const [keyword, ids] of cases) {
    const { matches } = call('FTS.search', { keyword, offset: 0, limit: 200 });
    assert.deepEqual(matches.map((m) => m.object_id), ids, keyword);
  }
});

test('sharing records permissions on the note', () => {
  const { call, note } = fixture();
  call('Permission.set', { object_id: 'n1', enabled: true });
  assert.equal(note('n1').acl, undefined);
  call('Permission.User.set', { object_id: 'n1', username: 'alex', perm: 'rw' });
  assert.deepEqual(note('n1').acl, { enabled: true, dsm_user: { alex: { name: 'alex', perm: 'rw' } } });
  assert.deepEqual(call('Note.get', { object_id: 'n1' }).acl, note('n1').acl);

  call('Permission.Group.set', { object_id: 'n1', groupname: 'family', perm: 'ro' });
  call('Permission.Public.set', { object_id: 'n1', perm: 'ro' });
  call('Permission.User.delete', { object_id: 'n1', username: 'alex', uid: 1026 });
  assert.deepEqual(note('n1').acl, {
    enabled: true, dsm_user: {}, dsm_group: { family: { name: 'family', perm: 'ro' } }, public: { perm: 'ro' },
  });
  call('Permission.Public.delete', { object_id: 'n1' });
  call('Permission.Group.delete', { object_id: 'n1', groupname: 'family', gid: 100 });
  assert.deepEqual(note('n1').acl, { enabled: true, dsm_user: {}, dsm_group: {} });

  call('Permission.User.set', { object_id: 'n1', username: '__proto__', perm: 'ro' });
  assert.deepEqual(Object.keys(note('n1').acl.dsm_user), ['__proto__']);

  assert.deepEqual(call('Share.Priv.list').list, [{ name: 'alex', type: 'user' }, { name: 'family', type: 'group' }]);
  const { url } = call('Shard.Link.get', { object_id: 'n1', mode: 'public' });
  const link = new URL(url);
  assert.equal(link.protocol, 'https:');
  assert.equal(link.pathname, '/ns/sharing/n1');
  assert.match(link.hostname, /\./);
  assert.doesNotMatch(link.hostname, /^(localhost|10\.|127\.|192\.168\.)|\.local$/);
  assert.equal(typeof call('Note.Encrypt.create', { object_id: 'n3', password: 'x', duration: 120 }).token, 'string');
});
