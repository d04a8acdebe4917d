// Document import worker: one DOCX or PDF file, parsed away from the page's thread. The page posts
// {type: "docx" | "pdf", buffer} and gets back exactly one message, {value: text} or {error: text};
// it terminates this worker on its deadline, so the libraries may take any time or memory they like
// without freezing the page. Everything a document can make expensive is bounded here first: the
// archive's directory before anything is inflated, the real inflated size before the converter sees
// the archive, and the PDF's pages, text items and characters.
(function () {
  'use strict';

  const MIB = 1024 * 1024;
  const IMPORT_LIMITS = Object.freeze({
    raw: 25 * MIB, entries: 500, unpacked: 16 * MIB, entry: 8 * MIB, pages: 250, items: 50000, chars: 500000,
    output: 2 * MIB, nodes: 50000,
  });
  // Inflated a little at a time, so that no single step can hand back a huge block before the
  // budget is checked.
  const INFLATE_SLICE = 4096;
  const DOCX_BODY = 'word/document.xml';
  const MAX_ERROR = 500;

  function limitError(reason) {
    return new Error('Import limit: ' + reason + '. Split the document or copy its text into a new script.');
  }

  // ---- DOCX: the ZIP directory, checked before anything is inflated

  function u16(bytes, at) {
    return bytes[at] | (bytes[at + 1] << 8);
  }

  function u32(bytes, at) {
    return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000;
  }

  function sameBytes(bytes, a, b, length) {
    for (let i = 0; i < length; i++) if (bytes[a + i] !== bytes[b + i]) return false;
    return true;
  }

  function findEndRecord(bytes) {
    const size = bytes.length;
    const lowest = Math.max(0, size - 65557);
    for (let at = size - 22; at >= lowest; at--) {
      if (u32(bytes, at) === 0x06054b50 && at + 22 + u16(bytes, at + 20) === size) return at;
    }
    return -1;
  }

  const utf8Names = new TextDecoder('utf-8');

  // The archive's entries [{name, method, flags, compressed, size, data}] (data: offset of the entry's
  // bytes), or a thrown limit error naming what is wrong.
  function preflightDocx(bytes) {
    if (bytes.length < 22 || bytes.length > IMPORT_LIMITS.raw) throw limitError('invalid or oversized Word archive');
    const end = findEndRecord(bytes);
    if (end < 0) throw limitError('Word archive directory is missing');
    const total = u16(bytes, end + 10);
    const dirSize = u32(bytes, end + 12);
    const dirOffset = u32(bytes, end + 16);
    if (u16(bytes, end + 4) !== 0 || u16(bytes, end + 6) !== 0 || u16(bytes, end + 8) !== total || total === 0xffff ||
        dirSize === 0xffffffff || dirOffset === 0xffffffff || dirOffset + dirSize !== end || total === 0 ||
        total > IMPORT_LIMITS.entries) {
      throw limitError('unsupported or excessive Word archive entries');
    }
    const entries = [];
    const names = new Set();
    let sum = 0;
    let at = dirOffset;
    for (let i = 0; i < total; i++) {
      if (at + 46 > end || u32(bytes, at) !== 0x02014b50) throw limitError('malformed Word archive directory');
      const flags = u16(bytes, at + 8);
      const method = u16(bytes, at + 10);
      const crc = u32(bytes, at + 16);
      const compressed = u32(bytes, at + 20);
      const size = u32(bytes, at + 24);
      const nameLength = u16(bytes, at + 28);
      const next = at + 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
      const local = u32(bytes, at + 42);
      if (next > end || (flags & 1) || (method !== 0 && method !== 8) || compressed === 0xffffffff ||
          size > IMPORT_LIMITS.entry || local + 30 > dirOffset) {
        throw limitError('unsupported or oversized Word archive entry');
      }
      const name = utf8Names.decode(bytes.subarray(at + 46, at + 46 + nameLength));
      if (names.has(name) || name.includes('\0')) throw limitError('duplicate Word archive entry');
      names.add(name);
      if (u32(bytes, local) !== 0x04034b50 || u16(bytes, local + 8) !== method || u16(bytes, local + 6) !== flags) {
        throw limitError('inconsistent Word archive entry');
      }
      const data = local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28);
      if (u16(bytes, local + 26) !== nameLength || data + compressed > dirOffset) {
        throw limitError('invalid Word archive entry bounds');
      }
      if (!sameBytes(bytes, local + 30, at + 46, nameLength)) throw limitError('inconsistent Word archive entry name');
      if (!(flags & 8) && (u32(bytes, local + 18) !== compressed || u32(bytes, local + 22) !== size)) {
        throw limitError('inconsistent Word archive entry sizes');
      }
      sum += size;
      if (sum > IMPORT_LIMITS.unpacked) throw limitError('Word archive expands beyond 16 MB');
      entries.push({ name, method, flags, crc, compressed, size, data });
      at = next;
    }
    if (at !== end || !names.has(DOCX_BODY)) throw limitError('not a supported Word document');
    return entries;
  }

  // Inflates every entry, counting what comes out and keeping none of it but the document body
  // (at most one entry's budget): the directory's sizes are the archive's own claim, this is what the
  // converter would really get. The body goes first, and its text is measured (`checkBody`) before
  // anything else is inflated, so a document with too much text is refused after one entry.
  async function verifyExpansion(bytes, entries, checkBody) {
    const budget = { all: 0 };
    const body = entries.find((entry) => entry.name === DOCX_BODY);
    checkBody(await inflateEntry(bytes, body, budget, true));
    for (const entry of entries) if (entry !== body) await inflateEntry(bytes, entry, budget, false);
  }

  // One entry inflated and counted against its own and the archive's budget; its bytes when `keep`.
  async function inflateEntry(bytes, entry, budget, keep) {
    if (entry.method === 0) {
      if (entry.compressed !== entry.size) throw limitError('stored Word entry size does not match its directory');
      budget.all += entry.size;
      if (budget.all > IMPORT_LIMITS.unpacked) throw limitError('Word archive actual expansion exceeds its budget');
      return keep ? bytes.subarray(entry.data, entry.data + entry.size) : null;
    }
    let produced = 0;
    let failure = null;
    const kept = keep ? [] : null;
    const take = (chunk) => {
      if (failure) return;
      if (kept) kept.push(chunk);
      produced += chunk.length;
      budget.all += chunk.length;
      if (produced > IMPORT_LIMITS.entry || budget.all > IMPORT_LIMITS.unpacked) {
        failure = limitError('Word archive actual expansion exceeds its budget');
      } else if (produced > entry.size) {
        failure = limitError('Word entry actual expansion exceeds its declared size');
      }
    };
    const packed = bytes.subarray(entry.data, entry.data + entry.compressed);
    if (typeof DecompressionStream === 'function') await inflateNative(packed, entry, take, () => failure);
    else inflateScript(packed, take, () => failure);
    if (failure) throw failure;
    if (produced !== entry.size) throw limitError('Word entry actual size does not match its directory');
    return kept ? joinChunks(kept, produced) : null;
  }

  // The engine's own inflater, a slice at a time, read as it goes. The raw data is wrapped as a gzip
  // member with the directory's checksum and size; a stream that fails only at its trailer after
  // giving every declared byte is taken as read (the converter judges the content, as it always has).
  async function inflateNative(packed, entry, take, failed) {
    const stream = new DecompressionStream('gzip');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    const trailer = new Uint8Array(8);
    const view = new DataView(trailer.buffer);
    view.setUint32(0, entry.crc >>> 0, true);
    view.setUint32(4, entry.size >>> 0, true);
    const writing = (async () => {
      await writer.write(new Uint8Array([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff]));
      for (let at = 0; at < packed.length; at += INFLATE_SLICE) await writer.write(packed.slice(at, at + INFLATE_SLICE));
      await writer.write(trailer);
      await writer.close();
    })();
    writing.catch(() => {});
    let produced = 0;
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        produced += value.length;
        take(value);
        if (failed()) {
          await reader.cancel().catch(() => {});
          return;
        }
      }
    } catch {
      if (produced !== entry.size) throw limitError('Word archive entry could not be read');
    }
  }

  // fflate, a slice at a time, so that no single step can hand back a huge block before the budget
  // is checked (a browser without its own inflater).
  function inflateScript(packed, take, failed) {
    const fflate = loadFflate();
    const inflater = new fflate.Inflate(take);
    for (let at = 0; at < packed.length && !failed(); at += INFLATE_SLICE) {
      const to = Math.min(packed.length, at + INFLATE_SLICE);
      inflater.push(packed.subarray(at, to), to === packed.length);
    }
    if (!failed() && packed.length === 0) inflater.push(new Uint8Array(0), true);
  }

  function joinChunks(chunks, length) {
    const out = new Uint8Array(length);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  // ---- DOCX: the body's text, measured before the converter runs

  // Elements the converter reads text through, from the document down to a text run; text anywhere
  // else (deleted runs, the newer form of a shape whose older form it reads, elements it does not
  // know) never reaches its output, so it is not counted.
  const TEXT_PATH = new Set(['w:document', 'w:body', 'w:p', 'w:r', 'w:hyperlink', 'w:tbl', 'w:tr', 'w:tc', 'w:ins',
    'w:smartTag', 'w:sdt', 'w:sdtContent']);
  const NAMED_ENTITY_BYTES = { amp: 1, lt: 1, gt: 1, quot: 1, apos: 1 };

  function utf8Units(code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }

  const PLAIN_ASCII = /^[^&\u0080-\uffff]*$/;
  const TAG_NAME = /[^\s/>]+/y;

  // Characters (UTF-16 units) and UTF-8 bytes of the text of one text element, entities decoded.
  function measureText(raw, total) {
    if (PLAIN_ASCII.test(raw)) {
      total.chars += raw.length;
      total.bytes += raw.length;
      return;
    }
    for (let i = 0; i < raw.length; i++) {
      let code = raw.charCodeAt(i);
      if (code === 38) {
        const semi = raw.indexOf(';', i);
        const name = semi > i ? raw.slice(i + 1, semi) : '';
        if (name[0] === '#') {
          const n = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
          if (Number.isFinite(n) && n >= 0 && n <= 0x10ffff) {
            total.chars += n > 0xffff ? 2 : 1;
            total.bytes += utf8Units(n);
            i = semi;
            continue;
          }
        } else if (NAMED_ENTITY_BYTES[name]) {
          total.chars += 1;
          total.bytes += 1;
          i = semi;
          continue;
        }
      }
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < raw.length) {
        const low = raw.charCodeAt(i + 1);
        if (low >= 0xdc00 && low <= 0xdfff) {
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          total.chars += 2;
          total.bytes += 4;
          i++;
          continue;
        }
      }
      total.chars += 1;
      total.bytes += utf8Units(code);
    }
  }

  // The converter's HTML holds every character of the body's text at least once, so text past the
  // output limit is refused here, before the converter is loaded. Returns {chars, bytes} counted.
  function checkBodyText(body) {
    const xml = new TextDecoder('utf-8').decode(body);
    const total = { chars: 0, bytes: 0 };
    const stack = [];
    let off = 0; // open elements at the top of the stack that text is not read through
    let at = xml.indexOf('<');
    while (at >= 0) {
      const close = xml.indexOf('>', at);
      if (close < 0) break;
      const c = xml[at + 1];
      if (c === '?' || c === '!') {
        const end = xml.startsWith('<!--', at) ? xml.indexOf('-->', at) : xml.startsWith('<![CDATA[', at) ? xml.indexOf(']]>', at) : close;
        at = end < 0 ? -1 : xml.indexOf('<', end);
        continue;
      }
      const selfClosing = xml[close - 1] === '/';
      if (c === '/') {
        stack.pop();
        if (off > stack.length) off = stack.length;
        at = xml.indexOf('<', close);
        continue;
      }
      TAG_NAME.lastIndex = at + 1;
      const found = TAG_NAME.exec(xml);
      const name = found ? found[0] : '';
      const next = xml.indexOf('<', close);
      if (name === 'w:t' && !selfClosing) {
        if (off === 0 && stack.length && stack[stack.length - 1] === 'w:r') {
          measureText(xml.slice(close + 1, next < 0 ? xml.length : next), total);
          if (total.chars > IMPORT_LIMITS.output || total.bytes > IMPORT_LIMITS.output) {
            throw limitError('extracted text exceeds 2 MB');
          }
        }
      }
      if (!selfClosing) {
        if (off === 0 && !TEXT_PATH.has(name) && name !== 'w:t') off = stack.length + 1;
        stack.push(name);
      }
      at = next;
    }
    return total;
  }

  function loadFflate() {
    if (!self.fflate) importScripts('fflate.min.js');
    if (!self.fflate || typeof self.fflate.Inflate !== 'function') {
      throw new Error('This browser does not support bounded Word archive decompression. Copy the text into a new script, or use a current browser.');
    }
    return self.fflate;
  }

  function countOf(text, ch) {
    let n = 0;
    for (let at = text.indexOf(ch); at >= 0; at = text.indexOf(ch, at + 1)) n++;
    return n;
  }

  function utf8Length(text) {
    return new TextEncoder().encode(text).length;
  }

  function checkOutput(text) {
    if (text.length > IMPORT_LIMITS.output || utf8Length(text) > IMPORT_LIMITS.output) {
      throw limitError('extracted text exceeds 2 MB');
    }
  }

  async function docxToHtml(buffer) {
    const bytes = new Uint8Array(buffer);
    const entries = preflightDocx(bytes);
    await verifyExpansion(bytes, entries, checkBodyText);
    if (!self.mammoth) importScripts('mammoth.browser.min.js');
    const mammoth = self.mammoth;
    const result = await mammoth.convertToHtml(
      { arrayBuffer: buffer },
      { convertImage: mammoth.images.imgElement(() => Promise.resolve({ src: '' })) },
    );
    const html = String(result && result.value !== undefined ? result.value : '');
    checkOutput(html);
    if (countOf(html, '<') > IMPORT_LIMITS.nodes) throw limitError('Word document has too many formatting nodes');
    return html;
  }

  // ---- PDF: rows by vertical position, paragraphs by line spacing

  function loadPdf() {
    // The library's worker code runs in this same worker (its "fake worker"), so the whole parse
    // stays where the page can terminate it.
    if (!self.pdfjsWorker) importScripts('pdf.worker.min.js');
    if (!self.pdfjsLib) importScripts('pdf.min.js');
    return self.pdfjsLib;
  }

  // The most frequent spacing between rows, each rounded to an even number (the smaller one on a
  // tie); 14 when the document has none.
  function lineSpacing(pages) {
    const counts = new Map();
    for (const rows of pages) {
      for (let i = 1; i < rows.length; i++) {
        const gap = rows[i - 1].y - rows[i].y;
        if (gap > 0 && gap <= 120) {
          const even = Math.round(gap / 2) * 2;
          counts.set(even, (counts.get(even) || 0) + 1);
        }
      }
    }
    let best = 14;
    let bestCount = 0;
    for (const [gap, n] of counts) {
      if (n > bestCount || (n === bestCount && gap < best)) {
        best = gap;
        bestCount = n;
      }
    }
    return best;
  }

  function pdfParagraphs(pages) {
    const threshold = 1.5 * lineSpacing(pages);
    const paragraphs = [];
    for (const rows of pages) {
      let current = null;
      let above = null;
      for (const row of rows) {
        const text = row.text.trim();
        const gap = above === null ? 0 : above - row.y;
        above = row.y;
        if (!text || /^\d{1,4}$/.test(text)) continue;
        if (current !== null && gap > threshold) {
          paragraphs.push(current);
          current = null;
        }
        current = current === null ? text : current + ' ' + text;
      }
      if (current !== null) paragraphs.push(current);
    }
    return paragraphs;
  }

  async function pageRows(page, budget) {
    const content = await page.getTextContent();
    const rows = new Map();
    for (const item of content.items) {
      budget.items++;
      if (budget.items > IMPORT_LIMITS.items) throw limitError('PDF has too many text items');
      const str = typeof item.str === 'string' ? item.str : '';
      budget.chars += str.length;
      if (budget.chars > IMPORT_LIMITS.chars) throw limitError('PDF has too much text');
      const y = item.transform ? item.transform[5] : NaN;
      if (!Number.isFinite(y)) continue;
      const key = Math.round(y);
      rows.set(key, (rows.get(key) || '') + str);
    }
    return [...rows].sort((a, b) => b[0] - a[0]).map(([y, text]) => ({ y, text }));
  }

  async function pdfToText(buffer) {
    const pdfjs = loadPdf();
    const task = pdfjs.getDocument({ data: new Uint8Array(buffer), isEvalSupported: false });
    let doc = null;
    try {
      doc = await task.promise;
      if (doc.numPages > IMPORT_LIMITS.pages) throw limitError('PDF has more than 250 pages');
      const budget = { items: 0, chars: 0 };
      const pages = [];
      for (let n = 1; n <= doc.numPages; n++) {
        const page = await doc.getPage(n);
        try {
          pages.push(await pageRows(page, budget));
        } finally {
          page.cleanup();
        }
      }
      const text = pdfParagraphs(pages).join('\n\n');
      checkOutput(text);
      return text;
    } finally {
      await (doc ? doc.destroy() : task.destroy()).catch(() => {});
    }
  }

  // ---- the one message

  let busy = false;

  self.onmessage = async (event) => {
    // One document per worker: anything after the first message is not ours to answer.
    if (busy) return;
    busy = true;
    const data = event.data || {};
    try {
      const buffer = data.buffer;
      if (!(buffer instanceof ArrayBuffer) || buffer.byteLength > IMPORT_LIMITS.raw) throw limitError('file exceeds 25 MB');
      let value;
      if (data.type === 'docx') value = await docxToHtml(buffer);
      else if (data.type === 'pdf') value = await pdfToText(buffer);
      else throw new Error('Unsupported document type');
      self.postMessage({ value });
    } catch (e) {
      const text = e && e.message ? String(e.message) : String(e);
      self.postMessage({ error: text.slice(0, MAX_ERROR) });
    }
  };

  // Tests load this file outside a worker with this object present to reach the pure parts.
  if (self.__IMPORT_WORKER_TEST__) {
    Object.assign(self.__IMPORT_WORKER_TEST__, { IMPORT_LIMITS, preflightDocx, pdfParagraphs, lineSpacing, checkBodyText });
  }
})();
