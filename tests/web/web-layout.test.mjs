// The fragment layout: every fragment on disk is joined exactly once, in the listed order, and a
// fragment the list does not name (or a named one that is gone) stops the build instead of vanishing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { LAYOUT, fragmentPaths, pageOf, webRoot } from '../../tools/web-layout.mjs';

test('every page lists each of its fragments once, and all of them exist', () => {
  for (const page of Object.keys(LAYOUT)) {
    for (const kind of ['script', 'style']) {
      const files = fragmentPaths(page, kind);
      assert.equal(new Set(files).size, files.length, `${page} ${kind} lists a fragment twice`);
      for (const f of files) assert.ok(fs.existsSync(f), f);
    }
  }
});

test('an unlisted or a missing fragment is an error naming it', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-layout-'));
  try {
    for (const rel of LAYOUT.overlay.script.concat(LAYOUT.overlay.style)) {
      fs.mkdirSync(path.dirname(path.join(root, 'overlay', rel)), { recursive: true });
      fs.writeFileSync(path.join(root, 'overlay', rel), '');
    }
    assert.equal(fragmentPaths('overlay', 'script', root).length, LAYOUT.overlay.script.length);
    fs.mkdirSync(path.join(root, 'overlay', 'extra'));
    fs.writeFileSync(path.join(root, 'overlay', 'extra', 'stray.js'), '');
    assert.throws(() => fragmentPaths('overlay', 'script', root), /not in tools\/web-layout\.mjs: extra\/stray\.js/);
    fs.rmSync(path.join(root, 'overlay', 'extra'), { recursive: true });
    fs.rmSync(path.join(root, 'overlay', LAYOUT.overlay.script[0]));
    assert.throws(() => fragmentPaths('overlay', 'script', root), new RegExp(`listed but missing: ${LAYOUT.overlay.script[0]}`));
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a fragment path tells its page', () => {
  assert.deepEqual(pageOf(path.join(webRoot, 'index', 'words', 'normalise.js')), { page: 'index', name: 'words/normalise.js' });
  assert.deepEqual(pageOf(path.join(webRoot, 'desktop', 'core.js')), { page: 'desktop', name: 'core.js' });
  assert.equal(pageOf(path.join(webRoot, 'public', 'auth.js')), null);
});
