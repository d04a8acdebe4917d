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

// A module's text as plain script for the shared closure: its imports go (the names are the
// closure's own) and its declarations lose `export`.
function asScript(text) {
  return text
    .replace(/^import\s*\{[^}]*\}\s*from\s*'[^']+';\n/gm, '')
    .replace(/^import\s*'[^']+';\n/gm, '')
    .replace(/^export \{[^}]*\};?\n/gm, '')
    .replace(/^export (?=(?:async )?function|const|let|class|var)/gm, '');
}

// A module assigns another module's state through that module's setter (`setRunning(true)`). When
// the owner is not loaded, a stand-in declares the state: the setter is made for it here.
function standInSetters(code, params) {
  const declared = (name) => new RegExp(`(?:^|[^.\\w$])(?:function|let|const|var|class)\\s+${name.replace(/\$/g, '\\$')}\\b`).test(code);
  const made = [];
  for (const [, base] of code.matchAll(/\bset([A-Z][\w$]*)\(/g)) {
    const setter = 'set' + base;
    const name = base[0].toLowerCase() + base.slice(1);
    if (made.includes(setter) || declared(setter) || (!new RegExp(`\\blet\\s+${name}\\b`).test(code) && !params.includes(name))) continue;
    made.push(setter);
  }
  return made.map((setter) => {
    const name = setter[3].toLowerCase() + setter.slice(4);
    return `\nfunction ${setter}(value) {\n  ${name} = value;\n}`;
  }).join('');
}

// Module texts as the body of one closure (the names are the closure's own), stand-in setters added.
export function closureCode(texts, params = []) {
  const code = texts.map(asScript).join('\n;\n');
  return code + standInSetters(code, params);
}

// The desktop layer's parts act only when started: the calls that start the given files' parts, in
// their order (`core.js` -> `startCore();`).
export function startCalls(files) {
  return files
    .map((f) => 'start' + path.basename(f, '.js').replace(/(^|-)([a-z])/g, (_, __, c) => c.toUpperCase()) + '();')
    .join('\n');
}

export function loadFragments(dir, files, names, globals = {}, tail = '') {
  let code = files.map((f) => asScript(fs.readFileSync(fragmentPath(dir, f), 'utf8'))).concat(tail).join('\n;\n');
  code += standInSetters(code, Object.keys(globals));
  const exportsList = names.map((n) => `${JSON.stringify(n)}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(',\n');
  // Runs in this realm (plain arrays and objects compare with deepStrictEqual); `globals` are
  // parameters of the closure, so a fake clock or document shadows the real one for these fragments only.
  const params = Object.keys(globals);
  const wrapped = `(function (${params.join(', ')}) {\n'use strict';\n${code}\n;return {\n${exportsList}\n};\n})`;
  const fn = vm.runInThisContext(wrapped, { filename: `${dir}:${files.join('+')}` });
  return fn(...params.map((k) => globals[k]));
}
