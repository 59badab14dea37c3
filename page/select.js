// The page's own drop-down menus. The web view's native pickers look foreign
// and cannot be styled, so every <select> gets a button and a floating menu.
// The native select stays in the page, hidden, and remains the source of
// truth: code keeps reading and setting its value and listening for its
// change event as before; the button only follows it.

import { icon } from './views/dom.js';

const MIN_WIDTH = 180;
const EDGE = 8;        // the menu stays this far inside the window
const GAP = 4;         // between the button and the menu
const MARGIN = 12;     // kept free at the window's top or bottom
const MIN_ROOM = 260;  // below this much room, a menu may open upwards

const buttons = new WeakMap();   // select -> its button
let current = null;              // the one open menu: { select, button, menu, undo }

const chosenOption = (select) => select.options[select.selectedIndex] ?? null;

// The drop-down's own name: its aria-label, else the text that starts the
// label around it (the text before the drop-down), else a label pointing at it.
function labelOf(select) {
  const own = select.getAttribute('aria-label');
  if (own) return own.trim();
  const around = select.closest('label');
  if (around) {
    let text = '';
    for (const node of around.childNodes) {
      if (node === select || node.contains?.(select)) break;
      text += node.textContent;
    }
    text = text.replace(/\s+/g, ' ').trim();
    if (text) return text;
  }
  const pointing = select.labels?.[0];
  return pointing && pointing !== around ? pointing.textContent.replace(/\s+/g, ' ').trim() : '';
}

// Brings the button up to date with its drop-down. Never writes to the
// select, so the select's observer cannot loop.
function refresh(select) {
  const btn = buttons.get(select);
  if (!btn) return;
  const text = chosenOption(select)?.text ?? '';
  btn.querySelector('.cs-text').textContent = text;
  btn.hidden = select.hidden;
  btn.disabled = select.disabled;
  if (select.title) btn.title = select.title;
  else btn.removeAttribute('title');
  const label = labelOf(select);
  btn.setAttribute('aria-label', label ? `${label}: ${text}` : text);
  if (current?.select === select && (select.hidden || select.disabled || !select.isConnected)) close(false);
}

// Code that sets value, selectedIndex or an option's selected state sends no
// event; hooking the setters keeps the button truthful anyway.
function hookSetters() {
  const hook = (proto, prop, target) => {
    const desc = Object.getOwnPropertyDescriptor(proto, prop);
    if (!desc?.set || desc.set.quillberry) return;
    const set = function (value) {
      desc.set.call(this, value);
      const select = target(this);
      if (select) refresh(select);
    };
    set.quillberry = true;
    Object.defineProperty(proto, prop, { ...desc, set });
  };
  hook(HTMLSelectElement.prototype, 'value', (s) => s);
  hook(HTMLSelectElement.prototype, 'selectedIndex', (s) => s);
  hook(HTMLOptionElement.prototype, 'selected', (o) => o.closest('select'));
}

function enhance(select) {
  if (buttons.has(select)) return;
  select.dataset.cs = '1';
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'cs';
  btn.setAttribute('aria-haspopup', 'listbox');
  btn.setAttribute('aria-expanded', 'false');
  const text = document.createElement('span');
  text.className = 'cs-text';
  btn.append(text, icon('down', 'i cs-arrow'));
  select.after(btn);
  select.classList.add('cs-native');
  select.tabIndex = -1;
  select.setAttribute('aria-hidden', 'true');
  buttons.set(select, btn);

  btn.addEventListener('click', (event) => {
    // Inside a <label> the click would otherwise reach the native select.
    event.preventDefault();
    if (current?.select === select) close(true);
    else open(select);
  });
  btn.addEventListener('keydown', (event) => {
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && current?.select !== select) {
      event.preventDefault();
      open(select);
    }
  });
  select.addEventListener('change', () => refresh(select));
  new MutationObserver(() => refresh(select)).observe(select, {
    subtree: true, childList: true, attributes: true, characterData: true,
  });
  refresh(select);
}

function menuItem(option, index) {
  const item = document.createElement('button');
  item.type = 'button';
  item.className = 'cs-item';
  item.setAttribute('role', 'option');
  item.setAttribute('aria-selected', String(option.selected));
  item.disabled = option.disabled;
  item.dataset.index = String(index);
  const text = document.createElement('span');
  text.textContent = option.text;
  item.append(icon('check', 'i cs-check'), text);
  return item;
}

// Below when there is room for the menu (or for 260 px of it), else upwards
// when there is more space above; the menu scrolls when longer.
function place(menu, btn) {
  const r = btn.getBoundingClientRect();
  const vw = document.documentElement.clientWidth || window.innerWidth;
  const vh = window.innerHeight;
  menu.style.minWidth = Math.max(r.width, MIN_WIDTH) + 'px';
  menu.style.maxHeight = 'none';
  const full = menu.scrollHeight;
  const width = menu.offsetWidth;
  menu.style.left = Math.max(EDGE, Math.min(r.left, vw - EDGE - width)) + 'px';
  const below = vh - r.bottom - MARGIN;
  if (below < Math.min(full, MIN_ROOM) && r.top > below) {
    menu.style.top = 'auto';
    menu.style.bottom = vh - r.top + GAP + 'px';
    menu.style.maxHeight = Math.max(0, r.top - MARGIN) + 'px';
    menu.dataset.side = 'up';
  } else {
    menu.style.bottom = 'auto';
    menu.style.top = r.bottom + GAP + 'px';
    menu.style.maxHeight = Math.max(0, below) + 'px';
    menu.dataset.side = 'down';
  }
}

function showItem(menu, item) {
  if (item.offsetTop < menu.scrollTop) menu.scrollTop = item.offsetTop;
  else if (item.offsetTop + item.offsetHeight > menu.scrollTop + menu.clientHeight) {
    menu.scrollTop = item.offsetTop + item.offsetHeight - menu.clientHeight;
  }
}

function focusItem(menu, item) {
  item.focus({ preventScroll: true });
  showItem(menu, item);
}

function open(select) {
  close(false);
  const btn = buttons.get(select);
  if (!btn || select.disabled) return;
  const menu = document.createElement('div');
  menu.className = 'cs-menu';
  menu.setAttribute('role', 'listbox');
  const label = labelOf(select);
  if (label) menu.setAttribute('aria-label', label);
  [...select.options].forEach((option, index) => {
    if (!option.hidden) menu.append(menuItem(option, index));
  });
  // Inside a modal dialog the menu must share the dialog's top layer.
  const dialog = btn.closest('dialog');
  (dialog ?? document.body).append(menu);
  place(menu, btn);
  btn.setAttribute('aria-expanded', 'true');
  btn.classList.add('open');

  const items = () => [...menu.querySelectorAll('.cs-item:not(:disabled)')];
  const onClick = (event) => {
    const item = event.target.closest('.cs-item');
    if (item && !item.disabled) choose(select, Number(item.dataset.index));
  };
  const onKey = (event) => {
    if (event.key === 'Escape') {
      // Only the menu closes; a dialog behind it stays open.
      event.preventDefault();
      event.stopPropagation();
      if (dialog) guardDialog(dialog);
      close(true);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const list = items();
      const at = list.indexOf(document.activeElement);
      const next = event.key === 'ArrowDown' ? Math.min(at + 1, list.length - 1) : Math.max(at - 1, 0);
      if (list[next]) focusItem(menu, list[next]);
    } else if (event.key === 'Home' || event.key === 'End') {
      event.preventDefault();
      const list = items();
      const item = event.key === 'Home' ? list[0] : list.at(-1);
      if (item) focusItem(menu, item);
    } else if (event.key === 'Tab') {
      // Let Tab move on from the button, as if the menu had not been there.
      btn.focus({ preventScroll: true });
      close(false);
    }
  };
  const onPress = (event) => {
    if (!menu.contains(event.target) && !btn.contains(event.target)) close(false);
  };
  const onScroll = (event) => {
    if (!(event.target instanceof Node) || !menu.contains(event.target)) close(false);
  };
  const onResize = () => close(false);
  const onDialogClose = () => close(false);

  menu.addEventListener('click', onClick);
  menu.addEventListener('keydown', onKey);
  document.addEventListener('pointerdown', onPress, true);
  document.addEventListener('scroll', onScroll, true);
  window.addEventListener('resize', onResize);
  dialog?.addEventListener('close', onDialogClose);

  current = {
    select, button: btn, menu,
    undo() {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
      dialog?.removeEventListener('close', onDialogClose);
    },
  };

  const list = items();
  const chosen = list.find((item) => Number(item.dataset.index) === select.selectedIndex) ?? list[0];
  if (chosen) {
    focusItem(menu, chosen);
  } else {
    // Nothing to choose: keep the keys (Escape, Tab) working on the menu.
    menu.tabIndex = -1;
    menu.focus({ preventScroll: true });
  }
}

function close(refocus) {
  if (!current) return;
  const { button: btn, menu, undo } = current;
  current = null;
  undo();
  menu.remove();
  btn.setAttribute('aria-expanded', 'false');
  btn.classList.remove('open');
  if (refocus && btn.isConnected) btn.focus();
}

function choose(select, index) {
  close(true);
  if (index === select.selectedIndex) return;
  select.selectedIndex = index;
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

// Escape's default action may still ask the dialog to cancel after the menu
// has closed; swallow that one cancel, until the key comes back up.
function guardDialog(dialog) {
  const onCancel = (event) => { event.preventDefault(); done(); };
  const done = () => {
    dialog.removeEventListener('cancel', onCancel, true);
    document.removeEventListener('keyup', onKeyUp, true);
    clearTimeout(timer);
  };
  const onKeyUp = (event) => { if (event.key === 'Escape') setTimeout(done, 0); };
  const timer = setTimeout(done, 1000);
  dialog.addEventListener('cancel', onCancel, true);
  document.addEventListener('keyup', onKeyUp, true);
}

function enhanceWithin(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  if (node.localName === 'select') enhance(node);
  else for (const select of node.getElementsByTagName('select')) enhance(select);
}

const watched = new WeakSet();

// Turns every drop-down inside root into the page's own, now and whenever one
// is added later (to-do rows, the sharing dialog, the move choice).
export function customSelects(root = document) {
  hookSetters();
  const top = root.nodeType === Node.DOCUMENT_NODE ? root.documentElement : root;
  for (const select of top.querySelectorAll('select')) enhance(select);
  if (watched.has(top)) return;
  watched.add(top);
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) enhanceWithin(node);
  }).observe(top, { childList: true, subtree: true });
}
