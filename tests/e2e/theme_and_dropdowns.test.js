// Appearance and the page's own drop-downs, in the real app: choosing a theme
// repaints the page, menus open where there is room, Escape inside a dialog
// closes only the menu, and code that sets a value moves the button along.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './harness.js';

let app;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.quit();
});

const palette = () => app.exec(() => {
  const style = getComputedStyle(document.documentElement);
  return {
    theme: document.documentElement.dataset.theme,
    bg: style.getPropertyValue('--bg').trim(),
    accent: style.getPropertyValue('--accent').trim(),
    body: getComputedStyle(document.body).backgroundColor,
  };
});

const openSettings = () => app.exec(() => {
  const dialog = document.getElementById('settings-dialog');
  if (!dialog.open) dialog.showModal();
});

const closeDialogs = () => app.exec(() => {
  for (const d of document.querySelectorAll('dialog[open]')) d.close();
});

// Dialogs and menus fade in; press only once they have settled, as a person
// would (WebDriver's visibility check does not see into the dialog's layer).
// Only what is drawn counts: WebKit never settles `finished` for a colour
// transition of a field inside a closed <details> (the sign-in form's), as
// nothing there is ever painted.
async function press(css) {
  const el = await app.driver.findElement(By.css(css));
  await app.exec(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.target?.checkVisibility?.() ?? true)
    .map((a) => a.finished)));
  await el.click();
}

async function choose(selectId, text) {
  await press(`#${selectId} + .cs`);
  const index = await waitFor(() => app.exec((t) => {
    const items = [...document.querySelectorAll('.cs-menu .cs-item')];
    const i = items.findIndex((item) => item.textContent.trim() === t);
    return i >= 0 ? i + 1 : 0;
  }, text), { what: `the item "${text}"` });
  await press(`.cs-menu .cs-item:nth-child(${index})`);
}

test('choosing "Dark" and "Light" repaints the page and is remembered', async () => {
  await openSettings();

  await choose('pref-theme', 'Dark');
  assert.deepEqual(await palette(), {
    theme: 'dark', bg: '#1d1c1a', accent: '#fb923c', body: 'rgb(29, 28, 26)',
  });
  assert.equal(await app.exec(() => localStorage.getItem('theme')), 'dark');

  await choose('pref-theme', 'Light');
  assert.deepEqual(await palette(), {
    theme: 'light', bg: '#fbfaf8', accent: '#c2410c', body: 'rgb(251, 250, 248)',
  });

  await choose('pref-theme', 'Dark');
  await app.driver.navigate().refresh();
  await waitFor(() => app.exec(() => document.documentElement.dataset.ready === '1'), { what: 'the reloaded page' });
  assert.equal((await palette()).bg, '#1d1c1a', 'the stored theme applies at start');
  assert.equal(await app.exec(() => document.querySelector('#pref-theme + .cs').textContent.trim()), 'Dark');

  await openSettings();
  await choose('pref-theme', 'Match system');
  await closeDialogs();
});

test('a drop-down near the bottom of the window opens upwards, one near the top downwards', async () => {
  // Added after start: the page must enhance it on its own.
  await app.exec(() => {
    for (const [id, where] of [['low', 'bottom: 10px'], ['high', 'top: 10px']]) {
      const select = document.createElement('select');
      select.id = id;
      select.setAttribute('aria-label', id);
      for (let i = 1; i <= 12; i += 1) select.add(new Option(`Choice ${i}`, String(i)));
      const box = document.createElement('div');
      box.style.cssText = `position: fixed; left: 20px; z-index: 3000; ${where}`;
      box.append(select);
      document.body.append(box);
    }
  });
  await waitFor(() => app.exec(() => document.querySelector('#low + .cs') && document.querySelector('#high + .cs')),
    { what: 'the added drop-downs to be enhanced' });

  const geometry = () => app.exec(async (id) => {
    const menu = document.querySelector('.cs-menu');
    const btn = document.querySelector(`#${id} + .cs`);
    if (!menu) return null;
    await Promise.all(menu.getAnimations().map((a) => a.finished));
    const m = menu.getBoundingClientRect();
    const b = btn.getBoundingClientRect();
    return { side: menu.dataset.side, menuTop: m.top, menuBottom: m.bottom, btnTop: b.top, btnBottom: b.bottom,
      width: m.width, height: innerHeight, expanded: btn.getAttribute('aria-expanded') };
  }, id);
  let id = 'low';
  await press('#low + .cs');
  const low = await geometry();
  assert.equal(low.side, 'up');
  assert.equal(low.expanded, 'true');
  assert.ok(Math.abs(low.menuBottom - (low.btnTop - 4)) < 1, `menu ends 4 px above the button: ${JSON.stringify(low)}`);
  assert.ok(low.menuTop >= 12 - 1, 'and stays inside the window');
  assert.ok(low.width >= 180);

  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  id = 'high';
  await press('#high + .cs');
  const high = await geometry();
  assert.equal(high.side, 'down');
  assert.ok(Math.abs(high.menuTop - (high.btnBottom + 4)) < 1, `menu starts 4 px below the button: ${JSON.stringify(high)}`);
  assert.ok(high.menuBottom <= high.height - 12 + 1, 'and scrolls rather than leave the window');

  // A press elsewhere closes it.
  await app.exec(() => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
  assert.equal(await app.exec(() => document.querySelectorAll('.cs-menu').length), 0);
  await app.exec(() => { document.getElementById('low').parentElement.remove(); document.getElementById('high').parentElement.remove(); });
});

test('Escape in a menu inside a dialog closes the menu, not the dialog', async () => {
  await openSettings();
  await press('#pref-size + .cs');
  await waitFor(() => app.exec(() => document.activeElement?.classList.contains('cs-item')), { what: 'the menu to take focus' });
  assert.equal(await app.exec(() => document.activeElement.textContent.trim()), 'Medium', 'the chosen item has the focus');

  await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  assert.equal(await app.exec(() => document.activeElement.textContent.trim()), 'Large');

  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  const after = await app.exec(() => ({
    menus: document.querySelectorAll('.cs-menu').length,
    open: document.getElementById('settings-dialog').open,
    focusOnButton: document.activeElement === document.querySelector('#pref-size + .cs'),
    size: document.getElementById('pref-size').value,
  }));
  assert.deepEqual(after, { menus: 0, open: true, focusOnButton: true, size: 'medium' });

  // A second Escape is the dialog's, and it leaves no answer behind.
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(() => app.exec(() => !document.getElementById('settings-dialog').open), { what: 'the dialog to close' });
  assert.equal(await app.exec(() => document.getElementById('settings-dialog').returnValue), '');
});

test('setting a drop-down\'s value from code updates its button', async () => {
  const shown = await app.exec(() => {
    const select = document.getElementById('pref-size');
    const button = select.nextElementSibling;
    const seen = [];
    select.value = 'large';
    seen.push(button.textContent.trim(), button.getAttribute('aria-label'));
    select.selectedIndex = 0;
    seen.push(button.textContent.trim());
    select.options[1].selected = true;
    seen.push(button.textContent.trim());
    select.disabled = true;
    // The button follows the attribute from a mutation observer, whose answer
    // comes before the next task.
    return new Promise((resolve) => setTimeout(() => {
      seen.push(button.disabled);
      select.disabled = false;
      select.value = 'medium';
      resolve(seen);
    }, 0));
  });
  assert.deepEqual(shown, ['Large', 'Text size: Large', 'Small', 'Medium', true]);
});
