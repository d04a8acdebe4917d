// Document import benchmark, in the workspace page (headless Chromium, or the program's web view with
// --program): the 250-page PDF fixture through the import worker (start, load the libraries, parse,
// answer); the DOCX expansion check inflating a full 16 MiB budget (two 8 MiB entries; the last byte
// over its declared size makes the worker stop right after the check, before the converter); and
// rtfToText over 2 MiB of RTF near the 100,000-token cap, on the page's thread.
// A text-only DOCX with a little over 2 MiB of text is refused as over the output limit.
// Goals: the PDF within 3 s, the expansion check within 1 s, the 2 MiB DOCX refused within 0.3 s, the
// RTF within 100 ms.
// Run: node bench/document-import.bench.mjs [rounds] [--program] [--ref DIR]
// --ref measures a reference build after this one (another checkout with dist/ and build/scrollvane built).
/* global window, performance, process, console */
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { openWorkspace, referenceTree } from './workspace.mjs';

const IN_PROGRAM = process.argv.includes('--program');
const REF = referenceTree(process.argv);
const ROUNDS = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a))) || 5;
const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'fixtures', 'documents');
const MIB = 1024 * 1024;

// A deflated ZIP whose directory declares `declared` bytes for each entry.
function deflatedZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, declared } of entries) {
    const packed = zlib.deflateRawSync(data, { level: 9 });
    const nameBytes = Buffer.from(name);
    const crc = zlib.crc32 ? zlib.crc32(data) : 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc >>> 0, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(declared, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc >>> 0, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(declared, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + packed.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// A text-only Word document of a little over 2 MiB of text: paragraphs of one plain run.
function textOnlyDocx() {
  const types = '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
  const rels = '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>';
  const line = 'The quick brown fox jumps over the lazy dog, and the speaker reads on without a pause. '.repeat(10);
  const para = `<w:p><w:r><w:t xml:space="preserve">${line}</w:t></w:r></w:p>`;
  const body = para.repeat(Math.ceil((2.05 * MIB) / line.length));
  const doc = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ' +
    'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' + body + '</w:body></w:document>';
  return deflatedZip([types, rels, doc].map((text, k) => {
    const data = Buffer.from(text);
    return { name: ['[Content_Types].xml', '_rels/.rels', 'word/document.xml'][k], data, declared: data.length };
  }));
}

function rtfNearCaps() {
  const line = 'x'.repeat(36) + '\\par ';
  return '{\\rtf1\\ansi ' + line.repeat(49000) + '}';
}

// Runs the worker `rounds` times over the bytes; each run's milliseconds and its answer.
async function workerRuns(page, type, base64, rounds) {
  return page.evaluate(async (type, base64, rounds) => {
    const bytes = Uint8Array.from(window.atob(base64), (c) => c.charCodeAt(0));
    const out = [];
    for (let i = 0; i < rounds; i++) {
      const copy = bytes.slice().buffer;
      const t0 = performance.now();
      let answer;
      try {
        answer = (await window.__KV_TEST__.transfer.parseDocument(type, copy)).length + ' characters';
      } catch (e) {
        answer = e.message;
      }
      out.push({ ms: performance.now() - t0, answer });
    }
    return out;
  }, type, base64, rounds);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  console.log(`document import, ${ROUNDS} rounds, ${IN_PROGRAM ? "the program's web view" : 'headless Chromium'}`);
  for (const tree of [null, ...(REF ? [REF] : [])]) {
    console.log(tree ? `reference build: ${tree}` : 'this build');
    await measureBuild(tree);
  }
}

async function measureBuild(tree) {
  const { page, close } = await openWorkspace(IN_PROGRAM, { tree });
  try {
    await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.transfer);
    const pdf = fs.readFileSync(path.join(FIXTURES, 'pages-250.pdf')).toString('base64');
    const pdfRuns = await workerRuns(page, 'pdf', pdf, ROUNDS);
    const docx = deflatedZip([
      { name: 'word/document.xml', data: Buffer.alloc(8 * MIB, 'a'), declared: 8 * MIB },
      { name: 'word/styles.xml', data: Buffer.alloc(8 * MIB, 'b'), declared: 8 * MIB - 1 },
    ]).toString('base64');
    const docxRuns = await workerRuns(page, 'docx', docx, ROUNDS);
    const textDocx = textOnlyDocx().toString('base64');
    const textDocxRuns = await workerRuns(page, 'docx', textDocx, ROUNDS);
    const rtf = rtfNearCaps();
    const rtfRuns = await page.evaluate((rtf, rounds) => {
      const out = [];
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        const text = window.__KV_TEST__.transfer.rtfToText(rtf);
        out.push({ ms: performance.now() - t0, answer: text.length + ' characters' });
      }
      return out;
    }, rtf, ROUNDS);
    const report = (name, runs, goal) => {
      const ms = runs.map((r) => r.ms);
      console.log(`${name}: median ${median(ms).toFixed(0)} ms, first ${ms[0].toFixed(0)} ms, max ${Math.max(...ms).toFixed(0)} ms ` +
        `(goal ${goal} ms) — ${runs[0].answer}`);
    };
    report('250-page PDF through the worker', pdfRuns, 3000);
    report('DOCX expansion check, 16 MiB inflated', docxRuns, 1000);
    report('text-only DOCX, 2 MiB of text: refused', textDocxRuns, 300);
    report(`rtfToText, ${(rtf.length / MIB).toFixed(2)} MiB, about 98,000 tokens (page thread)`, rtfRuns, 100);
  } finally {
    await close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
