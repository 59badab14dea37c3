// What a note may fetch from elsewhere. A note's HTML can point anywhere
// (pictures, style sheets, fonts, backgrounds, media): opening it would tell
// whoever answers when and where it was read, and the local account's
// promise that nothing leaves the device would not hold. The note frame's
// document therefore carries a content-security policy of our own that lets
// only what the page itself provides load (inline styles, data: and blob:
// pictures, our own scheme), until the user asks to see a note's remote
// pictures. DOM-free: Node tests import it.

const REMOTE = /^\s*(?:https?:)?\/\//i;
const CSS_REMOTE = /(?:url\(\s*['"]?|@import\s+['"])\s*(?:https?:)?\/\//i;

/** Whether an address (as written in a note) points at another machine. */
export const isRemote = (value) => REMOTE.test(String(value ?? ''));

/** Whether a srcset lists a remote candidate. */
export const remoteInSrcset = (value) => String(value ?? '').split(',').some((part) => isRemote(part));

/** Whether style text (an attribute or a style element) fetches from elsewhere. */
export const remoteInCss = (css) => CSS_REMOTE.test(String(css ?? ''));

/** The note frame's policy: our own things only, or (`remote`) pictures, styles and fonts from the web too. */
export function notePolicy(remote) {
  const web = remote ? ' https: http:' : '';
  return [
    "default-src 'none'",
    `img-src 'self' data: blob:${web}`,
    `media-src 'self' data: blob:${web}`,
    `style-src 'unsafe-inline'${web}`,
    `font-src 'self' data:${web}`,
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}
