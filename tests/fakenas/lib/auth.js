// DSM accounts, one-time codes, device tokens and sign-in sessions.
import { createHmac, randomBytes } from 'node:crypto';
import { codes, fail } from './codes.js';

const B32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

function base32Decode(text) {
  const clean = String(text).toUpperCase().replace(/[\s=]/g, '');
  let bits = 0;
  let value = 0;
  const out = [];
  for (const ch of clean) {
    const i = B32.indexOf(ch);
    if (i < 0) throw new Error(`not base32: ${ch}`);
    value = (value << 5) | i;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// The six-digit time-based code an authenticator app shows for `secret`
// (base32, 30-second steps, HMAC-SHA1), as DSM's two-step verification uses.
export function totp(secret, seconds = Date.now() / 1000) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 30)));
  const h = createHmac('sha1', base32Decode(secret)).update(counter).digest();
  const o = h[h.length - 1] & 0xf;
  const n = (h.readUInt32BE(o) & 0x7fffffff) % 1000000;
  return String(n).padStart(6, '0');
}

function randomId(bytes) {
  return randomBytes(bytes).toString('base64url');
}

// `otp` in a user's options: a base32 secret (text) or a list of fixed codes.
function otpOf(value) {
  if (value == null || value === false) return null;
  if (Array.isArray(value)) return { codes: value.map(String) };
  if (typeof value === 'string') return { secret: value };
  if (typeof value === 'object' && (value.secret || value.codes)) {
    return value.secret ? { secret: value.secret } : { codes: value.codes.map(String) };
  }
  throw new Error('otp must be a base32 secret or a list of codes');
}

export class Accounts {
  constructor({ users, groups, sessionTimeout = 0, blockAfter = 0, cookies = true } = {}) {
    this.users = new Map();
    this.groups = new Map();
    this.deviceTokens = new Map();
    this.sessions = new Map();
    this.failures = new Map();
    this.blocked = false;
    this.sessionTimeout = sessionTimeout;
    this.blockAfter = blockAfter;
    this.cookies = cookies;
    let uid = 1026;
    for (const [name, props] of Object.entries(users)) this.setUser(name, { uid: uid++, ...props });
    for (const [name, g] of Object.entries(groups)) {
      this.groups.set(name, { name, gid: g.gid, members: new Set(g.members ?? []) });
    }
  }

  setUser(name, props) {
    const old = this.find(name);
    const u = old ?? {
      name, uid: Math.max(1025, ...[...this.users.values()].map((x) => x.uid)) + 1, password: '', displayName: name,
      otp: null, disabled: false, denied: false, enforce2fa: false, passwordExpired: 0,
    };
    for (const [k, v] of Object.entries(props)) u[k] = k === 'otp' ? otpOf(v) : v;
    if (!old) this.users.set(name, u);
    return u;
  }

  // DSM account names are not case-sensitive at sign-in.
  find(name) {
    if (typeof name !== 'string') return null;
    const key = name.toLowerCase();
    for (const u of this.users.values()) if (u.name.toLowerCase() === key) return u;
    return null;
  }

  byUid(uid) {
    for (const u of this.users.values()) if (u.uid === uid) return u;
    return null;
  }

  groupsOf(user) {
    return [...this.groups.values()].filter((g) => g.members.has(user.name) || g.name === 'users');
  }

  otpAccepts(u, code) {
    if (u.otp.codes) return u.otp.codes.includes(code);
    const now = Date.now() / 1000;
    return [-30, 0, 30].some((d) => totp(u.otp.secret, now + d) === code);
  }

  refuse(addr, code) {
    this.failures.set(addr, (this.failures.get(addr) ?? 0) + 1);
    fail(code);
  }

  // SYNO.API.Auth login. `f` reads a form field (plain text, not JSON).
  login(f, { addr, version, https }) {
    if (this.blocked || (this.blockAfter && (this.failures.get(addr) ?? 0) >= this.blockAfter)) {
      fail(codes.addressBlocked);
    }
    const u = this.find(f('account'));
    const passwd = f('passwd');
    if (!u || passwd === undefined || passwd !== u.password) this.refuse(addr, codes.badLogin);
    if (u.disabled) fail(codes.accountDisabled);
    if (u.denied) fail(codes.permissionDenied);
    const otpCode = (f('otp_code') ?? '').trim();
    let issued = null;
    if (u.otp) {
      if (otpCode) {
        if (!this.otpAccepts(u, otpCode)) this.refuse(addr, codes.otpWrong);
        if (f('enable_device_token') === 'yes') {
          issued = randomId(24);
          this.deviceTokens.set(issued, { user: u.name, deviceName: f('device_name') ?? '' });
        }
      } else {
        const dev = this.deviceTokens.get(f('device_id') ?? '');
        if (!dev || dev.user !== u.name) fail(codes.otpRequired);
      }
    } else if (u.enforce2fa) {
      fail(codes.otpEnforced);
    }
    if (u.passwordExpired) fail(u.passwordExpired);
    this.failures.delete(addr);
    const s = {
      sid: randomId(48),
      user: u.name,
      token: f('enable_syno_token') === 'yes' ? randomId(9) : '',
      name: f('session') ?? '',
      ended: 0,
      lastUsed: Date.now(),
    };
    this.sessions.set(s.sid, s);
    const data = { account: u.name, is_portal_port: false };
    if (f('format') !== 'cookie') data.sid = s.sid;
    if (s.token) data.synotoken = s.token;
    if (issued) data[version >= 7 ? 'device_id' : 'did'] = issued;
    const cookie = this.cookies ? `id=${s.sid}; path=/; HttpOnly${https ? '; secure' : ''}` : null;
    return { data, cookie };
  }

  logout(sid) {
    this.sessions.delete(sid);
  }

  // The session of a Web API call: `_sid` wins over the `id` cookie; a
  // session made with a SynoToken accepts only calls that carry it.
  check({ sid, token }) {
    if (!sid) fail(codes.invalidSession, 'no session');
    const s = this.sessions.get(sid);
    if (!s) fail(codes.invalidSession, 'unknown session');
    if (!s.ended && this.sessionTimeout && Date.now() - s.lastUsed > this.sessionTimeout * 1000) {
      s.ended = codes.sessionTimeout;
    }
    if (s.ended) fail(s.ended);
    if (s.token && token !== s.token) fail(codes.invalidSession, 'SynoToken missing or wrong');
    s.lastUsed = Date.now();
    return s;
  }

  endSessions({ code = codes.sessionTimeout, user } = {}) {
    let n = 0;
    for (const s of this.sessions.values()) {
      if (!user || s.user.toLowerCase() === user.toLowerCase()) {
        s.ended = code;
        n++;
      }
    }
    return n;
  }

  forgetSessions({ user } = {}) {
    for (const [sid, s] of this.sessions) {
      if (!user || s.user.toLowerCase() === user.toLowerCase()) this.sessions.delete(sid);
    }
  }

  revokeDeviceTokens(user) {
    for (const [t, d] of this.deviceTokens) if (!user || d.user === user) this.deviceTokens.delete(t);
  }
}
