// Loads page-script fragments outside the page, in a node:vm context, the way the build joins them:
// one closure whose top-level names the fragments share. The caller names what it wants back.
//
//   const { norm, wordsEqual } = loadFragments('index', ['words/normalise.js', 'words/equality.js'],
//                                              ['norm', 'wordsEqual'], { performance });
//
// `tail` is code run at the end of the closure, for instance a probe that reads and writes page state.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export function fragmentPath(dir, file) {
  return path.join(root, 'web', dir, file);
}

export function loadFragments(dir, files, names, globals = {}, tail = '') {
  const code = files.map((f) => fs.readFileSync(fragmentPath(dir, f), 'utf8')).concat(tail).join('\n;\n');
  const exportsList = names.map((n) => `${JSON.stringify(n)}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(',\n');
  // Runs in this realm (plain arrays and objects compare with deepStrictEqual); `globals` are
  // parameters of the closure, so a fake clock or document shadows the real one for these fragments only.
  const params = Object.keys(globals);
  const wrapped = `(function (${params.join(', ')}) {\n'use strict';\n${code}\n;return {\n${exportsList}\n};\n})`;
  const fn = vm.runInThisContext(wrapped, { filename: `${dir}:${files.join('+')}` });
  return fn(...params.map((k) => globals[k]));
}
