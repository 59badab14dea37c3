// What the benchmarks read of running processes from /proc: an app's process
// tree, memory (RSS, PSS, the kernel's peak) and CPU time, and a sampler for peaks.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

// Every descendant of a process (the web and network processes of an app).
export function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry), ...children(Number(entry)));
    } catch {
      // gone
    }
  }
  return out;
}

export function procName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

const PAGE_KIB = 4; // statm counts pages of 4 KiB here (x86-64)

// RSS now, cheap enough to read often (statm).
export function rssKiB(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * PAGE_KIB;
  } catch {
    return 0;
  }
}

// PSS now (smaps_rollup walks every page table: read it sparingly), and the
// kernel's own high-water mark of RSS (VmHWM), in KiB.
export function memKiB(pid) {
  const out = { pss: 0, rss: 0, hwm: 0 };
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    out.pss = Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
    out.rss = Number(rollup.match(/^Rss:\s+(\d+) kB/m)?.[1] ?? 0);
    out.hwm = Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+) kB/m)?.[1] ?? 0);
  } catch {
    // gone
  }
  return out;
}

const CLK_TCK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

// CPU time a process has used so far, in ms (utime + stime).
export function cpuMs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(f[11]) + Number(f[12])) * 1000) / CLK_TCK;
  } catch {
    return 0;
  }
}

// CPU used so far by each process, by name (summed over processes of one name).
export function cpuByName(pids) {
  const out = {};
  for (const pid of pids) out[procName(pid)] = (out[procName(pid)] ?? 0) + cpuMs(pid);
  return out;
}

// Samples the app's processes until stopped: the total RSS every 100 ms,
// the total PSS every 500 ms, and at the end each process's VmHWM.
export function sampler(pids) {
  const peak = { pss: 0, rss: 0, samples: 0 };
  const rss = () => {
    peak.rss = Math.max(peak.rss, pids.reduce((sum, p) => sum + rssKiB(p), 0));
    peak.samples += 1;
  };
  const pss = () => {
    peak.pss = Math.max(peak.pss, pids.reduce((sum, p) => sum + memKiB(p).pss, 0));
  };
  rss();
  pss();
  const fast = setInterval(rss, 100);
  const slow = setInterval(pss, 500);
  return {
    stop() {
      clearInterval(fast);
      clearInterval(slow);
      rss();
      pss();
      peak.byName = {};
      for (const pid of pids) peak.byName[procName(pid)] = memKiB(pid).hwm;
      return peak;
    },
  };
}

export function totalNow(pids) {
  return pids.reduce((acc, pid) => {
    const m = memKiB(pid);
    return { pss: acc.pss + m.pss, rss: acc.rss + m.rss };
  }, { pss: 0, rss: 0 });
}
