// How the note list writes times, previews and sizes. DOM-free: Node tests
// import it.
//
// Times are written by hand in US English rather than through the locale
// machinery: recent ICU puts a narrow no-break space before "PM", which
// differs between the page's engine and Node and reads oddly in a list.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A note's time (whole seconds) as the list shows it: the time of day for
// today, "Mar 4" for this year, "Mar 4, 2023" before. Nothing for no time.
export function when(seconds, now = new Date()) {
  if (!Number.isFinite(seconds) || seconds === 0) return '';
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return '';
  const sameDay = d.getFullYear() === now.getFullYear()
    && d.getMonth() === now.getMonth()
    && d.getDate() === now.getDate();
  if (sameDay) {
    const h = d.getHours();
    const m = String(d.getMinutes()).padStart(2, '0');
    return `${h % 12 || 12}:${m} ${h < 12 ? 'AM' : 'PM'}`;
  }
  const date = `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  return d.getFullYear() === now.getFullYear() ? date : `${date}, ${d.getFullYear()}`;
}

// The same time as a full date for a tooltip and for screen readers.
export function fullDate(seconds) {
  if (!Number.isFinite(seconds) || seconds === 0) return '';
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return '';
  const h = d.getHours();
  const m = String(d.getMinutes()).padStart(2, '0');
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}, ${h % 12 || 12}:${m} ${h < 12 ? 'AM' : 'PM'}`;
}

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

// "2 photos · 1 file": what a note holds, for the Attachments entry.
export function attachmentSummary(attachment) {
  let photos = 0;
  let files = 0;
  for (const file of Object.values(attachment ?? {})) {
    if (!file || typeof file !== 'object') continue;
    if (file.type === 'image') photos += 1;
    else files += 1;
  }
  const parts = [];
  if (photos) parts.push(plural(photos, 'photo'));
  if (files) parts.push(plural(files, 'file'));
  return parts.join(' · ');
}

// The second line of a note's row: { lock, text }.
export function snippet(note, { inAttachments = false } = {}) {
  if (note?.encrypt) return { lock: true, text: 'Encrypted note' };
  if (inAttachments) return { lock: false, text: attachmentSummary(note?.attachment) };
  const brief = typeof note?.brief === 'string' ? note.brief.replace(/\s+/g, ' ').trim() : '';
  return { lock: false, text: brief || 'No additional text' };
}

export const titleOf = (note) => (typeof note?.title === 'string' && note.title ? note.title : 'Untitled');

const MiB = 1048576;

// Sizes as the page shows them: "2.3 MB" above one MiB, else whole KB, at least 1.
export function sizeText(bytes) {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n > MiB) return `${(n / MiB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}
