import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Window } from 'happy-dom';

import { cleanHtml, isKeepNote, keepNote, readKeep } from '../../page/keep.js';
import { makeTakeout, withMethod } from '../fixtures/keep/takeout.js';
import { run as runKeepGenerator } from '../fuzz/keepgen.js';

// In the page, cleanHtml parses with the web view's own DOMParser; here a
// standards-following one stands in for it.
globalThis.DOMParser = new Window().DOMParser;

// The Takeout export made by tests/fixtures/keep/make.py, as a zip and as the
// loose files of its Keep folder.
let dir;
before(() => {
  dir = makeTakeout();
});
after(() => rmSync(dir, { recursive: true, force: true }));

const zipFile = () => new File([readFileSync(join(dir, 'takeout.zip'))], 'takeout.zip');
const keepFolder = () => join(dir, 'Takeout/Keep');
const looseFiles = () => readdirSync(keepFolder()).sort().map((name) => new File([readFileSync(join(keepFolder(), name))], name));
const bytesOf = async (blob) => Buffer.from(await blob.arrayBuffer());

const T0 = 1_700_000_000;
const HUGE_LINE = 'strawberry 🍓 '.repeat(10);

// What each note of make.py's table becomes, in the order of the export.
// Old.json (in Keep's trash) and the files that are no notes are left out.
const EXPECTED = [
  {
    title: 'Plain text',
    html: "<div>First line</div><div>Second &amp; &lt;third&gt;</div><br><div>&quot;quoted&quot; 'single'</div>",
    brief: "First line Second & <third> \"quoted\" 'single'",
    tags: ['Work'],
    ctime: T0,
    mtime: T0 + 3600,
  },
  {
    title: 'Formatted',
    html:
      '<p><i><b>hi</b></i> <a>call</a> <a href="https://example.org/x?a=1&amp;b=2">site</a></p>' +
      '<p><s><u>next&nbsp;&amp;&lt;</u></s><br></p>',
    brief: 'hi call site next',
    tags: [],
    ctime: T0 + 10,
    mtime: T0 + 70,
  },
  {
    title: 'Groceries',
    html: '<ul><li>☑ <s><i>Bread</i></s></li><li>☐ Milk &amp; honey</li></ul>',
    brief: 'Bread Milk & honey',
    tags: [],
    ctime: T0 + 20,
    mtime: T0 + 80,
  },
  { title: 'Archived note', html: '<div>kept away</div>', brief: 'kept away', tags: ['Work', 'work', 'Archived'], ctime: T0 + 30, mtime: T0 + 90 },
  // Keep's colour, pin and sharees have no place in a Note Station note.
  { title: 'Pinned and yellow', html: '<div>on top</div>', brief: 'on top', tags: [], ctime: T0 + 50, mtime: T0 + 110 },
  {
    title: 'Photos',
    html: '<div>two photos, one lost</div>',
    brief: 'two photos, one lost',
    tags: [],
    ctime: T0 + 60,
    mtime: T0 + 120,
    files: [
      ['IMG_1.jpg', 'image/jpeg'],
      ['drawing.png', 'image/png'],
    ],
    missing: 1,
  },
  {
    title: 'Voice memo',
    html: '<div>what I said</div>',
    brief: 'what I said',
    tags: [],
    ctime: T0 + 70,
    mtime: T0 + 70,
    files: [['1a2b3c.3gp', 'audio/3gp']],
  },
  {
    title: 'Links',
    html:
      '<div>see these</div>' +
      '<div><a href="https://example.com/a?b=1&amp;c=2">Example page</a></div>' +
      '<div>not a web link</div>' +
      '<div><a href="HTTP://EXAMPLE.NET/">HTTP://EXAMPLE.NET/</a></div>',
    brief: 'see these',
    tags: [],
    ctime: T0 + 80,
    mtime: T0 + 140,
  },
  { title: 'Buy milk', html: '<br><div>  Buy milk</div><div>and eggs</div>', brief: 'Buy milk and eggs', tags: [], ctime: T0 + 90, mtime: T0 + 150 },
  { title: 'Untitled', html: '<div><br></div>', brief: '', tags: [], ctime: T0 + 100, mtime: T0 + 160, files: [['IMG_2.png', '']] },
  {
    title: Array.from(HUGE_LINE.trim()).slice(0, 80).join(''),
    html: `<div>${HUGE_LINE}</div>`.repeat(8000) + '<br>',
    brief: Array.from(HUGE_LINE.repeat(20).trim()).slice(0, 200).join(''),
    tags: [],
    ctime: T0 + 110,
    mtime: T0 + 170,
  },
];

const shape = (note) => ({
  ...note,
  files: note.files.map((f) => [f.name, f.mimetype]),
  missing: note.missing,
});

test('a Takeout zip reads as the table of notes; trashed notes counted, other files passed over', async () => {
  const { notes, trashed } = await readKeep([zipFile()]);
  assert.equal(trashed, 1);
  assert.deepEqual(
    notes.map(shape),
    EXPECTED.map((e) => ({ files: [], missing: 0, ...e })),
  );
});

test('the loose files of the Keep folder read as the same notes as the zip, attachments byte for byte', async () => {
  const fromZip = await readKeep([zipFile()]);
  const loose = await readKeep(looseFiles());
  const byTitle = (notes) => [...notes].sort((a, b) => (a.title < b.title ? -1 : 1));
  assert.equal(loose.trashed, fromZip.trashed);
  assert.deepEqual(byTitle(loose.notes).map(shape), byTitle(fromZip.notes).map(shape));

  // A photo named IMG_1.jpeg in the note is IMG_1.jpg on disk: found by its stem.
  for (const { notes } of [fromZip, loose]) {
    for (const file of notes.flatMap((n) => n.files)) {
      const onDisk = readFileSync(join(keepFolder(), file.name));
      assert.deepEqual(await bytesOf(await file.blob()), onDisk, file.name);
      assert.equal(file.size, onDisk.length, file.name);
    }
  }
});

test('only the notes are read: photos stay in the archive until asked for', async () => {
  // 20 notes, 10 of them with a photo of 100 KB.
  makeTakeout(['--notes', '20', '--photo-kb', '100', '--photo-every', '2'], join(dir, 'large'));
  const archive = new Blob([readFileSync(join(dir, 'large/takeout.zip'))]);
  let read = 0;
  const logged = { name: 'takeout.zip', size: archive.size, slice: (s, e) => ((read += e - s), archive.slice(s, e)) };

  const { notes } = await readKeep([logged]);
  assert.equal(notes.length, 20);
  assert.ok(read < 200_000, `read ${read} of ${archive.size} bytes to list the notes`);

  const photo = notes[0].files[0];
  assert.equal((await photo.blob()).size, 100 * 1024);
  assert.ok(read >= 100 * 1024, 'a photo is read when asked for');
});

test('what cannot be read: a .zip that is not one fails with its name; an unreadable note file is passed over', async () => {
  await assert.rejects(readKeep([new File(['plain words'], 'Keep.zip')]), { message: 'Keep.zip is not a zip file' });

  // Plain text.json compressed by a method the reader does not know.
  const bytes = withMethod(join(dir, 'takeout.zip'), 'Takeout/Keep/Plain text.json', 12);
  const { notes } = await readKeep([new File([bytes], 'takeout.zip')]);
  assert.deepEqual(
    notes.map((n) => n.title),
    EXPECTED.map((e) => e.title).filter((t) => t !== 'Plain text'),
  );
});

test("attachments: the note's own folder first, then the base name, then the stem; the later of two same names wins", async () => {
  const note = (path) => JSON.stringify({ createdTimestampUsec: 1e15, title: path, attachments: [{ filePath: path }] });
  const files = [
    new File(['a'], 'a/pic.jpg', {}),
    new File(['b'], 'b/pic.jpg', {}),
    new File([note('pic.jpg')], 'a/note.json'),
    new File([note('pic.jpg')], 'c/other.json'),
    new File([note('PIC.JPEG')], 'c/third.json'),
    new File([note('sub/none.png')], 'c/fourth.json'),
  ];
  const { notes } = await readKeep(files);
  const found = await Promise.all(notes.map(async (n) => [n.title, n.files.length ? (await (await n.files[0].blob()).text()) : null, n.missing]));
  assert.deepEqual(found, [
    ['pic.jpg', 'a', 0], // a/pic.jpg beside the note
    ['pic.jpg', 'b', 0], // no c/pic.jpg: the last pic.jpg picked
    ['PIC.JPEG', 'b', 0], // the stem "pic"
    ['sub/none.png', null, 1],
  ]);
});

test('a stopped import stops reading', async () => {
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(readKeep([zipFile()], { signal: controller.signal }), { name: 'AbortError' });
});

test('what counts as a Keep note', () => {
  const cases = [
    [{ createdTimestampUsec: 1, title: '' }, true],
    [{ createdTimestampUsec: 1, attachments: [] }, true],
    [{ createdTimestampUsec: 1, listContent: [] }, true],
    [{ createdTimestampUsec: 1, textContent: 'x' }, true],
    [{ createdTimestampUsec: 1, color: 'RED' }, false],
    [{ createdTimestampUsec: 0, title: 'x' }, false],
    [{ createdTimestampUsec: -5, title: 'x' }, false],
    [{ createdTimestampUsec: '1700000000000000', title: 'x' }, false],
    [{ createdTimestampUsec: Infinity, title: 'x' }, false],
    [{ title: 'x' }, false],
    [[{ createdTimestampUsec: 1, title: 'x' }], false],
    [null, false],
    ['note', false],
    [42, false],
  ];
  for (const [value, expected] of cases) assert.equal(isKeepNote(value), expected, JSON.stringify(value));
});

test("a note's fields of an unexpected type count as absent", () => {
  const base = { createdTimestampUsec: 5_500_000 };
  const cases = [
    [{ title: 7, textContent: 'first\nsecond' }, { title: 'first', html: '<div>first</div><div>second</div>' }],
    [{ textContentHtml: '', textContent: 'plain' }, { html: '<div>plain</div>' }],
    [{ textContentHtml: '<img src=x>' }, { html: '<div><br></div>', title: 'Untitled' }],
    [{ labels: 'Work', isArchived: 'yes' }, { tags: [] }],
    [{ labels: [null, { name: 3 }, { name: ' Home ' }] }, { tags: ['Home'] }],
    [{ listContent: [null, 'x', { text: 'one', textHtml: '' }] }, { html: '<ul><li>☐ one</li></ul>' }],
    [{ listContent: [{ textHtml: '<p>a</p><p>b</p>', isChecked: true }] }, { html: '<ul><li>☑ <s>a<br>b</s></li></ul>' }],
    [{ annotations: [{ url: ' https://x.org ', title: ' ' }] }, { html: '<div><a href="https://x.org">https://x.org</a></div>' }],
    [{ userEditedTimestampUsec: '9' }, { ctime: 5, mtime: 5 }],
    [{ userEditedTimestampUsec: -1 }, { mtime: 5 }],
    [{ userEditedTimestampUsec: 9_999_999 }, { mtime: 9 }],
    [{ textContent: `${'é'.repeat(300)}` }, { title: 'é'.repeat(80), brief: 'é'.repeat(200) }],
  ];
  for (const [fields, expected] of cases) {
    const got = keepNote({ ...base, ...fields });
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(got[key], value, `${JSON.stringify(fields)}: ${key}`);
  }
});

test("Keep's HTML keeps its formatting and loses everything else", () => {
  const cases = [
    ['<span style="font-weight:700; font-style:italic">hi</span>', '<i><b>hi</b></i>'],
    ['<span style="FONT-WEIGHT: bold !important">b</span>', '<b>b</b>'],
    ['<span style="font-weight:600">6</span><span style="font-weight:900">9</span>', '<b>6</b><b>9</b>'],
    ['<span style="font-weight:500">5</span><span style="font-weight:normal">n</span>', '5n'],
    ['<span style="text-decoration-line:underline">u</span>', '<u>u</u>'],
    ['<p style="text-decoration: line-through" class="c" id="i" onclick="x()">gone</p>', '<p><s>gone</s></p>'],
    ['<a href="tel:123">call</a>', '<a>call</a>'],
    ['<a href="javascript:alert(1)">js</a><a href="data:text/html,x">data</a>', '<a>js</a><a>data</a>'],
    ['<a href=" MAILTO:me@example.com " title="t">mail</a>', '<a href="MAILTO:me@example.com">mail</a>'],
    ['<script>x()</script><style>p{}</style><template>t</template>ok', 'ok'],
    ['<iframe src="https://x"></iframe><object data="x">o</object><embed src="x"><img src="x" onerror="y()">ok', 'ok'],
    ['<svg><text>s</text></svg><math><mi>m</mi></math>ok', 'ok'],
    ['<font color=red><span><em>deep</em></span></font>', '<em>deep</em>'],
    ['<table><tr><td>cell</td></tr></table>', 'cell'],
    ['<h1>head</h1><h4>small</h4><blockquote>q</blockquote>', '<h1>head</h1>small<blockquote>q</blockquote>'],
    ['<ol><li>one<ul><li>two</li></ul></li></ol>', '<ol><li>one<ul><li>two</li></ul></li></ol>'],
    ['a<!-- hidden -->b &amp; &lt;c&gt; d&nbsp;e', 'ab &amp; &lt;c&gt; d&nbsp;e'],
    ['<p>unclosed <b>bold', '<p>unclosed <b>bold</b></p>'],
    ['<span style="font-weight:bold"></span>x', 'x'],
  ];
  for (const [html, expected] of cases) assert.equal(cleanHtml(html), expected, html);
});

// The seeded generator of hostile Keep notes that `make fuzz` runs for minutes, here for a
// fixed seed: whatever it found once (a time past the year 10000 read as 1e+302 seconds)
// stays found.
test('a fixed-seed run of hostile Keep notes reads each into plain, well-typed fields', async () => {
  const { cases, failures } = await runKeepGenerator({ seed: 20261213, cases: 400 });
  assert.equal(cases, 400);
  assert.deepEqual(failures, []);
});
