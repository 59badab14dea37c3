// Demo mode: sample notes in memory and the answers to every command the
// page would send to the host. Nothing here touches the network or the disk,
// and the store lives as long as the page, so leaving the demo and coming
// back shows the notes as they were left.

import { backend, briefOf, now } from "./backend.js";

/** The one password that opens the demo's locked notes (the sample says so). */
export const DEMO_PASSWORD = "pear";

const LOCKED = "DEMO:";
const DAY = 86400;
const UPLOAD_COLOUR = "#7c3aed";
const NO_COLOUR = "#64748b";

// The demo's stand-in for note encryption: reversible and plainly not secret.
function toBase64(text) {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function fromBase64(b64) {
  const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

function lock(html) {
  return LOCKED + toBase64(String(html ?? ""));
}

function unlock(content, password) {
  if (password !== DEMO_PASSWORD) throw new Error("Wrong password");
  const text = String(content ?? "");
  try {
    if (!text.startsWith(LOCKED)) throw new Error();
    return fromBase64(text.slice(LOCKED.length));
  } catch {
    throw new Error("This note's content is not in the encrypted format");
  }
}

function escapeAttr(text) {
  return String(text).replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

/** The picture shown for a demo photo: its colour with a pale disc. */
export function placeholderPicture(colour) {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="600" height="400" viewBox="0 0 600 400">' +
    `<rect x="0" y="0" width="600" height="400" fill="${escapeAttr(colour)}"/>` +
    '<circle cx="300" cy="170" r="80" fill="#ffffff" opacity="0.45"/></svg>';
  return "data:image/svg+xml;utf8," + encodeURIComponent(svg);
}

const WELCOME = `<p>This is the demo: a few sample notes, kept only in memory. Your edits stay on screen while Quillberry runs and vanish when you close it.</p>
<ul>
<li><b>Format</b> text with the toolbar above the note.</li>
<li><b>Star</b> a note to keep it under Favorites.</li>
<li><b>Search</b> every note from the box above the list.</li>
<li><b>Connect a NAS</b> from Accounts when you are ready for your own notes.</li>
</ul>`;

const LISBON = `<h2>Lisbon, first week of May</h2>
<p><b>Flights booked.</b> Still to do: the hotel and a day trip to Sintra.</p>
<ul>
<li>Tram 28 early in the morning, before the crowds</li>
<li>Pastéis de nata in Belém</li>
<li>Sunset at the Miradouro da Senhora do Monte</li>
</ul>
<blockquote>“Lisbon is a city to walk, uphill both ways.”</blockquote>`;

const PASTA = `<p>Friday pasta night for six.</p>
<ol>
<li>Boil salted water and cook 600 g of spaghetti.</li>
<li>Fry garlic and chilli gently in olive oil.</li>
<li>Toss the pasta with the oil, lemon zest and parsley.</li>
<li>Finish with plenty of parmesan.</li>
</ol>`;

const PLANNING = `<h2>Q3 goals</h2>
<ul>
<li>Ship the new onboarding flow</li>
<li>Cut support response time to one day</li>
<li>Hire two engineers</li>
</ul>
<p><i>Draft: share with the team before the kickoff on Monday.</i></p>`;

const BANK = `<p><b>Sample account (made up)</b></p>
<p>Bank: Example Savings<br>User: jordan.sample<br>PIN hint: the year we moved</p>
<p>This note is locked with the demo password “${DEMO_PASSWORD}”.</p>`;

const LASAGNA = `<p>Grandma's lasagna, the way she always made it.</p>
<ul>
<li>Slow-cooked ragù, at least three hours</li>
<li>Béchamel with a pinch of nutmeg</li>
<li>Six layers, mozzarella on top</li>
</ul>
<p>Bake 45 minutes at 180 °C and let it rest before cutting.</p>`;

const SHOPPING = `<ul>
<li>Milk</li>
<li>Eggs</li>
<li>Bread</li>
<li>Coffee beans</li>
</ul>`;

/**
 * A fresh sample store whose dates count from `loaded` (whole seconds): the
 * n-th note was last changed n × 2 days before it.
 */
export function sampleStore(loaded = now()) {
  const alex = { display_name: "alex" };
  const note = (n, title, parent_id, content, extra = {}) => ({
    object_id: `d${n}`,
    title,
    parent_id,
    ver: "v1",
    mtime: loaded - n * 2 * DAY,
    encrypt: false,
    recycle: false,
    attachment: null,
    tag: [],
    content,
    brief: briefOf(content),
    ...extra,
  });
  const todo = (object_id, title, fields = {}) => ({
    object_id,
    title,
    done: false,
    star: false,
    due_date: -1,
    note_id: "",
    priority: -1,
    reminder_offset: -1,
    comment: "",
    items: [],
    parent_id: "",
    ...fields,
  });

  return {
    notebooks: [
      { object_id: "b1", title: "Notes", preset: true },
      { object_id: "b2", title: "Travel" },
      { object_id: "b3", title: "Recipes" },
      { object_id: "b4", title: "Work" },
      { object_id: "b5", title: "Family", perm: "ro", owner: alex },
    ],
    notes: [
      note(1, "Welcome to Quillberry", "b1", WELCOME),
      note(2, "Lisbon trip", "b2", LISBON, {
        tag: ["travel", "2027"],
        attachment: {
          f1: { name: "harbor.jpg", type: "image", size: 2400000, c: "#0f766e" },
          f2: { name: "market.jpg", type: "image", size: 1900000, c: "#c2410c" },
          f3: { name: "itinerary.pdf", type: "file", size: 180000 },
        },
      }),
      note(3, "Pasta night", "b3", PASTA),
      note(4, "Q3 planning", "b4", PLANNING, { tag: ["planning"] }),
      note(5, "Bank login", "b1", lock(BANK), { encrypt: true, brief: "" }),
      note(6, "Grandma's lasagna", "b5", LASAGNA, { perm: "ro", owner: alex }),
      note(7, "Old shopping list", "b1", SHOPPING, { recycle: true }),
    ],
    favorites: new Set(["d1"]),
    todos: [
      todo("t1", "Book the Lisbon hotel", {
        star: true,
        due_date: loaded + 3 * DAY,
        note_id: "d2",
        priority: 300,
        reminder_offset: 86400,
        comment: "Somewhere in Alfama or Chiado, with breakfast.",
        items: ["s1", "s2"],
      }),
      todo("t2", "Send Q3 plan to the team", { due_date: loaded - DAY }),
      todo("t3", "Buy parmesan"),
      todo("t4", "Renew passport", { done: true }),
    ],
    subs: [
      todo("s1", "Compare three hotels", { parent_id: "t1", done: true }),
      todo("s2", "Ask about late check-in", { parent_id: "t1" }),
    ],
  };
}

// How many bytes an uploaded file holds: a Blob or File, or bytes.
function byteSize(data) {
  return Number(data?.size ?? data?.byteLength ?? 0);
}

/**
 * A demo command handler over `store`. The answer is always a promise, as a
 * host call would be; failures reject with an Error carrying the page's text.
 */
export function makeDemo(store) {
  let count = 0;
  const api = backend(store, (prefix) => `${prefix}x${++count}`);
  let lastUpload = 0;

  function attach({ objectId, files }) {
    // Two uploads in the same millisecond must not reuse file ids, or the
    // second would replace the first one's entries on the note.
    const stamp = (lastUpload = Math.max(Date.now(), lastUpload + 1));
    const list = (files ?? []).map((f, i) => {
      const file = { fileId: `u${stamp}${i}`, name: f.name, size: byteSize(f.data), c: UPLOAD_COLOUR };
      if (f.ref !== undefined) file.ref = f.ref;
      return file;
    });
    return api.attach(objectId, list);
  }

  function attachment({ objectId, name, save }) {
    if (save) throw new Error("Saving files is not available in the demo");
    const files = Object.values(api.find(objectId).attachment ?? {});
    return placeholderPicture(files.find((f) => f.name === name)?.c ?? NO_COLOUR);
  }

  const answers = {
    api: (args) => api.call(args),
    encrypt: (args) => lock(args.html),
    decrypt: (args) => unlock(args.content, args.password),
    attach,
    attachment,
    cache_size: () => 0,
  };

  return async (cmd, args) => {
    const answer = Object.hasOwn(answers, cmd) ? answers[cmd] : null;
    return answer ? answer(args ?? {}) : null;
  };
}

/** The page's demo handler: one store, built when the page loads. */
export const demo = makeDemo(sampleStore());
