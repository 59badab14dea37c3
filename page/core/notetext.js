// The plain text of note HTML: what a note's preview and the drafts' previews
// are made of. It reads a parsed tree, never the page's document, so it needs
// only the engine's HTML parser.

const BLOCKS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'LI', 'UL', 'OL', 'BLOCKQUOTE', 'PRE', 'TR', 'TABLE', 'HR']);

// The text under a node, blocks and line breaks kept apart by a line break.
export function plainText(root) {
  let out = '';
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) out += child.data;
      else if (child.nodeType === 1) {
        if (child.nodeName === 'BR') { out += '\n'; continue; }
        if (child.nodeName === 'STYLE' || child.nodeName === 'SCRIPT') continue;
        const block = BLOCKS.has(child.nodeName);
        if (block) out += '\n';
        walk(child);
        if (block) out += '\n';
      }
    }
  };
  walk(root);
  return out.replace(/[ \t\r\f\v\u00a0]+/g, ' ').replace(/ ?\n[\s]*/g, '\n').trim();
}

export function htmlText(html) {
  const doc = new DOMParser().parseFromString(`<body>${html ?? ''}</body>`, 'text/html');
  return plainText(doc.body);
}
