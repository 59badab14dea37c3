// The rules of a note's history, DOM-free: how a version is labelled, when
// older versions remain, and the page an earlier version is previewed in.
// Node tests import it.

export const HISTORY_PAGE = 50;

// "Mar 4, 2025, 3:07 PM" in the user's own locale.
export function versionTime(seconds, locale = undefined) {
  const d = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(d.getTime())) return '';
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(d);
}

// The smaller line under a version's time: which one is the note as it is
// now, which one the note began as, and who saved it.
export function versionWho(version, noteVer) {
  const author = typeof version?.author === 'string' ? version.author : '';
  if (version?.version !== undefined && version.version === noteVer) return 'Current';
  if (version?.commit_msg?.first_version === true) return 'First version · ' + author;
  return author;
}

// Whether versions older than this page remain (a missing total counts as none).
export const moreAfter = (offset, total) => offset + HISTORY_PAGE < (Number(total) || 0);

const escapeText = (text) => String(text ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;');

// Nothing in an old version may reach out: scripts never run (the frame's
// sandbox), and no picture or style is fetched from anywhere, so an old
// version cannot tell anyone it was looked at.
const POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

const PADDING = 'body { margin: 0 auto; padding: 12px 16px; }';

// The document of the history preview: the note's own look, then either a
// dimmed "Loading…" or the version's title (as text, never markup) and its
// content.
export function versionPage(css, version = null) {
  const body = version
    ? `<h3>${escapeText(version.title)}</h3>${version.content ?? ''}`
    : '<p style="opacity: 0.55">Loading…</p>';
  return '<!doctype html><html><head><meta charset="utf-8">'
    + `<meta http-equiv="Content-Security-Policy" content="${POLICY}">`
    + `<style>${css}\n${PADDING}</style></head><body>${body}</body></html>`;
}
