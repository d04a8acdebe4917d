// Nothing the user saved is lost to a crash: scripts saved in the editor survive a SIGKILL at any
// moment after the save, and a kill in the middle of the journal's append loses only that save,
// which the page never reported.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, startBus, startDisplay, WAIT_MS } from './harness.mjs';
import { seedStorage } from './storage-seed.mjs';

const WAIT = { timeout: WAIT_MS };
const ROUNDS = 20;
const FOLDERS = ['', 'Talks', 'Notes'];
const JOURNAL = path.join('net.glassorchard.desktop', 'webview', 'storage.journal');

let display;
let bus;
let data;
before(async () => {
  display = await startDisplay();
  bus = await startBus();
  data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-durable-'));
});
after(async () => {
  if (bus) await bus.close();
  if (display) await display.close();
});

function start(env = {}) {
  return startApp({ display: display.display, sessionBus: bus, dataDir: data, env });
}

async function workspace(app) {
  const main = await app.page('main');
  await main.waitForSelector('#newBtn', WAIT);
  return main;
}

// The scripts local storage holds, as name, folder and the text a reader sees; sorted by name.
function stored(main) {
  return main.evaluate(() => {
    const items = JSON.parse(localStorage.getItem('kv_library') || '[]');
    const plain = (html) => {
      const div = document.createElement('div');
      div.innerHTML = html;
      return div.innerText.trim();
    };
    return items
      .map((item) => ({ name: item.name, folder: item.folder || '', text: plain(item.rich || item.text || '') }))
      .sort((a, b) => (a.name < b.name ? -1 : 1));
  });
}

async function makeFolder(main, name) {
  await main.click('.library-tools > summary');
  await main.click('#newFolderMenuBtn');
  await main.type('#folderName', name);
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => !document.getElementById('folderDialog').open, WAIT);
}

async function openFolder(main, folder) {
  if (!folder) {
    await main.click('#folderTree .tree-label[data-all]');
    return;
  }
  const buttons = await main.$$('#folderTree .tree-label');
  for (const b of buttons) {
    if ((await b.$eval('.tree-name', (n) => n.textContent)) === folder) return b.click();
  }
  throw new Error(`no folder ${folder}`);
}

// Writes a script in the editor and presses Save; resolves once the page has reported it saved (the
// editor closed).
async function saveScript(main, name, text) {
  await main.click('#newBtn');
  await main.waitForFunction(() => document.activeElement && document.activeElement.id === 'edArea', WAIT);
  await main.type('#edName', name);
  await main.click('#edArea');
  await main.keyboard.type(text);
  await main.click('#edSave');
  await main.waitForFunction(() => !document.getElementById('editorModal').classList.contains('open'), WAIT);
}

// Resolves once the page has drawn its next frame.
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

const byName = (list) => list.slice().sort((a, b) => (a.name < b.name ? -1 : 1));

test('saved scripts survive a SIGKILL at any moment after the save, and a kill inside an append', async () => {
  const expected = [];
  for (let round = 0; round < ROUNDS; round++) {
    const app = await start();
    try {
      const main = await workspace(app);
      assert.deepEqual(await stored(main), byName(expected), `before round ${round}`);
      if (round === 0) {
        for (const [i, folder] of FOLDERS.slice(1).entries()) {
          if (i) await openFolder(main, ''); // a new folder goes inside the open one
          await makeFolder(main, folder);
        }
      }
      const folder = FOLDERS[round % FOLDERS.length];
      await openFolder(main, folder);
      const script = { name: `Round ${String(round).padStart(2, '0')}`, folder, text: `Words of round ${round}, saved ${Date.now()}` };
      await saveScript(main, script.name, script.text);
      expected.push(script);
      await new Promise((r) => setTimeout(r, 100 + Math.random() * 3900));
    } finally {
      await app.kill();
    }
  }

  // The fault point: the first append of the library in this run writes half its record and kills
  // the process before the page hears an answer.
  const torn = await start({ SCROLLVANE_TEST_JOURNAL_TEAR: 'kv_library' });
  try {
    const main = await workspace(torn);
    await saveScript(main, 'Torn', 'This save never returned').catch(() => {});
    assert.equal((await torn.exited).signal, 'SIGKILL');
  } finally {
    await torn.kill();
  }

  // Everything reported saved is there; the torn save, never reported, is not; saving goes on.
  const app = await start();
  try {
    const main = await workspace(app);
    assert.deepEqual(await stored(main), byName(expected), 'after the torn append');
    const folders = await main.$$eval('#folderTree .tree-name', (n) => n.map((x) => x.textContent));
    assert.ok(folders.includes('Talks') && folders.includes('Notes'), folders.join(', '));
    const last = { name: 'After the tear', folder: '', text: 'Saved once more' };
    await openFolder(main, '');
    await saveScript(main, last.name, last.text);
    expected.push(last);
    await new Promise((r) => setTimeout(r, 300));
  } finally {
    await app.kill();
  }

  // A clean exit: local storage reaches the disk and the journal is emptied; nothing is missing.
  const clean = await start();
  const main = await workspace(clean);
  assert.deepEqual(await stored(main), byName(expected), 'after the last kill');
  const exit = await clean.stop();
  assert.equal(exit.code, 0, JSON.stringify(exit) + clean.stderr);
  assert.equal(fs.statSync(path.join(data, JOURNAL)).size, 0);
  const again = await start();
  try {
    assert.deepEqual(await stored(await workspace(again)), byName(expected), 'after a clean exit');
  } finally {
    await again.kill();
  }
});

// Large values cross to the journal as the changed part only; what comes back after a kill is the
// exact text, characters outside the basic plane at the cuts included.
test('large values changed in place come back exactly after a SIGKILL', async () => {
  const app = await start();
  let values;
  try {
    const main = await app.page('main');
    values = await main.evaluate(() => {
      const base = Array.from({ length: 40000 }, (_, i) => `item ${i} ünïcode 😀`).join('|');
      const steps = [
        (v) => v.slice(0, 1000) + 'inserted' + v.slice(1000),
        (v) => v.slice(0, 5000) + v.slice(6000),
        (v) => v.replace('item 2999', 'last 😀 item'),
        (v) => v.slice(0, 7) + '😁' + v.slice(9), // replaces half of the first pair's neighbour
        (v) => '😀' + v + '😀',
      ];
      const out = {};
      for (const [n, key] of ['bigA', 'bigB'].entries()) {
        let v = base + key;
        localStorage.setItem(key, v);
        for (const step of steps.slice(n)) {
          v = step(v);
          localStorage.setItem(key, v);
        }
        out[key] = v;
      }
      return out;
    });
    // The writes of a frame are on disk before the frame is drawn: the page's "saved" moment.
    await nextFrame(main);
  } finally {
    await app.kill();
  }
  const again = await start();
  try {
    const main = await again.page('main');
    const got = await main.evaluate(() => ({ bigA: localStorage.getItem('bigA'), bigB: localStorage.getItem('bigB') }));
    assert.equal(got.bigA, values.bigA);
    assert.equal(got.bigB, values.bigB);
  } finally {
    await again.kill();
  }
});


// The keys of the records in a journal or store file, in order (checksums are the program's
// business: this only walks the lengths).
function recordKeys(file) {
  const bytes = fs.readFileSync(file);
  const keys = [];
  for (let at = 0; at + 21 <= bytes.length;) {
    const keyLength = bytes.readUInt32LE(at + 13);
    const valueLength = bytes.readUInt32LE(at + 17);
    keys.push(bytes.subarray(at + 21, at + 21 + keyLength).toString());
    at += 21 + keyLength + valueLength + 16;
  }
  return keys;
}


test('the writes of one frame are one append, and a slider drag saves the settings once at its end', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-frame-'));
  const app = await startApp({ display: display.display, sessionBus: bus, dataDir: dir });
  try {
    const main = await workspace(app);
    const file = path.join(dir, JOURNAL);
    const from = recordKeys(file).length;
    await main.evaluate(() => {
      for (let i = 0; i < 20; i++) {
        localStorage.setItem('burst-a', String(i));
        localStorage.setItem('burst-b', String(-i));
      }
      localStorage.setItem('burst-c', 'once');
      // A drag of the text-size slider: many inputs, then its end.
      const slider = document.getElementById('fsCtl');
      for (let i = 0; i < 30; i++) {
        slider.value = String(40 + i);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }
      slider.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await nextFrame(main);
    assert.deepEqual(recordKeys(file).slice(from), ['burst-a', 'burst-b', 'burst-c', 'kv_settings']);
  } finally {
    await app.kill();
  }
  const again = await startApp({ display: display.display, sessionBus: bus, dataDir: dir });
  try {
    const main = await workspace(again);
    const got = await main.evaluate(() => [localStorage.getItem('burst-a'), localStorage.getItem('burst-c'),
      JSON.parse(localStorage.getItem('kv_settings')).fs]);
    assert.deepEqual(got, ['19', 'once', 69]);
  } finally {
    await again.kill();
  }
});

test('a library an earlier version kept in local storage moves to the program\'s store and stays', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-move-'));
  const items = [
    { cid: 'c000000000000000000000001', name: 'Kept from before', text: 'Words of an older version', count: 5, folder: 'Talks' },
    { cid: 'c000000000000000000000002', name: 'Also kept', text: 'More words', count: 2 },
  ];
  // What local storage held when the earlier version last ran (replayed into it at start).
  seedStorage(dir, { kv_onboarding: JSON.stringify({ step: 7, done: true, version: '' }), kv_library: JSON.stringify(items) });
  const names = (main) => main.evaluate(() => [...document.querySelectorAll('#scriptList .lib-row-name')].map((n) => n.textContent).sort());
  const first = await startApp({ display: display.display, sessionBus: bus, dataDir: dir });
  try {
    const main = await workspace(first);
    await main.waitForFunction(() => document.querySelectorAll('#scriptList .lib-row').length === 2, WAIT);
    assert.deepEqual(await names(main), ['Also kept', 'Kept from before']);
    assert.deepEqual(await main.evaluate(() => Object.keys(localStorage).filter((k) => k === 'kv_library')), []);
    const exit = await first.stop();
    assert.equal(exit.code, 0, JSON.stringify(exit) + first.stderr);
  } finally {
    await first.kill();
  }
  assert.ok(recordKeys(path.join(dir, 'net.glassorchard.desktop', 'webview', 'page.store')).includes('kv_library'));
  const again = await startApp({ display: display.display, sessionBus: bus, dataDir: dir });
  try {
    const main = await workspace(again);
    await main.waitForFunction(() => document.querySelectorAll('#scriptList .lib-row').length === 2, WAIT);
    assert.deepEqual(await names(main), ['Also kept', 'Kept from before']);
    assert.deepEqual(await main.evaluate(() => Object.keys(localStorage).filter((k) => k === 'kv_library')), []);
  } finally {
    await again.kill();
  }
});

test('a library larger than local storage could hold saves, survives a SIGKILL and opens again', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-large-'));
  const COUNT = 2000;
  const app = await startApp({ display: display.display, sessionBus: bus, dataDir: dir });
  let size;
  try {
    const main = await workspace(app);
    // The developer hook fills the library as a long-time user's would be.
    await main.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
    await main.waitForFunction(() => !!window.__KV_TEST__, WAIT);
    size = await main.evaluate((count) => {
      const L = window.__KV_TEST__.library;
      const words = Array.from({ length: 1000 }, (_, k) => 'word' + (k % 97)).join(' ');
      const scripts = Array.from({ length: count }, (_, i) => ({ cid: 'c' + String(i).padStart(24, '0'), name: `Large ${i}`, text: words, count: 1000 }));
      localStorage.setItem('kv_library', JSON.stringify(scripts));
      L.bootLibrary();
      L.renderLibrary();
      const item = L.state().library[7];
      L.togglePin(item);
      if (!item.pinned) throw new Error('the pin was refused');
      return localStorage.getItem('kv_library').length;
    }, COUNT);
    assert.ok(size > 5.3e6, `the library holds ${size} characters`);
    await nextFrame(main);
  } finally {
    await app.kill();
  }
  const again = await startApp({ display: display.display, sessionBus: bus, dataDir: dir });
  try {
    const main = await workspace(again);
    await main.waitForFunction(() => !!window.__KV_TEST__, WAIT);
    const got = await main.evaluate(() => {
      const library = window.__KV_TEST__.library.state().library;
      return { count: library.length, pinned: library.filter((i) => i.pinned).map((i) => i.name), size: localStorage.getItem('kv_library').length };
    });
    assert.deepEqual(got, { count: COUNT, pinned: ['Large 7'], size });
  } finally {
    await again.kill();
  }
});
