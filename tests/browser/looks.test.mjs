// Keeping a look in the built page (headless Chromium): the colour editor's hex fields, schemes saved,
// chosen and deleted, my defaults across a reload, and the Saved setups pane with its limits, files
// and a store that refuses writes.
/* global window, document, localStorage, sessionStorage, Event, Storage, Blob, URL */ // code run inside the page
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
let dir;
before(async () => {
  h = await startHarness();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-looks-'));
});
after(async () => {
  if (h) await h.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A page over empty storage with `seed` stored; the native dialogs are answered from `answers`
// (a list: true/false for confirm, a text or null for prompt), and each one's text is kept.
async function openLooks({ seed = {}, answers = [], pane = 'pane-look' } = {}) {
  const page = await h.openPage('/index.html?kv_dev=1', {
    beforeLoad: (p) => p.evaluateOnNewDocument((s) => {
      // Every write can be refused, as a full store refuses it.
      const real = Storage.prototype.setItem;
      Storage.prototype.setItem = function setItem(k, v) {
        if (sessionStorage.getItem('refuse') && k !== '__kv_t') throw new Error('QuotaExceededError');
        return real.call(this, k, v);
      };
      // Files handed to the download, and files read.
      window.__downloads = [];
      const realUrl = URL.createObjectURL;
      URL.createObjectURL = (b) => {
        window.__downloads.push(b);
        return realUrl(b);
      };
      window.__reads = 0;
      const realText = Blob.prototype.text;
      Blob.prototype.text = function text() {
        window.__reads += 1;
        return realText.call(this);
      };
      if (sessionStorage.getItem('fresh')) return;
      sessionStorage.setItem('fresh', '1');
      localStorage.clear();
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v));
    }, seed),
  });
  // A script in the reader and the Customize panel open (its controls take the focus only then) on `pane`.
  await page.evaluate((p) => {
    window.__KV_TEST__.openScript('Some words to read here.', false);
    window.__KV_TEST__.setInspector(true);
    document.querySelector(`#setTabs [data-pane="${p}"]`).click();
  }, pane);
  // The file handed to the download is read from the page; nothing is saved on disk.
  const cdp = await page.createCDPSession();
  await cdp.send('Page.setDownloadBehavior', { behavior: 'deny' });
  page.dialogs = [];
  page.on('dialog', async (d) => {
    page.dialogs.push([d.type(), d.message(), d.defaultValue()]);
    const a = answers.shift();
    if (a === false || a === null || a === undefined) await d.dismiss();
    else await d.accept(a === true ? undefined : a);
  });
  return page;
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const refuse = (page, on) => page.evaluate((o) => (o ? sessionStorage.setItem('refuse', '1') : sessionStorage.removeItem('refuse')), on);
const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const status = (page) => page.evaluate(() => {
  const out = document.getElementById('setupStatus');
  return [out.textContent, out.classList.contains('bad')];
});
const note = (page) => page.evaluate(() => [document.getElementById('note').textContent, document.getElementById('note').classList.contains('bad')]);

function typeHex(page, id, value, how = 'input') {
  return page.evaluate((i, v, kind) => {
    const el = document.getElementById(i);
    el.focus();
    el.value = v;
    el.dispatchEvent(new Event(kind === 'paste' ? 'input' : kind, { bubbles: true }));
    return { value: el.value, bad: el.classList.contains('bad'), picker: document.getElementById(i.replace('Hex', '')).value };
  }, id, value, how);
}

const blur = (page, id) => page.evaluate((i) => {
  document.getElementById(i).blur();
  const el = document.getElementById(i);
  return { value: el.value, bad: el.classList.contains('bad') };
}, id);

test('hex fields: a pasted colour without "#" is taken, a bad one is marked and changes nothing, blur shows the colour in use', async () => {
  const page = await openLooks();
  const pasted = await typeHex(page, 'ccCurHex', 'ffd23f', 'paste');
  assert.deepEqual([pasted.value, pasted.bad, pasted.picker], ['ffd23f', false, '#ffd23f'], 'the field keeps the text while it has the focus');
  assert.equal((await stored(page, 'kv_settings')).cc.cur, '#ffd23f');
  assert.deepEqual(await blur(page, 'ccCurHex'), { value: '#FFD23F', bad: false });
  const bad = await typeHex(page, 'ccCurHex', '#fff');
  assert.deepEqual([bad.bad, bad.picker], [true, '#ffd23f']);
  assert.equal((await stored(page, 'kv_settings')).cc.cur, '#ffd23f');
  assert.deepEqual(await blur(page, 'ccCurHex'), { value: '#FFD23F', bad: false });
  // The report follows: a marker this close to the text is called out.
  const warn = await page.evaluate(() => [...document.querySelectorAll('#ccWarn > div')].map((d) => [d.className, d.textContent]));
  assert.deepEqual(warn[2], ['warn', '\u26a0 Marker vs text 1.29:1 \u2014 the current word will not stand out']);
  assert.deepEqual(warn[0], ['ok', 'Text on background 17.66:1']);
  await page.close();
});

test('an edit under Pure selects Custom colors and keeps the other four', async () => {
  const page = await openLooks();
  await page.select('#schemeSel', 'pure');
  assert.equal((await stored(page, 'kv_settings')).cc.ink, '#ffffff');
  await typeHex(page, 'ccBgHex', '#102030');
  const s = await stored(page, 'kv_settings');
  assert.equal(s.scheme, 'custom');
  assert.deepEqual(s.cc, { bg: '#102030', ink: '#ffffff', dim: '#5e5e5e', cur: '#4da3ff', line: '#4da3ff' });
  assert.equal(await page.evaluate(() => document.getElementById('schemeSel').value), 'custom');
  await page.close();
});

test('schemes: two saved, the second chosen, the first deleted; my default follows the survivor', async () => {
  const page = await openLooks({ answers: ['First', '<b>x</b>', true] });
  await typeHex(page, 'ccInkHex', '#111111');
  await click(page, 'schemeSaveBtn');
  assert.deepEqual(await note(page), ['Saved scheme "First".', false]);
  await typeHex(page, 'ccInkHex', '#eeeeee');
  await click(page, 'schemeSaveBtn');
  assert.deepEqual(page.dialogs.slice(0, 2).map((d) => d[0] + ':' + d[1] + ':' + d[2]), ['prompt:Name this scheme:My scheme', 'prompt:Name this scheme:My scheme']);
  const options = await page.evaluate(() => [...document.getElementById('schemeSel').options].map((o) => [o.value, o.textContent, o.innerHTML]));
  assert.deepEqual(options.slice(5), [['user:0', 'First', 'First'], ['user:1', '<b>x</b>', '&lt;b&gt;x&lt;/b&gt;'], ['custom', 'Custom colors', 'Custom colors']]);
  assert.equal(await text(page, 'schemeOut'), '2 saved schemes');
  // The second chosen, kept as my default, then the first deleted.
  await page.select('#schemeSel', 'user:1');
  await click(page, 'saveDefBtn');
  assert.equal((await stored(page, 'kv_defaults')).scheme, 'user:1');
  await page.select('#schemeSel', 'user:0');
  assert.equal(await page.evaluate(() => document.getElementById('schemeDelBtn').disabled), false);
  await click(page, 'schemeDelBtn');
  assert.equal(page.dialogs[2][1], 'Delete the scheme "First"? Your other settings are not affected.');
  assert.equal(await page.evaluate(() => document.getElementById('schemeSel').value), 'custom');
  assert.equal(await page.evaluate(() => document.getElementById('schemeDelBtn').disabled), true);
  assert.deepEqual((await stored(page, 'kv_schemes')).map((e) => e.name), ['<b>x</b>']);
  assert.equal(await text(page, 'schemeOut'), '1 saved scheme');
  assert.equal((await stored(page, 'kv_defaults')).scheme, 'user:0', 'the snapshot names the survivor at its new place');
  // Restore: the survivor's colours are back after the reload.
  await Promise.all([page.waitForNavigation(), click(page, 'loadDefBtn')]);
  const after = await page.evaluate(() => [document.getElementById('schemeSel').value, document.getElementById('ccInkHex').value]);
  assert.deepEqual(after, ['user:0', '#EEEEEE']);
  await page.close();
});

test('my default: Restore brings back the saved text size; a declined Factory reset changes nothing', async () => {
  const page = await openLooks({ answers: [false, true] });
  assert.deepEqual([await text(page, 'defOut'), await page.evaluate(() => document.getElementById('loadDefBtn').disabled)], ['none saved yet', true]);
  const setFs = (v) => page.evaluate((x) => {
    const el = document.getElementById('fsCtl');
    el.value = String(x);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    // The end of the drag: saved now rather than by the drag's timer.
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, v);
  await setFs(80);
  await click(page, 'saveDefBtn');
  assert.deepEqual(await note(page), ['Saved these settings as your default.', false]);
  assert.match(await text(page, 'defOut'), /^saved \S/);
  await setFs(30);
  const before = await page.evaluate(() => localStorage.getItem('kv_settings'));
  await click(page, 'resetDefBtn');
  assert.equal(page.dialogs[0][1], 'Reset every appearance setting back to the Scrollvane defaults? Your scripts are not affected.');
  assert.equal(await page.evaluate(() => localStorage.getItem('kv_settings')), before);
  await Promise.all([page.waitForNavigation(), click(page, 'loadDefBtn')]);
  assert.equal((await stored(page, 'kv_settings')).fs, 80);
  assert.equal(await page.evaluate(() => document.getElementById('fsCtl').value), '80');
  // Factory reset confirmed: the defaults, and the device choices stay.
  await page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem('kv_settings'));
    localStorage.setItem('kv_settings', JSON.stringify({ ...s, micId: 'usb-1' }));
  });
  await page.reload();
  await Promise.all([page.waitForNavigation(), click(page, 'resetDefBtn')]);
  const s = await stored(page, 'kv_settings');
  assert.deepEqual([s.fs, s.micId], [52, 'usb-1']);
  await page.close();
});

test('saved setups: name, limits, stored entries, capture with a timed speed', async () => {
  const sixty = Array.from({ length: 60 }, (_, i) => ({ name: 'S' + i, values: { fs: 20 + i } }));
  const page = await openLooks({ seed: { sv_setups: sixty, kv_settings: { speed: 450, timedOn: true } }, answers: [true], pane: 'pane-setups' });
  assert.equal((await stored(page, 'sv_setups')).length, 50, 'written back as loaded');
  assert.equal(await page.evaluate(() => document.getElementById('savedSetup').options.length), 51);
  await click(page, 'saveSetupBtn');
  assert.deepEqual(await status(page), ['Give this setup a name.', true]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setupName');
  await page.evaluate(() => {
    document.getElementById('setupName').value = ' Desk ';
  });
  await click(page, 'saveSetupBtn');
  assert.deepEqual(await status(page), ['You have 50 setups. Delete one before adding another.', true]);
  // One deleted, then saved: the timed speed is kept within the slider's range.
  await page.select('#savedSetup', '0');
  await click(page, 'deleteSetupBtn');
  assert.equal(page.dialogs[0][1], 'Delete the saved setup \u201cS0\u201d? Your current settings stay as they are.');
  assert.deepEqual(await status(page), ['Saved setup deleted.', false]);
  await click(page, 'saveSetupBtn');
  assert.deepEqual(await status(page), ['Setup saved on this device.', false]);
  const list = await stored(page, 'sv_setups');
  assert.deepEqual([list.length, list[49].name, list[49].values.speed, list[49].values.timedOn, Object.keys(list[49].values).length], [50, 'Desk', 300, true, 29]);
  assert.equal(await page.evaluate(() => document.getElementById('savedSetup').value), '49');
  // Export: the file of the current settings, speed 300 too.
  await click(page, 'exportSetupBtn');
  assert.deepEqual(await status(page), ['Setup exported.', false]);
  const file = await page.evaluate(async () => {
    const b = window.__downloads[window.__downloads.length - 1];
    return [b.type, await b.text()];
  });
  assert.equal(file[0], 'application/json');
  const parsed = JSON.parse(file[1]);
  assert.deepEqual([parsed.format, parsed.version, parsed.name, parsed.values.speed, parsed.values.scheme], ['scrollvane-reading-setup', 1, 'Desk', 300, 'custom']);
  assert.equal(file[1], JSON.stringify(parsed, null, 2));
  // Import with 50 saved.
  const good = path.join(dir, 'good.json');
  fs.writeFileSync(good, file[1]);
  const input = await page.$('#setupFile');
  await input.uploadFile(good);
  await page.waitForFunction(() => document.getElementById('setupStatus').textContent.startsWith('Delete'));
  assert.deepEqual(await status(page), ['Delete a saved setup before importing another.', true]);
  await page.close();
});

test('a capture that fails says why, on Save setup and on Export setup', async () => {
  const page = await openLooks({ seed: { kv_settings: { fs: 500 } }, pane: 'pane-setups' });
  await page.evaluate(() => {
    document.getElementById('setupName').value = 'Huge';
  });
  for (const id of ['saveSetupBtn', 'exportSetupBtn']) {
    await page.evaluate(() => {
      document.getElementById('setupStatus').textContent = '';
    });
    await click(page, id);
    assert.deepEqual(await status(page), ['Invalid fs', true], id);
  }
  assert.deepEqual([await stored(page, 'sv_setups'), await page.evaluate(() => window.__downloads.length)], [[], 0]);
  await page.close();
});

test('import: size before reading, the parser message, never applied, the same file twice', async () => {
  const page = await openLooks();
  const input = await page.$('#setupFile');
  const importFile = async (name, body) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, body);
    await page.evaluate(() => {
      document.getElementById('setupStatus').textContent = '';
    });
    await input.uploadFile(file);
    await page.waitForFunction(() => document.getElementById('setupStatus').textContent !== '');
    return [...(await status(page)), await page.evaluate(() => document.getElementById('setupFile').value)];
  };
  const big = JSON.stringify({ format: 'scrollvane-reading-setup', version: 1, values: { fs: 60 }, pad: 'x'.repeat(40 * 1024) });
  assert.deepEqual(await importFile('big.json', big), ['Setup files must be smaller than 32 KB.', true, '']);
  assert.equal(await page.evaluate(() => window.__reads), 0, 'refused unread');
  const bad = await importFile('bad.json', '{"format": ');
  assert.match(bad[0], /JSON/);
  assert.equal(bad[1], true);
  const before = await stored(page, 'kv_settings');
  const setup = JSON.stringify({ format: 'scrollvane-reading-setup', version: 1, name: 'Big text', values: { fs: 120 } });
  assert.deepEqual(await importFile('setup.json', setup), ['Imported. Choose Apply when you are ready.', false, '']);
  assert.deepEqual(await importFile('setup.json', setup), ['Imported. Choose Apply when you are ready.', false, '']);
  assert.deepEqual((await stored(page, 'sv_setups')).map((e) => e.name), ['Big text', 'Big text']);
  assert.deepEqual(await stored(page, 'kv_settings'), before, 'an import applies nothing');
  assert.equal(await page.evaluate(() => document.getElementById('savedSetup').value), '1');
  // Apply: the settings and the controls take it.
  await click(page, 'applySetupBtn');
  assert.deepEqual(await status(page), ['Reading setup applied.', false]);
  assert.equal((await stored(page, 'kv_settings')).fs, 120);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('fsCtl').value, document.getElementById('fsOut').textContent]), ['120', '120']);
  await page.select('#savedSetup', '');
  await click(page, 'applySetupBtn');
  assert.deepEqual(await status(page), ['Choose a saved setup first.', true]);
  await page.close();
});

test('a refusing store: each change says it failed, and the lists stay what is stored', async () => {
  const page = await openLooks({ answers: ['Mine', true, true] });
  await page.evaluate(() => {
    document.getElementById('setupName').value = 'Desk';
  });
  await click(page, 'saveSetupBtn');
  await refuse(page, true);
  await click(page, 'schemeSaveBtn');
  assert.match((await note(page))[0], /^Could not save the scheme “Mine”\./);
  assert.equal((await note(page))[1], true);
  assert.equal(await page.evaluate(() => document.getElementById('schemeSel').options.length), 6);
  await click(page, 'saveDefBtn');
  assert.deepEqual(await note(page), ['Could not save your default. This device\u2019s storage is full or blocked.', true]);
  assert.equal(await text(page, 'defOut'), 'none saved yet');
  await click(page, 'saveSetupBtn');
  assert.deepEqual(await status(page), ['Could not save the setup. This device\u2019s storage is full or blocked.', true]);
  await page.select('#savedSetup', '0');
  await click(page, 'deleteSetupBtn');
  assert.deepEqual(await status(page), ['Could not delete the setup. This device\u2019s storage is full or blocked.', true]);
  const file = path.join(dir, 'refused.json');
  fs.writeFileSync(file, JSON.stringify({ format: 'scrollvane-reading-setup', version: 1, values: { fs: 60 } }));
  await (await page.$('#setupFile')).uploadFile(file);
  await page.waitForFunction(() => document.getElementById('setupStatus').textContent.startsWith('Could not import'));
  assert.deepEqual(await status(page), ['Could not import setup. This device\u2019s storage is full or blocked.', true]);
  assert.equal(await page.evaluate(() => document.getElementById('savedSetup').options.length), 2, 'one setup, as stored');
  // Factory reset confirmed: nothing is written, so nothing reloads.
  await page.evaluate(() => {
    window.__samePage = true;
  });
  await click(page, 'resetDefBtn');
  await page.waitForFunction(() => /^Could not change your settings\./.test(document.getElementById('note').textContent));
  assert.equal(await page.evaluate(() => window.__samePage), true);
  await refuse(page, false);
  assert.deepEqual((await stored(page, 'sv_setups')).map((e) => e.name), ['Desk']);
  await page.close();
});
