// The desktop layer's durable storage against a stand-in shell journal that keeps values as the
// shell does: a patch is spliced into the value the journal holds for the key, refused only when
// that value's length differs from the base the page names. What the journal holds after each write
// is what a restart after a SIGKILL puts back into local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFragments } from './fragments.mjs';

class FakeStorage {
  constructor(initial) {
    this.map = new Map(Object.entries(initial));
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
  key(i) {
    return [...this.map.keys()][i] ?? null;
  }
  get length() {
    return this.map.size;
  }
}

// The journal's values; `patch` as the shell applies it (UTF-16 lengths, the held value as base).
function standInJournal(initial) {
  const held = new Map(Object.entries(initial));
  const calls = [];
  function journal(op, key, value, cut) {
    calls.push(op);
    if (op === 'remove') held.delete(key);
    else if (op === 'set') held.set(key, value);
    else {
      const base = held.get(key);
      if (base === undefined || base.length !== cut.base) return 'the journal holds another value for this key';
      held.set(key, base.slice(0, cut.head) + value + base.slice(base.length - cut.tail));
    }
    return true;
  }
  return { journal, held, calls };
}

// The durable storage installed over a local storage holding `stored`, with a journal holding
// `journaled` (what the last run journaled, or what the shell has seen of this run).
function install(stored, journaled) {
  const storage = new FakeStorage(stored);
  const window = { localStorage: storage, addEventListener() {} };
  const { installDurableStorage } = loadFragments('desktop', ['durable-store.js'], ['installDurableStorage'], {
    window,
    Storage: FakeStorage,
    shellBridge: {},
    toNative() {},
    plainText: String,
    DOMException: globalThis.DOMException,
  });
  const j = standInJournal(journaled);
  installDurableStorage(j.journal);
  return { storage, journal: j };
}

// A library partition of some size; `n` changes one script's words (the same length for 1-9).
const library = (n) => JSON.stringify({ v: 1, cursor: 40 + n, scripts: Array.from({ length: 120 }, (_, i) => ({ name: `Script ${i}`, text: `words of ${i} at ${i === 7 ? n : 0}` })) });

test('a value local storage already holds but the journal does not is journaled when the page writes it', () => {
  // Local storage took the value without the journal (a write made while the page was being left,
  // or put back by the replay into a document after the one it was meant for): the journal still
  // holds an older one of the same length.
  const cases = [
    { name: 'written again unchanged', writes: [library(2)] },
    { name: 'written again, then changed in one place', writes: [library(2), library(3)] },
    { name: 'changed in one place twice', writes: [library(2), library(3), library(4)] },
  ];
  for (const c of cases) {
    const { storage, journal } = install({ 'sv_lib:a': library(2) }, { 'sv_lib:a': library(1) });
    for (const v of c.writes) {
      storage.setItem('sv_lib:a', v);
      assert.ok(storage.getItem('sv_lib:a') === v, c.name);
      assert.ok(journal.held.get('sv_lib:a') === v, `${c.name}: the journal holds what the page was told is saved`);
    }
  }
});

test('writes after the first are patches of what the journal holds; an unchanged write costs no call', () => {
  const { storage, journal } = install({}, {});
  storage.setItem('sv_lib:a', library(1));
  storage.setItem('sv_lib:a', library(2));
  storage.setItem('sv_lib:a', library(2));
  assert.deepEqual(journal.calls, ['set', 'patch']);
  assert.ok(journal.held.get('sv_lib:a') === library(2));
});
