// To-dos against a NAS: a change shows at once and a refused one is put
// right from the NAS; additions and deletions land in the right list.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../page/core/state.js';
import { setHandlers } from '../../page/core/routing.js';
import { addSubTodo, addTodo, removeTodo, todoSet } from '../../page/data/todos.js';
import { openOn } from './nasfake.js';

const todo = (id, title, fields = {}) => ({
  object_id: id, title, done: false, star: false, due_date: -1, note_id: '', priority: -1, reminder_offset: -1, parent_id: '', ...fields,
});
const books = [{ object_id: 'b1', title: '', preset: true }];
const find = (id) => state.todos.find((t) => t.object_id === id);

afterEach(() => setHandlers({ host: null }));

test('a change shows before the NAS answers; a refused one is put back by the refresh that follows', async () => {
  const nas = await openOn({ notebooks: books, todos: [todo('t1', 'Buy milk')] });
  const held = nas.hold('Todo.set');
  const going = todoSet(find('t1'), { due_date: -1, reminder_offset: -1 });
  await held.arrived;
  assert.deepEqual(nas.sent('Todo.set'), [{ due_date: -1, reminder_offset: -1, object_id: ['t1'] }], 'one call, the id as an array');
  held.release();
  assert.equal(await going, true);

  nas.fail('Todo.set', 'DSM error 117');
  const failed = todoSet(find('t1'), { title: 'Buy oat milk' }, false);
  assert.equal(find('t1').title, 'Buy oat milk', 'shown at once');
  assert.equal(await failed, false);
  assert.equal(state.statusText, 'Could not save the to-do: DSM error 117');
  while (state.refreshing) await state.refreshRun;
  assert.equal(find('t1').title, 'Buy milk', 'what the NAS holds is back');
});

test('additions wait for the NAS and land once; deletions take the record out of its list', async () => {
  const nas = await openOn({ notebooks: books, todos: [todo('t1', 'Pack')] });
  assert.equal(await addTodo('Charger'), true);
  const made = state.todos.find((t) => t.title === 'Charger');
  assert.ok(made?.object_id);
  assert.deepEqual(nas.sent('Todo.create'), [{ title: 'Charger' }]);

  assert.equal(await addSubTodo(find('t1'), 'Passport'), true);
  assert.deepEqual(nas.sent('Todo.create').at(-1), { title: 'Passport', parent_id: 't1' });
  const sub = find('t1').subs[0];
  assert.equal(sub.title, 'Passport');

  nas.fail('Todo.delete', 'DSM error 117');
  assert.equal(await removeTodo(sub, find('t1')), false);
  assert.equal(state.statusText, 'Could not delete the to-do: DSM error 117');
  assert.equal(await removeTodo(sub, find('t1')), true);
  assert.deepEqual(find('t1').subs, []);
  assert.equal(await removeTodo(made), true);
  assert.deepEqual(state.todos.map((t) => t.title), ['Pack']);

  nas.fail('Todo.create', 'DSM error 117');
  assert.equal(await addTodo('Never'), false);
  assert.equal(state.statusText, 'Could not add the to-do: DSM error 117');
});
