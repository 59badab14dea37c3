// What the page's seeded generators (zipgen.js, keepgen.js) and the soak share: one
// stream of choices per seed, cases made one by one from it, and the command line.
import { fileURLToPath } from 'node:url';

// mulberry32: small, fast, and the same everywhere.
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (list) => list[int(list.length)], chance: (p) => next() < p };
}

/**
 * Runs `cases` cases (or as many as fit in `seconds`) made from `seed`: `oneCase(r)` gets the
 * case's own stream of choices, so one case is made again from the seed and its number
 * alone, and resolves with what went wrong, or null. A throw counts as what went wrong.
 * Resolves with { seed, cases, failures: [{ index, problem }] }.
 */
export async function runCases({ seed, cases = Infinity, seconds = Infinity }, oneCase) {
  const failures = [];
  const end = Date.now() + seconds * 1000;
  let index = 0;
  for (; index < cases && Date.now() < end; index++) {
    let problem;
    try {
      problem = await oneCase(random(seed * 1_000_003 + index));
    } catch (err) {
      problem = `threw ${err?.constructor?.name}: ${err?.message ?? err}`;
    }
    if (problem) failures.push({ index, problem });
  }
  return { seed, cases: index, failures };
}

// `node <generator> --seconds 60` (a random seed, printed) or `--seed 7 --cases 500`, when
// the generator at `url` is the program run.
export async function commandLine(url, what, run) {
  if (process.argv[1] !== fileURLToPath(url)) return;
  const arg = (name) => {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 ? Number(process.argv[at + 1]) : undefined;
  };
  const seed = arg('seed') ?? Math.floor(Math.random() * 2 ** 31);
  const result = await run({ seed, cases: arg('cases') ?? Infinity, seconds: arg('seconds') ?? (arg('cases') ? Infinity : 60) });
  console.log(`${what}: seed ${seed}, ${result.cases} cases, ${result.failures.length} failing`);
  for (const { index, problem } of result.failures.slice(0, 20)) console.log(`  case ${index}: ${problem}`);
  process.exitCode = result.failures.length ? 1 : 0;
}
