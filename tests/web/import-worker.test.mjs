// The document worker's PDF text rules, on rows as pdf.js positions them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { fragmentPath } from './fragments.mjs';

const seams = {};
vm.runInNewContext(fs.readFileSync(fragmentPath('public', 'document-import-worker.js'), 'utf8'), {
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
