// The document worker's PDF text rules, on rows as pdf.js positions them, and its DOCX text limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import * as fflate from 'fflate';
import { zipSync, strToU8 } from 'fflate';

const seams = {};
// The worker is a plain script run in the worker's own global scope: a context of its own here.
vm.runInNewContext(fs.readFileSync(new URL('../../web/public/document-import-worker.js', import.meta.url), 'utf8'), {
  self: { __IMPORT_WORKER_TEST__: seams }, TextDecoder, TextEncoder,
});
const { pdfParagraphs, lineSpacing, IMPORT_LIMITS } = seams;
const rows = (...pairs) => pairs.map(([y, text]) => ({ y, text }));

test('PDF paragraphs: line spacing, page numbers, page ends', () => {
  const cases = [
    ['lines 12 apart, paragraphs 24 apart', [rows([700, 'One a'], [688, 'one b'], [664, 'Two a'], [652, 'two b'])], ['One a one b', 'Two a two b']],
    ['a page number on its own line is dropped', [rows([700, 'Body'], [688, 'more'], [40, '12'])], ['Body more']],
    ['a paragraph across a page break is split there', [rows([700, 'Start of'], [688, 'a sentence']), rows([700, 'that goes on'])],
      ['Start of a sentence', 'that goes on']],
    ['no spacing of 120 or less: 14 stands, so 140 apart starts a paragraph', [rows([700, 'a'], [560, 'b'])], ['a', 'b']],
    ['21 and 22 apart round to 22: one paragraph', [rows([700, 'a'], [679, 'b'], [657, 'c'])], ['a b c']],
    ['empty rows are skipped', [rows([700, 'a'], [688, '  '], [676, 'b'])], ['a b']],
  ];
  for (const [name, pages, expected] of cases) assert.deepEqual([...pdfParagraphs(pages)], expected, name);
  // The most frequent even spacing wins; the smaller on a tie; gaps above 120 do not count.
  assert.equal(lineSpacing([rows([500, 'a'], [488, 'b'], [476, 'c'], [452, 'd'])]), 12);
  assert.equal(lineSpacing([rows([500, 'a'], [488, 'b'], [474, 'c'])]), 12);
  assert.equal(lineSpacing([rows([500, 'a'], [300, 'b'])]), 14);
});

test('the worker limits', () => {
  assert.deepEqual({ ...IMPORT_LIMITS }, {
    raw: 26214400, entries: 500, unpacked: 16777216, entry: 8388608, pages: 250, items: 50000, chars: 500000, output: 2097152, nodes: 50000,
  });
});

// The whole worker on one DOCX message, with the converter replaced by a stand-in that records
// whether it was loaded: {answer, converted}.
async function convertDocx(files) {
  const archive = zipSync(Object.fromEntries(Object.entries(files).map(([name, text]) => [name, strToU8(text)])));
  const loaded = [];
  const self = {
    fflate,
    postMessage(message) {
      self.answer = { ...message };
    },
  };
  const importScripts = (name) => {
    loaded.push(name);
    self.mammoth = {
      images: { imgElement: () => null },
      convertToHtml: async () => ({ value: '<p>converted</p>' }),
    };
  };
  // The worker is a plain script run in the worker's own global scope: a context of its own here.
vm.runInNewContext(fs.readFileSync(new URL('../../web/public/document-import-worker.js', import.meta.url), 'utf8'), {
    self, importScripts, TextDecoder, TextEncoder, ArrayBuffer,
  });
  const buffer = archive.buffer.slice(archive.byteOffset, archive.byteOffset + archive.byteLength);
  await self.onmessage({ data: { type: 'docx', buffer } });
  return { answer: self.answer, converted: loaded.includes('mammoth.browser.min.js') };
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' +
  'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"';
const docXml = (body) => `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${W}><w:body>${body}</w:body></w:document>`;
// Paragraphs of one run each holding `text`, `count` times.
const paras = (text, count) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`.repeat(count);

test('a DOCX whose text is past the output limit is refused before the converter is loaded', async () => {
  const line = 'The quick brown fox jumps over the lazy dog again and again. '.repeat(16); // 976 characters
  const cases = [
    { name: 'plain text just past 2 MB', body: paras(line, 2200), refused: true },
    { name: 'two-byte characters: under 2 MB characters, past 2 MB of UTF-8', body: paras('é'.repeat(1000), 1100), refused: true },
    { name: 'entities count as the characters they stand for', body: paras('a&amp;b&#x4E2D;'.repeat(100), 1500), refused: false },
    { name: 'a large text under the limit reaches the converter', body: paras(line, 2000), refused: false },
    { name: 'deleted runs are not counted', body: `<w:p><w:del>${'<w:r><w:t>x</w:t></w:r>'.replace('x', line.repeat(2300))}</w:del></w:p>`, refused: false },
    { name: 'the newer form of a shape is not counted', body: `<w:p><w:r><mc:AlternateContent><mc:Choice><w:t>${line.repeat(2300)}</w:t></mc:Choice><mc:Fallback/></mc:AlternateContent></w:r></w:p>`, refused: false },
  ];
  for (const c of cases) {
    const { answer, converted } = await convertDocx({ 'word/document.xml': docXml(c.body) });
    if (c.refused) {
      assert.deepEqual(answer, { error: 'Import limit: extracted text exceeds 2 MB. Split the document or copy its text into a new script.' }, c.name);
      assert.equal(converted, false, `${c.name}: the converter was never loaded`);
    } else {
      assert.deepEqual(answer, { value: '<p>converted</p>' }, c.name);
    }
  }
});

test('the body text is measured the same whether it comes whole or in pieces of any size', () => {
  const { bodyTextMeter } = seams;
  const doc = (body) => new TextEncoder().encode(`<?xml version="1.0"?><w:document ${W}><w:body>${body}</w:body></w:document>`);
  const cases = [
    { name: 'entities and characters of two, three and four bytes', body: '<w:p><w:r><w:t>ab&amp;c&#x4E2D;é😀</w:t></w:r></w:p>', chars: 8, bytes: 13 },
    { name: 'an unknown entity counts as written', body: '<w:p><w:r><w:t>&nbsp;</w:t></w:r></w:p>', chars: 6, bytes: 6 },
    { name: 'a comment ended by three dashes', body: '<w:p><w:r><!-- <w:t>no</w:t> ---><w:t>yes</w:t></w:r></w:p>', chars: 3, bytes: 3 },
    { name: 'CDATA is not counted, nor the text after it', body: '<w:p><w:r><w:t><![CDATA[xx]]]>yy</w:t></w:r></w:p>', chars: 0, bytes: 0 },
    { name: 'deleted runs and empty text elements', body: '<w:p><w:del><w:r><w:t>gone</w:t></w:r></w:del><w:r><w:t/>zz<w:t xml:space="preserve">kept </w:t><w:br/><w:t>x</w:t></w:r></w:p>', chars: 6, bytes: 6 },
  ];
  for (const c of cases) {
    const bytes = doc(c.body);
    for (const size of [bytes.length, 1, 2, 3, 5, 7, 13, 64]) {
      const meter = bodyTextMeter();
      for (let at = 0; at < bytes.length; at += size) meter.feed(bytes.subarray(at, at + size));
      const total = meter.end();
      assert.deepEqual({ chars: total.chars, bytes: total.bytes }, { chars: c.chars, bytes: c.bytes }, `${c.name}, pieces of ${size}`);
    }
  }
});
