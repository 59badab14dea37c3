// Updates, in Settings, against a release server on loopback: the real package that CPack
// makes of this build, signed in the story by the real minisign, served over HTTPS by a
// server whose own authority the app is told to trust. The app is quillberry-update-test,
// the program we ship with its update channel taken from the environment; its installer is
// dpkg into a throw-away root with its own database, and the restart starts the program
// installed there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, appPids, startApp, waitFor } from './harness.js';
import { click, statusIs, until } from './notes_helpers.js';
import { startUpdateServer } from '../updates/server.js';

const buildDir = path.dirname(appBinary);
const testBinary = path.join(buildDir, 'quillberry-update-test');
// The running version as CMake wrote it for this build, and one that is surely newer.
const CURRENT = JSON.parse(fs.readFileSync(path.join(buildDir, 'app_info.json'), 'utf8')).version;
const NEW_VERSION = `${Number(CURRENT.split('.')[0]) + 1}.0.0`;

function keyPair(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const key = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  return { pub, key };
}

// minisign's signature file of `file`, base64-encoded as the manifest carries it.
function signature(key, file) {
  const out = `${file}.${path.basename(key.key)}.minisig`;
  execFileSync('minisign', ['-S', '-s', key.key, '-m', file, '-x', out], { stdio: 'ignore' });
  return fs.readFileSync(out).toString('base64');
}

// The package CPack makes of this very build, labelled as the new version.
function buildPackage(dir) {
  execFileSync('cpack', ['-G', 'DEB', '-D', `CPACK_PACKAGE_VERSION=${NEW_VERSION}`, '-B', dir], {
    cwd: buildDir,
    stdio: 'ignore',
  });
  return path.join(dir, fs.readdirSync(dir).find((f) => f.endsWith('.deb')));
}

// A root with an empty dpkg database, and an installer that installs into it.
function dpkgRoot(dir) {
  const root = path.join(dir, 'root');
  for (const sub of ['info', 'updates', 'triggers']) fs.mkdirSync(path.join(root, 'var/lib/dpkg', sub), { recursive: true });
  fs.writeFileSync(path.join(root, 'var/lib/dpkg/status'), '');
  const installer = path.join(dir, 'install');
  // The libraries the package depends on live in the real system, not in this root.
  fs.writeFileSync(installer, `#!/bin/sh\nexec dpkg --root='${root}' --force-not-root --force-depends --log=/dev/null -i "$1"\n`);
  fs.chmodSync(installer, 0o755);
  return { root, installer };
}

function installedVersion(root) {
  try {
    return execFileSync('dpkg-query', [`--admindir=${root}/var/lib/dpkg`, '-W', '-f=${Version} ${db:Status-Abbrev}', 'quillberry'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return null;
  }
}

// The web view processes a program has started.
function webProcesses(parent) {
  return fs.readdirSync('/proc').filter((p) => {
    try {
      return /^\d+$/.test(p) && fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1] === String(parent)
        && fs.readlinkSync(`/proc/${p}/exe`).includes('WebKitWebProcess');
    } catch {
      return false; // processes come and go while we look
    }
  });
}

const updates = (app) => app.exec(() => ({
  shown: !document.getElementById('update-section').hidden,
  info: document.getElementById('update-info').textContent,
  install: !document.getElementById('update-install').hidden,
  enabled: !document.getElementById('update-install').disabled,
}));

test('Updates: Settings finds the newer version, refuses what is not ours, then installs it and restarts into it', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-updates-'));
  const www = path.join(dir, 'www');
  const ours = keyPair(dir, 'ours');
  const theirs = keyPair(dir, 'theirs');
  const deb = buildPackage(path.join(dir, 'package'));
  const good = fs.readFileSync(deb);
  const { root, installer } = dpkgRoot(dir);
  const installed = path.join(root, 'usr/bin/quillberry');
  const server = await startUpdateServer(www);

  const served = path.join(www, 'pkg/quillberry.deb');
  const publish = ({ bytes = good, signer = ours, platform = 'linux-x86_64-deb' } = {}) => {
    fs.mkdirSync(path.dirname(served), { recursive: true });
    fs.writeFileSync(served, bytes);
    const manifest = {
      version: NEW_VERSION,
      notes: 'A newer Quillberry.',
      pub_date: '2026-12-01T12:00:00Z',
      platforms: { [platform]: { url: `${server.url}/pkg/quillberry.deb`, signature: signature(signer, deb) } },
    };
    fs.mkdirSync(path.join(www, 'linux-x86_64'), { recursive: true });
    fs.writeFileSync(path.join(www, 'linux-x86_64/latest.json'), JSON.stringify(manifest));
  };
  publish();
  // The quiet check at start waits at the server until the story lets it go.
  const manifestHold = path.join(www, 'linux-x86_64/latest.json.hold');
  fs.writeFileSync(manifestHold, '');

  const app = await startApp({
    binary: testBinary,
    env: {
      QB_TEST_UPDATE_ENDPOINT: `${server.url}/{{target}}-{{arch}}/latest.json?from={{current_version}}&kind={{bundle_type}}`,
      QB_TEST_UPDATE_PUBLIC_KEY: fs.readFileSync(ours.pub).toString('base64'),
      QB_TEST_UPDATE_TRUST: server.trust,
      QB_TEST_UPDATE_INSTALLER: installer,
      QB_TEST_UPDATE_RESTART: installed,
    },
  });
  let restarted = [];
  try {
    await click(app, 'local-start');
    await until(app, () => !document.getElementById('app').hidden, 'the local account on screen');
    await click(app, 'settings');
    await until(app, () => document.getElementById('settings-dialog').open, 'Settings open');
    await until(app, () => !document.getElementById('update-section').hidden, 'the Updates group');

    // "Check for updates" pressed while the quiet check at start is still out reports on it.
    await click(app, 'update-check');
    assert.equal((await updates(app)).info, 'Checking…');
    fs.rmSync(manifestHold);
    // That check began quietly, so it also mentions the release on the status line.
    await statusIs(app, `Quillberry ${NEW_VERSION} is available. Install it in Settings.`);
    assert.deepEqual(await updates(app),
      { shown: true, info: `Version ${NEW_VERSION} is available.`, install: true, enabled: true });
    assert.deepEqual(server.requests, [`/linux-x86_64/latest.json?from=${CURRENT}&kind=deb`]);

    // What is not signed by our key, or not for this system, installs nothing.
    const tampered = Buffer.from(good);
    tampered[tampered.length >> 1] ^= 0x01;
    const refusals = [
      [{ bytes: tampered }, "The update's signature does not match the package"],
      [{ signer: theirs }, 'The update is signed with another key'],
      [{ platform: 'linux-aarch64-deb' }, 'There is no update for this system (linux-x86_64)'],
    ];
    for (const [release, error] of refusals) {
      publish(release);
      await click(app, 'update-install');
      await until(app, () => document.getElementById('update-info').textContent.startsWith('The update failed'), error);
      assert.deepEqual(await updates(app), { shown: true, info: `The update failed: ${error}`, install: true, enabled: true });
      assert.equal(installedVersion(root), null, `${error}: something was installed`);
    }
    await click(app, 'update-check');
    await until(app, () => !['Checking…', 'The update failed: There is no update for this system (linux-x86_64)']
      .includes(document.getElementById('update-info').textContent), 'the check');
    // No version came back: nothing is offered for installing.
    assert.deepEqual(await updates(app), {
      shown: true, info: 'Could not check for updates: There is no update for this system (linux-x86_64)', install: false, enabled: true,
    });

    // The real release: checked, installed into the throw-away root, and started from there
    // in place of the running program.
    publish();
    await click(app, 'update-check');
    await until(app, () => document.getElementById('update-info').textContent.startsWith('Version '), 'the check');
    assert.deepEqual(await updates(app),
      { shown: true, info: `Version ${NEW_VERSION} is available.`, install: true, enabled: true });
    const [pid] = appPids(app.dirs.home, testBinary);
    const before = webProcesses(pid);
    await click(app, 'update-install');
    restarted = await waitFor(() => {
      const pids = appPids(app.dirs.home, installed);
      return pids.length > 0 && pids;
    }, { what: 'the installed program to start', timeout: 30000 });
    assert.equal(installedVersion(root), `${NEW_VERSION} ii`);
    assert.ok(fs.readFileSync(installed).equals(fs.readFileSync(appBinary)), 'the installed program is the packaged build');
    // It took the old process's place (no two instances over the same folders) and came up
    // with a web view of its own.
    assert.deepEqual(restarted, [pid]);
    await waitFor(() => webProcesses(pid).some((p) => !before.includes(p)),
      { what: 'the restarted program\'s web view', timeout: 30000 });
  } finally {
    await app.quit();
    for (const pid of [...restarted, ...appPids(app.dirs.home, installed)]) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
