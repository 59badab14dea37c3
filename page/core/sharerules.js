// The rules of sharing a note through Note Station's permissions, DOM-free:
// whom a note's sharing record reaches, who may be added, what a link's
// hint says, and the words for what went wrong. Node tests import it.

import { plainReason } from './errors.js';

// Sharing counts as on unless the record says it is off.
export const sharingOn = (acl) => !!acl && typeof acl === 'object' && acl.enabled !== false;

// The read-only public link is on.
export const publicOn = (acl) => sharingOn(acl) && ['ro', 'rw'].includes(acl.public?.perm);

const entries = (map) => (map && typeof map === 'object' ? Object.entries(map) : []);

// The people list: the users, then the groups, each with its numeric id (the
// key Note Station files it under), its name, its access and its row text.
export function peopleOf(acl) {
  if (!sharingOn(acl)) return [];
  const rows = [];
  for (const [kind, map] of [['user', acl.dsm_user], ['group', acl.dsm_group]]) {
    for (const [key, who] of entries(map)) {
      const name = String(who?.name ?? key);
      const access = who?.perm === 'rw' ? 'can edit' : 'can view';
      rows.push({
        kind, id: Number(key), name, perm: who?.perm === 'rw' ? 'rw' : 'ro',
        label: kind === 'group' ? `${name} (group), ${access}` : `${name}, ${access}`,
      });
    }
  }
  return rows;
}

export const NOBODY = 'Not shared with anyone on your NAS yet.';

// Whom the note can be shared with: Share.Priv's list without the signed-in
// user (DSM account names ignore letter case), users by name and groups as
// "family (group)".
export function candidatesOf(list, me) {
  const self = String(me ?? '').toLowerCase();
  const out = [];
  for (const entry of Array.isArray(list) ? list : []) {
    const name = typeof entry?.name === 'string' ? entry.name : '';
    if (!name || (entry.type !== 'user' && entry.type !== 'group')) continue;
    if (entry.type === 'user' && name.toLowerCase() === self) continue;
    out.push({ type: entry.type, name, label: entry.type === 'group' ? `${name} (group)` : name });
  }
  return out;
}

// A host name reachable only on the user's own network: private and
// loopback addresses, carrier-grade NAT, plain names and .local names.
export function isPrivateHost(host) {
  const h = String(host ?? '').toLowerCase().replace(/\.$/, '');
  if (!h) return true;
  if (h === 'localhost' || !h.includes('.') || h.endsWith('.local')) return true;
  const m = /^(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}$/.exec(h);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 10 || a === 127 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31)
    || (a === 100 && b >= 64 && b <= 127);
}

export const OWN_NETWORK = 'This address only works on your own network. To share with people elsewhere, set up QuickConnect or DDNS in DSM (Control Panel > External Access).';
export const PASSWORD_LINK = 'This note is password-protected: people who open the link must type its password.';
export const ANYONE = 'Anyone who has this link can read the note, but not change it.';
export const LINK_GONE = 'The link no longer works.';

// What the hint under a link says. An address that does not parse counts as
// not local.
export function linkHint(url, encrypted) {
  let host = null;
  try {
    host = new URL(url).hostname.replace(/^\[|\]$/g, '');
  } catch {
    host = null;
  }
  if (host !== null && isPrivateHost(host)) return OWN_NETWORK;
  return encrypted ? PASSWORD_LINK : ANYONE;
}

// A failed change of sharing, in words. DSM's 105 is a permission refusal:
// the NAS lets this user share nothing.
export function shareFailure(err) {
  const text = plainReason(err);
  if (/\b105\b/.test(String(err))) return 'Your NAS does not allow you to share. An administrator can turn it on in Note Station\'s settings.';
  return 'Could not change sharing: ' + text;
}

export const PASSWORD_MAX = 32;

// Why a password for a locked copy cannot be used, or '' when it can.
export function lockedCopyProblem(password, again) {
  if (String(password ?? '').length < 4) return 'Use a password of at least 4 characters.';
  if (password !== again) return 'The passwords do not match.';
  return '';
}

export const copyTitleOf = (title) => `${String(title ?? '').trim() || 'Untitled'} (shared)`;

export const lockedCopyHint = (title) =>
  `Created the locked copy “${title}”. Send this link, and send the password separately.`;
