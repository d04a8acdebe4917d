// Nothing the user saved is lost to a crash: scripts saved in the editor survive a SIGKILL at any
// moment after the save, and a kill in the middle of the journal's append loses only that save,
// which the page never reported.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, startBus, startDisplay, WAIT_MS } from './harness.mjs';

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

