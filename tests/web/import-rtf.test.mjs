// The RTF reader and the text decoder of imports: tables of documents and what they give.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import './fixtures/page-globals.mjs';
import { decodeImportText, decodeWindows1252 } from '../../web/index/import/text.js';
import { rtfToText } from '../../web/index/import/rtf.js';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'documents');
const FAIL = (reason) => `RTF import: ${reason}. Export as .txt or .docx and try again.`;
const doc = (body) => `{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}${body}}`;

// A font table the way Word writes it: charset variants of one face, a Symbol font (charset 2) whose
// 0xB7 is the bullet of Word's lists, and a Cyrillic face.
const WORD_FONTS = '{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}' +
  '{\\f3\\fbidi \\froman\\fcharset2\\fprq2{\\*\\panose 05050102010706020507}Symbol;}' +
  '{\\f39\\fbidi \\froman\\fcharset238\\fprq2 Times New Roman CE;}{\\f40\\fbidi \\froman\\fcharset204\\fprq2 Times New Roman Cyr;}}';
const word = (body) => `{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\deff0${WORD_FONTS}${body}}`;
const WORD_LIST = '{\\listtext\\pard\\plain\\ltrpar \\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\f3\\insrsid1\\loch\\af3\\hich\\af3\\dbch\\af0\\insrsid1 \\\'b7\\tab}First point\\par ' +
  '{\\listtext\\pard\\plain\\f3 \\\'b7\\tab}Second point\\par';

const CASES = [
  ['two paragraphs, bold and italic keep their text', doc('One {\\b bold} and {\\i italic}\\par Two'), 'One bold and italic\nTwo'],
  ['tables, info, stylesheet and pictures give nothing', doc('{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}{\\pict\\pngblip 89504e47}Body'), 'Body'],
  ['a field gives its result, not its instruction', doc('{\\field{\\*\\fldinst HYPERLINK "x"}{\\fldrslt Link text}}'), 'Link text'],
  ['starred groups: generator and unknown skipped, fldrslt kept', doc('{\\*\\generator Writer;}{\\*\\unknownthing abc}{\\*\\fldrslt kept}'), 'kept'],
  ['Unicode with one fallback character', doc('a\\u8212?b'), 'a—b'],
  ['uc0: nothing dropped after Unicode', doc('\\uc0\\u8212 b'), '—b'],
  ['a fallback written as an escape is one character', doc('\\u8217\\\'92s'), '’s'],
  ['escape 92 is a right quote', doc("it\\'92s"), 'it’s'],
  ['escape 81 is damaged text', doc("x\\'81"), FAIL('unsupported or damaged text encoding')],
  ['code page 1251', '{\\rtf1\\ansi\\ansicpg1251 x}', FAIL('unsupported character set')],
  ['a charset word outside the font table', doc('\\fcharset204 x'), FAIL('unsupported character set')],
  ['charsets 0 and 1 in the font table', '{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset1 B;}}\\f1 caf\\\'e9}', 'café'],
  ['Word: charset variants and Symbol in the font table; bullets', word(WORD_LIST), '• First point\n• Second point'],
  ['Word: Unicode text in a Cyrillic font, fallback dropped', word('\\f40 \\u1055\\\'cf\\u1088\\\'f0'), 'Пр'],
  ['Word: an 8-bit escape in a Central European font', word("\\f39 \\'b3"), FAIL('unsupported character set')],
  ['Word: raw 8-bit text in a Cyrillic font', word('\\f40 Привет'.replace('Привет', '\u00cf\u00f0')), FAIL('unsupported character set')],
  ['Word: Symbol font text other than the bullet', word("\\f3 \\'e0"), FAIL('unsupported character set')],
  ['an unknown word', doc('\\newlayoutword x'), FAIL('unsupported control \\newlayoutword')],
  ['bin, even in a picture', doc('{\\pict\\bin4 abcd}'), FAIL('binary content is unsupported')],
  ['hidden text', doc('shown {\\v hidden}\\v secret\\v0  too'), 'shown  too'],
  ['three empty paragraphs become one blank line', doc('a\\par\\par\\par\\par b'), 'a\n\nb'],
  ['spaces between line breaks go before the breaks collapse', doc('a\\par \\cell\\par \\cell\\par \\cell\\par b'), 'a\n\nb'],
  ['text after the closing brace', doc('x') + 'more', FAIL('content after the document')],
  ['not RTF', '{\\rtf2 x}', FAIL('not a supported RTF document')],
  ['unbalanced', '{\\rtf1 {x}', FAIL('unbalanced groups')],
  ['a star inside a group', doc('{x\\*\\foo y}'), FAIL('misplaced ignorable destination')],
  ['a destination in mid-group', doc('{x\\fonttbl y}'), FAIL('misplaced destination')],
  ['too deep', '{\\rtf1 ' + '{'.repeat(129) + '}'.repeat(129) + '}', FAIL('formatting is nested too deeply')],
  ['a lone surrogate', doc('\\u-10179?'), FAIL('incomplete Unicode character')],
  ['a pair of surrogates', doc('\\u-10179?\\u-8704?'), '😀'],
  ['control symbols', doc('a\\~b\\_c\\-d\\\\e\\{f\\}'), 'a\u00a0b\u2011cd\\e{f}'],
];

test('rtfToText: documents and what they give', () => {
  for (const [name, rtf, expected] of CASES) {
    let got;
    try {
      got = rtfToText(rtf);
    } catch (e) {
      got = e.message;
    }
    assert.equal(got, expected, name);
  }
});

test('rtfToText reads what LibreOffice and pandoc save', () => {
  const read = (f) => rtfToText(decodeWindows1252(fs.readFileSync(path.join(FIXTURES, f))));
  const intro = 'Quarterly update\nGood morning, everyone. Thank you for joining the “quarterly” update — it’s a café-style chat today.\n' +
    '• First, the numbers went up.\n• Second, the team grew.\n';
  const end = 'That is all for now. Questions are welcome at the end.';
  assert.equal(read('libreoffice.rtf'), intro + 'Region Result\nNorth Strong\nSouth Steady\n' + end);
  assert.equal(read('pandoc.rtf'), intro + 'Region\n Result\n\nNorth\n Strong\n\nSouth\n Steady\n\n' + end);
});

test('rtfToText limits', () => {
  assert.throws(() => rtfToText('x'.repeat(2097153)), { message: FAIL('input must be smaller than 2 MB') });
  assert.throws(() => rtfToText(doc('\\b'.repeat(100001))), { message: FAIL('too much formatting') });
  assert.throws(() => rtfToText(doc('é'.repeat(1100000))), { message: FAIL('text exceeds 2 MB') });
});

test('decodeImportText: byte-order marks, strict UTF-8, windows-1252 otherwise', () => {
  const read = (f) => decodeImportText(fs.readFileSync(path.join(FIXTURES, f)));
  const bytes = (...b) => Uint8Array.from(b);
  const cases = [
    ['windows-1252 file', read('windows-1252.txt'), 'The “quoted” café — naïve.\n'],
    ['UTF-16 with its mark', read('utf-16.txt'), 'Sixteen-bit “text” here.\n'],
    ['UTF-8 with its mark', decodeImportText(bytes(0xef, 0xbb, 0xbf, 0x63, 0x61, 0x66, 0xc3, 0xa9)), 'café'],
    ['UTF-8 without a mark', decodeImportText(new TextEncoder().encode('naïve “x”')), 'naïve “x”'],
    ['UTF-16BE with its mark', decodeImportText(bytes(0xfe, 0xff, 0x00, 0x68, 0x00, 0x69)), 'hi'],
    ['one bad byte: windows-1252', decodeImportText(bytes(0x63, 0x61, 0x66, 0xe9)), 'café'],
    ['windows-1252 by its table', decodeWindows1252(bytes(0x80, 0x81, 0x93, 0x94, 0x97, 0x9f, 0xa0, 0xff)), '€\ufffd“”—Ÿ\u00a0ÿ'],
  ];
  for (const [name, got, expected] of cases) assert.equal(got, expected, name);
  assert.throws(() => decodeImportText(bytes(0xef, 0xbb, 0xbf, 0xe9)), /says it is UTF-8 text but holds damaged characters/);
});
