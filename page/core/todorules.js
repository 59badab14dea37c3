// The rules of the to-do list that need no page: the order of the rows,
// when a to-do is late, the choice lists, and the due time as the date
// field holds it. DOM-free: Node tests import it.

import { compareTitles } from './sorting.js';

export const PRIORITIES = [[-1, 'No priority'], [100, 'Low'], [200, 'Medium'], [300, 'High']];
export const REMINDERS = [
  [-1, 'No reminder'], [0, 'At due time'], [1800, '30 min before'], [3600, '1 hr before'],
  [43200, '12 hr before'], [86400, '1 day before'],
];

// A stored value the list does not have shows as its first choice.
export const choiceOf = (list, value) => (list.some(([v]) => v === value) ? value : list[0][0]);

export const hasDue = (todo) => Number(todo?.due_date) > 0;

const priority = (todo) => (Number.isFinite(todo?.priority) ? todo.priority : 0);

// Open before done, starred before not, higher priority first, earlier due
// first (none last), then by title as the note list sorts titles.
export function todoOrder(a, b) {
  if (!!a.done !== !!b.done) return a.done ? 1 : -1;
  if (!!a.star !== !!b.star) return a.star ? -1 : 1;
  if (priority(a) !== priority(b)) return priority(b) - priority(a);
  const da = hasDue(a);
  const db = hasDue(b);
  if (da !== db) return da ? -1 : 1;
  if (da && a.due_date !== b.due_date) return a.due_date - b.due_date;
  return compareTitles(a.title, b.title);
}

export const sortTodos = (todos) => (todos ?? []).filter(Boolean).sort(todoOrder);

// Sub-tasks: open ones first, otherwise as stored.
export function sortSubs(subs) {
  const list = (subs ?? []).filter(Boolean);
  return [...list.filter((s) => !s.done), ...list.filter((s) => s.done)];
}

const startOfDay = (date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

// Late: due, not done, and past the due time; a date without a time of day
// (local midnight) turns late only once its day is over.
export function isLate(todo, now = new Date()) {
  if (!hasDue(todo) || todo.done) return false;
  const due = new Date(todo.due_date * 1000);
  const withTime = due.getHours() !== 0 || due.getMinutes() !== 0;
  return due.getTime() < (withTime ? now.getTime() : startOfDay(now));
}

// " 1/3": done and all sub-tasks, after the details button; nothing without.
export function subCount(todo) {
  const subs = (todo?.subs ?? []).filter(Boolean);
  return subs.length ? ` ${subs.filter((s) => s.done).length}/${subs.length}` : '';
}

const pad = (n) => String(n).padStart(2, '0');

// The due time as a local date-and-time field shows it ("2027-03-04T09:30").
export function dueText(todo) {
  if (!hasDue(todo)) return '';
  const d = new Date(todo.due_date * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// What the field holds, as whole seconds of local time: a date alone counts
// as local midnight; an empty field is no due date (-1); anything else (and
// any time before 1970) null.
export function dueFrom(text) {
  const value = String(text ?? '').trim();
  if (!value) return -1;
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/.exec(value);
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0'] = m;
  const when = new Date(2000, Number(mo) - 1, Number(d), Number(h), Number(mi));
  // Set apart: the constructor would read a year below 100 as 19xx.
  when.setFullYear(Number(y), Number(mo) - 1, Number(d));
  if (Number.isNaN(when.getTime()) || when.getMonth() !== Number(mo) - 1) return null;
  const seconds = Math.floor(when.getTime() / 1000);
  // A time before 1970 would be stored as "no due date": a year still being typed.
  return seconds > 0 ? seconds : null;
}
