// The to-do list in the middle pane: one row per to-do in its order, each
// with its done box, title, star, details line (notes and sub-tasks, due
// time, priority, reminder, linked note) and, once done, its delete button;
// and the "Add a to-do" field above the list.
//
// The list is drawn anew whenever the to-dos change. Whatever field has the
// focus then keeps it, with what was typed in it, so a refresh arriving
// while someone types loses nothing.

import { state } from '../core/state.js';
import { titleOf } from '../core/format.js';
import {
  PRIORITIES, REMINDERS, choiceOf, dueFrom, dueText, hasDue, isLate, sortSubs, sortTodos, subCount,
} from '../core/todorules.js';
import { addSubTodo, addTodo, removeTodo, todoSet } from '../data/todos.js';
import { customSelects } from '../select.js';
import { $, icon, regainFocus } from './dom.js';
import { openNote } from './editor.js';
import { setTodoView } from './notelist.js';

const EMPTY = 'No to-dos yet. Type one above and press Return.';

let drawing = false;   // the list is being drawn anew

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

function iconButton(name, title, cls) {
  const b = el('button', `icon ${cls}`);
  b.type = 'button';
  b.title = title;
  b.setAttribute('aria-label', title);
  b.append(icon(name));
  return b;
}

// Every focusable part carries a key (to-do id and part), so the focus
// finds its way back after a redraw.
const keyOfPart = (rec, part) => `${rec.object_id}\u0001${part}`;
const keyed = (e, rec, part) => {
  e.dataset.k = keyOfPart(rec, part);
  return e;
};

function doneBox(rec) {
  const box = keyed(el('input', 'todo-done'), rec, 'done');
  box.type = 'checkbox';
  box.checked = !!rec.done;
  box.setAttribute('aria-label', `Done: ${rec.title ?? ''}`);
  box.addEventListener('change', () => { todoSet(rec, { done: box.checked }); });
  return box;
}

// A title field: a change sets the title without a redraw (one on leaving
// the field would swallow the click that made it leave); an empty one puts
// the old title back; Enter leaves the field, which commits it.
function titleField(rec, label, cls) {
  const field = keyed(el('input', cls), rec, 'title');
  field.maxLength = 500;
  field.defaultValue = rec.title ?? '';
  field.setAttribute('aria-label', label);
  field.autocomplete = 'off';
  field.addEventListener('change', () => {
    const text = field.value.trim();
    if (!text) {
      field.value = rec.title ?? '';
      return;
    }
    field.defaultValue = text;
    todoSet(rec, { title: text }, false);
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      field.blur();
    }
  });
  return field;
}

function deleteButton(rec, parent) {
  const b = keyed(iconButton('trash', 'Delete to-do', 'todo-delete'), rec, 'delete');
  b.addEventListener('click', async () => {
    if (b.disabled) return;
    const focused = document.activeElement === b;
    // A second press would delete again.
    b.disabled = true;
    const gone = await removeTodo(rec, parent);
    if (!gone) b.disabled = false;
    // The row is gone with its button: the field that adds another takes
    // the focus, the to-do's own for a sub-task.
    if (focused) regainFocus(gone ? () => (parent ? byKey($('notes'), keyOfPart(parent, 'sub-add')) : $('todo-new')) : b);
  });
  return b;
}

function choice(rec, part, label, list, value, onPick) {
  const select = keyed(el('select', `todo-${part}`), rec, part);
  select.setAttribute('aria-label', label);
  for (const [v, text] of list) select.append(new Option(text, String(v)));
  select.value = String(choiceOf(list, value));
  select.addEventListener('change', () => onPick(Number(select.value)));
  return select;
}

function dueField(rec) {
  const field = keyed(el('input', 'todo-due'), rec, 'due');
  field.type = 'datetime-local';
  field.setAttribute('aria-label', 'Due');
  field.title = 'Due';
  field.defaultValue = dueText(rec);
  field.classList.toggle('late', isLate(rec));
  field.classList.toggle('none', !hasDue(rec));
  // Each part typed (day, month, year…) is a change of its own: the time is
  // taken when the field is left, not half-typed under the user's fingers.
  const commit = () => {
    // A field taken away by a redraw hands what was typed to its successor.
    if (drawing || field.value === field.defaultValue) return;
    const seconds = dueFrom(field.value);
    if (seconds === null) {
      field.value = field.defaultValue;
      return;
    }
    field.defaultValue = field.value;
    if (seconds === -1) todoSet(rec, { due_date: -1, reminder_offset: -1 });
    else todoSet(rec, { due_date: seconds });
  };
  field.addEventListener('change', () => { if (document.activeElement !== field) commit(); });
  field.addEventListener('blur', commit);
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      field.blur();
    }
  });
  // An empty date field would show today's date, greyed, as if it were due
  // today: it says it has none instead, until it has the focus.
  const box = el('span', 'todo-due-box');
  box.append(field);
  if (!hasDue(rec)) {
    const none = el('span', 'todo-due-empty', 'No due date');
    none.setAttribute('aria-hidden', 'true');
    box.append(none);
  }
  return box;
}

function detailsLine(rec) {
  const line = el('div', 'todo-line');
  const open = state.openTodos.has(rec.object_id);
  const more = keyed(el('button', 'todo-more'), rec, 'more');
  more.type = 'button';
  more.title = 'Notes and sub-tasks';
  more.setAttribute('aria-label', `Notes and sub-tasks${subCount(rec)}`);
  more.setAttribute('aria-expanded', String(open));
  more.append(icon('down'));
  const count = subCount(rec);
  if (count) more.append(el('span', 'todo-count', count));
  more.addEventListener('click', () => {
    if (state.openTodos.has(rec.object_id)) state.openTodos.delete(rec.object_id);
    else state.openTodos.add(rec.object_id);
    draw($('notes'));
  });

  const priority = choice(rec, 'priority', 'Priority', PRIORITIES, rec.priority, (v) => todoSet(rec, { priority: v }));
  const reminder = choice(rec, 'reminder', 'Reminder', REMINDERS, rec.reminder_offset, (v) => todoSet(rec, { reminder_offset: v }));
  reminder.disabled = !hasDue(rec);
  reminder.title = hasDue(rec) ? 'Your NAS sends the reminder' : 'Set a due date first';
  line.append(more, dueField(rec), priority, reminder);

  const linked = rec.note_id ? state.notes.find((n) => n.object_id === rec.note_id) : null;
  if (linked) {
    const go = keyed(el('button', 'todo-note'), rec, 'note');
    go.type = 'button';
    go.append(icon('notes'), el('span', null, titleOf(linked)));
    go.addEventListener('click', () => { openNote(linked); });
    line.append(go);
  }
  if (rec.done) line.append(deleteButton(rec, null));
  return line;
}

function subRow(sub, todo) {
  const row = el('div', `todo-sub${sub.done ? ' done' : ''}`);
  row.setAttribute('role', 'listitem');
  row.append(doneBox(sub), titleField(sub, 'Sub-task', 'todo-sub-title'));
  if (sub.done) row.append(deleteButton(sub, todo));
  return row;
}

function subAdd(todo) {
  const field = keyed(el('input', 'todo-sub-new'), todo, 'sub-add');
  field.maxLength = 500;
  field.placeholder = 'Add a sub-task';
  field.setAttribute('aria-label', 'Add a sub-task');
  field.autocomplete = 'off';
  field.addEventListener('keydown', async (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    const text = field.value.trim();
    if (!text || field.readOnly) return;
    field.readOnly = true;
    field.value = text;
    const ok = await addSubTodo(todo, text);
    // The list may have been drawn anew meanwhile: this to-do's field now.
    const now = byKey($('notes'), field.dataset.k) ?? field;
    now.readOnly = false;
    if (ok) {
      now.value = '';
      now.defaultValue = '';
      now.focus();
    }
  });
  return field;
}

function details(rec) {
  const box = el('div', 'todo-details');
  const notes = keyed(el('textarea', 'todo-comment'), rec, 'comment');
  notes.rows = 2;
  notes.maxLength = 4000;
  notes.placeholder = 'Notes';
  notes.setAttribute('aria-label', 'Notes');
  notes.defaultValue = rec.comment ?? '';
  notes.addEventListener('change', () => {
    notes.defaultValue = notes.value;
    todoSet(rec, { comment: notes.value }, false);
  });
  const subs = el('div', 'todo-subs');
  subs.setAttribute('role', 'list');
  subs.setAttribute('aria-label', 'Sub-tasks');
  subs.append(...sortSubs(rec.subs).map((s) => subRow(s, rec)));
  box.append(notes, subs, subAdd(rec));
  return box;
}

function todoRow(rec) {
  const p = [100, 200, 300].includes(rec.priority) ? ` p${rec.priority}` : '';
  const row = el('div', `todo-row${rec.done ? ' done' : ''}${p}`);
  row.setAttribute('role', 'listitem');
  const star = keyed(iconButton(rec.star ? 'star' : 'star-o', 'Important', 'todo-star'), rec, 'star');
  star.setAttribute('aria-pressed', String(!!rec.star));
  star.addEventListener('click', () => { todoSet(rec, { star: !rec.star }); });
  const main = el('div', 'todo-main');
  main.append(doneBox(rec), titleField(rec, 'To-do', 'todo-title'), star);
  row.append(main, detailsLine(rec));
  if (state.openTodos.has(rec.object_id)) row.append(details(rec));
  return row;
}

const byKey = (list, key) => [...list.querySelectorAll('[data-k]')].find((e) => e.dataset.k === key) ?? null;

// A drop-down shows as the page's own button right after its select.
const keyOf = (el) => el?.dataset?.k ?? (el?.classList?.contains('cs') ? el.previousElementSibling?.dataset?.k : undefined);

// What has the focus, and what was typed there but not yet taken.
function focusNow(list) {
  const at = document.activeElement;
  if (!at || !list.contains(at) || !keyOf(at)) return null;
  const typed = 'defaultValue' in at && at.value !== at.defaultValue;
  return {
    key: keyOf(at),
    value: typed ? at.value : null,
    readOnly: !!at.readOnly,
    range: typed && 'selectionStart' in at ? [at.selectionStart, at.selectionEnd] : null,
  };
}

function focusAgain(list, kept) {
  if (!kept) return;
  let at = byKey(list, kept.key);
  if (at?.localName === 'select') at = at.nextElementSibling;
  if (!at) return;
  if (kept.value !== null) {
    at.value = kept.value;
    if (kept.readOnly) at.readOnly = true;
  }
  at.focus({ preventScroll: true });
  if (kept.range) {
    try {
      at.setSelectionRange(...kept.range);
    } catch {
      // not a text field
    }
  }
}

function draw(list) {
  drawing = true;
  try {
    drawList(list);
  } finally {
    drawing = false;
  }
}

function drawList(list) {
  const kept = focusNow(list);
  const todos = sortTodos(state.todos);
  if (!todos.length) {
    const hint = el('div', 'list-hint', EMPTY);
    hint.setAttribute('role', 'listitem');
    list.replaceChildren(hint);
    return;
  }
  list.replaceChildren(...todos.map(todoRow));
  customSelects(list);
  focusAgain(list, kept);
}

async function addPressed(event) {
  event.preventDefault();
  const field = $('todo-new');
  const text = field.value.trim();
  if (!text || field.readOnly) return;
  // Read-only until the NAS has it: the text stays, and Return cannot send it twice.
  field.readOnly = true;
  try {
    if (await addTodo(text)) field.value = '';
  } finally {
    field.readOnly = false;
  }
}

export function initTodoView() {
  setTodoView(draw);
  $('todo-add').addEventListener('submit', addPressed);
}
