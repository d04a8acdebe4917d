// Backup and restore of the library, and the downloads of Back up and Export, in the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
let page;
before(async () => {
  h = await startHarness();
  page = await h.openPage('/index.html', {
    beforeLoad: (p) => p.evaluateOnNewDocument(() => {
      localStorage.clear();
      localStorage.setItem('kv_dev', 'true');
      const realSet = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        if (window.__refusedKey !== undefined && k === window.__refusedKey) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        return realSet.call(this, k, v);
      };
      // Downloads are caught at the link: the name and the object's bytes as text.
      window.__downloads = [];
      HTMLAnchorElement.prototype.click = function () {
        if (this.download) window.__downloads.push({ name: this.download, href: this.href });
      };
    }),
  });
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.transfer);
});
after(async () => {
  await h.close();
});

// An empty guest library with the given scripts added.
function fresh(entries) {
  return page.evaluate((entries) => {
    const L = window.__KV_TEST__.library;
    window.__refusedKey = undefined;
    window.__downloads = [];
    for (const k of Object.keys(localStorage)) if (k !== 'kv_dev') localStorage.removeItem(k);
    L.showPartition('', 'guest');
    L.bootLibrary();
    for (const e of entries) L.addToLibrary(e, false);
    document.getElementById('note').textContent = '';
  }, entries);
}

const listed = () => page.evaluate(() => window.__KV_TEST__.library.state().library
  .map((i) => [i.name, i.folder, !!i.pinned, i.rich === undefined ? i.text : i.rich]).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b))));

test('a backup restores into an empty library; restoring it again adds nothing', async () => {
  await fresh([
    { name: 'Plain', text: 'plain words here' },
    { name: 'Rich', rich: '<p>rich <b>words</b></p>', folder: 'Talks/2025', pinned: true },
    { name: 'Same', text: 'same text', folder: 'A' },
    { name: 'Same', text: 'same text', folder: 'B' },
  ]);
  const before = await listed();
  const backup = await page.evaluate(() => window.__KV_TEST__.libraryBackup());
  assert.deepEqual(backup.format, 'scrollvane-library');
  assert.deepEqual(backup.version, 1);
  const rich = backup.scripts.find((s) => s.name === 'Rich');
  assert.deepEqual(Object.keys(rich), ['name', 'text', 'rich', 'folder', 'pinned']);
  assert.deepEqual(rich, { name: 'Rich', text: null, rich: '<p>rich <b>words</b></p>', folder: 'Talks/2025', pinned: true });
  assert.deepEqual(backup.scripts.find((s) => s.name === 'Plain'), { name: 'Plain', text: 'plain words here', rich: null });

  await fresh([]);
  const added = await page.evaluate((b) => [window.__KV_TEST__.importLibraryBackup(b), window.__KV_TEST__.importLibraryBackup(b)], backup);
  assert.deepEqual(added, [4, 0]);
  assert.deepEqual(await listed(), before);
});

test('restore: what counts as the same script, what is cleaned, what is skipped', async () => {
  await fresh([{ name: 'Kept', text: 'kept words', folder: 'F' }]);
  const got = await page.evaluate(() => window.__KV_TEST__.importLibraryBackup({
    format: 'scrollvane-library', version: 1,
    scripts: [
      { name: 'Kept', text: 'kept words', rich: null, folder: 'F' },
      { name: 'Kept', text: null, rich: '<p>kept <b>words</b></p>', folder: 'F' },
      { name: 'Old', text: 'from before folders', rich: null },
      { name: 'Img', text: null, rich: '<p>pic<img src=x onerror="alert(1)"></p>' },
      { name: 'Empty', text: '   ', rich: null },
      { name: 'Pin', text: 'pinned one', rich: null, pinned: null, folder: null },
    ],
  }));
  assert.equal(got, 4);
  assert.deepEqual(await listed(), [
    ['Img', '', false, '<p>pic</p>'],
    ['Kept', 'F', false, '<p>kept <b>words</b></p>'],
    ['Kept', 'F', false, 'kept words'],
    ['Old', '', false, 'from before folders'],
    ['Pin', '', false, 'pinned one'],
  ]);
});

test('a refused backup or a refused write changes nothing', async () => {
  await fresh([{ name: 'Only', text: 'only words' }]);
  const snapshot = () => page.evaluate(() => JSON.stringify([localStorage.getItem('kv_library'), window.__KV_TEST__.library.state().library.length]));
  const start = await snapshot();
  const entry = (e) => Object.assign({ name: 'N', text: 'new words', rich: null }, e);
  const cases = [
    ['2001 scripts', { format: 'scrollvane-library', version: 1, scripts: Array.from({ length: 2001 }, (_, i) => entry({ name: 'n' + i })) },
      'Choose a Scrollvane library backup with up to 2,000 scripts.'],
    ['another format', { format: 'other', version: 1, scripts: [] }, 'Choose a Scrollvane library backup with up to 2,000 scripts.'],
    ['pinned as text', { format: 'scrollvane-library', version: 1, scripts: [entry(), entry({ pinned: 'yes' })] }, 'A script in this backup is invalid.'],
    ['a name that is no text', { format: 'scrollvane-library', version: 1, scripts: [entry({ name: 3 })] }, 'A script in this backup is invalid.'],
    ['a folder past 1000 characters', { format: 'scrollvane-library', version: 1, scripts: [entry({ folder: 'f'.repeat(1001) })] }, 'A script in this backup is invalid.'],
    ['a script over 2 MB', { format: 'scrollvane-library', version: 1, scripts: [entry({ text: 'é'.repeat(1048577) })] }, 'A script is larger than 2 MB.'],
  ];
  for (const [name, backup, message] of cases) {
    const got = await page.evaluate((b) => {
      try {
        return window.__KV_TEST__.importLibraryBackup(b);
      } catch (e) {
        return e.message;
      }
    }, backup);
    assert.equal(got, message, name);
    assert.equal(await snapshot(), start, name);
  }
  const refused = await page.evaluate((b) => {
    window.__refusedKey = 'kv_library';
    try {
      return window.__KV_TEST__.importLibraryBackup(b);
    } catch (e) {
      return e.message;
    } finally {
      window.__refusedKey = undefined;
    }
  }, { format: 'scrollvane-library', version: 1, scripts: [entry(), entry({ name: 'M', text: 'more words' })] });
  assert.equal(refused, 'There is not enough browser storage to restore this backup. Your original scripts are unchanged.');
  assert.equal(await snapshot(), start);
});

test('Restore from a file: the count, again 0, and a broken file says why', async () => {
  await fresh([{ name: 'One', text: 'one words' }, { name: 'Two', text: 'two words' }]);
  const text = await page.evaluate(() => JSON.stringify(window.__KV_TEST__.libraryBackup(), null, 2));
  await fresh([]);
  const notes = await page.evaluate(async (text) => {
    const T = window.__KV_TEST__.transfer;
    const out = [];
    for (const body of [text, text, '{"format":']) {
      await T.restoreBackupFile(new File([body], 'scrollvane-library.json'));
      const note = document.getElementById('note');
      out.push([note.textContent, note.classList.contains('bad')]);
    }
    return out;
  }, text);
  assert.deepEqual(notes.slice(0, 2), [['2 scripts restored. Existing scripts were kept.', false], ['0 scripts restored. Existing scripts were kept.', false]]);
  assert.equal(notes[2][1], true);
  assert.match(notes[2][0], /JSON/);
});

test('Back up downloads scrollvane-library.json; one over 20 MB downloads nothing and says so', async () => {
  await fresh([{ name: 'One', text: 'one words' }]);
  const got = await page.evaluate(async () => {
    document.getElementById('backupLibraryBtn').click();
    const d = window.__downloads[0];
    return { name: d.name, body: await (await fetch(d.href)).text(), note: document.getElementById('note').textContent };
  });
  assert.deepEqual(got, {
    name: 'scrollvane-library.json',
    body: JSON.stringify({ format: 'scrollvane-library', version: 1, scripts: [{ name: 'One', text: 'one words', rich: null }] }, null, 2),
    note: 'Backup download started.',
  });
  const big = await page.evaluate(() => {
    const L = window.__KV_TEST__.library;
    for (let i = 0; i < 11; i++) L.libKeepUnsaved({ name: 'Big ' + i, text: 'word '.repeat(400000) });
    window.__downloads = [];
    window.__KV_TEST__.transfer.saveBackup();
    return { downloads: window.__downloads.length, note: document.getElementById('note').textContent };
  });
  assert.deepEqual(big, {
    downloads: 0,
    note: 'Library backups must be no larger than 20 MB. No backup was downloaded. Open individual scripts in the editor to download copies. Your library is unchanged.',
  });
});

test('Export (.zip) of two picked scripts and Export script of one', async () => {
  await fresh([{ name: 'Intro', text: 'first words', folder: 'Talks' }, { name: 'Outro: end?', rich: '<p>last <b>words</b></p>' }]);
  const got = await page.evaluate(async () => {
    const L = window.__KV_TEST__.library;
    const items = L.state().library;
    window.__KV_TEST__.transfer.exportScripts(items);
    const zip = window.__downloads[0];
    const bytes = new Uint8Array(await (await fetch(zip.href)).arrayBuffer());
    const note = document.getElementById('note').textContent;
    window.__KV_TEST__.transfer.exportScript(items.find((i) => i.name === 'Outro: end?'));
    const txt = window.__downloads[1];
    return { zip: zip.name, size: bytes.length, signature: Array.from(bytes.slice(0, 4)), note, txt: txt.name, text: await (await fetch(txt.href)).text() };
  });
  assert.deepEqual(got, {
    zip: 'scrollvane-scripts.zip', size: got.size, signature: [0x50, 0x4b, 3, 4], note: 'Exported 2 scripts as scrollvane-scripts.zip.',
    txt: 'Outro end.txt', text: 'last words',
  });
});
