// Note Station's to-dos: a change shows at once and is sent behind (a
// refused one is put right by a refresh from the NAS); an addition waits
// for the NAS before anything shows.

import { state, status } from '../core/state.js';
import { plainReason } from '../core/errors.js';
import * as nas from './notestation.js';
import { indexChanged, indexKept, refreshIndex } from './noteindex.js';

// Applies `change` to the record, redraws unless told not to (a field that
// is being left must not be drawn anew under the click that left it), and
// sends it. Resolves true once the NAS took it.
export async function todoSet(rec, change, redraw = true) {
  Object.assign(rec, change);
  if (redraw) indexChanged('todos');
  try {
    await nas.setTodo(rec.object_id, change);
    indexKept();
    return true;
  } catch (err) {
    status('Could not save the to-do: ' + plainReason(err));
    refreshIndex(true);
    return false;
  }
}

// A new to-do; the demo and this device hand back their own list, which
// already holds it. Resolves true once it is in the list.
export async function addTodo(title) {
  try {
    const made = await nas.createTodo(title);
    if (!made?.object_id) throw new Error('Unexpected create response');
    if (!state.todos.some((t) => t.object_id === made.object_id)) state.todos.push(made);
    indexChanged('todos');
    return true;
  } catch (err) {
    status('Could not add the to-do: ' + plainReason(err));
    return false;
  }
}

export async function addSubTodo(todo, title) {
  try {
    const made = await nas.createTodo(title, todo.object_id);
    if (!made?.object_id) throw new Error('Unexpected create response');
    todo.subs ??= [];
    if (!todo.subs.some((s) => s.object_id === made.object_id)) todo.subs.push(made);
    indexChanged('todos');
    return true;
  } catch (err) {
    status('Could not add the sub-task: ' + plainReason(err));
    return false;
  }
}

// Deletes a to-do with its sub-tasks, or one sub-task (`parent` given).
export async function removeTodo(rec, parent = null) {
  try {
    await nas.deleteTodo(rec.object_id);
    if (parent) parent.subs = (parent.subs ?? []).filter((s) => s !== rec);
    else state.todos = state.todos.filter((t) => t !== rec);
    indexChanged('todos');
    return true;
  } catch (err) {
    status('Could not delete the to-do: ' + plainReason(err));
    return false;
  }
}
