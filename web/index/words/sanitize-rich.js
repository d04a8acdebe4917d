// Words: rich text rebuilt from scratch. Only the elements the prompter understands are kept, with
// no attributes but a checked link target, so nothing active survives: it runs when rich text comes
// in, and again wherever stored rich text is placed in a live element.
import { inertHtmlBody, NON_READABLE_TAGS, READ_BLOCK_TAGS, tagOf } from './readable-text.js';

const RICH_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'STRONG', 'EM',
  'B', 'I', 'U', 'BR', 'A', 'SPAN', 'DIV']);
const SAFE_HREF_RE = /^(https?|mailto):/i;

// A link target worth keeping: http, https or mailto; otherwise "".
function safeHref(value) {
  const href = String(value === null || value === undefined ? '' : value).trim();
  return SAFE_HREF_RE.test(href) ? href : '';
}

function copyRich(from, into, doc) {
  for (let c = from.firstChild; c; c = c.nextSibling) {
    if (c.nodeType === 3) {
      into.appendChild(doc.createTextNode(c.data));
      continue;
    }
    if (c.nodeType !== 1) continue;
    let tag = tagOf(c);
    // Block boundaries such as table cells survive as DIV, so their words are never joined.
    if (!RICH_TAGS.has(tag) && READ_BLOCK_TAGS.has(tag)) tag = 'DIV';
    if (!RICH_TAGS.has(tag)) {
      if (!NON_READABLE_TAGS.has(tag)) copyRich(c, into, doc);
      continue;
    }
    const made = doc.createElement(tag);
    if (tag === 'A') {
      const href = safeHref(c.getAttribute('href'));
      if (href) made.setAttribute('href', href);
    }
    copyRich(c, made, doc);
    into.appendChild(made);
  }
}

export function sanitizeRich(html) {
  const body = inertHtmlBody(html);
  // Built in a document of its own that never renders.
  const doc = document.implementation.createHTMLDocument('');
  const out = doc.createElement('div');
  if (body) copyRich(body, out, doc);
  return out.innerHTML;
}

// Plain text as paragraphs: a blank line separates them, a single line break stays one.
export function textToHtml(text) {
  const plain = String(text === null || text === undefined ? '' : text).replace(/\r\n?/g, '\n');
  return plain.split(/\n\s*\n/).map((piece) =>
    '<p>' + piece.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/\n/g, '<br>') + '</p>').join('');
}
