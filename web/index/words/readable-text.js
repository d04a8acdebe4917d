// Words: which words a script contains. The word count, the keyterms, the exports and the reader
// all read a script through these sets, so they agree on its words.

export const READ_BLOCK_TAGS = new Set(['ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'DIV', 'DL', 'DT', 'DD',
  'FIGCAPTION', 'FIGURE', 'FOOTER', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN',
  'NAV', 'OL', 'P', 'PRE', 'SECTION', 'TABLE', 'TBODY', 'TD', 'TFOOT', 'TH', 'THEAD', 'TR', 'UL']);
export const NON_READABLE_TAGS = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'IFRAME', 'OBJECT', 'EMBED', 'SVG',
  'MATH', 'IMG', 'HEAD', 'TITLE']);

// Body of html parsed without loading anything or running anything; null when there is none.
export function inertHtmlBody(html) {
  const doc = new DOMParser().parseFromString(String(html == null ? '' : html), 'text/html');
  return doc.body || null;
}

export function tagOf(el) {
  return String(el.nodeName).toUpperCase();
}

export function plainTextOf(item) {
  if (item.text != null) return String(item.text);
  const body = inertHtmlBody(item.rich);
  if (!body) return '';
  let out = '';
  const endLine = () => {
    if (out && !out.endsWith('\n')) out += '\n';
  };
  const walk = (node) => {
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) {
        out += c.data;
      } else if (c.nodeType === 1) {
        const tag = tagOf(c);
        if (NON_READABLE_TAGS.has(tag)) continue;
        if (tag === 'BR') {
          endLine();
        } else if (READ_BLOCK_TAGS.has(tag)) {
          endLine();
          walk(c);
          endLine();
        } else {
          walk(c);
        }
      }
    }
  };
  walk(body);
  return out.replace(/[^\S\r\n]+/g, ' ').replace(/\s*[\r\n]\s*/g, '\n').trim();
}

export function wordCountOf(item) {
  const text = plainTextOf(item);
  let n = 0;
  for (const piece of text.split(/\s+/)) if (piece) n++;
  return n;
}
