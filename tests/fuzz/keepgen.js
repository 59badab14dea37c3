// A seeded generator of hostile Google Keep notes for the page's Keep reader
// (page/keep.js): note records whose fields have any type and any text
// (markup that runs scripts, loads from elsewhere or hides in comments,
// lone surrogates, NUL, very long and deeply nested text), read one by one
// and as the loose files of an export next to files that are no note at all.
// What must hold, whatever the values:
//   - the reader answers and never throws;
//   - a note's fields have their types: title, html and brief are text,
//     tags distinct non-empty names, times whole seconds;
//   - its html holds only plain formatting: no element outside the kept
//     ones, no attribute but an http(s) or mailto link, no comment;
//   - an attachment is named without a folder.
// The same seed makes the same notes, so a failing run is reproduced by its
// seed and case number.
//
//   node tests/fuzz/keepgen.js --seconds 60          (a random seed, printed)
//   node tests/fuzz/keepgen.js --seed 7 --cases 500
import { Window } from 'happy-dom';

import { isKeepNote, keepNote, readKeep } from '../../page/keep.js';
import { commandLine, runCases } from './seeded.js';

// In the page the web view's own parser reads the notes; here a standards-following one.
globalThis.DOMParser ??= new Window().DOMParser;

// What the reader promises to leave, written out here rather than taken from it.
const PLAIN = new Set(['p', 'div', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'del', 'strike', 'a', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'blockquote']);
const LINK = /^(https?|mailto):/i;

const MARKUP = [
  '<script>alert(1)</script>', '<img src=x onerror=alert(1)>', '<a href="javascript:alert(1)">x</a>',
  '<a href=" JaVaScRiPt:alert(1)">y</a>', '<a href="data:text/html,<script>alert(1)</script>">d</a>',
  '<a href="https://example.org/a?b=1&amp;c">ok</a>', '<a href="mailto:a@b.c" onclick="x()">m</a>',
  '<svg><script>alert(1)</script><a xlink:href="javascript:x">s</a></svg>', '<math><mi>x</mi></math>',
  '<style>body{background:url(http://x/t.png)}</style>', '<p style="font-weight:bold;font-style:italic" class="c" onmouseover="x">b</p>',
  '<span style="text-decoration:underline line-through">u</span>', '<!-- hidden --><p>after</p>',
  '<template><img src=x onerror=alert(1)></template>', '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>', '<form action="x"><input name=a><button>b</button></form>',
  '<base href="http://elsewhere/">', '<meta http-equiv="refresh" content="0;url=http://x">', '<link rel=stylesheet href="http://x/s.css">',
  '<object data="x"></object><embed src="x">', '<video src="http://x/v.mp4" poster="http://x/p.png"></video>',
  '<table><tr><td background="http://x/b.png">t</td></tr></table>', '<h1>Title</h1><ol><li>one<li>two</ol>', '<blockquote>q</blockquote>',
  '<div>'.repeat(400), '</p></div></a>', '<p>unclosed', '<a href="http://x/"><a href="javascript:y">nested</a></a>',
];
const TEXTS = ['', ' ', 'plain words', 'line one\nline two\r\n\n', '\ud83d', '\udc00 lone', '\u0000nul', '🍓'.repeat(90), 'é'.repeat(3000), '\u202e right to left', 'Archived'];

function hostileText(r) {
  const n = 1 + r.int(4);
  let s = '';
  for (let i = 0; i < n; i++) s += r.chance(0.6) ? r.pick(MARKUP) : r.pick(TEXTS);
  return s;
}

// Any JSON value, text mostly hostile.
function anyValue(r, depth = 0) {
  switch (r.int(depth > 3 ? 5 : 7)) {
    case 0: return null;
    case 1: return r.chance(0.5);
    case 2: return r.pick([0, -1, 1.5, 1e308, -1e308, 2 ** 53, 1_700_000_000_000_000]);
    case 3: case 4: return hostileText(r);
    case 5: return Array.from({ length: r.int(4) }, () => anyValue(r, depth + 1));
    default: return Object.fromEntries(Array.from({ length: r.int(4) }, (_, i) => [`k${i}`, anyValue(r, depth + 1)]));
  }
}

// A field's value: mostly the type Keep writes, sometimes anything.
const field = (r, usual) => (r.chance(0.8) ? usual() : anyValue(r));

function keepRecord(r) {
  const note = {
    createdTimestampUsec: r.chance(0.9) ? 1_600_000_000_000_000 + r.int(1e9) * 1e6 : anyValue(r),
  };
  const maybe = (key, usual) => { if (r.chance(0.6)) note[key] = field(r, usual); };
  maybe('title', () => hostileText(r));
  maybe('textContent', () => hostileText(r));
  maybe('textContentHtml', () => hostileText(r));
  maybe('listContent', () => Array.from({ length: r.int(5) }, () => field(r, () => ({
    text: field(r, () => hostileText(r)), textHtml: field(r, () => hostileText(r)), isChecked: field(r, () => r.chance(0.5)),
  }))));
  maybe('annotations', () => Array.from({ length: r.int(3) }, () => field(r, () => ({
    url: field(r, () => r.pick(['https://example.org/', 'javascript:alert(1)', ' http://x/"><script>', hostileText(r)])),
    title: field(r, () => hostileText(r)), description: field(r, () => hostileText(r)),
  }))));
  maybe('labels', () => Array.from({ length: r.int(5) }, () => field(r, () => ({ name: field(r, () => r.pick(TEXTS)) }))));
  maybe('attachments', () => Array.from({ length: r.int(3) }, () => field(r, () => ({
    filePath: field(r, () => r.pick(['photo.jpg', '../../etc/passwd', 'a/b/photo.jpg', '/abs/photo.jpg', 'photo', ''])),
    mimetype: field(r, () => r.pick(['image/jpeg', 'text/html', ''])),
  }))));
  maybe('isArchived', () => r.chance(0.5));
  maybe('isTrashed', () => r.chance(0.2));
  maybe('userEditedTimestampUsec', () => 1_600_000_000_000_000 + r.int(1e9) * 1e6);
  return note;
}

// What is wrong with one read note, or null.
function problemWith(note) {
  for (const key of ['title', 'html', 'brief']) if (typeof note[key] !== 'string') return `${key} is ${typeof note[key]}`;
  if (!note.title) return 'an empty title';
  if (!Array.isArray(note.tags) || note.tags.some((t) => typeof t !== 'string' || !t) || new Set(note.tags).size !== note.tags.length) {
    return `tags ${JSON.stringify(note.tags)}`;
  }
  for (const key of ['ctime', 'mtime']) if (!Number.isSafeInteger(note[key])) return `${key} is ${note[key]}`;
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${note.html}`, 'text/html');
  for (const el of doc.body.querySelectorAll('*')) {
    if (!PLAIN.has(el.localName)) return `<${el.localName}> left in ${JSON.stringify(note.html.slice(0, 200))}`;
    for (const name of el.getAttributeNames()) {
      if (name !== 'href' || el.localName !== 'a' || !LINK.test(el.getAttribute('href').trim())) {
        return `${name}="${el.getAttribute(name)}" left on <${el.localName}>`;
      }
    }
  }
  const walker = doc.createTreeWalker(doc.body, 128 /* comments */);
  if (walker.nextNode()) return 'a comment left';
  for (const file of note.files ?? []) if (/[/\\]/.test(file.name)) return `attachment named ${file.name}`;
  return null;
}

async function oneCase(r) {
  if (r.chance(0.5)) {
    const value = keepRecord(r);
    if (!isKeepNote(value)) return null;
    return problemWith(keepNote(value));
  }
  // The loose files of an export: notes, damaged notes, other files, attachments.
  const files = Array.from({ length: 1 + r.int(5) }, (_, i) => {
    const kind = r.int(5);
    if (kind === 0) return new File([JSON.stringify(keepRecord(r)).slice(0, -1 - r.int(5))], `cut${i}.json`);
    if (kind === 1) return new File([JSON.stringify(anyValue(r))], `other${i}.json`);
    if (kind === 2) return new File([new Uint8Array([0xff, 0xfe, 0x00, 0x7b])], `bytes${i}.json`);
    if (kind === 3) return new File(['jpeg'], r.pick(['photo.jpg', 'photo.png', 'x.html']), { type: 'image/jpeg' });
    return new File([JSON.stringify(keepRecord(r))], `note${i}.json`);
  });
  const { notes, trashed } = await readKeep(files);
  if (!Array.isArray(notes) || !Number.isSafeInteger(trashed)) return 'no list of notes';
  for (const note of notes) {
    const problem = problemWith(note);
    if (problem) return problem;
  }
  return null;
}

/** Runs `cases` notes or exports (or as many as fit in `seconds`) made from `seed`: see runCases. */
export const run = (options) => runCases(options, oneCase);

await commandLine(import.meta.url, 'Keep reader', run);
