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
