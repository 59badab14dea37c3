import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  PRIORITIES, REMINDERS, choiceOf, dueFrom, dueText, isLate, sortSubs, sortTodos, subCount,
} from '../../page/core/todorules.js';

const at = (y, m, d, h = 0, min = 0) => Math.floor(new Date(y, m - 1, d, h, min).getTime() / 1000);

test('to-dos: open first, then starred, higher priority, earlier due, title', () => {
  const today = new Date(2027, 2, 10, 12);
  const day = 86400;
  const base = Math.floor(today.getTime() / 1000);
  const todos = [
    { title: 'A', done: true, star: true, priority: 300 },
    { title: 'D', priority: 300, due_date: base + 7 * day },
    { title: 'C', priority: 300, due_date: base + day },
    { title: 'B', star: true, priority: 100 },
  ];
  assert.deepEqual(sortTodos(todos).map((t) => t.title), ['B', 'C', 'D', 'A']);

  const ties = [
    { title: 'none', priority: -1 },
    { title: 'missing' },                        // counts as 0: above "No priority"
    { title: 'Item 10', priority: 100 },
    { title: 'item 2', priority: 100 },
    { title: 'undated', priority: 200 },
    { title: 'dated', priority: 200, due_date: base },
  ];
  assert.deepEqual(sortTodos(ties).map((t) => t.title), ['dated', 'undated', 'item 2', 'Item 10', 'missing', 'none']);
  assert.deepEqual(sortSubs([{ title: 'x', done: true }, { title: 'y' }, { title: 'z', done: true }, { title: 'w' }]).map((s) => s.title), ['y', 'w', 'x', 'z']);
});

test('late: a date without a time turns late the next day; one with a time, at that time', () => {
  const cases = [
    [{ due_date: at(2027, 3, 10) }, new Date(2027, 2, 10, 23, 59), false],
    [{ due_date: at(2027, 3, 10) }, new Date(2027, 2, 11, 0, 0), true],
    [{ due_date: at(2027, 3, 10, 9) }, new Date(2027, 2, 10, 8, 59), false],
    [{ due_date: at(2027, 3, 10, 9) }, new Date(2027, 2, 10, 9, 1), true],
    [{ due_date: at(2027, 3, 1), done: true }, new Date(2027, 2, 10), false],
    [{ due_date: -1 }, new Date(2027, 2, 10), false],
  ];
  for (const [todo, now, late] of cases) assert.equal(isLate(todo, now), late, `${JSON.stringify(todo)} at ${now}`);
});

test('the due field reads and writes local time; empty is no due date', () => {
  assert.equal(dueText({ due_date: at(2027, 3, 4, 9, 30) }), '2027-03-04T09:30');
  assert.equal(dueText({ due_date: -1 }), '');
  assert.equal(dueFrom('2027-03-04T09:30'), at(2027, 3, 4, 9, 30));
  assert.equal(dueFrom('2027-03-04'), at(2027, 3, 4), 'a date alone is local midnight');
  assert.equal(dueFrom(''), -1);
  for (const bad of ['tomorrow', '2027-02-31T10:00', '0025-12-16T23:32', '1969-12-31T00:00']) assert.equal(dueFrom(bad), null, bad);
});

test('a stored choice the list lacks shows as its first; counts of sub-tasks', () => {
  assert.equal(choiceOf(REMINDERS, 7200), -1);
  assert.equal(choiceOf(REMINDERS, 1800), 1800);
  assert.equal(choiceOf(PRIORITIES, undefined), -1);
  assert.equal(subCount({ subs: [{ done: true }, {}, {}] }), ' 1/3');
  assert.equal(subCount({ subs: [] }), '');
  assert.equal(subCount({}), '');
});
