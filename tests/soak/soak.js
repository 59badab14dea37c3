// The soak: the real app against the NAS stand-in, driven by a seeded mix of what a user
// does (type, switch notes, make a note, move one, put one in the bin, go offline) and of
// what a NAS does (a note edited behind our back, an ended session, a reply dropped, delayed
// or failed, the NAS gone), with the app killed (SIGKILL) and started again now and then.
// After every round the NAS is brought back and the app given time to settle, and one thing
// is checked: every word typed is on the NAS (in its note or in a "(my edits)" copy) or in a
// draft the app will send, and every word written on the NAS behind the app's back is still
// there. A word found only in a note's history counts only where the user chose to keep their
// own text over that note's newer one in the conflict dialog. Words are unique, so each is
// found or missing.
//
// The seed decides every action, so a failing run is made again from its seed (the timing of
// the machine still varies). Run it under scripts/headless:
//   scripts/headless node tests/soak/soak.js --minutes 30 [--seed 7]    (make soak)
//   scripts/headless node tests/soak/soak.js --rounds 3 --seed 20261213
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { appPids, sleep, startApp, waitFor } from '../e2e/harness.js';
import { signedIn, startNas, unsentOnDisk, cacheJson } from '../e2e/account_helpers.js';
import { clickRow, opened, typeInNote, typeTitle } from '../e2e/notes_helpers.js';
import { random as seeded } from '../fuzz/seeded.js';

// The page fuzzers' stream of choices, with a choice among weighted actions.
function random(seed) {
  const r = seeded(seed);
  return {
    ...r,
    // One of `weights`' keys, each as likely as its weight.
    weighted(weights) {
      const total = Object.values(weights).reduce((a, b) => a + b, 0);
      let x = r.next() * total;
      for (const [key, w] of Object.entries(weights)) if ((x -= w) < 0) return key;
      return Object.keys(weights)[0];
    },
  };
}

const USER = 'alice';
// A draft reaches the disk at most a second after the last key; a kill before that may take
// what was typed in that second with it, which is not what this checks.
const BEFORE_KILL = 1500;

function startingData() {
  const t = Math.floor(Date.now() / 1000) - 86400;
  const note = (id, notebook, title, i) => ({
    owner: USER, object_id: id, notebook, title, content: `<p>${title}</p>`, ctime: t, mtime: t + i,
  });
  return {
    notebooks: [
      { owner: USER, object_id: 'b1', title: 'Notes', preset: true },
      { owner: USER, object_id: 'b2', title: 'Work' },
    ],
    notes: [
      note('n1', 'b1', 'Garden plan', 5),
      note('n2', 'b2', 'Budget', 4),
      note('n3', 'b1', 'Reading list', 3),
      note('n4', 'b2', 'Meeting', 2),
    ],
  };
}

const screen = (app) => app.exec(() => {
  const $ = (id) => document.getElementById(id);
  return {
    app: !$('app').hidden && $('lock').hidden,
    rows: [...document.querySelectorAll('#notes .note-row .row-title')].map((e) => e.textContent),
    open: window.__automation?.openNote ?? null,
    editable: !$('title').hidden && !$('title').readOnly,
    conflict: $('conflict-dialog').open,
    status: $('status').textContent,
    online: $('account-avatar').dataset.state === 'online',
    moveShown: !$('move').hidden,
    trashShown: !$('trash').hidden,
  };
});

/**
 * Runs the soak; resolves with its figures and, when a word went missing, what and where.
 * Options: seed, rounds or minutes (whichever ends first), log (a line printer).
 */
export async function soak({ seed, rounds = Infinity, minutes = Infinity, log = () => {} }) {
  const r = random(seed);
  const figures = { seed, rounds: 0, actions: 0, faults: 0, restarts: 0, wordsChecked: 0, wordsLost: 0, interrupted: 0 };
  const lost = [];
  const typed = new Set();     // words typed in the app
  const where = new Map();     // word -> the note open when it was typed
  const written = new Map();   // words written on the NAS behind the app's back -> their note
  // Words, typed or written, in a note whose newer text the user chose to replace ("Keep
  // mine" in the conflict dialog, say after editing an older copy offline): the NAS keeps
  // them in the note's history, which is where they may then be.
  const replacedByChoice = new Set();
  let wordCount = 0;
  const word = (kind) => `${kind}${seed.toString(36)}x${(wordCount += 1).toString(36)}`;
  let lastKey = 0;
  let nasDown = false;

  const nas = await startNas({ data: startingData() });
  let app = null;
  const end = Date.now() + minutes * 60_000;
  try {
    app = await signedIn(nas, { rows: 4 });

    const answerConflict = async () => {
      const s = await screen(app);
      if (!s.conflict) return;
      // Keep both, or keep mine (the version it replaces stays in the history); never
      // discard, which would be the user's own choice to lose what they typed.
      const choice = r.chance(0.5) ? 'copy' : 'mine';
      if (choice === 'mine') {
        for (const [w, id] of written) if (id === s.open) replacedByChoice.add(w);
        for (const [w, note] of where) if (note.startsWith(`${s.open} `)) replacedByChoice.add(w);
      }
      await app.driver.findElement(By.css(`#conflict-dialog button[value="${choice}"]`)).click();
      log(`  conflict: answered ${choice}`);
      await sleep(300);
    };

    const openSome = async () => {
      const s = await screen(app);
      if (!s.rows.length) return false;
      const title = r.pick(s.rows);
      await clickRow(app, title);
      // The note before stays open while its save goes out: wait for the one clicked.
      await opened(app, title).catch(() => {});
      return (await screen(app)).editable;
    };

    const user = {
      async type() {
        let s = await screen(app);
        if (!s.open || !s.editable) {
          if (!(await openSome())) return;
          s = await screen(app);
        }
        if (!s.open || !s.editable) return;
        const w = word('w');
        await typeInNote(app, ` ${w}`);
        lastKey = Date.now();
        const landed = await app.exec(() => ({
          open: window.__automation?.openNote ?? null,
          status: document.getElementById('status').textContent,
          text: document.getElementById('content').contentDocument?.body?.textContent ?? '',
        }));
        // Another note opened under the keys, or this one shown anew as it was changed
        // elsewhere: the app kept what it took and refused the rest, in sight of the user, so
        // the word is not whole anywhere. What was shown whole must not be lost.
        if (landed.open !== s.open || !landed.text.includes(w)) {
          figures.interrupted += 1;
          log(`  type: ${w} not whole in ${s.open} (now ${landed.open}, "${landed.status}")`);
          return;
        }
        typed.add(w);
        where.set(w, `${s.open} (status after typing "${landed.status}")`);
      },
      async switchNote() {
        await openSome();
      },
      async create() {
        const before = (await screen(app)).open;
        await app.driver.findElement(By.id('new')).click();
        // Only into the new note: retyping another note's title would replace words on purpose.
        const made = await waitFor(async () => {
          const now = await screen(app);
          return now.open && now.open !== before && now.editable;
        }, { what: 'the new note', timeout: 10000 }).catch(() => false);
        if (!made) return;
        const title = word('t');
        await typeTitle(app, `Soak ${title}`);
        typed.add(title);
        const w = word('w');
        await typeInNote(app, w);
        typed.add(w);
        lastKey = Date.now();
      },
      async move() {
        const s = await screen(app);
        if (!s.open || !s.moveShown) return;
        await app.exec((pick) => {
          const select = document.getElementById('move');
          const others = [...select.options].filter((o) => o.value && o.value !== select.value);
          if (!others.length) return;
          select.value = others[Math.floor(pick * others.length)].value;
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }, r.int(1000) / 1000);
        await sleep(300);
      },
      async trash() {
        const s = await screen(app);
        if (!s.open || !s.trashShown || s.rows.length <= 2) return;
        await app.driver.findElement(By.id('trash')).click();
        await sleep(300);
      },
      async offline() {
        if (nasDown) return;
        await nas.stop();
        nasDown = true;
      },
      async wait() {
        await sleep(200 + r.int(1800));
      },
    };

    const nasEvent = {
      async edit() {
        const notes = nas.control.notes(USER).filter((n) => !n.recycle);
        if (!notes.length) return;
        const n = r.pick(notes);
        const w = word('nas');
        nas.control.changeNote(n.object_id, { content: `${n.content}<p>${w}</p>` });
        written.set(w, n.object_id);
      },
      async expire() {
        if (r.chance(0.5)) nas.control.expireSessions({ user: USER });
        else nas.control.dropSessions({ user: USER });
      },
      async drop() {
        nas.control.fault({ api: 'Note', method: r.pick(['set', 'get', 'list', 'create']), kind: 'reset', at: r.pick(['start', 'body']), process: r.chance(0.5) });
      },
      async delay() {
        nas.control.fault({ api: 'Note', method: r.pick(['set', 'get', 'list']), kind: 'delay', ms: 500 + r.int(4000) });
      },
      async fail() {
        const kind = r.pick(['html500', 'garbage', 'noCode']);
        nas.control.fault({ api: 'Note', method: r.pick(['set', 'create', 'get']), kind, ...(kind === 'garbage' ? { body: 'oops' } : {}) });
      },
      async down() {
        if (nasDown) return;
        await nas.stop();
        nasDown = true;
      },
      async kill() {
        const since = Date.now() - lastKey;
        if (since < BEFORE_KILL) await sleep(BEFORE_KILL - since);
        for (const pid of appPids(app.dirs.home)) process.kill(pid, 'SIGKILL');
        await app.quit();
        figures.restarts += 1;
        app = await startApp({ dirs: app.dirs });
        await waitFor(async () => (await screen(app)).app, { what: 'the app again', timeout: 30000 });
      },
    };

    const settle = async () => {
      if (nasDown) await nas.start();
      nasDown = false;
      nas.control.clearFaults();
      const deadline = Date.now() + 60_000;
      let kicked = 0;
      while (Date.now() < deadline) {
        await answerConflict();
        const s = await screen(app);
        const unsent = unsentOnDisk(app.dirs, nas.url, USER);
        if (s.app && s.online && !unsent.length && !/Saving|Loading|Sending/.test(s.status) && !s.conflict) {
          // The open note's edit too: saved when nothing is left to save.
          const changedOpen = await app.exec(() => document.getElementById('status').textContent === 'Editing…');
          if (!changedOpen) return true;
        }
        // Nudge: Save for the open note, Refresh (which sends the drafts) now and then.
        if (Date.now() - kicked > 4000) {
          kicked = Date.now();
          await app.exec(() => {
            if (!document.getElementById('save').hidden) document.getElementById('save').click();
            document.getElementById('refresh').click();
          }).catch(() => {});
        }
        await sleep(500);
      }
      return false;
    };

    const check = async (round) => {
      const notes = nas.control.notes(USER);
      const current = notes.map((n) => `${n.title}\n${n.content}`).join('\n');
      const history = notes.flatMap((n) => nas.control.history(n.object_id).map((v) => `${v.title}\n${v.content}`)).join('\n');
      const drafts = unsentOnDisk(app.dirs, nas.url, USER)
        .map((id) => cacheJson(app.dirs, nas.url, USER, `draft:${id}`))
        .map((d) => (d ? `${d.title}\n${d.content}` : '')).join('\n');
      let missing = 0;
      for (const w of typed) {
        figures.wordsChecked += 1;
        if (current.includes(w) || drafts.includes(w) || (replacedByChoice.has(w) && history.includes(w))) continue;
        missing += 1;
        const note = where.get(w);
        const there = notes.find((n) => note?.startsWith(n.object_id));
        lost.push({ round, word: w, where: `${history.includes(w) ? 'only in an earlier version' : 'nowhere'}; typed in ${note}`
          + `, which now reads ${JSON.stringify(there ? there.content.slice(-300) : null)}` });
      }
      for (const w of written.keys()) {
        figures.wordsChecked += 1;
        if (current.includes(w) || (replacedByChoice.has(w) && history.includes(w))) continue;
        missing += 1;
        lost.push({ round, word: w, where: 'written on the NAS, now overwritten' });
      }
      figures.wordsLost += missing;
      if (missing) {
        // What the NAS was sent lately, to see where the words went.
        for (const q of nas.control.requests({ api: 'SYNO.NoteStation.Note' }).slice(-25)) {
          const f = Object.fromEntries(q.fields ?? []);
          log(`    ${q.apiMethod} ${f.object_id ?? ''} ver=${f.ver ?? ''} check=${f.check_conflict ?? ''} parent=${f.parent_id ?? ''} `
            + `content=…${String(f.content ?? '').slice(-60)}`);
        }
      }
      return missing;
    };

    for (let round = 1; round <= rounds && Date.now() < end; round += 1) {
      const steps = 4 + r.int(8);
      const done = [];
      for (let i = 0; i < steps; i += 1) {
        await answerConflict();
        if (r.chance(0.7)) {
          const what = r.weighted({ type: 6, switchNote: 2, create: 1, move: 1, trash: 0.5, offline: 0.5, wait: 1.5 });
          await user[what]().catch((e) => log(`  ${what}: ${e.message.split('\n')[0]}`));
          done.push(what);
        } else {
          const what = r.weighted({ edit: 2, expire: 1, drop: 2, delay: 1, fail: 1, down: 1, kill: 1 });
          await nasEvent[what]().catch((e) => log(`  ${what}: ${e.message.split('\n')[0]}`));
          if (what !== 'kill') figures.faults += 1;
          done.push(`nas:${what}`);
        }
        figures.actions += 1;
      }
      const settled = await settle();
      const missing = await check(round);
      figures.rounds = round;
      log(`round ${round}: ${done.join(' ')} → ${settled ? 'settled' : 'NOT settled'}, ${typed.size + written.size} words, ${missing} missing`);
      if (missing) break;
    }
  } finally {
    await app?.quit();
    await nas.close();
  }
  return { figures, lost };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 ? Number(process.argv[at + 1]) : undefined;
  };
  const seed = arg('seed') ?? Math.floor(Math.random() * 2 ** 31);
  const rounds = arg('rounds') ?? Infinity;
  const minutes = arg('minutes') ?? (Number.isFinite(rounds) ? Infinity : 30);
  console.log(`soak: seed ${seed}`);
  const { figures, lost } = await soak({ seed, rounds, minutes, log: (line) => console.log(line) });
  console.log(`soak: ${JSON.stringify(figures)}`);
  for (const l of lost) console.log(`  lost in round ${l.round}: ${l.word} (${l.where})`);
  if (lost.length) console.log(`reproduce: scripts/headless node tests/soak/soak.js --seed ${seed} --rounds ${figures.rounds}`);
  process.exitCode = lost.length ? 1 : 0;
  // WebDriver sockets may linger; the figures are out.
  fs.writeSync(1, '');
}
