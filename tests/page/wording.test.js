// The page speaks to a Linux desktop: no key signs, fonts or services of another system in
// anything it shows or styles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../page');

function pageFiles(dir = pageDir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return pageFiles(full);
    return /\.(js|html|css)$/.test(entry.name) ? [full] : [];
  });
}

const FOREIGN = /⌘|⇧|⌥|iCloud|Time Machine|Finder|San Francisco|Helvetica|Avenir|Menlo|-apple-system|BlinkMacSystemFont|Segoe UI|\bmacOS\b|\bMac\b/;

test('no key sign, font or service of another system in the page', () => {
  const found = [];
  for (const file of pageFiles()) {
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      if (FOREIGN.test(line)) found.push(`${path.relative(pageDir, file)}:${i + 1}: ${line.trim().slice(0, 100)}`);
    });
  }
  assert.deepEqual(found, []);
});
