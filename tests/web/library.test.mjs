import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';
import { cleanFolder, newCid, prepItem, storedItem } from '../../web/index/library/model.js';
import { folderInput, renamedPath } from '../../web/index/library/folders.js';
import { compareScripts } from '../../web/index/library/view.js';

const load = () => ({ cleanFolder, folderInput, newCid, compareScripts, prepItem, storedItem, renamedPath });

// The page's `crypto` for the length of `fn`.
function withCrypto(value, fn) {
  const own = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value, configurable: true, writable: true });
  try {
    return fn();
  } finally {
    Object.defineProperty(globalThis, 'crypto', own);
  }
}

test('cleanFolder keeps only paths the web service accepts', () => {
  const { cleanFolder } = load();
  const seg = (c, n) => c.repeat(n);
  const cases = [
    [' a / . / b/../c ', 'a/b/c'],
    ['Talks/2024', 'Talks/2024'],
    ['1/2/3/4/5/6/7', '1/2/3/4/5'],
    [42, ''],
    [null, ''],
    [['a'], ''],
    ['', ''],
    ['//a//', 'a'],
    ['a\u0000b/\u001fc\u007f', 'ab/c'],
    ['./..', ''],
    ['...', '...'],
    // A segment is cut to 60 and trimmed again.
    [seg('x', 59) + ' y', seg('x', 59)],
    [seg('s', 70), seg('s', 60)],
    // A cut through a character outside the basic plane drops the half left behind.
    [seg('a', 59) + '😀b', seg('a', 59)],
    // Longer than 200 in all: the last segments go.
    [[seg('a', 60), seg('b', 60), seg('c', 60), seg('d', 60)].join('/'), [seg('a', 60), seg('b', 60), seg('c', 60)].join('/')],
    // Only the first 1000 characters count.
    [seg(' ', 999) + 'zz', 'z'],
  ];
  for (const [input, expected] of cases) assert.equal(cleanFolder(input), expected, JSON.stringify(input));
});

test('folder names typed into the dialog: the first failing rule gives its error', () => {
  const { folderInput } = load();
  const cases = [
    ['', '', false, { error: 'Type a folder name.' }],
    ['  \u0007 ', '', false, { error: 'Type a folder name.' }],
    ['a/b', 'x', true, { error: 'A folder name cannot contain “/”.' }],
    [' / / ', '', false, { error: 'Type a folder name.' }],
    ['a/../b', '', false, { error: 'A folder cannot be named “.” or “..”.' }],
    ['.', 'x', true, { error: 'A folder cannot be named “.” or “..”.' }],
    ['n'.repeat(61), '', false, { error: 'Folder names can be up to 60 characters.' }],
    ['f', '1/2/3/4/5', false, { error: 'Folders can be nested at most 5 levels deep.' }],
    ['c/d/e/f', 'a/b', false, { error: 'Folders can be nested at most 5 levels deep.' }],
    ['c/d/e', 'a/b', false, { path: 'a/b/c/d/e' }],
    ['m'.repeat(60) + '/' + 'n'.repeat(60), 'p'.repeat(60) + '/' + 'q'.repeat(20), false,
      { error: 'That folder path is too long (200 characters at most).' }],
    ['  New\tone ', '', false, { path: 'Newone' }],
    [' c / d ', 'a/b', false, { path: 'a/b/c/d' }],
    ['Renamed', 'a', true, { path: 'a/Renamed' }],
  ];
  for (const [raw, parent, rename, expected] of cases) {
    assert.deepEqual(folderInput(raw, parent, rename), expected, `${JSON.stringify(raw)} under ${JSON.stringify(parent)}`);
  }
});

test('newCid: "c" and 24 characters within the service id rule, with or without randomUUID', () => {
  const rule = /^[A-Za-z0-9_-]{8,64}$/;
  const sources = [
    ['randomUUID', { crypto: { randomUUID: () => '123e4567-e89b-42d3-a456-426614174000' } }, 'c123e4567e89b42d3a4564266'],
    ['no randomUUID', { crypto: {} }, null],
    ['no crypto at all', { crypto: undefined }, null],
  ];
  for (const [name, globals, exact] of sources) {
    withCrypto(globals.crypto, () => {
      const ids = new Set();
      for (let i = 0; i < 200; i++) {
        const id = newCid();
        assert.match(id, /^c[0-9a-z]{24}$/, name);
        assert.match(id, rule, name);
        ids.add(id);
      }
      if (exact) assert.equal(newCid(), exact, name);
      else assert.equal(ids.size, 200, name + ': ids repeat');
    });
  }
});

test('sort order: pinned first in every order, then recent, name or length; ties by descending id', () => {
  const { compareScripts } = load();
  const items = [
    { id: 1, name: 'beta', count: 300, localUpdated: 1000 },
    { id: 2, name: 'Alpha', count: 10, localUpdated: 500, updated: 3000 },
    { id: 3, name: 'gamma', count: 50, localUpdated: 1000 },
    { id: 4, name: 'delta', count: 5, localUpdated: 10, pinned: true },
    { id: 5, name: 'Épée', count: 20, localUpdated: 2000 },
  ];
  const order = (o) => items.slice().sort(compareScripts(o)).map((x) => x.id);
  assert.deepEqual(order('recent'), [4, 2, 5, 3, 1], 'recent: the later of local and service time; equal times by descending id');
  assert.deepEqual(order('name'), [4, 2, 1, 5, 3], 'name: locale order');
  assert.deepEqual(order('length'), [4, 2, 5, 3, 1], 'length: shortest first');
  // A script the service never dated and that has no local time sorts by its id.
  const undated = [{ id: 7, name: 'a' }, { id: 9, name: 'b' }, { id: 8, name: 'c' }];
  assert.deepEqual(undated.sort(compareScripts('recent')).map((x) => x.id), [9, 8, 7]);
});

test('prepItem and the stored form', () => {
  const { prepItem, storedItem } = load();
  const item = prepItem({ id: 77, name: '  x ', folder: 'a//b', pinned: 1, text: 't', dirty: false, serverId: null, extra: 1 });
  assert.equal(item.id, 1, 'a stored id is never reused');
  assert.deepEqual({ name: item.name, folder: item.folder, pinned: item.pinned }, { name: 'x', folder: 'a/b', pinned: true });
  assert.equal('extra' in item, false);
  assert.deepEqual(Object.keys(storedItem({ ...item, cid: 'c1', rich: null, metaOnly: false, count: 0, edits: 2 })),
    ['cid', 'name', 'text', 'count', 'edits', 'folder', 'pinned', 'id']);
});
