// The offline copy's rules that need no page: which notes are kept, how the
// choices are named and counted, and how sizes and the disk bar read.
// DOM-free: Node tests import it.

import { bookLabel } from './filters.js';

const KB = 1024;
const MB = 1048576;
const GB = 1e9;

const bytesOf = (n) => (Number.isFinite(n) && n > 0 ? n : 0);

// Sizes of the copy itself: "2 KB", "953.7 MB".
export function mb(bytes) {
  const b = bytesOf(bytes);
  if (b < MB) return `${Math.round(b / KB)} KB`;
  return `${(b / MB).toFixed(1)} MB`;
}

// Sizes of whole disks: "1.0 GB", "250 GB"; smaller ones as `mb`.
export function gb(bytes) {
  const b = bytesOf(bytes);
  if (b < GB) return mb(b);
  return `${(b / GB).toFixed(b < 100 * GB ? 1 : 0)} GB`;
}

// The disk bar's two segments (percent of its width, 0 to 100) and the line
// under it; null when the figures cannot make a bar.
export function diskFigures(size, disk) {
  if (!Array.isArray(disk) || disk.length < 2) return null;
  const [free, total] = disk;
  if (!Number.isFinite(free) || !Number.isFinite(total) || free < 0 || total <= 0) return null;
  const used = bytesOf(size);
  const pct = (part) => Math.min(100, Math.max(0, (part / total) * 100));
  const ratio = used / total;
  const share = ratio < 0.001 ? 'under 0.1' : (ratio * 100).toFixed(1);
  return {
    other: pct(total - free - used),
    quill: pct(used),
    line: `${gb(free)} free of ${gb(total)} · Quillberry uses ${share}% of this disk`,
  };
}

// A note is kept offline when it is not in the recycle bin and its notebook
// is chosen, or the favourites are and it is one. Notes made here and not yet
// on the NAS have nothing to fetch.
export function keptOffline(note, chosen, favorites) {
  if (!note || note.recycle || note.pending) return false;
  return chosen.has(note.parent_id) || (chosen.has('favorites') && favorites.has(note.object_id));
}

export const countText = (n) => `${n} note${n === 1 ? '' : 's'}`;

// The rows of the choice: the favourites first, then every notebook in the
// index's order, each with its count of notes not in the recycle bin.
export function offlineChoices(notes, books, favorites, chosen) {
  const live = notes.filter((n) => n && !n.recycle);
  const perBook = new Map();
  for (const n of live) perBook.set(n.parent_id, (perBook.get(n.parent_id) ?? 0) + 1);
  return [
    { id: 'favorites', name: 'Favorites', count: live.filter((n) => favorites.has(n.object_id)).length },
    ...books.filter((b) => b && typeof b.object_id === 'string').map((b) => ({
      id: b.object_id, name: bookLabel(b), count: perBook.get(b.object_id) ?? 0,
    })),
  ].map((c) => ({ ...c, on: chosen.has(c.id) }));
}
