// The open note's tags, under its title: a chip per tag with a button that
// takes it off, and "Add tag", which offers the tags the note does not carry
// yet and takes several at once, separated by commas.

import { state, subscribe } from '../core/state.js';
import { isJoined } from '../core/filters.js';
import { typedTags } from '../core/organise.js';
import { setTags } from '../data/noteactions.js';
import { $, icon } from './dom.js';
import { setNoteHooks } from './editor.js';

const taggable = (note) => !!note && !note.recycle && !note.offline && !note.encrypt && !isJoined(note);
const carried = (note) => (Array.isArray(note?.tag) ? note.tag : []);

function chip(title, list) {
  const el = document.createElement('span');
  el.className = 'tag-chip';
  el.setAttribute('role', 'listitem');
  const text = document.createElement('span');
  text.className = 'tag-title';
  text.textContent = title;
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'tag-remove';
  remove.title = `Remove tag ${title}`;
  remove.setAttribute('aria-label', `Remove tag ${title}`);
  remove.append(icon('x'));
  // The list as it was drawn: the next change waits until this one is in.
  remove.addEventListener('click', () => setTags(list.filter((t) => t !== title)));
  el.append(text, remove);
  return el;
}

function draw() {
  const row = $('tags');
  const note = state.current;
  if (!taggable(note)) {
    row.hidden = true;
    return;
  }
  const chips = $('tag-chips');
  // A chip pressed away takes the focus with it: it goes to the chip now in
  // its place, or to "Add tag".
  const at = [...chips.querySelectorAll('.tag-remove')].indexOf(document.activeElement);
  const list = [...carried(note)];
  chips.replaceChildren(...list.map((title) => chip(title, list)));
  const have = new Set(list);
  const known = [...new Set(state.tags.map((t) => t?.title))].filter((t) => typeof t === 'string' && !have.has(t));
  $('tag-list').replaceChildren(...known.map((t) => new Option(t)));
  row.setAttribute('aria-busy', String(state.tagging));
  row.hidden = false;
  if (at >= 0) (chips.querySelectorAll('.tag-remove')[at] ?? $('tag-new')).focus();
}

function addTyped() {
  const note = state.current;
  const field = $('tag-new');
  if (state.tagging || !note) return;
  const more = typedTags(field.value, carried(note));
  field.value = '';
  if (more.length) setTags([...carried(note), ...more]);
}

export function initTagRow() {
  setNoteHooks({ showTags: draw });
  subscribe(['tags', 'tagging'], () => {
    if (!$('bar').hidden) draw();
  });
  $('tag-form').addEventListener('submit', (event) => {
    event.preventDefault();
    addTyped();
  });
  // A suggestion picked from the list changes the field without submitting.
  $('tag-new').addEventListener('change', addTyped);
}
