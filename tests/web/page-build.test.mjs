// The page build: each page's script is its entry module with everything it imports, and a module of
// the page that the entry does not reach stops the build instead of vanishing; each page's style is
// its entry stylesheet with the sheets it imports, word for word and in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundleScript, joinStyles } from '../../tools/build-web.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');

function tempTree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-page-build-'));
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
  return root;
}

test('every page bundles from its entry module, reaching all of its modules', () => {
  for (const page of ['index', 'overlay', 'desktop']) {
    const script = bundleScript(path.join(web, page, 'main.js'));
    assert.match(script, /^\(function \(\) \{\n'use strict';\n/, page);
    assert.doesNotMatch(script, /^\s*(import|export)\b/m, page);
  }
});

test('the modules run in import order inside one strict closure, after the prelude', () => {
  const root = tempTree({
    'main.js': "import { a } from './sub/a.js';\nimport './b.js';\nwindow.order.push('main ' + a + ' ' + GIVEN);\n",
    'sub/a.js': "export const a = 1;\nwindow.order.push('a');\n",
    'b.js': "import { a } from './sub/a.js';\nwindow.order.push('b ' + a);\n",
  });
  try {
    const script = bundleScript(path.join(root, 'main.js'), 'const GIVEN = 7;\n');
    const window = { order: [] };
    new Function('window', script)(window);
    assert.deepEqual(window.order, ['a', 'b 1', 'main 1 7']);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a module the entry does not reach stops the build, naming it', () => {
  const root = tempTree({ 'main.js': "import './a.js';\n", 'a.js': '', 'extra/stray.js': '' });
  try {
    assert.throws(() => bundleScript(path.join(root, 'main.js')), /not imported from .*main\.js: extra\/stray\.js/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('an entry stylesheet inlines the sheets it imports word for word, in order', () => {
  const root = tempTree({
    'main.css': "/* the page */\n@import './one.css';\n@import url('deeper/two.css');\n",
    'one.css': '.a { color: red; }\n',
    'deeper/two.css': "@import '../three.css';\n",
    'three.css': '/* kept */\n.b{margin:0}\n\n\n',
    'mixed.css': "@import './one.css';\n.c { color: blue; }\n",
  });
  try {
    assert.equal(joinStyles(path.join(root, 'main.css')), '.a { color: red; }\n\n/* kept */\n.b{margin:0}');
    assert.throws(() => joinStyles(path.join(root, 'mixed.css')), /mixed\.css: a stylesheet that imports others has nothing else/);
    assert.equal(joinStyles(path.join(web, 'overlay', 'main.css')).indexOf(fs.readFileSync(path.join(web, 'reader', 'reader.css'), 'utf8').trimEnd()), 0);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
