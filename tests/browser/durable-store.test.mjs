// The desktop layer's durable storage in the built page (headless Chromium) with a stand-in shell
// journal and page store: the writes of a frame reach the shell in one flush with the very values
// stored, the library's partitions live in the page store (past local storage's quota) and move
// there from local storage, a flush the shell refuses is said and every later write is refused as a
// full storage is (the editor keeps the draft), and without the shell local storage is the
// browser's own.
/* global window, document, localStorage, sessionStorage, Storage, requestAnimationFrame */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { WAIT_MS } from '../started.mjs';
import { installFakeShell } from './fake-shell.mjs';

const WAIT = { timeout: WAIT_MS, polling: 50 };
const REFUSED_FULL = 'Not saved: this browser refused to store the script (its storage is full or blocked). Your draft is still here — download a copy, free some space and press Save again, or keep it for this session only.';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

// The stand-in shell: records each flush, keeps the page store (patches applied as the shell
// applies them), refuses while window.__journalRefuses is set. The shell says a device key is
// stored and the web service is out of reach, so the workspace opens signed in and offline.
function installJournal(seed) {
  if (window.top !== window) return;
  window.__flushes = [];
  window.__store = new Map();
  if (seed) {
    // What an earlier version left in local storage, before the desktop layer runs.
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  }
  const internals = window.__SHELL_INTERNALS__;
  const invoke = (cmd, args) => {
    if (cmd === 'auth_load') return Promise.resolve({ signedIn: true, removalPending: false, keychainError: null });
    if (cmd === 'api_fetch') return Promise.reject('Could not connect to server');
    return internals.invoke(cmd, args);
  };
  window.__SHELL__.core.invoke = invoke;
  const journal = {
    write(records) {
      if (window.__journalRefuses) return 'No space left on device';
      window.__flushes.push(records.map((r) => ({ ...r })));
      for (const r of records) {
        if (r.area !== 'store') continue;
        if (r.op === 'remove') window.__store.delete(r.key);
        else if (r.op === 'set') window.__store.set(r.key, r.value);
        else {
          const base = window.__store.get(r.key);
          if (typeof base !== 'string' || base.length !== r.cut.base) return 'the journal holds another value for this key';
          window.__store.set(r.key, base.slice(0, r.cut.head) + r.value + base.slice(base.length - r.cut.tail));
        }
      }
      return true;
    },
    read: (k) => (window.__store.has(k) ? window.__store.get(k) : null),
    keys: () => [...window.__store.keys()],
  };
  window.__SHELL_INTERNALS__ = { ...internals, invoke, journal };
}

async function openPage({ withShell = true, seed = null } = {}) {
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      if (!withShell) return;
      await p.evaluateOnNewDocument(installFakeShell, null);
      await p.evaluateOnNewDocument(installJournal, seed);
    },
  });
  await page.waitForFunction(() => window.__KV_TEST__ && document.readyState === 'complete', WAIT);
  return page;
}

async function saveInEditor(page, name, text) {
  await page.click('#newBtn');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'edArea', WAIT);
  await page.type('#edName', name);
  await page.click('#edArea');
  await page.keyboard.type(text);
  await page.click('#edSave');
}

test('the writes of one frame reach the shell in one flush, with exactly the values stored', async () => {
  const page = await openPage();
  await saveInEditor(page, 'Kept', 'Words to keep');
  await page.waitForFunction(() => !document.getElementById('editorModal').classList.contains('open'), WAIT);
  const got = await page.evaluate(async () => {
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
    await nextFrame();
    const flushes = window.__flushes.length;
    const library = window.__flushes.flat().filter((r) => r.key === 'kv_library').pop();
    localStorage.setItem('kv_library', localStorage.getItem('kv_library')); // unchanged: nothing to send
    localStorage.setItem('a', '1');
    localStorage.setItem('a', '2');
    localStorage.setItem('b', 'x');
    localStorage.removeItem('b');
    localStorage.removeItem('never there');
    sessionStorage.setItem('session', '1');
    const beforeFrame = window.__flushes.length - flushes;
    await nextFrame();
    return {
      library, stored: localStorage.getItem('kv_library'), inLocalStorage: Object.keys(localStorage).includes('kv_library'),
      beforeFrame, frame: window.__flushes.slice(flushes),
    };
  });
  assert.equal(got.library.area, 'store');
  assert.match(got.stored, /Kept/);
  assert.equal(got.inLocalStorage, false);
  assert.equal(got.beforeFrame, 0);
  assert.deepEqual(got.frame, [[
    { area: 'journal', op: 'set', key: 'a', value: '2' },
    { area: 'journal', op: 'remove', key: 'b' },
  ]]);
  await page.close();
});

test('the library lives in the page store, past local storage\'s quota, and a large change crosses as a patch', async () => {
  const page = await openPage();
  const got = await page.evaluate(async () => {
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const big = 'x'.repeat(6e6); // past the quota of local storage on its own
    localStorage.setItem('kv_library', big);
    const changed = big.slice(0, 1000) + '😀' + big.slice(1002);
    localStorage.setItem('kv_library', changed);
    await nextFrame();
    localStorage.setItem('kv_library', changed + 'end');
    await nextFrame();
    const last = window.__flushes.pop()[0];
    return { same: window.__store.get('kv_library') === changed + 'end', read: localStorage.getItem('kv_library') === changed + 'end',
      last: { op: last.op, length: last.value.length }, inLocalStorage: Object.keys(localStorage).includes('kv_library') };
  });
  assert.deepEqual(got, { same: true, read: true, last: { op: 'patch', length: 3 }, inLocalStorage: false });
  await page.close();
});

test('a library an earlier version kept in local storage moves to the page store at start', async () => {
  const items = [{ cid: 'c000000000000000000000001', name: 'From before', text: 'Old words here', count: 3 }];
  const page = await openPage({ seed: { kv_library: JSON.stringify(items), kv_settings: '{"fs":60}' } });
  const got = await page.evaluate(() => ({
    names: window.__KV_TEST__.library.state().library.map((i) => i.name),
    store: JSON.parse(window.__store.get('kv_library')).map((i) => i.name),
    inLocalStorage: Object.keys(localStorage).filter((k) => k === 'kv_library' || k === 'kv_settings'),
  }));
  assert.deepEqual(got, { names: ['From before'], store: ['From before'], inLocalStorage: ['kv_settings'] });
  await page.close();
});

test('a flush the shell refuses is said, and later writes are refused as a full storage is: the editor keeps the draft', async () => {
  const page = await openPage();
  await saveInEditor(page, 'First', 'Saved before the disk filled');
  await page.waitForFunction(() => !document.getElementById('editorModal').classList.contains('open'), WAIT);
  const before = await page.evaluate(async () => {
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
    await nextFrame();
    window.__journalRefuses = true;
    localStorage.setItem('k', 'old');
    await nextFrame();
    return window.__store.get('kv_library');
  });
  await page.waitForFunction(() => /could not be saved on this computer/.test((document.getElementById('kv-notice') || {}).textContent || ''), WAIT);
  await saveInEditor(page, 'Second', 'Words that found no room');
  const got = await page.evaluate(() => {
    const outcome = (fn) => {
      try {
        fn();
        return 'returned';
      } catch (e) {
        return e.name;
      }
    };
    return {
      open: document.getElementById('editorModal').classList.contains('open'),
      status: document.querySelector('.ed-status p').textContent,
      set: outcome(() => localStorage.setItem('k', 'new')),
      afterSet: localStorage.getItem('k'),
      remove: outcome(() => localStorage.removeItem('k')),
      afterRemove: localStorage.getItem('k'),
    };
  });
  assert.deepEqual(got, { open: true, status: REFUSED_FULL, set: 'QuotaExceededError', afterSet: 'old', remove: 'QuotaExceededError', afterRemove: 'old' });
  assert.equal(await page.evaluate(() => window.__store.get('kv_library')), before);
  await page.close();
});

test('a write local storage refuses throws and reaches nothing', async () => {
  const page = await openPage();
  const got = await page.evaluate(async () => {
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
    localStorage.setItem('k', 'old');
    await nextFrame();
    const from = window.__flushes.length;
    let thrown = null;
    try {
      localStorage.setItem('k', 'x'.repeat(6e6));
    } catch (e) {
      thrown = e.name;
    }
    await nextFrame();
    return { thrown, k: localStorage.getItem('k'), flushes: window.__flushes.length - from };
  });
  assert.deepEqual(got, { thrown: 'QuotaExceededError', k: 'old', flushes: 0 });
  await page.close();
});

test('in a plain browser local storage is the browser\'s own', async () => {
  const page = await openPage({ withShell: false });
  const native = await page.evaluate(() => ['setItem', 'removeItem', 'clear'].every((m) => /\[native code\]/.test(String(Storage.prototype[m]))));
  assert.equal(native, true);
  await page.close();
});
