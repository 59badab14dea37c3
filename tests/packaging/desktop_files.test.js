// What a desktop knows Quillberry by: its desktop entry (menus, launchers, the "New note"
// action) and its AppStream file (software centres). Both must pass the freedesktop
// validators as written, as `cmake --install` puts them and as the .deb carries them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(repo, process.env.QB_BUILD || 'build');
const id = 'org.quillberry.Quillberry';
const entry = `share/applications/${id}.desktop`;
const metainfo = `share/metainfo/${id}.metainfo.xml`;
const installed = ['bin/quillberry', entry, metainfo, `share/icons/hicolor/scalable/apps/${id}.svg`];

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...options });
  if (r.error) throw r.error;
  return { status: r.status, out: `${r.stdout}${r.stderr}`.trim() };
}

// Both validators, strictly: desktop-file-validate's hints count as failures too.
function validate(root) {
  assert.deepEqual(run('desktop-file-validate', [path.join(root, entry)]), { status: 0, out: '' });
  const tree = run('appstreamcli', ['validate-tree', '--no-net', root]);
  assert.equal(tree.status, 0, tree.out);
}

const tmp = () => fs.mkdtempSync(path.join(os.tmpdir(), 'qb-pkg-'));

test('the AppStream file names the version being built as its newest release', () => {
  const cmake = fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8');
  const version = cmake.match(/project\(quillberry VERSION ([0-9.]+)/)[1];
  const xml = fs.readFileSync(path.join(repo, 'packaging', `${id}.metainfo.xml`), 'utf8');
  const releases = [...xml.matchAll(/<release version="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(releases[0], version);
});

test('cmake --install puts them where desktops look, and they still validate there', () => {
  const dest = tmp();
  try {
    const install = run('cmake', ['--install', build, '--prefix', '/usr'], { env: { ...process.env, DESTDIR: dest } });
    assert.equal(install.status, 0, install.out);
    const root = path.join(dest, 'usr');
    for (const f of installed) assert.ok(fs.existsSync(path.join(root, f)), f);
    validate(root);
  } finally {
    fs.rmSync(dest, { recursive: true, force: true });
  }
});

test('the .deb carries them', () => {
  const out = tmp();
  try {
    const pack = run('cpack', ['-G', 'DEB', '--config', path.join(build, 'CPackConfig.cmake'), '-B', out]);
    assert.equal(pack.status, 0, pack.out);
    const [deb] = fs.readdirSync(out).filter((f) => f.endsWith('.deb'));
    assert.ok(deb, pack.out);
    const unpacked = path.join(out, 'unpacked');
    assert.equal(run('dpkg-deb', ['-x', path.join(out, deb), unpacked]).status, 0);
    const root = path.join(unpacked, 'usr');
    for (const f of installed) assert.ok(fs.existsSync(path.join(root, f)), f);
    validate(root);
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
