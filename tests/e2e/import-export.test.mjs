// Scripts in and out of the real program: documents uploaded through the file chooser and parsed by
// the import worker in the web view; an exported archive and a backup saved through the shell's save
// dialog; the backup restored into a fresh data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { startApp, startDisplay, enableDevHook, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'documents');
const WAIT = { timeout: WAIT_MS };

describe('import, export and backup in the program', () => {
  let display;
  let app;
  let main;
  let env;
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-export-'));
  before(async () => {
    display = await startDisplay({ windowManager: true });
    env = { ...process.env, DISPLAY: display.display };
    app = await startApp({ display: display.display });
    main = await app.page('main');
    await enableDevHook(main, 'transfer');
  });
  after(async () => {
    if (app) await app.kill();
    if (display) await display.close();
  });

  const note = (page) => page.evaluate(() => document.getElementById('note').innerText);
  const waitNote = (page, pattern) =>
    page.waitForFunction((p) => new RegExp(p).test(document.getElementById('note').innerText), WAIT, pattern.source);

  // Runs `action` in the page once the debugger call has returned (the save dialog blocks the page),
  // then answers the dialog: the path typed over the suggested name, then Return.
  async function saveAs(page, action, file) {
    await page.evaluate(`setTimeout(() => { ${action} }, 0)`);
    const xdotool = program('xdotool');
    const win = execFileSync(xdotool, ['search', '--sync', '--onlyvisible', '--name', '^Save a copy$'], { env, encoding: 'utf8', timeout: WAIT_MS })
      .trim().split('\n')[0];
    execFileSync(xdotool, ['windowactivate', '--sync', win], { env });
    execFileSync(xdotool, ['key', 'ctrl+a'], { env });
    execFileSync(xdotool, ['type', file], { env });
    execFileSync(xdotool, ['key', 'Return'], { env });
    const until = Date.now() + 15000;
    let size = -1;
    for (;;) {
      const now = fs.existsSync(file) ? fs.statSync(file).size : -1;
      if (now > 0 && now === size) return fs.readFileSync(file);
      if (Date.now() > until) throw new Error(`${file} was not written`);
      size = now;
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  test('uploaded DOCX, PDF, RTF and text files hold their text; a DOCX that is not one is refused', async () => {
    const input = await main.$('#fileInput');
    await input.uploadFile(...['libreoffice.docx', 'libreoffice.pdf', 'libreoffice.rtf', 'windows-1252.txt', 'text-named.docx']
      .map((f) => path.join(FIXTURES, f)));
    await waitNote(main, /^Added 4 scripts\./);
    assert.equal(await note(main), 'Added 4 scripts. Could not add:\ntext-named.docx — this isn’t a real Word .docx inside (it looks like a ' +
      'Pages or exported file). In Pages: File → Export To → Word. Or copy the text and use “New Script” to paste it.');
    const scripts = await main.evaluate(() => Object.fromEntries(window.__KV_TEST__.library.state().library
      .map((i) => [i.name, window.__KV_TEST__.library.plainTextOf(i)])));
    const opening = 'Good morning, everyone. Thank you for joining the “quarterly” update — it’s a café-style chat today.';
    assert.deepEqual(Object.keys(scripts).sort(), ['libreoffice', 'windows-1252']);
    assert.equal(scripts['windows-1252'], 'The “quoted” café — naïve.\n');
    const all = await main.evaluate(() => window.__KV_TEST__.library.state().library.map((i) => [i.name, i.rich !== undefined, window.__KV_TEST__.library.plainTextOf(i)]));
    const byKind = all.filter(([name]) => name === 'libreoffice');
    assert.equal(byKind.length, 3);
    for (const [, , text] of byKind) assert.ok(text.startsWith('Quarterly update') && text.includes(opening) && text.endsWith('Questions are welcome at the end.'), text);
  });

  test('Export (.zip) of two picked scripts is saved where the dialog says and passes unzip -t', async () => {
    const file = path.join(out, 'two.zip');
    const zip = await saveAs(main, `
      document.getElementById('selectModeBtn').click();
      const boxes = document.querySelectorAll('#scriptList .lib-pick');
      boxes[0].click();
      boxes[1].click();
      document.getElementById('exportSelBtn').click();`, file);
    assert.equal(zip.subarray(0, 4).toString('hex'), '504b0304');
    const tested = execFileSync(program('unzip'), ['-t', file], { encoding: 'utf8' });
    assert.match(tested, /No errors detected in compressed data/);
    assert.equal(execFileSync(program('unzip'), ['-Z1', file], { encoding: 'utf8' }).trim().split('\n').length, 2);
    await waitNote(main, /^Exported 2 scripts as scrollvane-scripts\.zip\.$/);
    await main.evaluate(() => document.getElementById('selectDoneBtn').click());
  });

  test('Back up, then Restore into a fresh data folder, and again', async () => {
    const file = path.join(out, 'scrollvane-library.json');
    const saved = JSON.parse(await saveAs(main, `document.getElementById('backupLibraryBtn').click();`, file));
    assert.equal(saved.format, 'scrollvane-library');
    assert.equal(saved.scripts.length, 4);

    const other = await startApp({ display: display.display });
    try {
      const page = await other.page('main');
      await enableDevHook(page, 'transfer');
      const input = await page.$('#libraryBackupFile');
      await input.uploadFile(file);
      await waitNote(page, /scripts restored/);
      assert.equal(await note(page), '4 scripts restored. Existing scripts were kept.');
      await page.evaluate(() => { document.getElementById('note').textContent = ''; });
      await input.uploadFile(file);
      await waitNote(page, /scripts restored/);
      assert.equal(await note(page), '0 scripts restored. Existing scripts were kept.');
      const names = await page.evaluate(() => window.__KV_TEST__.library.state().library.map((i) => i.name).sort());
      assert.deepEqual(names, ['libreoffice', 'libreoffice', 'libreoffice', 'windows-1252']);
    } finally {
      await other.kill();
    }
  });
});
