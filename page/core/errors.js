// How the page reads failures. Error texts are the interface between host and
// page: failures are classified by words and codes in an error's text form. A
// host rejection is a plain text; an error the page raises itself reads
// "Error: " + its message. DOM-free: Node tests import it.

export const errorText = (err) => String(err);

// The message of an error in words, as a status or an error line shows it.
export function errorMessage(err) {
  if (err instanceof Error) return err.message;
  return String(err ?? '');
}

// "DSM error 1064" (a conflict) starts with 106 but is not an ended sign-in,
// hence the whole-number guard.
export const SESSION_GONE = /DSM error (?:105|106|107|119)(?!\d)|Not signed in/;
export const NETWORK_DOWN = /Could not reach|error sending request|timed out|dns error|connection|QuickConnect/i;
export const SWITCHED_TEXT = 'Switched accounts before this finished';
export const SWITCHED = /Switched accounts before this finished/;

// The NAS refused a save because the note changed since the version it was
// based on.
export const isConflict = (err) => String(err).includes('1064');

// ---------- Failures in words ----------

// The part of an address a person recognises: host and port.
function hostOf(url) {
  const m = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/]*@)?([^/?#]+)/i.exec(url);
  return m ? m[1] : url;
}

// QuickConnect's own servers are one name below its domain (the global and
// control hosts); a NAS's relay is two (the ID, then the region).
function quickConnectPart(host) {
  const name = host.replace(/:\d+$/, '').toLowerCase();
  if (!name.endsWith('.quickconnect.to')) return null;
  return name.slice(0, -'.quickconnect.to'.length).split('.').length > 1 ? 'relay' : 'service';
}

// A transport failure of the host's HTTP client: "error sending request for
// url (URL): KIND: causes…".
function transportLead(url, rest) {
  const host = hostOf(url);
  const quickConnect = quickConnectPart(host);
  if (quickConnect === 'service') {
    return "Can't reach QuickConnect. Check that this computer is online, or sign in with the NAS's address.";
  }
  if (quickConnect === 'relay') {
    return 'QuickConnect found the NAS but cannot connect to it now. Try again later, or sign in with its address on your own network.';
  }
  if (/^: dns error/.test(rest)) return `Can't find ${host}. Check the address, and that this computer is online.`;
  if (/^: operation timed out/.test(rest)) return `${host} did not answer in time. Is the NAS on, and on a network this computer can reach?`;
  if (/^: the server did not answer in HTTP/.test(rest)) return `${host} does not answer like a NAS. Check the address and its port.`;
  if (/^: TLS connection failed/.test(rest)) return `Can't make a secure connection to ${host}. If the NAS only speaks HTTP, write http:// before its address.`;
  if (/^: the reply broke off|^: connection (closed|error)/.test(rest)) return `The connection to ${host} broke off. Try again in a moment.`;
  return `Can't reach ${host}. Is the NAS on and the address right?`;
}

// A failure as a person reads it: `lead`, one plain line of what happened and
// what to do, and `detail`, the technical text for whoever wants it (empty
// when the text is plain already).
export function plainError(err) {
  const text = errorMessage(err).trim();
  const plain = (lead) => ({ lead, detail: lead === text ? '' : text });
  const transport = /error sending request for url \(([^)]*)\)(.*)$/s.exec(text);
  if (transport) return plain(transportLead(transport[1], transport[2]));
  const unknownId = /QuickConnect ID "([^"]*)" was not found/.exec(text);
  if (unknownId) {
    return plain(`There is no QuickConnect ID “${unknownId[1]}”. Check its spelling, or sign in with the NAS's address.`);
  }
  if (/QuickConnect (gave no|sent a reply)/.test(text)) {
    return plain('QuickConnect cannot connect to this NAS right now. Try again later, or sign in with its address.');
  }
  if (/^error decoding response body/.test(text) || /^Could not reach the NAS: error decoding/.test(text)) {
    return plain('The address answers, but not as a NAS with DSM. Check the address and its port.');
  }
  const dsm = /^DSM error (\d+)$/.exec(text);
  if (dsm) return plain(`The NAS turned this down (code ${dsm[1]}). Try again, or check the account in DSM.`);
  return plain(text);
}

// The reason a note action gives after its own lead ("Could not move: "): a
// transport failure as its plain line, any other text as it is, so DSM codes
// and the page's own words still read (and match) the same.
export function plainReason(err) {
  const text = errorMessage(err);
  return /error sending request for url \(/.test(text) ? plainError(text).lead : text;
}
