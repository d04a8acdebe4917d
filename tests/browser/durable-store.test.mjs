// The desktop layer's durable storage in the built page (headless Chromium) with a stand-in shell
// journal: every write that reaches local storage is journaled with the very value stored, a write
// the journal refuses is undone and refused as a full storage is (the editor keeps the draft), and
// without the shell local storage is the browser's own.
/* global window, document, localStorage, sessionStorage, Storage */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const WAIT = { timeout: 10000, polling: 50 };
const REFUSED_FULL = 'Not saved: this browser refused to store the script (its storage is full or blocked). Your draft is still here — download a copy, free some space and press Save again, or keep it for this session only.';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

// The stand-in journal: records each call, refuses while window.__journalRefuses is set. The shell
// says a device key is stored and the web service is out of reach, so the workspace opens signed in
// and offline, as on a plane.
function installJournal() {
  if (window.top !== window) return;
  window.__journal = [];
  const internals = window.__SHELL_INTERNALS__;
  const invoke = (cmd, args) => {
    if (cmd === 'auth_load') return Promise.resolve({ signedIn: true, removalPending: false, keychainError: null });
    if (cmd === 'api_fetch') return Promise.reject('Could not connect to server');
    return internals.invoke(cmd, args);
  };
  window.__SHELL__.core.invoke = invoke;
  window.__SHELL_INTERNALS__ = {
    ...internals,
    invoke,
    journal(op, key, value) {
      if (window.__journalRefuses) return 'No space left on device';
      window.__journal.push(op === 'remove' ? [op, key] : [op, key, value]);
      return true;
    },
  };
}

async function openPage(withShell = true) {
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      if (!withShell) return;
      await p.evaluateOnNewDocument(installFakeShell, null);
      await p.evaluateOnNewDocument(installJournal);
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

test('a saved script is journaled with exactly what local storage holds; removals and unchanged values too', async () => {
  const page = await openPage();
  await saveInEditor(page, 'Kept', 'Words to keep');
  await page.waitForFunction(() => !document.getElementById('editorModal').classList.contains('open'), WAIT);
  const got = await page.evaluate(() => {
    const library = window.__journal.filter((c) => c[1] === 'kv_library');
    const stored = localStorage.getItem('kv_library');
    const before = window.__journal.length;
    localStorage.setItem('kv_library', stored); // unchanged: nothing to make durable
    const unchanged = window.__journal.length - before;
    localStorage.setItem('other', '1');
    localStorage.removeItem('other');
    localStorage.removeItem('never there');
    sessionStorage.setItem('session', '1');
    return { last: library[library.length - 1], stored, unchanged, tail: window.__journal.slice(-2) };
  });
  assert.deepEqual(got.last, ['set', 'kv_library', got.stored]);
  assert.match(got.stored, /Kept/);
  assert.equal(got.unchanged, 0);
  assert.deepEqual(got.tail, [['set', 'other', '1'], ['remove', 'other']]);
  await page.close();
});

test('a write the journal refuses is undone and the editor keeps the draft as for a full storage', async () => {
  const page = await openPage();
  await saveInEditor(page, 'First', 'Saved before the disk filled');
  await page.waitForFunction(() => !document.getElementById('editorModal').classList.contains('open'), WAIT);
  const before = await page.evaluate(() => localStorage.getItem('kv_library'));
  await page.evaluate(() => {
    window.__journalRefuses = true;
  });
  await saveInEditor(page, 'Second', 'Words that found no room');
  const got = await page.evaluate(() => ({
    open: document.getElementById('editorModal').classList.contains('open'),
    status: document.querySelector('.ed-status p').textContent,
    stored: localStorage.getItem('kv_library'),
  })).catch((e) => ({ error: String(e) }));
  assert.equal(got.error, undefined);
  assert.equal(got.open, true);
  assert.equal(got.status, REFUSED_FULL);
  assert.equal(got.stored, before);
  await page.close();
});

test('a refused plain write throws and leaves the old value; a refused removal keeps the key', async () => {
  const page = await openPage();
  const got = await page.evaluate(() => {
    localStorage.setItem('k', 'old');
    window.__journalRefuses = true;
    const outcome = (fn) => {
      try {
        fn();
        return 'returned';
      } catch (e) {
        return e.name;
      }
    };
    return {
      set: outcome(() => localStorage.setItem('k', 'new')),
      afterSet: localStorage.getItem('k'),
      fresh: outcome(() => localStorage.setItem('fresh', 'v')),
      afterFresh: localStorage.getItem('fresh'),
      remove: outcome(() => localStorage.removeItem('k')),
      afterRemove: localStorage.getItem('k'),
    };
  });
  assert.deepEqual(got, { set: 'QuotaExceededError', afterSet: 'old', fresh: 'QuotaExceededError', afterFresh: null,
    remove: 'QuotaExceededError', afterRemove: 'old' });
  await page.close();
});

test('in a plain browser local storage is the browser\'s own', async () => {
  const page = await openPage(false);
  const native = await page.evaluate(() => ['setItem', 'removeItem', 'clear'].every((m) => /\[native code\]/.test(String(Storage.prototype[m]))));
  assert.equal(native, true);
  await page.close();
});

test('a write local storage refuses is taken back out of the journal', async () => {
  const page = await openPage();
  const got = await page.evaluate(() => {
    localStorage.setItem('k', 'old');
    localStorage.setItem('fresh-base', 'y');
    const from = window.__journal.length;
    const outcome = (fn) => {
      try {
        fn();
        return 'returned';
      } catch (e) {
        return e.name;
      }
    };
    const big = 'x'.repeat(6e6); // past the quota of local storage on its own
    return {
      set: outcome(() => localStorage.setItem('k', big)),
      fresh: outcome(() => localStorage.setItem('fresh', big)),
      journal: window.__journal.slice(from).map((c) => [c[0], c[1], c.length > 2 ? c[2].length : null]),
      k: localStorage.getItem('k'),
      freshValue: localStorage.getItem('fresh'),
    };
  });
  assert.deepEqual(got, {
    set: 'QuotaExceededError',
    fresh: 'QuotaExceededError',
    journal: [['patch', 'k', 6e6], ['set', 'k', 3], ['set', 'fresh', 6e6], ['remove', 'fresh', null]],
    k: 'old',
    freshValue: null,
  });
  await page.close();
});
