// A page fault that submits a form or follows a link must not reload the app: the view stays
// on the loaded page with everything in it, while the page's own deliberate reload still works.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, sleep } from './harness.js';

// What a reload would lose: a typed field, a value in the page's memory, and the address.
const pageState = () => ({
  href: location.href,
  marker: window.__marker ?? null,
  typed: document.getElementById('url')?.value ?? null,
});

test('forms without a handler and stray links leave the view on the loaded page, nothing lost', async () => {
  const app = await startApp();
  try {
    const before = await app.exec(() => {
      window.__marker = 'still here';
      document.getElementById('url').value = 'nas.example';
      return { href: location.href, marker: window.__marker, typed: document.getElementById('url').value };
    });
    assert.equal(before.href, 'quillberry://app/index.html');

    const faults = {
      'a form without a handler, submitted with its button': () => {
        const form = document.createElement('form');
        form.innerHTML = '<input name="q" value="x"><button type="submit">Go</button>';
        document.body.append(form);
        form.querySelector('button').click();
      },
      'a form posting elsewhere': () => {
        const form = document.createElement('form');
        form.method = 'post';
        form.action = 'quillberry://app/other.html';
        document.body.append(form);
        form.submit();
      },
      'a link to index.html?x': () => {
        const a = document.createElement('a');
        a.href = 'index.html?x';
        a.textContent = 'stray';
        document.body.append(a);
        a.click();
      },
      'a link to the very same address': () => {
        const a = document.createElement('a');
        a.href = 'index.html';
        document.body.append(a);
        a.click();
      },
      'a script moving the page to another key': () => location.assign('quillberry://app/keep.js'),
      'a script moving the page off the app': () => location.assign('https://example.com/'),
    };
    for (const [what, fault] of Object.entries(faults)) {
      await app.exec(fault);
      // A navigation that was let through would have replaced the document by now.
      await sleep(700);
      assert.deepEqual(await app.exec(pageState), before, what);
    }
    // The bridge still answers the page that stayed.
    assert.deepEqual(await app.invoke('accounts_load'), { ok: [] });

    // Moving within the document is no navigation away, and the page's own reload still
    // reloads (the PIN reset relies on it).
    await app.exec(() => { location.hash = 'section'; });
    assert.equal(await app.exec(() => location.href), 'quillberry://app/index.html#section');
    await app.exec(() => location.reload());
    await sleep(700);
    await app.driver.wait(async () => app.exec(() => document.documentElement.dataset.ready === '1' && !window.__marker), 15000);
  } finally {
    await app.quit();
  }
});
