// Settings' "Updates" group. It stays hidden unless the host says this build
// can update itself; every question goes straight to the host, whichever
// account is in use, because updating is the program's business, not an
// account's.

import { state, status } from '../core/state.js';
import { native } from '../core/routing.js';
import { errorMessage } from '../core/errors.js';
import { openEdit } from '../core/openedit.js';
import { save } from '../data/saving.js';
import { $, whileBusy } from './dom.js';

let checking = null;
// Whether the check under way stays quiet; a press of "Check for updates"
// while the quiet check at start is still out makes it report.
let quietCheck = true;

// At start, without being waited for. No answer or a refusal (a build
// without an updater) leaves the group hidden.
export function startUpdateCheck() {
  native('update_supported').then((yes) => {
    if (yes !== true) return;
    $('update-section').hidden = false;
    checkUpdate(true);
  }, () => {});
}

// Quiet: nothing on the info line unless a version was found, and a found
// one is also mentioned on the status line.
export function checkUpdate(quiet = false) {
  const info = $('update-info');
  if (!quiet) {
    info.textContent = 'Checking…';
    quietCheck = false;
  }
  if (checking) return checking;
  quietCheck = quiet;
  checking = native('update_check')
    .then((version) => {
      const found = typeof version === 'string' && version !== '' ? version : null;
      $('update-install').hidden = !found;
      if (found) {
        info.textContent = `Version ${found} is available.`;
        if (quiet) status(`Quillberry ${found} is available. Install it in Settings.`);
      } else {
        info.textContent = quietCheck ? '' : 'You have the latest version.';
      }
    }, (err) => {
      // No version came back, so there is nothing to install.
      $('update-install').hidden = true;
      if (!quietCheck) info.textContent = `Could not check for updates: ${errorMessage(err)}`;
    })
    .finally(() => { checking = null; });
  return checking;
}

// The program restarts into the new version without asking the page, so the
// open note's edit must be saved first.
async function install() {
  const button = $('update-install');
  if (button.disabled) return;
  await whileBusy(button, async () => {
    try {
      if (state.account && state.current && openEdit.changed() && !(await save())) return;
      $('update-info').textContent = 'Downloading the update…';
      await native('update_install');
    } catch (err) {
      $('update-info').textContent = `The update failed: ${errorMessage(err)}`;
    }
  });
}

export function initUpdates() {
  $('update-check').addEventListener('click', () => { checkUpdate(false); });
  $('update-install').addEventListener('click', () => { install(); });
}
