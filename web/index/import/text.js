// ---- Imports: reading text files ----
import { readLibraryImport } from './ownership.js';

const IMPORT_TEXT_MAX = 2097152;
const IMPORT_MAX_TAGS = 50000;
const TEXT_TOO_LARGE = 'Text imports must be smaller than 2 MB. Split the document or paste a shorter script.';

// Windows-1252 at 0x80 to 0x9F, by the table (five unassigned positions: U+FFFD); Latin-1 elsewhere.
const CP1252_HIGH = [0x20ac, 0xfffd, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
  0x2039, 0x0152, 0xfffd, 0x017d, 0xfffd, 0xfffd, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc,
  0x2122, 0x0161, 0x203a, 0x0153, 0xfffd, 0x017e, 0x0178];

function cp1252Code(byte) {
  return byte >= 0x80 && byte <= 0x9f ? CP1252_HIGH[byte - 0x80] : byte;
}

export function cp1252Char(byte) {
  return String.fromCharCode(cp1252Code(byte));
}

// Decoded by the table here rather than by the engine's decoder, which some engines treat as Latin-1.
export function decodeWindows1252(bytes) {
  const parts = [];
  const units = new Uint16Array(Math.min(bytes.length, 8192));
  for (let at = 0; at < bytes.length; at += units.length) {
    const n = Math.min(units.length, bytes.length - at);
    for (let i = 0; i < n; i++) units[i] = cp1252Code(bytes[at + i]);
    parts.push(String.fromCharCode.apply(null, n === units.length ? units : units.subarray(0, n)));
  }
  return parts.join('');
}

function startsWithBytes(bytes, lead) {
  return bytes.length >= lead.length && lead.every((b, i) => bytes[i] === b);
}

function decodeStrict(bytes, encoding, label) {
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch (_) {
    throw new Error(`the file says it is ${label} text but holds damaged characters; save it as UTF-8 text and try again`);
  }
}

// Text of a file whose encoding nobody stated: a byte-order mark says UTF-8 or UTF-16; otherwise
// UTF-8 when every byte sequence is valid UTF-8, else windows-1252 (the encoding that older Windows
// editors save "ANSI" text in), so neither curly quotes nor accents turn into replacement marks.
export function decodeImportText(bytes) {
  if (startsWithBytes(bytes, [0xef, 0xbb, 0xbf])) return decodeStrict(bytes.subarray(3), 'utf-8', 'UTF-8');
  if (startsWithBytes(bytes, [0xff, 0xfe])) return decodeStrict(bytes.subarray(2), 'utf-16le', 'UTF-16');
  if (startsWithBytes(bytes, [0xfe, 0xff])) return decodeStrict(bytes.subarray(2), 'utf-16be', 'UTF-16');
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (_) {
    return decodeWindows1252(bytes);
  }
}

export function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

function countChar(text, ch) {
  let n = 0;
  for (let at = text.indexOf(ch); at >= 0; at = text.indexOf(ch, at + 1)) n++;
  return n;
}

// A file's text for the import; `windows1252` decodes it as that (the RTF reader's input).
export async function readImportText(file, operation, windows1252 = false) {
  const bytes = new Uint8Array(await readLibraryImport(file, 'arrayBuffer', operation));
  const text = windows1252 ? decodeWindows1252(bytes) : decodeImportText(bytes);
  if (text.length > IMPORT_TEXT_MAX || utf8Length(text) > IMPORT_TEXT_MAX) throw new Error(TEXT_TOO_LARGE);
  if (countChar(text, '<') > IMPORT_MAX_TAGS) throw new Error('That document has too much formatting. Paste plain text instead.');
  return text;
}
