// The open note on paper and as a file. Ctrl+P opens the system's print dialog on the note's
// own document: "Print to File" gives a PDF named after the note, holding its title and text
// and nothing of the window around it. "Export this note…" writes the note as a page into the
// folder picked in the system's chooser, with its photos and files beside it.
//
// Printing is not open to a program under WebDriver (WebKit leaves window.print() alone
// there), so the print story drives a user's start with real keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { appBinary, appPids, waitFor, xdo } from './harness.js';
import { signedIn, startNas } from './account_helpers.js';
import { openRow, statusIs } from './notes_helpers.js';
import { userSession, visibleWindows } from './desktop_helpers.js';

// The dialog a window of that title, once it shows.
const dialogTitled = (title) => waitFor(() => {
  const found = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).trim();
  return found.split('\n')[0];
}, { what: `the "${title}" dialog` });

test('Ctrl+P prints the note alone: "Print to File" gives a PDF named after it', async () => {
  const { dirs, env } = userSession({ thisDevice: true });
  const app = spawn(appBinary, ['--new-note'], { env, stdio: 'ignore' });
  try {
    const [win] = await waitFor(() => visibleWindows(app.pid).length === 1 && visibleWindows(app.pid), { what: 'the window' });
    await waitFor(() => xdo('getwindowname', win) === 'Untitled \u2014 Quillberry', { timeout: 20000, what: 'the new note' });
    xdo('type', '--delay', '20', 'Garden plan');
    xdo('key', 'Return');
    xdo('type', '--delay', '20', 'Tomatoes by the south wall.');
    await waitFor(() => xdo('getwindowname', win) === 'Garden plan \u2014 Quillberry', { what: 'the title' });

    xdo('key', 'ctrl+p');
    const dialog = await dialogTitled('Print');
    // The dialog lists "Print to File" (no printer here): pick it, then print.
    xdo('windowfocus', '--sync', dialog);
    xdo('key', '--window', dialog, 'Tab', 'Down', 'Return');
    const pdf = path.join(dirs.home, 'Garden plan.pdf');
    await waitFor(() => fs.existsSync(pdf) && fs.statSync(pdf).size > 0, { timeout: 20000, what: 'the PDF' });
    const text = await waitFor(() => {
      try {
        return execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
      } catch {
        return false;   // still being written
      }
    }, { what: 'a readable PDF' });
    assert.deepEqual(text.split(/[\n\f]/).filter(Boolean), ['Garden plan', 'Tomatoes by the south wall.']);
  } finally {
    app.kill('SIGTERM');
    await waitFor(() => appPids(dirs.home).length === 0, { what: 'the program to end' });
  }
});

test('"Export this note…" writes the note as a page into the chosen folder, its photos and files beside it', async () => {
  const nas = await startNas({ seed: 'demo' });
  let app = null;
  try {
    app = await signedIn(nas);
    await openRow(app, 'Lisbon trip');
    await app.driver.findElement(By.id('export-note')).click();
    // The chooser opens in Downloads; its Export button takes that folder.
    const chooser = await dialogTitled('Export this note');
    xdo('windowfocus', '--sync', chooser);
    xdo('key', '--window', chooser, 'Return');
    const downloads = app.dirs.downloads;
    const page = path.join(downloads, 'Lisbon trip.html');
    await statusIs(app, `Exported “Lisbon trip” to ${page}`);
    const files = path.join(downloads, 'Lisbon trip files');
    assert.deepEqual(fs.readdirSync(files).sort(), ['harbor.png', 'itinerary.pdf']);
    assert.equal(fs.readFileSync(path.join(files, 'itinerary.pdf')).toString('base64'), nas.control.file('f_itinerary').base64);
    const html = fs.readFileSync(page, 'utf8');
    assert.match(html, /<title>Lisbon trip<\/title>/);
    assert.match(html, /Tram 28 at nine, then the harbor\./);
    assert.match(html, /<img src="Lisbon trip files\/harbor\.png" ref="ref_harbor"/);
  } finally {
    await app?.quit();
    await nas.close();
  }
});
