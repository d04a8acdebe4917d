import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';
import { keepDevFlag, openStore } from '../../web/index/page/store.js';

// A local storage with a byte budget; `refuse` makes every call throw, as a disabled storage does.
function fakeStorage(initial = {}, { quota = Infinity } = {}) {
  const map = new Map(Object.entries(initial));
  const s = {
    map,
    refuse: false,
    failRemove: false,
    getItem(k) {
      if (s.refuse) throw new DOMException('storage disabled', 'SecurityError');
      return map.has(k) ? map.get(k) : null;
    },
    setItem(k, v) {
      if (s.refuse) throw new DOMException('storage disabled', 'SecurityError');
      const text = String(v);
      let used = k.length + text.length;
      for (const [kk, vv] of map) if (kk !== k) used += kk.length + vv.length;
      if (used > quota) throw new DOMException('quota', 'QuotaExceededError');
      map.set(k, text);
    },
    removeItem(k) {
      if (s.refuse || s.failRemove) throw new DOMException('storage disabled', 'SecurityError');
      map.delete(k);
    },
  };
  return s;
}

// The page's store as it opens over `storage` at the address `search` (a string, or a location).
function loadStore(storage, search = '') {
  globalThis.localStorage = storage;
  globalThis.location = typeof search === 'string' ? { search } : search;
  const store = openStore();
  keepDevFlag(store);
  return store;
}

test('store.ok follows the start-up probe', () => {
  const cases = [
    { name: 'working storage', setup: () => fakeStorage(), ok: true },
    { name: 'disabled storage', setup: () => Object.assign(fakeStorage(), { refuse: true }), ok: false },
    { name: 'remove refused', setup: () => Object.assign(fakeStorage(), { failRemove: true }), ok: false },
  ];
  for (const c of cases) {
    const storage = c.setup();
    const store = loadStore(storage);
    assert.equal(store.ok, c.ok, c.name);
    if (c.ok) assert.equal(storage.map.has('__kv_t'), false, c.name + ': probe key left behind');
  }
});

test('store.get returns stored values as they are and the fallback otherwise', () => {
  const cases = [
    ['false', false],
    ['0', 0],
    ['""', ''],
    ['[1,2]', [1, 2]],
    ['{"a":{"b":1}}', { a: { b: 1 } }],
    ['null', 'FB'],
    ['{not json', 'FB'],
    [undefined, 'FB'],
  ];
  for (const [raw, expected] of cases) {
    const storage = fakeStorage(raw === undefined ? {} : { k: raw });
    assert.deepEqual(loadStore(storage).get('k', 'FB'), expected, `stored ${raw}`);
  }
});

test('a disabled storage answers fallbacks and refuses every write', () => {
  const storage = fakeStorage({ k: '1' });
  storage.refuse = true;
  const store = loadStore(storage);
  assert.equal(store.get('k', 'FB'), 'FB');
  assert.equal(store.set('k', 2), false);
  storage.refuse = false;
  assert.equal(storage.map.get('k'), '1');
});

test('store.set writes JSON text and reports refusals without touching the old value', () => {
  const storage = fakeStorage({ k: '"old"' }, { quota: 40 });
  const store = loadStore(storage);
  assert.equal(store.set('k', { a: [1, true] }), true);
  assert.equal(storage.map.get('k'), '{"a":[1,true]}');

  const cases = [
    ['larger than the quota', 'x'.repeat(100)],
    ['undefined has no JSON text', undefined],
    ['a function has no JSON text', () => 1],
    ['a cycle cannot be written', (() => { const o = {}; o.self = o; return o; })()],
    ['a BigInt cannot be written', 10n],
  ];
  for (const [name, value] of cases) {
    assert.equal(store.set('k', value), false, name);
    assert.deepEqual(store.get('k', null), { a: [1, true] }, name + ': old value must stay readable');
  }
});

test('a refusal after start-up fails only that write; later writes try again', () => {
  const storage = fakeStorage();
  const store = loadStore(storage);
  storage.refuse = true;
  assert.equal(store.set('k', 1), false);
  storage.refuse = false;
  assert.equal(store.ok, true);
  assert.equal(store.set('k', 2), true);
  assert.equal(store.get('k', 0), 2);
});

test('the kv_dev query parameter switches the developer flag', () => {
  const throwing = {
    get search() {
      throw new Error('no address');
    },
  };
  const cases = [
    { search: '?kv_dev=1', before: undefined, after: 'true' },
    { search: '?a=b&kv_dev=1', before: 'false', after: 'true' },
    { search: '?kv_dev=0', before: 'true', after: 'false' },
    { search: '?kv_dev=yes', before: 'true', after: 'true' },
    { search: '?kv_dev=', before: 'false', after: 'false' },
    { search: '', before: 'true', after: 'true' },
    { search: '', before: undefined, after: undefined },
    { search: throwing, before: 'true', after: 'true' },
  ];
  for (const c of cases) {
    const storage = fakeStorage(c.before === undefined ? {} : { kv_dev: c.before });
    loadStore(storage, c.search);
    assert.equal(storage.map.get('kv_dev'), c.after, typeof c.search === 'string' ? c.search : 'unreadable address');
  }
});
