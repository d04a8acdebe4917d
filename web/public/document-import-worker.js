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

  // Inflates every entry, counting what comes out and keeping none of it: the directory's sizes are
  // the archive's own claim, this is what the converter would really get. The body goes first, and
  // its text is measured as it comes out (`meter`), so a document with too much text is refused as
  // soon as its text passes the limit, before anything else is inflated.
  async function verifyExpansion(bytes, entries, meter) {
    const budget = { all: 0 };
    const body = entries.find((entry) => entry.name === DOCX_BODY);
    await inflateEntry(bytes, body, budget, meter);
    for (const entry of entries) if (entry !== body) await inflateEntry(bytes, entry, budget, null);
  }

  // One entry inflated and counted against its own and the archive's budget; each piece that comes
  // out is handed to `sink` (which may throw to stop it) when there is one.
  async function inflateEntry(bytes, entry, budget, sink) {
    if (entry.method === 0) {
      if (entry.compressed !== entry.size) throw limitError('stored Word entry size does not match its directory');
      budget.all += entry.size;
      if (budget.all > IMPORT_LIMITS.unpacked) throw limitError('Word archive actual expansion exceeds its budget');
      if (sink) sink(bytes.subarray(entry.data, entry.data + entry.size));
      return;
    }
    let produced = 0;
    let failure = null;
    const take = (chunk) => {
      if (failure) return;
      produced += chunk.length;
      budget.all += chunk.length;
      if (produced > IMPORT_LIMITS.entry || budget.all > IMPORT_LIMITS.unpacked) {
        failure = limitError('Word archive actual expansion exceeds its budget');
      } else if (produced > entry.size) {
        failure = limitError('Word entry actual expansion exceeds its declared size');
      } else if (sink) {
        try {
          sink(chunk);
        } catch (e) {
          failure = e;
        }
      }
    };
    const packed = bytes.subarray(entry.data, entry.data + entry.compressed);
    if (typeof DecompressionStream === 'function') await inflateNative(packed, entry, take, () => failure);
    else inflateScript(packed, take, () => failure);
    if (failure) throw failure;
    if (produced !== entry.size) throw limitError('Word entry actual size does not match its directory');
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

  const LT = 0x3c;
  const GT = 0x3e;
  const AMP = 0x26;
  const SEMI = 0x3b;
  const SLASH = 0x2f;
  // An entity is at most this many bytes from "&" to ";" (longer: its "&" is taken as written).
  const ENTITY_MAX = 40;
  const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));
  const COMMENT = ascii('!--');
  const CDATA = ascii('![CDATA[');
  const COMMENT_END = ascii('-->');
  const CDATA_END = ascii(']]>');
  const latin1 = new TextDecoder('latin1');

  // The body's text as the converter reads it, measured from its UTF-8 bytes a piece at a time as
  // they are inflated (a tag, an entity or a character may span two pieces): characters (UTF-16
  // units) and UTF-8 bytes, entities decoded. `feed` throws the output-limit error as soon as either
  // passes the limit. The converter's HTML holds every character of the body's text at least once,
  // so text past the limit is refused here, before the converter is loaded.
  function bodyTextMeter() {
    const total = { chars: 0, bytes: 0 };
    const stack = [];
    let off = 0; // open elements at the top of the stack that text is not read through
    let mode = 'text'; // 'text', 'tag' (after "<"), 'skip' (in a comment, CDATA or declaration)
    let counting = false; // in the text of a run's w:t
    let head = []; // a tag's first bytes after "<", up to its name's end (at most 64)
    let named = false; // the name is complete
    let last = 0; // the byte before the scan position (a tag's "/" before its ">")
    let skipEnd = null; // the bytes that end a skipped part
    let matched = 0; // of skipEnd, matched so far
    let carry = null; // an entity's start left from the last piece

    function over() {
      if (total.chars > IMPORT_LIMITS.output || total.bytes > IMPORT_LIMITS.output) throw limitError('extracted text exceeds 2 MB');
    }

    // The entity at `at` ("&" ... ";", `semi` the ";"): its decoded sizes, or null for none known.
    function entity(buf, at, semi) {
      const name = latin1.decode(buf.subarray(at + 1, semi));
      if (name[0] === '#') {
        const n = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
        if (Number.isFinite(n) && n >= 0 && n <= 0x10ffff) return [n > 0xffff ? 2 : 1, utf8Units(n)];
        return null;
      }
      return NAMED_ENTITY_BYTES[name] ? [1, 1] : null;
    }

    // Counts text bytes [from, to); returns where it stopped (before an entity the piece cuts).
    function measure(buf, from, to, cut) {
      let chars = 0;
      let bytes = 0;
      let i = from;
      for (; i < to; i++) {
        const b = buf[i];
        if (b < 0x80) {
          if (b === AMP) {
            let semi = -1;
            const reach = Math.min(to, i + ENTITY_MAX);
            for (let k = i + 1; k < reach; k++) if (buf[k] === SEMI) { semi = k; break; }
            if (semi < 0 && cut && reach === to && to - i < ENTITY_MAX) break;
            const sizes = semi > i ? entity(buf, i, semi) : null;
            if (sizes) {
              chars += sizes[0];
              bytes += sizes[1];
              i = semi;
              continue;
            }
          }
          chars++;
          bytes++;
        } else {
          bytes++;
          if ((b & 0xc0) !== 0x80) chars += b >= 0xf0 ? 2 : 1;
        }
      }
      total.chars += chars;
      total.bytes += bytes;
      over();
      return i;
    }

    function startsWith(bytes) {
      if (head.length < bytes.length) return false;
      for (let k = 0; k < bytes.length; k++) if (head[k] !== bytes[k]) return false;
      return true;
    }

    // A tag's ">" at the end of `head`'s tag: what it opens or closes.
    function tagEnd() {
      const first = head[0];
      counting = false;
      if (first === SLASH) {
        stack.pop();
        // The element that text is not read through has closed: what follows it counts again.
        if (off > stack.length) off = 0;
        return;
      }
      const selfClosing = last === SLASH;
      let end = 0;
      while (end < head.length && head[end] > 0x20 && head[end] !== SLASH && head[end] !== GT) end++;
      const name = String.fromCharCode.apply(null, head.slice(0, end));
      if (name === 'w:t' && !selfClosing && off === 0 && stack.length && stack[stack.length - 1] === 'w:r') counting = true;
      if (!selfClosing) {
        if (off === 0 && !TEXT_PATH.has(name) && name !== 'w:t') off = stack.length + 1;
        stack.push(name);
      }
    }

    function feed(piece) {
      let buf = piece;
      if (carry) {
        buf = new Uint8Array(carry.length + piece.length);
        buf.set(carry);
        buf.set(piece, carry.length);
        carry = null;
      }
      const size = buf.length;
      let i = 0;
      while (i < size) {
        if (mode === 'text') {
          const lt = buf.indexOf(LT, i);
          const to = lt < 0 ? size : lt;
          if (counting) {
            const stopped = measure(buf, i, to, lt < 0);
            if (stopped < to) {
              carry = buf.slice(stopped);
              return;
            }
          }
          if (lt < 0) return;
          mode = 'tag';
          head = [];
          named = false;
          last = LT;
          i = lt + 1;
        } else if (mode === 'tag') {
          // The name's bytes (and enough to tell a comment or CDATA), then the ">".
          while (!named && i < size) {
            const b = buf[i];
            if (b === GT || (head.length && (b <= 0x20 || b === SLASH) && head[0] !== 0x21) || head.length >= 64) {
              named = true;
              break;
            }
            head.push(b);
            last = b;
            i++;
            if (startsWith(COMMENT) || startsWith(CDATA)) {
              mode = 'skip';
              skipEnd = startsWith(COMMENT) ? COMMENT_END : CDATA_END;
              // "<!-->" ends at its own "-->".
              matched = startsWith(COMMENT) ? 2 : 0;
              break;
            }
          }
          if (mode !== 'tag' || !named) continue;
          const gt = buf.indexOf(GT, i);
          if (gt < 0) {
            last = buf[size - 1];
            return;
          }
          if (gt > i) last = buf[gt - 1];
          i = gt + 1;
          mode = 'text';
          if (head[0] === 0x3f || head[0] === 0x21) counting = false;
          else tagEnd();
        } else {
          const b = buf[i++];
          // Both ends begin with a doubled byte: a third one keeps the two matched.
          if (b === skipEnd[matched]) matched++;
          else if (!(matched === 2 && b === skipEnd[1])) matched = b === skipEnd[0] ? 1 : 0;
          if (matched === skipEnd.length) {
            mode = 'text';
            counting = false;
          }
        }
      }
    }

    // What is left at the end: an entity cut by nothing is measured as it stands.
    function end() {
      if (carry) {
        const rest = carry;
        carry = null;
        measure(rest, 0, rest.length, false);
      }
      return total;
    }

    return { feed, end, total };
  }

  // The text of a whole body, measured at once ({chars, bytes}); throws past the output limit.
  function checkBodyText(body) {
    const meter = bodyTextMeter();
    meter.feed(body);
    return meter.end();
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
    const meter = bodyTextMeter();
    await verifyExpansion(bytes, entries, meter.feed);
    meter.end();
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
    Object.assign(self.__IMPORT_WORKER_TEST__, { IMPORT_LIMITS, preflightDocx, pdfParagraphs, lineSpacing, checkBodyText, bodyTextMeter });
  }
})();
