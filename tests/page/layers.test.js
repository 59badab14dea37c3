// The page's import graph: its modules form layers, each a folder (core/
// rules, data/ the notes and their saving, views/ what is drawn, app/ the
// account session), and imports only point down or sideways within a layer,
// never round in a circle. Read from the sources, as esbuild reads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../page');

const LAYERS = ['core', 'data', 'views', 'app'];

// The files the page keeps at its top level, each in the layer it belongs to.
const TOP_LEVEL = {
  'backend.js': 'data',
  'demo.js': 'data',
  'keep.js': 'data',
  'local.js': 'data',
  'select.js': 'views',
  'main.js': 'app',
};

function modules(dir = pageDir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...modules(file));
    else if (entry.name.endsWith('.js')) out.push(path.relative(pageDir, file).split(path.sep).join('/'));
  }
  return out.sort();
}

function layerOf(name) {
  const folder = name.includes('/') ? name.split('/')[0] : null;
  return folder ? folder : TOP_LEVEL[name];
}

// Every static import and re-export, and every dynamic import of a literal.
function importsOf(name) {
  const text = fs.readFileSync(path.join(pageDir, name), 'utf8');
  const specs = [
    ...text.matchAll(/^\s*(?:import|export)\b[^'"`;]*?\bfrom\s*(['"])([^'"]+)\1/gm),
    ...text.matchAll(/^\s*import\s*(['"])([^'"]+)\1/gm),
    ...text.matchAll(/\bimport\(\s*(['"])([^'"]+)\1\s*\)/g),
  ].map((m) => m[2]);
  return specs.map((spec) => path.posix.normalize(path.posix.join(path.posix.dirname(name), spec)));
}

const names = modules();
const graph = new Map(names.map((name) => [name, importsOf(name)]));

// Strongly connected components with more than one module, or a module that
// imports itself: each is a cycle.
function cycles() {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (v) => {
    index.set(v, counter);
    low.set(v, counter);
    counter += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) === index.get(v)) {
      const component = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || graph.get(v).includes(v)) found.push(component.sort());
    }
  };
  for (const v of names) if (!index.has(v)) visit(v);
  return found;
}

test('every module of the page is in a layer', () => {
  assert.ok(names.includes('main.js') && names.includes('core/state.js'), 'the page reads as expected');
  const loose = names.filter((name) => !LAYERS.includes(layerOf(name)));
  assert.deepEqual(loose, [], 'modules in no layer: put them in a folder, or name them in TOP_LEVEL');
});

test('every import names a module that exists', () => {
  const broken = [];
  for (const [name, targets] of graph) {
    for (const target of targets) if (!graph.has(target)) broken.push(`${name} -> ${target}`);
  }
  assert.deepEqual(broken, []);
});

test('no module imports one of a higher layer', () => {
  const upward = [];
  for (const [name, targets] of graph) {
    for (const target of targets) {
      if (LAYERS.indexOf(layerOf(target)) > LAYERS.indexOf(layerOf(name))) upward.push(`${name} -> ${target}`);
    }
  }
  assert.deepEqual(upward, []);
});

test('no modules import each other in a circle', () => {
  assert.deepEqual(cycles(), []);
});
