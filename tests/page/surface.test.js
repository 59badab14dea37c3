// The page's surface against what answers it: every host command the page
// calls is one the host's command table has, and every element id of the
// skeleton is reached by the code or the style sheet. A typo in either only
// shows at run time as a quiet "Command not found" or a control that does
// nothing, so it is caught here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pageDir = path.join(repo, 'page');

function pageScripts(dir = pageDir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...pageScripts(file));
    else if (entry.name.endsWith('.js')) out.push(file);
  }
  return out;
}

const scripts = pageScripts().map((file) => fs.readFileSync(file, 'utf8')).join('\n');
const html = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
const css = fs.readFileSync(path.join(pageDir, 'styles.css'), 'utf8');

// Skeleton ids of features still to be built on top of the page, and of
// icons only those features show.
// Each must leave this list once code uses it.
const FOR_FEATURES_TO_COME = new Set([
  'i-flask',
]);

// A dialog's own Cancel closes it by its value, with no code and no style of
// its own; its id names it for whoever drives the dialog from outside.
const CLOSES_BY_ITSELF = new Set(['reset-cancel']);

test('every command the page calls is in the host\'s command table', () => {
  const table = fs.readFileSync(path.join(repo, 'host/bridge/commands.cpp'), 'utf8');
  // The bridge's commands, and those of the byte channel's table beside them.
  const host = new Set([...table.matchAll(/(?:command|bytes_in|bytes_out)<\w+>\("([a-z_]+)"/g)].map((m) => m[1]));
  assert.ok(host.has('api') && host.has('cache_get'), 'the table reads as expected');

  const called = new Set([...scripts.matchAll(/\b(?:invoke|native|rpc|host)\(\s*(['"])([a-z_]+)\1/g)].map((m) => m[2]));
  assert.ok(called.has('api') && called.has('lock_enabled'), 'the page\'s calls read as expected');

  const missing = [...called].filter((cmd) => !host.has(cmd));
  assert.deepEqual(missing, [], 'called by the page, unknown to the host');
});

test('every id in the skeleton is used by the code or the style sheet', () => {
  const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(ids.includes('app') && ids.includes('status'), 'the skeleton reads as expected');
  assert.equal(new Set(ids).size, ids.length, 'ids are unique');

  const quoted = (text) => new RegExp(`['"\`]${text.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&')}['"\`]`);
  const used = (id) => {
    if (quoted(id).test(scripts) || quoted('#' + id).test(scripts)) return true;
    if (new RegExp(`#${id}(?![\\w-])`).test(css)) return true;
    // Labels, descriptions, form owners and sprite uses in the skeleton itself.
    const refs = new RegExp(`\\s(?:for|form|list|aria-[a-z]+|href)="[^"]*(?:#|\\b)${id}(?![\\w-])`);
    if (refs.test(html)) return true;
    // An icon is drawn by its name: icon('star') uses "i-star".
    return id.startsWith('i-') && quoted(id.slice(2)).test(scripts);
  };
  const unused = ids.filter((id) => !used(id) && !FOR_FEATURES_TO_COME.has(id) && !CLOSES_BY_ITSELF.has(id));
  assert.deepEqual(unused, [], 'ids nothing uses');
  const nowUsed = [...FOR_FEATURES_TO_COME].filter((id) => used(id));
  assert.deepEqual(nowUsed, [], 'used now: take them off FOR_FEATURES_TO_COME');
});
