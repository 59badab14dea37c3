// Light and dark, the note font and size, and the note style shown inside the
// note frame. Importable in Node: the DOM is touched only when applying.

import { prefs, NOTE_FONTS, NOTE_SIZES, fontFamily, fontOffered, writeKey } from '../core/prefs.js';
import { native } from '../core/routing.js';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemDark() {
  return typeof globalThis.matchMedia === 'function' && globalThis.matchMedia(DARK_QUERY).matches;
}

// The root follows the system for any theme but "light" and "dark"; the note
// must follow the same rule or an unknown stored theme would put a light
// note on a dark page.
export function isDark(theme = prefs.theme, system = systemDark()) {
  return theme === 'dark' || (theme !== 'light' && system);
}

// The families this desktop has for the font kinds, as the host reports them
// ({} until it has).
let families = {};

export function setFontFamilies(report) {
  families = report && typeof report === 'object' ? report : {};
  applyTheme();
}

export const fontFamilies = () => families;

// The chosen font, or the system font when this computer no longer has a
// font of the chosen kind (the choice is then not offered either).
export const shownFont = () => (fontOffered(prefs.noteFont, families) ? prefs.noteFont : 'system');

// Asks the host once which families this desktop has; without an answer the
// generic names resolve the same way.
export function initFonts() {
  native('font_families').then(setFontFamilies, () => {});
}
export const fontSize = (size) => (NOTE_SIZES[size] ?? NOTE_SIZES.medium).px;

const LIGHT = `
html { background: #fdfcfa; }
body { font-size: SIZEpx; line-height: 1.65; font-family: FAMILY; color: #1f1d1a;
  max-width: 46rem; margin: 0 auto; padding: 20px 36px 96px; overflow-wrap: anywhere; }
body:focus { outline: none; }
h1 { font-size: 1.7em; line-height: 1.25; margin: 1.2em 0 0.4em; }
h2 { font-size: 1.35em; margin: 1.1em 0 0.4em; }
blockquote { margin: 1em 0; padding: 0.1em 1em; border-left: 3px solid #d8d2c6; color: #5d574d; }
pre { background: #f4f1ea; padding: 12px 14px; border-radius: 8px; overflow: auto;
  font-family: MONO; font-size: 14px; line-height: 1.5; }
a { color: #b4541f; }
img { max-width: 100%; height: auto; }
hr { border: 0; border-top: 1px solid #e3dfd7; margin: 1.5em 0; }
table { border-collapse: collapse; }
td, th { border: 1px solid #e3dfd7; padding: 6px 10px; }
`;

// Note HTML is written for a white page: in the dark its own colours would
// be unreadable, so these override the note's styles, on screen only: paper
// is white, and a printed note keeps its light look.
const DARK = `
@media screen {
html { background: #1d1c1a; color-scheme: dark; }
body { color: #ece8e1; }
body, body *:not(pre) { background: transparent !important; }
body *:not(a) { color: inherit !important; }
body blockquote { border-left-color: #4a463f; color: #b8b2a7 !important; }
body pre { background: #2a2825 !important; }
body a { color: #fb923c !important; }
hr { border-top-color: #3a3732; }
td, th { border-color: #3a3732; }
}
`;

// The note style for a font, a size and darkness.
export function buildNoteCss({ font = 'system', size = 'medium', dark = false, fonts = {} } = {}) {
  const light = LIGHT.replace('SIZE', String(fontSize(size))).replace('FAMILY', () => fontFamily(font, fonts))
    .replace('MONO', () => fontFamily('mono', fonts));
  return (dark ? light + DARK : light).trim() + '\n';
}

// The note style for the current preferences and system.
export function noteCss() {
  return buildNoteCss({ font: shownFont(), size: prefs.noteSize, dark: isDark(), fonts: families });
}

// Puts the note style at the head of a note document (the note frame, the
// history preview), creating its style element when missing.
export function styleNoteDocument(doc) {
  let el = doc.getElementById('quill-theme');
  if (!el) {
    el = doc.createElement('style');
    el.id = 'quill-theme';
    doc.head.prepend(el);
  }
  el.textContent = noteCss();
}

export function applyTheme() {
  const root = document.documentElement;
  root.dataset.theme = prefs.theme;
  root.style.setProperty('--note-font', fontFamily(shownFont(), families));
  const css = noteCss();
  // Every frame that carries a note style restyles at once (open note,
  // history preview).
  for (const frame of document.querySelectorAll('iframe')) {
    // A fully sandboxed frame (the history preview) is another origin:
    // touching it only logs an access violation. Its owner restyles it.
    if (frame.hasAttribute('sandbox') && !frame.sandbox.contains('allow-same-origin')) continue;
    let doc = null;
    try { doc = frame.contentDocument; } catch { /* not ours */ }
    const el = doc?.getElementById('quill-theme');
    if (el) el.textContent = css;
  }
}

let watching = false;

// Follow the system's light/dark switch without a reload.
export function watchSystemTheme() {
  if (watching || typeof globalThis.matchMedia !== 'function') return;
  watching = true;
  globalThis.matchMedia(DARK_QUERY).addEventListener('change', applyTheme);
}

export function setTheme(theme) {
  prefs.theme = theme;
  writeKey('theme', theme);
  applyTheme();
}

export function setNoteLook(font, size) {
  prefs.noteFont = NOTE_FONTS[font] ? font : 'system';
  prefs.noteSize = NOTE_SIZES[size] ? size : 'medium';
  writeKey('noteFont', prefs.noteFont);
  writeKey('noteSize', prefs.noteSize);
  applyTheme();
}
