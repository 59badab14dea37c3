// DSM's error codes. The common ones (1xx) and the sign-in refusals (4xx) are
// DSM's own; the Note Station codes other than `conflict` are this stand-in's
// choice, since the client only ever shows them (see README, "Guesses").
export const codes = Object.freeze({
  unknown: 100,
  noApiMethodVersion: 101,
  noSuchApi: 102,
  noSuchMethod: 103,
  badVersion: 104,
  noPermission: 105,
  sessionTimeout: 106,
  sessionInterrupted: 107,
  uploadFailed: 108,
  lostParameters: 114,
  invalidSession: 119,
  invalidParameter: 120,
  // SYNO.API.Auth refusals
  badLogin: 400,
  accountDisabled: 401,
  permissionDenied: 402,
  otpRequired: 403,
  otpWrong: 404,
  otpEnforced: 406,
  addressBlocked: 407,
  passwordExpiredNoChange: 408,
  passwordExpired: 409,
  passwordMustChange: 410,
  // SYNO.NoteStation
  notFound: 1003,
  conflict: 1064,
  wrongNotePassword: 1080,
  tokenRequired: 1081,
});

export class DsmError extends Error {
  constructor(code, why = '') {
    super(`DSM error ${code}${why ? `: ${why}` : ''}`);
    this.code = code;
    this.why = why;
  }
}

export function fail(code, why) {
  throw new DsmError(code, why);
}
