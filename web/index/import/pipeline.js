// ---- Imports: the one pipeline every uploaded, dropped or chosen file goes through ----
import { note } from '../page/elements.js';
import { MIB } from '../page/store.js';
import { sanitizeRich } from '../words/sanitize-rich.js';
import { addToLibrary } from '../library/mutations.js';
import { plural } from '../library/folders.js';
import {
  beginLibraryImport, finishLibraryImport, importCancelled, ownsLibraryImport, readLibraryImport,
} from './ownership.js';
import { readImportText } from './text.js';
import { rtfToText } from './rtf.js';
import { htmlFileToRich, parseDocument } from './document.js';

export const IMPORTABLE_FILE = /\.(docx|pdf|rtf|html|htm|txt|md)$/i;
const MAX_UPLOAD_BYTES = 26214400;
const NOT_A_DOCX =
  'this isn’t a real Word .docx inside (it looks like a Pages or exported file). In Pages: File → Export To → Word. Or copy the text and use “New Script” to paste it.';
const OLD_DOC =
  'this is an old-format .doc, not a .docx. In Word: File → Save As → Word Document (.docx). Or just copy the text and use “New Script”.';
const DOCX_UNPARSED =
  'the file is a valid .docx but couldn’t be parsed — open it in Word, re-save as .docx, or use “New Script” to paste the text';
const PDF_NO_TEXT = 'this PDF has no extractable text (it may be scanned images — OCR needed)';
const NO_READABLE_TEXT = 'no readable text found';

function fileExtension(name) {
  const at = name.lastIndexOf('.');
  return at < 0 ? '' : name.slice(at + 1).toLowerCase();
}

function withoutExtension(name) {
  const at = name.lastIndexOf('.');
  return at > 0 ? name.slice(0, at) : name;
}

function withMessage(e, fallback) {
  return new Error((e && e.message) || fallback);
}

async function docxEntry(file, operation) {
  const buffer = await readLibraryImport(file, 'arrayBuffer', operation);
  const head = new Uint8Array(buffer, 0, Math.min(4, buffer.byteLength));
  if (head[0] !== 0x50 || head[1] !== 0x4b) {
    throw new Error(head.length === 4 && head[0] === 0xd0 && head[1] === 0xcf && head[2] === 0x11 && head[3] === 0xe0 ? OLD_DOC : NOT_A_DOCX);
  }
  let html;
  try {
    html = await parseDocument('docx', buffer, operation.controller.signal);
  } catch (e) {
    throw withMessage(e, DOCX_UNPARSED);
  }
  return { entry: { rich: sanitizeRich(html) }, empty: 'no readable text found inside' };
}

async function pdfEntry(file, operation) {
  const buffer = await readLibraryImport(file, 'arrayBuffer', operation);
  let text;
  try {
    text = await parseDocument('pdf', buffer, operation.controller.signal);
  } catch (e) {
    throw withMessage(e, 'PDF could not be read');
  }
  if (!text.trim()) throw new Error(PDF_NO_TEXT);
  return { entry: { text }, empty: NO_READABLE_TEXT };
}

// What a file becomes: {entry: {text} or {rich}, empty: the refusal when it has no words}.
async function importEntry(file, operation) {
  if (file.size > MAX_UPLOAD_BYTES) {
    throw new Error(`that file is ${Math.round(file.size / MIB)} MB — scripts are text, so anything over 25 MB is probably not one. Copy the text and use “New Script” instead.`);
  }
  const ext = fileExtension(file.name);
  if (ext === 'docx') return docxEntry(file, operation);
  if (ext === 'pdf') return pdfEntry(file, operation);
  if (ext === 'rtf') return { entry: { text: rtfToText(await readImportText(file, operation, true)) }, empty: NO_READABLE_TEXT };
  if (ext === 'html' || ext === 'htm') return { entry: { rich: htmlFileToRich(await readImportText(file, operation)) }, empty: NO_READABLE_TEXT };
  if (ext === 'txt' || ext === 'md') return { entry: { text: await readImportText(file, operation) }, empty: 'file is empty' };
  if (ext === 'pages' || ext === 'doc') {
    throw new Error('Apple Pages / old .doc can’t be read directly — in that app choose Export/Save As → PDF or Word (.docx), then upload that');
  }
  throw new Error('unsupported type — use .docx, .pdf, .rtf, .html or .txt');
}

// The summary in the page note: text nodes and line breaks only, since file names and messages come
// from outside.
function showImportSummary({ folderUpload, added, folders, skipped, extra, failures }) {
  let head = '';
  if (folderUpload) {
    head = `Imported ${added} script${plural(added)}`;
    if (folders) head += ` into ${folders} folder${plural(folders)}`;
    if (skipped) head += `; skipped ${skipped} file${plural(skipped)}`;
    head += '.' + (extra || '') + ' ';
  } else if (added) {
    head = `Added ${added} script${plural(added)}. `;
  }
  note.textContent = '';
  note.appendChild(document.createTextNode(head));
  if (failures.length) {
    note.appendChild(document.createTextNode('Could not add:'));
    for (const line of failures) {
      note.appendChild(document.createElement('br'));
      note.appendChild(document.createTextNode(line));
    }
  }
  note.classList.toggle('bad', !added && failures.length > 0);
}

// Imports files into the library. `opts.folder`: the folder for all; `opts.folderOf(file)`: a folder
// per file (folder uploads), with `opts.skipped` and `opts.extra` for the summary.
export async function loadFiles(fileList, opts = {}) {
  const files = Array.from(fileList || []);
  if (!files.length) return;
  const operation = beginLibraryImport();
  if (!operation) return;
  const failures = [];
  const folders = new Set();
  let added = 0;
  try {
    for (const file of files) {
      if (!ownsLibraryImport(operation)) return;
      const folder = opts.folderOf ? opts.folderOf(file) : opts.folder || '';
      try {
        const { entry, empty } = await importEntry(file, operation);
        if (!ownsLibraryImport(operation)) throw importCancelled();
        const item = addToLibrary(Object.assign({ name: withoutExtension(file.name), folder }, entry), added === 0);
        if (!item) throw new Error(empty);
        added++;
        if (item.folder) folders.add(item.folder);
      } catch (e) {
        if (!ownsLibraryImport(operation)) return;
        failures.push(`${file.name} — ${(e && e.message) || 'unknown error'}`);
      }
    }
    if (!ownsLibraryImport(operation)) return;
    showImportSummary({ folderUpload: !!opts.folderOf, added, folders: folders.size, skipped: opts.skipped || 0, extra: opts.extra, failures });
  } finally {
    finishLibraryImport(operation);
  }
}
