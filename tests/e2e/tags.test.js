// Tags on a NAS reached over HTTPS: tagging a note with "a, b" in one go,
// taking one off with its chip, renaming a tag from the sidebar; and a tag
// change that races a change made on the NAS is refused there, overwriting
// nothing, and said so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './harness.js';
import { sent } from './account_helpers.js';
import { withAccount, click, openRow, pickEntry, rowTitles, statusIs } from './notes_helpers.js';
import { answer, quietPage, selected, sidebar, waitOpen } from './organise_helpers.js';

const owner = 'alice';
const DATA = {
  notebooks: [{ owner, object_id: 'b1', title: 'Notes', preset: true }],
  notes: [
    { owner, object_id: 'n1', notebook: 'b1', title: 'Lisbon', content: '<p>tram 28</p>', tags: ['travel'] },
    { owner, object_id: 'n2', notebook: 'b1', title: 'Porto', content: '<p>port wine</p>', tags: ['travel'] },
  ],
};

const chips = (app) => app.exec(() => [...document.querySelectorAll('#tag-chips .tag-title')].map((e) => e.textContent));
const tagsOnNas = (nas, id) => nas.control.note(id).tags;

async function addTags(app, text) {
  const field = await app.driver.findElement(By.id('tag-new'));
  await field.click();
  await field.sendKeys(text, Key.RETURN);
}

test('tags: added with commas, removed by their chip, renamed from the sidebar', () => withAccount(DATA, async ({ nas, app }) => {
  await openRow(app, 'Lisbon');
  assert.deepEqual(await chips(app), ['travel']);
  assert.equal(await app.exec(() => document.getElementById('tag-new').placeholder), 'Add tag');
  await addTags(app, 'a, b, travel,');
  await waitFor(async () => (await chips(app)).length === 3, { what: 'two chips more' });
  assert.deepEqual(await chips(app), ['travel', 'a', 'b']);
  assert.deepEqual(tagsOnNas(nas, 'n1'), ['travel', 'a', 'b']);
  const set = sent(nas, 'Note', 'set').at(-1);
  assert.deepEqual([set.tag, set.check_conflict, typeof set.ver], [['travel', 'a', 'b'], true, 'string'], 'the whole list, checked against the version');
  assert.equal(await app.exec(() => document.getElementById('tag-new').value), '');
  assert.deepEqual((await sidebar(app)).slice(-5), ['a 1', 'b 1', 'travel 2', 'Archive', 'Recycle bin']);

  await app.driver.findElement(By.css('#tag-chips [aria-label="Remove tag a"]')).click();
  await waitFor(async () => !(await chips(app)).includes('a'), { what: 'the chip gone' });
  assert.deepEqual(tagsOnNas(nas, 'n1'), ['travel', 'b']);
  assert.equal((await sidebar(app)).some((e) => e.startsWith('a')), false, 'a tag without notes leaves the sidebar');
  assert.equal(sent(nas, 'Tag', 'list').length, 1, 'worked out here, not asked of the NAS again');

  // Renamed everywhere from the sidebar; the open note's chip follows.
  await pickEntry(app, 'travel');
  await click(app, 'book-edit');
  await waitOpen(app, 'book-dialog');
  assert.deepEqual(await app.exec(() => [document.getElementById('book-label').textContent, document.getElementById('book-delete').textContent,
    document.getElementById('book-hint').textContent]), ['Tag name', 'Delete tag', 'Deleting removes it from 2 notes; the notes stay.']);
  await app.driver.findElement(By.id('book-name')).sendKeys('trips', Key.RETURN);
  await waitFor(async () => (await selected(app)) === 'trips', { what: 'the renamed tag selected' });
  assert.deepEqual([tagsOnNas(nas, 'n1'), tagsOnNas(nas, 'n2')], [['trips', 'b'], ['trips']]);
  assert.deepEqual((await rowTitles(app)).sort(), ['Lisbon', 'Porto']);
  assert.deepEqual(await chips(app), ['trips', 'b']);

  // The note's next save sends the tags it has now, not the old title.
  await app.driver.findElement(By.id('title')).sendKeys(' 2027');
  await waitFor(() => nas.control.note('n1').title === 'Lisbon 2027', { what: 'the save' });
  assert.deepEqual(tagsOnNas(nas, 'n1'), ['trips', 'b']);

  await click(app, 'book-edit');
  await waitOpen(app, 'book-dialog');
  await answer(app, 'book-dialog', 'delete');
  await waitFor(async () => (await selected(app)) === 'All notes', { what: 'All notes selected' });
  assert.deepEqual([tagsOnNas(nas, 'n1'), tagsOnNas(nas, 'n2')], [['b'], []]);
  assert.deepEqual(await chips(app), ['b']);
  assert.deepEqual(quietPage(app), []);
}, { https: true }));

test('a tag change that races a change made on the NAS is refused there and overwrites nothing', () => withAccount(DATA, async ({ nas, app }) => {
  await openRow(app, 'Porto');
  nas.control.changeNote('n2', { content: '<p>port wine, and the bridge</p>', tags: ['travel', 'bridges'] });
  await addTags(app, 'wine');
  await statusIs(app, 'Could not change tags: DSM error 1064 (this note was changed somewhere else; Refresh shows the latest)');
  const there = nas.control.note('n2');
  assert.deepEqual([there.tags, there.content], [['travel', 'bridges'], '<p>port wine, and the bridge</p>']);
  assert.deepEqual(await chips(app), ['travel'], 'the chips show what the note had');

  // Refresh shows the latest, and the next change goes on top of it.
  await click(app, 'refresh');
  await waitFor(async () => (await chips(app)).includes('bridges'), { what: 'the note as the NAS has it' });
  await addTags(app, 'wine');
  await waitFor(() => nas.control.note('n2').tags.includes('wine'), { what: 'the tag on the NAS' });
  assert.deepEqual(nas.control.note('n2').tags, ['travel', 'bridges', 'wine']);
  assert.equal(nas.control.note('n2').content, '<p>port wine, and the bridge</p>');
  assert.deepEqual(quietPage(app), []);
}, { https: true }));

// Renaming or deleting a tag everywhere, on another device, leaves the notes'
// versions alone: only the next list can tell the open note.
test('a tag renamed and one deleted on another device are not brought back by the open note\'s next save', () => withAccount({
  notebooks: DATA.notebooks,
  notes: [{ owner, object_id: 'n1', notebook: 'b1', title: 'Lisbon', content: '<p>tram 28</p>', tags: ['food', 'travel', 'sights'] }],
}, async ({ nas, app }) => {
  await openRow(app, 'Lisbon');
  assert.deepEqual(await chips(app), ['food', 'travel', 'sights']);
  const ver = nas.control.note('n1').ver;
  nas.control.retitleTag(owner, 'travel', 'trips');
  nas.control.retitleTag(owner, 'food');
  assert.equal(nas.control.note('n1').ver, ver);

  await click(app, 'refresh');
  await waitFor(async () => (await chips(app)).join() === 'sights,trips', { what: 'the chips as the NAS has them' });
  assert.deepEqual((await sidebar(app)).slice(-4), ['sights 1', 'trips 1', 'Archive', 'Recycle bin']);
  await app.driver.findElement(By.id('title')).sendKeys(' 2027');
  await waitFor(() => nas.control.note('n1').title === 'Lisbon 2027', { what: 'the save' });
  assert.deepEqual(nas.control.note('n1').tags, ['sights', 'trips']);
  assert.deepEqual(quietPage(app), []);
}, { https: true }));
