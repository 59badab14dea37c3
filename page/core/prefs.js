// Device preferences kept in the web view's local storage (per user, not per
// account). Storage may be unreadable or full: every read falls back to the
// default and every write failure is ignored, so a broken store never stops
// the page. DOM-free: Node tests import it.

export const THEMES = [
  ['system', 'Match system'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

// Note fonts: the desktop's own interface font, and the sans-serif, serif and
// monospace families this computer has. Which family stands for each kind is
// the desktop's (fontconfig's) choice, which the host reports; a kind with no
// font of its own installed is not offered (`kind` names it in that report).
export const NOTE_FONTS = {
  system: { label: 'System font', generic: 'system-ui, sans-serif', kind: null },
  sans: { label: 'Sans serif', generic: 'sans-serif', kind: 'sans' },
  serif: { label: 'Serif', generic: 'serif', kind: 'serif' },
  mono: { label: 'Monospace', generic: 'monospace', kind: 'monospace' },
};

// Choices kept from earlier versions, which offered families of another
// system under these keys; all three were sans-serif faces.
const FORMER_FONTS = { helvetica: 'sans', avenir: 'sans', verdana: 'sans' };

// A text as a style sheet takes it (a family name, generated content):
// quoted, with quotes and backslashes escaped and control characters dropped.
const printable = (text) => [...text].filter((c) => c >= ' ' && c !== '\u007f').join('');
export const cssString = (name) => `"${printable(String(name)).replace(/["\\]/g, '\\$&')}"`;

// `families` is the host's report, {sans, serif, monospace}: a family name or
// null for each kind; an empty report (not known yet) offers every choice.
export function fontOffered(font, families = {}) {
  const choice = NOTE_FONTS[font];
  if (!choice) return false;
  return !choice.kind || !(choice.kind in families) || typeof families[choice.kind] === 'string';
}

// The family list for a style sheet: the family the desktop has for the
// kind, then the generic name, which resolves the same way where the report
// is missing.
export function fontFamily(font, families = {}) {
  const choice = NOTE_FONTS[font] ?? NOTE_FONTS.system;
  const named = choice.kind ? families[choice.kind] : null;
  return typeof named === 'string' && named ? `${cssString(named)}, ${choice.generic}` : choice.generic;
}

export function fontLabel(font, families = {}) {
  const choice = NOTE_FONTS[font] ?? NOTE_FONTS.system;
  const named = choice.kind ? families[choice.kind] : null;
  return typeof named === 'string' && named ? `${choice.label} (${named})` : choice.label;
}

export const NOTE_SIZES = {
  small: { label: 'Small', px: 15 },
  medium: { label: 'Medium', px: 17 },
  large: { label: 'Large', px: 19 },
};

export const SORTS = ['modified', 'modified-old', 'created', 'created-old', 'title', 'title-z'];

// Lock delay choices in seconds.
export const LOCK_CHOICES = [
  [0, 'Right away'],
  [30, '30 seconds'],
  [60, '1 minute'],
  [300, '5 minutes'],
  [900, '15 minutes'],
  [3600, '1 hour'],
];

export const DEFAULTS = Object.freeze({
  theme: 'system',
  noteFont: 'system',
  noteSize: 'medium',
  noteSort: 'modified',
  colSide: null,          // the style sheet's 210px
  colList: null,          // the style sheet's 320px
  offlineThumbs: false,
  lockAfter: 30000,       // milliseconds
});

// The live preferences; read once at start, changed by the settings.
export const prefs = { ...DEFAULTS };

function defaultStorage() {
  // Merely touching localStorage can throw when storage is refused.
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

export function readKey(key, storage = defaultStorage()) {
  try { return storage ? storage.getItem(key) : null; } catch { return null; }
}

export function writeKey(key, value, storage = defaultStorage()) {
  try { storage?.setItem(key, String(value)); } catch { /* full or refused: the default applies next time */ }
}

export function removeKey(key, storage = defaultStorage()) {
  try { storage?.removeItem(key); } catch { /* nothing to keep consistent */ }
}

const oneOf = (value, choices, fallback) => (choices.includes(value) ? value : fallback);
const width = (value) => (typeof value === 'string' && /^\d{1,4}(\.\d+)?px$/.test(value) ? value : null);

function lockAfterMs(value) {
  if (typeof value !== 'string' || !/^\d+$/.test(value)) return DEFAULTS.lockAfter;
  const seconds = Number(value);
  return LOCK_CHOICES.some(([s]) => s === seconds) ? seconds * 1000 : DEFAULTS.lockAfter;
}

// Reads every preference with its fallback. A stored theme is taken as it is
// (an unknown one simply follows the system).
export function readPrefs(storage = defaultStorage()) {
  const get = (key) => readKey(key, storage);
  const theme = get('theme');
  return {
    theme: theme ?? DEFAULTS.theme,
    noteFont: oneOf(FORMER_FONTS[get('noteFont')] ?? get('noteFont'), Object.keys(NOTE_FONTS), DEFAULTS.noteFont),
    noteSize: oneOf(get('noteSize'), Object.keys(NOTE_SIZES), DEFAULTS.noteSize),
    noteSort: oneOf(get('noteSort'), SORTS, DEFAULTS.noteSort),
    colSide: width(get('col-side')),
    colList: width(get('col-list')),
    offlineThumbs: get('offlineThumbs') === '1',
    lockAfter: lockAfterMs(get('lockAfter')),
  };
}

export function loadPrefs(storage) {
  Object.assign(prefs, readPrefs(storage));
  return prefs;
}
