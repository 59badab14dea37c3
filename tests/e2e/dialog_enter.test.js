// Enter in a dialog's field gives the dialog's main answer. The link dialog
// lists Cancel first, so the form's own default would throw the link away:
// Enter makes the link, Escape leaves the note alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startApp } from './harness.js';
import { click, clickRow, opened, statusIs, tool } from './notes_helpers.js';
import { waitOpen } from './organise_helpers.js';

const links = (app) => app.exec(() => [...document.getElementById('content').contentDocument.querySelectorAll('a')]
  .map((a) => [a.textContent, a.getAttribute('href')]));

// Selects the note's last line from the keyboard, as a person does.
async function selectLastLine(app) {
  await app.driver.findElement(By.id('content')).click();
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL)
    .keyDown(Key.SHIFT).sendKeys(Key.HOME).keyUp(Key.SHIFT).perform();
}

test('Enter in the link dialog makes the link; Escape makes none', async () => {
  const app = await startApp();
  try {
    await click(app, 'demo');
    await clickRow(app, 'Pasta night');
    await opened(app, 'Pasta night');

    await selectLastLine(app);
    await tool(app, 'createLink');
    await waitOpen(app, 'link-dialog');
    await app.driver.findElement(By.id('link-url')).sendKeys('example.org/sauce', Key.RETURN);
    await waitOpen(app, 'link-dialog', false);
    await statusIs(app, 'Saved');
    const made = await links(app);
    assert.equal(made.length, 1);
    assert.equal(made[0][1], 'https://example.org/sauce');

    await selectLastLine(app);
    await tool(app, 'createLink');
    await waitOpen(app, 'link-dialog');
    assert.equal(await app.exec(() => document.getElementById('link-url').value), '', 'the field starts empty');
    await app.driver.findElement(By.id('link-url')).sendKeys('example.net');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitOpen(app, 'link-dialog', false);
    assert.deepEqual(await links(app), made);
  } finally {
    await app.quit();
  }
});
