// Document import in the page: every fixture through the upload pipeline and the worker, the
// pipeline's ownership rules, folder uploads and drops.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'documents');
const LIMIT = (reason) => `Import limit: ${reason}. Split the document or copy its text into a new script.`;

let h;
let page;
before(async () => {
  h = await startHarness();
  page = await h.openPage('/index.html', {
    beforeLoad: (p) => p.evaluateOnNewDocument(() => {
      localStorage.clear();
      localStorage.setItem('kv_dev', 'true');
    }),
  });
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.transfer);
});
after(async () => {
  await h.close();
});

// Files made in the page from bytes sent as base64: [[name, base64]].
function fixture(name) {
  return [name, fs.readFileSync(path.join(FIXTURES, name)).toString('base64')];
}

// Imports the files into an empty guest library; the scripts added and the note.
async function importFiles(files, opts = {}) {
  return page.evaluate(async (files, opts) => {
    const L = window.__KV_TEST__.library;
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    L.showPartition('', 'guest');
    L.bootLibrary();
    const list = files.map(([name, b64]) => new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    await window.__KV_TEST__.transfer.loadFiles(list, opts);
    const note = document.getElementById('note');
    return {
      scripts: L.state().library.map((i) => ({ name: i.name, folder: i.folder, text: L.plainTextOf(i), rich: i.rich !== undefined })),
      note: note.innerText,
      bad: note.classList.contains('bad'),
    };
  }, files, opts);
}

const QUARTERLY = (list, table) => 'Quarterly update\nGood morning, everyone. Thank you for joining the “quarterly” update — it’s a café-style chat today.\n' +
  `${list}First, the numbers went up.\n${list}Second, the team grew.\n${table}That is all for now. Questions are welcome at the end.`;
const WORD_TABLE = 'Region\nResult\nNorth\nStrong\nSouth\nSteady\n';
const PAGE = 'Page of a long report. It has two paragraphs.';
const FAILED = (name, message) => `Could not add:\n${name} — ${message}`;

// Every fixture: the script's text, or the summary that refuses it.
const FIXTURE_CASES = {
  'libreoffice.docx': QUARTERLY('', WORD_TABLE),
  'pandoc.docx': QUARTERLY('', WORD_TABLE),
  'libreoffice.pdf': 'Quarterly update\n\nGood morning, everyone. Thank you for joining the “quarterly” update — it’s a café-style chat today. ' +
    '• First, the numbers went up. • Second, the team grew. Region Result North Strong South Steady That is all for now. Questions are welcome at the end.',
  'libreoffice.rtf': QUARTERLY('• ', 'Region Result\nNorth Strong\nSouth Steady\n'),
  'pandoc.rtf': QUARTERLY('• ', 'Region\n Result\n\nNorth\n Strong\n\nSouth\n Steady\n\n'),
  'pages-250.pdf': Array(250).fill(PAGE).join('\n\n'),
  'windows-1252.txt': 'The “quoted” café — naïve.\n',
  'utf-16.txt': 'Sixteen-bit “text” here.\n',
  'pages-251.pdf': FAILED('pages-251.pdf', LIMIT('PDF has more than 250 pages')),
  'scanned.pdf': FAILED('scanned.pdf', 'this PDF has no extractable text (it may be scanned images — OCR needed)'),
  'old-format.docx': FAILED('old-format.docx', 'this is an old-format .doc, not a .docx. In Word: File → Save As → Word Document (.docx). Or just copy the text and use “New Script”.'),
  'text-named.docx': FAILED('text-named.docx', 'this isn’t a real Word .docx inside (it looks like a Pages or exported file). In Pages: File → Export To → Word. Or copy the text and use “New Script” to paste it.'),
  'zip64.docx': FAILED('zip64.docx', LIMIT('unsupported or excessive Word archive entries')),
  'entries-501.docx': FAILED('entries-501.docx', LIMIT('unsupported or excessive Word archive entries')),
  'encrypted.docx': FAILED('encrypted.docx', LIMIT('unsupported or oversized Word archive entry')),
  'duplicate-names.docx': FAILED('duplicate-names.docx', LIMIT('duplicate Word archive entry')),
  'no-document.docx': FAILED('no-document.docx', LIMIT('not a supported Word document')),
  'local-name.docx': FAILED('local-name.docx', LIMIT('inconsistent Word archive entry name')),
  'expands-9mib.docx': FAILED('expands-9mib.docx', LIMIT('Word entry actual expansion exceeds its declared size')),
};

test('each fixture through the upload pipeline and the worker: its text, or its own message', async () => {
  const names = fs.readdirSync(FIXTURES).filter((f) => /\.(docx|pdf|rtf|txt)$/.test(f) && f !== 'versions.txt').sort();
  assert.deepEqual(names, Object.keys(FIXTURE_CASES).sort(), 'every fixture has its case');
  for (const [name, expected] of Object.entries(FIXTURE_CASES)) {
    const r = await importFiles([fixture(name)]);
    const got = r.scripts.length ? r.scripts[0].text : r.note;
    assert.equal(got, expected, name);
    if (r.scripts.length) {
      assert.deepEqual([r.scripts[0].name, r.scripts[0].rich], [name.replace(/\.[a-z0-9]+$/, ''), name.endsWith('.docx')], name);
      assert.equal(r.note, 'Added 1 script.', name);
    } else {
      assert.equal(r.bad, true, name);
    }
  }
});

const text = (name, body) => [name, Buffer.from(body).toString('base64')];

test('the summary: one line per failure, names and messages as text; per-type refusals', async () => {
  const r = await importFiles([
    text('one.txt', 'first words'), text('<b>x</b>.md', 'second words'), text('empty.txt', ' \n '), text('page.html', '<nav>Menu</nav><p>Body <b>bold</b></p><footer>f</footer>'),
    text('notes.pages', 'x'), text('old.doc', 'x'), text('image.png', 'x'), text('big.txt', 'a '.repeat(1048577)), text('tags.txt', '<'.repeat(50001)),
    text('bad.rtf', '{\\rtf1 \\newword x}'), text('blank.rtf', '{\\rtf1 }'),
  ]);
  assert.deepEqual(r.scripts.map((s) => [s.name, s.text, s.rich]).sort(), [['<b>x</b>', 'second words', false], ['one', 'first words', false], ['page', 'Body bold', true]]);
  assert.equal(r.note, 'Added 3 scripts. Could not add:\n' + [
    'empty.txt — file is empty',
    'notes.pages — Apple Pages / old .doc can’t be read directly — in that app choose Export/Save As → PDF or Word (.docx), then upload that',
    'old.doc — Apple Pages / old .doc can’t be read directly — in that app choose Export/Save As → PDF or Word (.docx), then upload that',
    'image.png — unsupported type — use .docx, .pdf, .rtf, .html or .txt',
    'big.txt — Text imports must be smaller than 2 MB. Split the document or paste a shorter script.',
    'tags.txt — That document has too much formatting. Paste plain text instead.',
    'bad.rtf — RTF import: unsupported control \\newword. Export as .txt or .docx and try again.',
    'blank.rtf — no readable text found',
  ].join('\n'));
  assert.equal(r.bad, false);
  const selected = await page.evaluate(() => {
    const s = window.__KV_TEST__.library.state();
    return s.library.find((i) => i.id === s.selectedId).name;
  });
  assert.equal(selected, 'one', 'the first script added is selected');
  const html = await page.evaluate(() => document.getElementById('note').innerHTML);
  assert.ok(!html.includes('<b>'), 'a file name never becomes markup');
});

test('a file over 25 MB is refused before it is read', async () => {
  const got = await page.evaluate(async () => {
    const read = [];
    const file = { name: 'huge.txt', size: 30 * 1048576, arrayBuffer: () => read.push(1) && new Promise(() => {}), text: () => read.push(1) };
    await window.__KV_TEST__.transfer.loadFiles([file]);
    return { note: document.getElementById('note').innerText, read: read.length };
  });
  assert.deepEqual(got, {
    note: 'Could not add:\nhuge.txt — that file is 30 MB — scripts are text, so anything over 25 MB is probably not one. Copy the text and use “New Script” instead.',
    read: 0,
  });
});

test('one import at a time; an account switch ends an import silently, adding nothing more', async () => {
  const got = await page.evaluate(async () => {
    const T = window.__KV_TEST__.transfer;
    const L = window.__KV_TEST__.library;
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    L.showPartition('', 'guest');
    L.bootLibrary();
    let release;
    const slow = { name: 'slow.txt', size: 10, arrayBuffer: () => new Promise((r) => (release = () => r(new TextEncoder().encode('late words').buffer))) };
    const first = new File(['early words'], 'early.txt');
    const after = new File(['after words'], 'after.txt');
    const running = T.loadFiles([first, slow, after]);
    while (!release) await new Promise((r) => setTimeout(r, 5));
    await T.loadFiles([new File(['second import'], 'second.txt')]);
    const refused = document.getElementById('note').textContent;
    document.getElementById('note').textContent = 'marker';
    L.showPartition('acctkey001', 'account');
    release();
    await running;
    const acctNames = L.state().acct.scripts.map((i) => i.name);
    L.showPartition('', 'guest');
    return { refused, note: document.getElementById('note').textContent, acctNames, guest: L.state().guestAll.map((i) => i.name), running: T.running() };
  });
  assert.deepEqual(got, {
    refused: 'An import is already running. Wait for it to finish before choosing another file.',
    note: 'marker', acctNames: [], guest: ['early'], running: false,
  });
});

test('a folder upload of 250 files imports the first 200; hidden files are neither imported nor counted', async () => {
  const got = await page.evaluate(async () => {
    const T = window.__KV_TEST__.transfer;
    const L = window.__KV_TEST__.library;
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    L.showPartition('', 'guest');
    L.bootLibrary();
    const list = [];
    for (let i = 0; i < 250; i++) list.push({ file: new File([`words ${i}`], `s${i}.txt`), path: `Talks/s${i}.txt`, folder: 'Talks' });
    list.push({ file: new File(['x'], '.DS_Store'), path: 'Talks/.DS_Store', folder: 'Talks' });
    list.push({ file: new File(['x'], 'a.txt'), path: 'Talks/.git/a.txt', folder: 'Talks/.git' });
    list.push({ file: new File(['x'], 'photo.png'), path: 'Talks/photo.png', folder: 'Talks' });
    await T.folderUpload(list, 'Base', false);
    const lib = L.state().library;
    const note = document.getElementById('note').textContent;
    const none = await (async () => {
      await T.folderUpload([{ file: new File(['x'], 'photo.png'), path: 'F/photo.png', folder: 'F' }], '', false);
      const one = document.getElementById('note').textContent;
      await T.folderUpload([], '', false);
      return [one, document.getElementById('note').textContent];
    })();
    return { count: lib.length, folders: [...new Set(lib.map((i) => i.folder))], note, none };
  });
  assert.deepEqual(got, {
    count: 200, folders: ['Base/Talks'],
    note: 'Imported 200 scripts into 1 folder; skipped 1 file. Only the first 200 scripts of a folder upload are imported; upload the rest separately. ',
    none: ['No scripts imported; skipped 1 file that isn’t .docx, .pdf, .rtf, .html, .txt or .md.', 'No scripts imported: the folder has no files.'],
  });
});

test('a dropped folder three levels deep lands under the target folder', async () => {
  const got = await page.evaluate(async () => {
    const T = window.__KV_TEST__.transfer;
    const L = window.__KV_TEST__.library;
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    L.showPartition('', 'guest');
    L.bootLibrary();
    // File-system entries as the web view hands them over: listings in batches until an empty one.
    const file = (name, body) => ({ name, isFile: true, isDirectory: false, file: (ok) => ok(new File([body], name)) });
    const dir = (name, children) => ({
      name, isFile: false, isDirectory: true,
      createReader: () => {
        const batches = [children.slice(0, 1), children.slice(1), []];
        return { readEntries: (ok) => ok(batches.shift() || []) };
      },
    });
    const tree = dir('Show', [file('intro.txt', 'intro words'), dir('Act', [dir('Scene', [file('deep.md', 'deep words'), file('.hidden.txt', 'x')])]), dir('.git', [file('x.txt', 'x')])]);
    const items = [{ kind: 'file', webkitGetAsEntry: () => tree }];
    await T.importDropped({ items, files: [] }, 'Target');
    return { scripts: L.state().library.map((i) => [i.name, i.folder]).sort(), note: document.getElementById('note').textContent };
  });
  assert.deepEqual(got, {
    scripts: [['deep', 'Target/Show/Act/Scene'], ['intro', 'Target/Show']],
    note: 'Imported 2 scripts into 2 folders. ',
  });
});

test('one document parse at a time; a cancel ends the parse at once and frees the reader', async () => {
  const pdf = fixture('pages-250.pdf')[1];
  const got = await page.evaluate(async (b64) => {
    const T = window.__KV_TEST__.transfer;
    const bytes = () => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer;
    const controller = new AbortController();
    const first = T.parseDocument('pdf', bytes(), controller.signal).catch((e) => e.message);
    const second = await T.parseDocument('pdf', bytes()).catch((e) => e.message);
    const t0 = performance.now();
    controller.abort();
    const cancelled = await first;
    const ms = performance.now() - t0;
    const again = await T.parseDocument('docx', new Uint8Array([1, 2, 3]).buffer).catch((e) => e.message);
    const odd = await T.parseDocument('odt', new ArrayBuffer(4)).catch((e) => e.message);
    return { second, cancelled, quick: ms < 100, again, odd };
  }, pdf);
  assert.deepEqual(got, {
    second: 'Another document is being imported. Wait for it to finish before trying again.',
    cancelled: 'Import cancelled.', quick: true,
    again: LIMIT('invalid or oversized Word archive'),
    odd: 'Unsupported document type',
  });
});

test('files dropped on the page go into the folder shown; on a folder, into that folder', async () => {
  const got = await page.evaluate(async () => {
    const T = window.__KV_TEST__.transfer;
    const L = window.__KV_TEST__.library;
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    L.showPartition('', 'guest');
    L.bootLibrary();
    L.addToLibrary({ name: 'Seed', text: 'seed words', folder: 'Talks/2025' }, false);
    L.openFolder('Talks');
    const drop = async (target, name) => {
      const dt = new DataTransfer();
      dt.items.add(new File([name + ' words'], name + '.txt'));
      for (const type of ['dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      while (T.running()) await new Promise((r) => setTimeout(r, 5));
    };
    await drop(document.getElementById('libHeading'), 'onpage');
    await drop(document.querySelector('[data-drop="Talks/2025"]'), 'onfolder');
    return L.state().library.map((i) => [i.name, i.folder]).sort();
  });
  assert.deepEqual(got, [['Seed', 'Talks/2025'], ['onfolder', 'Talks/2025'], ['onpage', 'Talks']]);
});
