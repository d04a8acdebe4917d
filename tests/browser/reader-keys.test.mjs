// The reader's keys in the built page (headless Chromium): what each key does, when the workspace
// hands a key to the reader, held keys, focus mode and the Escape chain.
/* global window, document, localStorage, sessionStorage */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

const WATCHED = ['goBtn', 'restartBtn', 'backBtn'];

// A reader over empty storage; clicks on Go, Restart and Back are counted and go no further.
async function openReader(settings = null) {
  const page = await h.openPage('/index.html?kv_dev=1', {
    beforeLoad: (p) => p.evaluateOnNewDocument((s, watched) => {
      if (!sessionStorage.getItem('fresh')) {
        sessionStorage.setItem('fresh', '1');
        localStorage.clear();
        if (s) localStorage.setItem('kv_settings', JSON.stringify(s));
      }
      window.__clicks = {};
      document.addEventListener('click', (e) => {
        const id = e.target && e.target.id;
        if (!watched.includes(id)) return;
        window.__clicks[id] = (window.__clicks[id] || 0) + 1;
        e.stopImmediatePropagation();
      }, true);
    }, settings, WATCHED),
  });
  const words = Array.from({ length: 400 }, (_, i) => 'word' + i + (i % 9 === 8 ? '.' : '')).join(' ');
  const rich = '<h1>One</h1><p>' + words + '</p><h1>Two</h1><p>' + words + '</p>';
  assert.equal(await page.evaluate((r) => window.__KV_TEST__.openScript({ name: 'Keys', rich: r }, false), rich), true);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  return page;
}

const read = (page) => page.evaluate(() => ({
  clicks: { ...window.__clicks },
  fs: JSON.parse(localStorage.getItem('kv_settings')).fs,
  mirror: JSON.parse(localStorage.getItem('kv_settings')).mirror,
}));

test('each key does its action in the workspace and in the reader document', async () => {
  const page = await openReader({ fs: 159 });
  const cases = [
    ['Space', { goBtn: 1 }, 159, false],
    ['ArrowUp', { goBtn: 1 }, 160, false],
    ['ArrowUp', { goBtn: 1 }, 160, false],
    ['ArrowDown', { goBtn: 1 }, 158, false],
    ['Home', { goBtn: 1, restartBtn: 1 }, 158, false],
    ['m', { goBtn: 1, restartBtn: 1 }, 158, true],
    ['M', { goBtn: 1, restartBtn: 1 }, 158, false],
  ];
  for (const [key, clicks, fs, mirror] of cases) {
    if (key === 'M') await page.keyboard.down('Shift');
    await page.keyboard.press(key === 'M' ? 'KeyM' : key);
    if (key === 'M') await page.keyboard.up('Shift');
    assert.deepEqual(await read(page), { clicks, fs, mirror }, key);
  }
  // Cue points and resync: ] moves to the second heading's cue, [ back, R puts the word on the line.
  const cue = await page.evaluate(() => window.__KV_TEST__.cue().cues.map((c) => c.index));
  await page.keyboard.press(']');
  assert.equal((await page.evaluate(() => window.__KV_TEST__.state())).idx, cue[1]);
  await page.keyboard.press('[');
  assert.equal((await page.evaluate(() => window.__KV_TEST__.state())).idx, cue[0]);
  // The same keys typed in the reader document itself.
  const inReader = await page.evaluate(() => {
    const doc = window.__KV_TEST__.readerDoc();
    const press = (key, code, repeat = false) =>
      doc.dispatchEvent(new window.KeyboardEvent('keydown', { key, code, repeat, bubbles: true, cancelable: true }));
    const suppressed = !press(' ', 'Space');
    for (let i = 0; i < 20; i++) press(' ', 'Space', true);
    press('ArrowDown', 'ArrowDown');
    press('ArrowDown', 'ArrowDown', true);
    return { suppressed, clicks: { ...window.__clicks }, fs: JSON.parse(localStorage.getItem('kv_settings')).fs };
  });
  assert.deepEqual(inReader, { suppressed: true, clicks: { goBtn: 2, restartBtn: 1 }, fs: 154 }, 'held Space clicks Go once; held arrows repeat');
  await page.close();
});

test('keys typed in a field, with a dialog open or the editor open do nothing; Space on a focused Go clicks once', async () => {
  const page = await openReader();
  await page.evaluate(() => window.__KV_TEST__.setInspector(true));
  await page.focus('#settingsSearch');
  await page.keyboard.press('Space');
  await page.keyboard.press('m');
  assert.deepEqual(await read(page), { clicks: {}, fs: 52, mirror: false }, 'typed in the search field');
  await page.evaluate(() => window.__KV_TEST__.setInspector(false));
  await page.evaluate(() => document.getElementById('voiceNotice').showModal());
  await page.keyboard.press('ArrowUp');
  assert.deepEqual((await read(page)).fs, 52, 'a dialog is open');
  await page.evaluate(() => document.getElementById('voiceNotice').close());
  // Space on the focused Go button: the button's own activation, once.
  await page.focus('#goBtn');
  await page.keyboard.press('Space');
  assert.deepEqual((await read(page)).clicks, { goBtn: 1 });
  // Other shortcuts keep working after a control was clicked.
  await page.keyboard.press('ArrowUp');
  assert.equal((await read(page)).fs, 54);
  await page.close();
});

test('Escape: one step per press — focus mode, then the Customize panel, then back to the library', async () => {
  const page = await openReader();
  await page.click('#focusBtn');
  await page.evaluate(() => {
    window.__KV_TEST__.setInspector(true);
    document.activeElement.blur();
  });
  const state = () => page.evaluate(() => ({
    focus: document.body.classList.contains('focus-workspace'),
    label: document.getElementById('focusBtn').textContent,
    pressed: document.getElementById('focusBtn').getAttribute('aria-pressed'),
    panel: document.getElementById('controlView').classList.contains('inspector-open'),
    back: window.__clicks.backBtn || 0,
  }));
  assert.deepEqual(await state(), { focus: true, label: 'Exit focus', pressed: 'true', panel: true, back: 0 });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { focus: false, label: 'Focus', pressed: 'false', panel: true, back: 0 });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { focus: false, label: 'Focus', pressed: 'false', panel: false, back: 0 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'customizeBtn');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  assert.equal((await state()).back, 1);
  // A held Escape takes no further steps.
  await page.evaluate(() => window.__KV_TEST__.readerDoc().dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', repeat: true, bubbles: true })));
  assert.equal((await state()).back, 1);
  // Focus mode closes an open panel.
  await page.evaluate(() => window.__KV_TEST__.setInspector(true));
  await page.click('#focusBtn');
  assert.deepEqual((await state()).panel, false);
  await page.close();
});
