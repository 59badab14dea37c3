// The keys of a note being written, pressed on the X server as a user does (WebDriver's own
// input goes straight into WebKit, past the shell): Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y undo and
// redo; Tab and Shift+Tab indent and outdent inside a list and otherwise leave the note for
// the next or previous control; Escape leaves the note for the list. The labels name Ctrl
// and Shift, the keys of this keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, xdo, appWindow } from './harness.js';
import { click, openRow, screen } from './notes_helpers.js';

// Opens the welcome note of "This device" (a paragraph, a list, a paragraph) and gives the
// window the keyboard.
async function withWelcomeNote(story) {
  const app = await startApp();
  try {
    await click(app, 'local-start');
    await openRow(app, 'Welcome to Quillberry');
    const window = appWindow(app);
    xdo('windowfocus', '--sync', window);
    await story(app, window);
  } finally {
    await app.quit();
  }
}

// Clicks into the note, then puts the caret at the end of the element matching `selector`
// (a click lands wherever the layout has put the text by then).
async function caretAtEndOf(app, window, selector) {
  const { x, y } = await app.exec(() => {
    const r = document.getElementById('content').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 30) };
  });
  xdo('mousemove', '--window', window, String(x), String(y), 'click', '1');
  await waitFor(() => app.exec(() => document.activeElement === document.getElementById('content')), { what: 'the note to take the keys' });
  await app.exec((sel) => {
    const doc = document.getElementById('content').contentDocument;
    const range = doc.createRange();
    range.selectNodeContents(doc.querySelector(sel));
    range.collapse(false);
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(range);
  }, selector);
}

const body = async (app) => (await screen(app)).body;
const focused = (app) => app.exec(() => {
  const el = document.activeElement;
  return el.id || el.getAttribute('aria-label') || el.className;
});

test('Ctrl+Z undoes the last typing, one step at a time; Ctrl+Shift+Z and Ctrl+Y redo it', () => withWelcomeNote(async (app, window) => {
  await caretAtEndOf(app, window, 'p:last-of-type');
  const typing = async (text) => {
    xdo('type', '--delay', '20', text);
    await waitFor(async () => (await body(app)).includes(text), { what: `"${text}" typed` });
    return body(app);
  };
  const one = await typing(' One.');
  // A move of the caret ends one step of typing.
  xdo('key', 'Left', 'Right');
  const two = await typing(' Two.');
  for (const [keys, expected] of [['ctrl+z', one], ['ctrl+shift+z', two], ['ctrl+z', one], ['ctrl+y', two]]) {
    xdo('key', keys);
    await waitFor(async () => (await body(app)) === expected, { what: `${keys} to give "${expected === two ? 'Two' : 'One'}" last` });
  }
  // Bold, italic and underline by their keys, as the toolbar's labels promise.
  xdo('key', 'shift+Home', 'ctrl+b', 'ctrl+i', 'ctrl+u');
  await waitFor(() => app.exec(() => {
    const last = document.getElementById('content').contentDocument.querySelector('p:last-of-type');
    return ['b', 'i', 'u'].every((tag) => last.querySelector(tag));
  }), { what: 'the line bold, italic and underlined' }).catch(async (e) => { e.message += await app.exec(() => document.getElementById('content').contentDocument.querySelector('p:last-of-type').outerHTML); throw e; });

  // The same keys in the page's own fields.
  const title = await app.exec(() => document.getElementById('title').value);
  await app.exec(() => document.getElementById('title').focus());
  xdo('key', 'End');
  xdo('type', '--delay', '20', ' plus');
  await waitFor(() => app.exec(() => document.getElementById('title').value.endsWith(' plus')), { what: 'typing in the title' });
  xdo('key', 'ctrl+z');
  await waitFor(() => app.exec((t) => document.getElementById('title').value === t, title), { what: 'the title undone' });
}));

test('Tab indents a list item and Shift+Tab outdents it; elsewhere they leave the note', () => withWelcomeNote(async (app, window) => {
  await caretAtEndOf(app, window, 'li:nth-of-type(2)');
  // The list's shape: each item's text and how deep it sits.
  const shape = () => app.exec(() => [...document.getElementById('content').contentDocument.querySelectorAll('li')]
    .map((li) => `${li.parentElement.closest('li, ul ul, ol ol') ? 'nested' : 'top'}: ${li.textContent}`));
  const flat = await shape();
  assert.equal(flat[1], 'top: Organize notes into notebooks and tags');
  xdo('key', 'Tab');
  await waitFor(async () => (await shape())[1] === 'nested: Organize notes into notebooks and tags', { what: 'the item indented' });
  xdo('key', 'shift+Tab');
  await waitFor(async () => JSON.stringify(await shape()) === JSON.stringify(flat), { what: 'the item back in its place' });

  // In a paragraph Tab types nothing: the focus moves on to a control of the window, and
  // Shift+Tab goes back to the field just above the text (the tags, else the title).
  await caretAtEndOf(app, window, 'p:first-of-type');
  const text = await body(app);
  xdo('key', 'Tab');
  await waitFor(() => app.exec(() => ![document.getElementById('content'), document.body].includes(document.activeElement)),
    { what: 'the focus out of the note' });
  await caretAtEndOf(app, window, 'p:first-of-type');
  xdo('key', 'shift+Tab');
  await waitFor(async () => ['tag-new', 'title'].includes(await focused(app)), { what: 'the focus above the text' });
  assert.equal(await body(app), text, 'no tab character was typed');
}));

test('Escape leaves the note for its row in the list; labels say Ctrl and Shift', () => withWelcomeNote(async (app, window) => {
  await caretAtEndOf(app, window, 'p:first-of-type');
  xdo('key', 'Escape');
  await waitFor(() => app.exec(() => document.activeElement?.classList.contains('note-row')
    && document.activeElement.classList.contains('active')), { what: 'the focus on the open note\'s row' });

  const labels = await app.exec(() => [...document.querySelectorAll('[title], [aria-label]')]
    .flatMap((el) => [el.title, el.getAttribute('aria-label')]).filter(Boolean));
  assert.deepEqual(labels.filter((t) => /[⌘⇧⌥]|\bCmd\b/.test(t)), []);
  assert.ok(labels.includes('Undo (Ctrl+Z)') && labels.includes('Redo (Ctrl+Shift+Z)'), labels.join(' | '));
}));

// The formatting bar is one row: where it fits, every button shows; where the note's pane is
// narrower, the row scrolls, and Tab walking it brings each button into view.
test('the formatting bar stays one row, and Tab reaches Redo at its end', () => withWelcomeNote(async (app, window) => {
  for (const width of [1100, 860]) {
    xdo('windowsize', '--sync', window, String(width), '680');
    await waitFor(() => app.exec((w) => window.innerWidth === w, width), { what: `${width} px` });
    await app.exec(() => document.querySelector('#tools [data-cmd="bold"]').focus());
    xdo('key', '--repeat', '16', 'Tab');
    await waitFor(() => app.exec(() => document.activeElement?.dataset.cmd === 'redo'), { what: 'Redo focused' });
    const seen = await app.exec(() => {
      const bar = document.getElementById('tools').getBoundingClientRect();
      const tools = [...document.querySelectorAll('#tools button')].map((b) => b.getBoundingClientRect());
      const redo = document.activeElement.getBoundingClientRect();
      return {
        rows: new Set(tools.map((r) => Math.round(r.top))).size,
        redoShown: redo.left >= bar.left && redo.right <= bar.right,
        allShown: tools.every((r) => r.left >= bar.left && r.right <= bar.right),
      };
    });
    assert.deepEqual(seen, { rows: 1, redoShown: true, allShown: width === 1100 }, `${width} px`);
  }
}));
