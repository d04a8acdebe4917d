// The script library in the real program: what is written survives a restart and a termination
// signal; a full storage keeps the draft, whose copy is saved through the shell's save dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, startDisplay, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';
import { SANITIZE_CASES } from '../browser/sanitize-cases.mjs';

const WAIT = { timeout: WAIT_MS };
const REFUSED_FULL = 'Not saved: this browser refused to store the script (its storage is full or blocked). Your draft is still here — download a copy, free some space and press Save again, or keep it for this session only.';

async function workspace(app) {
  const main = await app.page('main');
  await main.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await main.waitForFunction(() => !!window.__KV_TEST__, WAIT);
  return main;
}

// Each row as its name and its detail line; the folder tree as its labels.
const listed = () => ({
  rows: [...document.querySelectorAll('#scriptList li')].map((li) => li.querySelector('.lib-row-name').textContent + ' | ' +
    li.querySelector('.lib-row-meta').textContent),
  tree: [...document.querySelectorAll('#folderTree .tree-name')].map((n) => n.textContent),
});

async function writeScript(main, name, text) {
  await main.click('#newBtn');
  await main.waitForFunction(() => document.activeElement && document.activeElement.id === 'edArea', WAIT);
  await main.type('#edName', name);
  await main.click('#edArea');
  await main.keyboard.type(text);
  await main.click('#edSave');
}

async function rowMenuOnce(main, name, entry) {
  const rows = await main.$$('#scriptList li');
  for (const row of rows) {
    if ((await row.$eval('.lib-row-name', (n) => n.textContent)) !== name) continue;
    await (await row.$('.lib-row-menu')).click();
    const items = await main.$$('.lib-menu button');
    for (const item of items) if ((await item.evaluate((n) => n.textContent)) === entry) return item.click();
  }
  throw new Error(`no "${entry}" for ${name}`);
}

// The list may be drawn again (rows added in a later task) between finding a row and clicking it:
// then the row is found again.
async function rowMenu(main, name, entry) {
  for (let tries = 0; ; tries++) {
    try {
      return await rowMenuOnce(main, name, entry);
    } catch (e) {
      if (tries >= 5 || !/detached|not attached/i.test(String(e && e.message))) throw e;
    }
  }
}

describe('writing, filing and undoing, then a restart', () => {
  let app;
  let data;
  before(async () => {
    data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-lib-'));
    app = await startApp({ dataDir: data });
  });
  after(async () => {
    if (app) await app.kill();
  });

  test('write, rename, file, pin, delete and undo; the same list after a restart', async () => {
    const main = await workspace(app);
    await writeScript(main, 'Opening', 'Good evening and welcome to the show');
    await writeScript(main, 'Closing', 'Thank you all for coming tonight');

    await rowMenu(main, 'Opening', 'Edit script');
    await main.click('#edName', { clickCount: 3 });
    await main.keyboard.type('Opening remarks');
    await main.click('#edSave');

    await main.click('.library-tools > summary');
    await main.click('#newFolderMenuBtn');
    await main.type('#folderName', 'Talks');
    await main.keyboard.press('Enter');
    await main.waitForFunction(() => !document.getElementById('folderDialog').open, WAIT);
    await main.click('#folderTree .tree-label[data-all]');

    await rowMenu(main, 'Opening remarks', 'Move to…');
    await main.select('#folderPick', 'Talks');
    await main.click('#folderDialogOk');
    await rowMenu(main, 'Closing', 'Pin to top');
    const kept = await main.evaluate(listed);
    assert.deepEqual(kept, {
      rows: ['Closing | Pinned · 6 words · about 1 min', 'Opening remarks | Talks · 7 words · about 1 min'],
      tree: ['All scripts', 'No folder', 'Talks'],
    });

    await rowMenu(main, 'Closing', 'Delete');
    await main.waitForFunction(() => document.getElementById('undoText').textContent === 'Deleted “Closing”.', WAIT);
    await main.evaluate(() => document.activeElement.blur());
    await main.keyboard.down('Control');
    await main.keyboard.press('z');
    await main.keyboard.up('Control');
    await main.waitForFunction(() => document.getElementById('note').textContent === 'Restored “Closing”.', WAIT);
    assert.deepEqual(await main.evaluate(listed), kept);

    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    app = await startApp({ dataDir: data });
    const again = await app.page('main');
    assert.deepEqual(await again.evaluate(listed), kept);
  });
});

test('a script saved just before SIGTERM, SIGINT or SIGHUP is there after a restart', async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-lib-'));
  const saved = [];
  let app = await startApp({ dataDir: data });
  try {
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      const main = await workspace(app);
      await writeScript(main, 'Before ' + signal, 'kept across a termination signal');
      await main.waitForFunction(() => !document.getElementById('editorModal').classList.contains('open'), WAIT);
      saved.unshift('Before ' + signal + ' | 5 words · about 1 min');
      // The editor closes once the page's storage took the script: the signal comes at once, long
      // before the engine would have written it to the disk by itself.
      app.child.kill(signal);
      assert.deepEqual(await app.exited, { code: 0, signal: null }, signal + ' ends the program normally');
      await app.kill();
      app = await startApp({ dataDir: data });
      const again = await app.page('main');
      assert.deepEqual((await again.evaluate(listed)).rows, saved, signal);
    }
  } finally {
    await app.kill();
  }
});

describe('a full storage', () => {
  let display;
  let app;
  let main;
  let env;
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-download-'));
  before(async () => {
    display = await startDisplay({ windowManager: true });
    env = { ...process.env, DISPLAY: display.display };
    // The disk under the program's storage is full past 1 MiB: local storage takes the filler, the
    // shell's journal does not.
    app = await startApp({ display: display.display, env: { SCROLLVANE_TEST_STORAGE_CAPACITY: String(1 << 20) } });
    main = await workspace(app);
  });
  after(async () => {
    if (app) await app.kill();
    if (display) await display.close();
  });

  // Clicks "Download a copy" and answers the save dialog with keys typed by xdotool. While the dialog
  // is open the web view takes no debugger calls: the click is queued before it opens.
  async function download(keys) {
    await main.evaluate(() => setTimeout(() => document.querySelector('.ed-status button').click(), 0));
    const win = execFileSync(program('xdotool'), ['search', '--sync', '--onlyvisible', '--name', '^Save a copy$'], { env, encoding: 'utf8', timeout: WAIT_MS })
      .trim().split('\n')[0];
    execFileSync(program('xdotool'), ['windowactivate', '--sync', win], { env });
    for (const k of keys) execFileSync(program('xdotool'), k, { env });
  }

  async function dialogGone() {
    const until = Date.now() + 15000;
    for (;;) {
      try {
        execFileSync(program('xdotool'), ['search', '--onlyvisible', '--name', '^Save a copy$'], { env, stdio: 'ignore' });
      } catch {
        return; // xdotool finds no such window
      }
      if (Date.now() > until) throw new Error('the save dialog stays open');
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async function fileAppears(file) {
    const until = Date.now() + 15000;
    while (!fs.existsSync(file) || !fs.readFileSync(file, 'utf8').endsWith('</p>')) {
      if (Date.now() > until) throw new Error(`${file} was not written`);
      await new Promise((r) => setTimeout(r, 50));
    }
    return fs.readFileSync(file, 'utf8');
  }

  test('the editor keeps the draft and says why', async () => {
    const filled = await main.evaluate(() => {
      let size = 1 << 22;
      let n = 0;
      while (size >= 1) {
        try {
          localStorage.setItem('filler' + n, 'x'.repeat(size));
          n++;
        } catch (_) {
          size >>= 1;
        }
      }
      return n;
    });
    assert.ok(filled > 0);
    await writeScript(main, 'Full <house> & co', 'Words that do not fit');
    const got = await main.evaluate(() => ({
      open: document.getElementById('editorModal').classList.contains('open'),
      status: document.querySelector('.ed-status p').textContent,
      draft: document.getElementById('edArea').textContent,
    }));
    assert.deepEqual(got, { open: true, status: REFUSED_FULL, draft: 'Words that do not fit' });
  });

  test('"Download a copy" writes the file the save dialog names; declining writes nothing', async () => {
    const file = path.join(out, 'copy.html');
    await download([['key', 'ctrl+a'], ['type', file], ['key', 'Return']]);
    assert.equal(await fileAppears(file), '<!DOCTYPE html><meta charset="utf-8"><title>Full &lt;house> &amp; co</title>\n<p>Words that do not fit</p>');

    await main.evaluate(() => { document.getElementById('note').textContent = ''; });
    await download([['key', 'Escape']]);
    await dialogGone();
    assert.deepEqual(fs.readdirSync(out), ['copy.html']);
    assert.equal(await main.evaluate(() => document.getElementById('note').textContent), '', 'a declined copy is no failure');
  });

  test('a copy that cannot be written is reported on the page', async () => {
    // sysfs takes no new files, not even from root.
    await download([['key', 'ctrl+a'], ['type', '/sys/sv-copy.html'], ['key', 'Return']]);
    await main.waitForFunction(() => /^Could not save “sv-copy\.html”: /.test(document.getElementById('note').textContent), WAIT);
  });

  test('"Keep for this session only" lists the script as not saved', async () => {
    await main.click('.ed-status button:nth-of-type(2)');
    const rows = (await main.evaluate(listed)).rows;
    assert.deepEqual(rows, ['Full <house> & co | 5 words · about 1 min · not saved on this device']);
  });
});

test('sanitizeRich in the program\'s web view', async () => {
  const app = await startApp();
  try {
    const main = await workspace(app);
    const got = await main.evaluate((cases) => cases.map(([, html]) => window.__KV_TEST__.sanitizeRich(html)), SANITIZE_CASES);
    SANITIZE_CASES.forEach(([name, , expected], i) => assert.equal(got[i], expected, name));
  } finally {
    await app.kill();
  }
});
