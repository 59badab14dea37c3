// The open note's edit as the editor shows it. Saving and the account session
// must read what is typed without knowing how it is shown: the editor
// registers how to read (and, after a save, tidy) its title field and note
// body, and everyone else asks here. With no editor registered nothing is
// open for editing. DOM-free: Node tests register a fake.

const NOTHING = {
  changed: () => false,          // the shown note differs from what was last opened or saved
  title: () => '',               // the title as typed
  setTitle: () => {},            // shows the title as it was saved
  html: () => '',                // the body as it is to be saved
  text: () => '',                // the body's plain text, for the preview
};

let reader = NOTHING;

export function setEditReader(next) {
  reader = { ...NOTHING, ...next };
}

export const openEdit = {
  changed: () => reader.changed(),
  title: () => reader.title(),
  setTitle: (text) => reader.setTitle(text),
  html: () => reader.html(),
  text: () => reader.text(),
};
