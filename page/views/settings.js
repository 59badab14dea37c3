// The Settings sheet's frame: the appearance choices, which sections show,
// and the about line. Sections of other features register themselves here
// and stay hidden until they do, so the sheet never shows a dead button.

import { state } from '../core/state.js';
import { prefs, THEMES, fontLabel, fontOffered } from '../core/prefs.js';
import { $ } from './dom.js';
import { fontFamilies, setTheme, setNoteLook, shownFont } from './theme.js';
import { initUpdates } from './updates.js';

// Section id -> refresh function run each time the sheet opens.
const sections = new Map();

export function addSettingsSection(id, refresh = () => {}) {
  sections.set(id, refresh);
}

// "Your notes" belongs to the "This device" account only, and the offline
// copy makes no sense there.
function sectionShows(id) {
  if (!sections.has(id)) return false;
  if (id === 'export-section') return state.localOn;
  if (id === 'offline-section') return !state.localOn;
  return true;
}

function showChoices() {
  // An unknown stored theme follows the system, so show it as such.
  $('pref-theme').value = THEMES.some(([value]) => value === prefs.theme) ? prefs.theme : 'system';
  // The fonts this computer has, named by their family.
  const families = fontFamilies();
  for (const option of $('pref-font').options) {
    option.textContent = fontLabel(option.value, families);
    option.hidden = !fontOffered(option.value, families);
  }
  $('pref-font').value = shownFont();
  $('pref-size').value = prefs.noteSize;
}

export async function openSettings() {
  showChoices();
  for (const id of ['export-section', 'import-section', 'lock-section', 'offline-section']) {
    $(id).hidden = !sectionShows(id);
  }
  await Promise.all([...sections.entries()]
    .filter(([id]) => !$(id)?.hidden)
    .map(([, refresh]) => Promise.resolve().then(refresh).catch(() => {})));
  const dialog = $('settings-dialog');
  if (!dialog.open) dialog.showModal();
}

// The product name comes from the shell, with the version after it.
export function showVersion() {
  const version = globalThis.__shell?.app?.version;
  $('about-version').textContent = version ? ' ' + version : '';
}

export function initSettings() {
  showChoices();
  $('settings').addEventListener('click', () => { openSettings(); });
  $('pref-theme').addEventListener('change', (event) => setTheme(event.target.value));
  const look = () => setNoteLook($('pref-font').value, $('pref-size').value);
  $('pref-font').addEventListener('change', look);
  $('pref-size').addEventListener('change', look);
  initUpdates();
}
