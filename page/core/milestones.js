// The start-up's milestones as performance marks ("qb:…"), which the benchmarks read from
// outside to show where the time before the list goes. Each is set once per page: the first
// start is what they measure, and later account switches add nothing.
// DOM-free: Node tests import the modules that call it.

export function milestone(name) {
  const mark = `qb:${name}`;
  if (typeof performance === 'undefined' || performance.getEntriesByName(mark, 'mark').length) return;
  performance.mark(mark);
}
