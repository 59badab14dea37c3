// Pieces the benchmarks share: a deterministic note index of any size, and
// the statistics they print.


export function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

export const WORDS = ('lisbon trip pasta night planning budget garden paint kitchen meeting notes draft ideas '
  + 'recipe travel flight hotel invoice tax school piano football birthday gift shopping list '
  + 'project release review design server backup photo camera summer winter holiday family').split(' ');

// An index snapshot as the page keeps it: 20 notebooks, 50 tags,
// every 33rd note a favourite, a tenth with attachments, a few in the bin
// and a few locked. The same seed and count give the same notes.
export function makeIndex(count, seed = 7) {
  const r = rng(seed);
  const pick = () => WORDS[Math.floor(r() * WORDS.length)];
  const words = (n) => Array.from({ length: n }, pick).join(' ');
  const now = Math.floor(Date.now() / 1000);
  const books = Array.from({ length: 20 }, (_, i) => ({ object_id: `b${i}`, title: `Notebook ${i}`, preset: i === 0 }));
  const notes = [];
  for (let i = 0; i < count; i++) {
    const attachment = r() < 0.1 ? { f1: { name: 'a.jpg', type: 'image', size: 1000 }, f2: { name: 'b.pdf', type: 'file', size: 9 } } : null;
    notes.push({
      object_id: `n${i}`,
      title: `${words(3)} ${i}`,
      parent_id: books[i % books.length].object_id,
      ver: 'v1',
      ctime: now - Math.floor(r() * 4e7),
      mtime: now - Math.floor(r() * 3e7),
      brief: words(30).slice(0, 200),
      recycle: r() < 0.03,
      encrypt: r() < 0.01,
      attachment,
      acl: null,
    });
  }
  const tags = Array.from({ length: 50 }, (_, t) => ({
    tag_id: `t${t}`,
    title: t === 0 ? 'Archived' : `tag ${t}`,
    items: notes.filter((_, i) => i % 50 === t).map((n) => n.object_id),
  })).sort((a, b) => a.title.localeCompare(b.title));
  const favorites = notes.filter((_, i) => i % 33 === 0).map((n) => n.object_id);
  return { notes, books, favorites, presetBook: 'b0', tags, todos: [] };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

export const p95 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)] : NaN;
};
