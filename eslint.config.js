// Lint of the web front end's sources (`npx eslint web`), for the program's web view: Chromium 102
// (browserslist "chrome 102" in package.json drives the compat rule).
//
// The fragments of web/index, web/overlay and web/desktop run as one closure per folder (see
// tools/build-web.mjs), so they share their top-level names. Each fragment is therefore linted inside
// the joined closure of its folder, and only the messages on the fragment's own lines are kept.
import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import compat from 'eslint-plugin-compat';
import globals from 'globals';

const spans = new Map();

const fragments = {
  meta: { name: 'fragments' },
  preprocess(text, filename) {
    const dir = path.dirname(filename);
    const lines = ['(function () {', "'use strict';"];
    let offset = 0;
    let count = 0;
    for (const name of fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()) {
      const file = path.join(dir, name);
      const own = file === path.resolve(filename);
      const body = (own ? text : fs.readFileSync(file, 'utf8')).replace(/\s+$/, '').split('\n');
      if (own) {
        offset = lines.length;
        count = body.length;
      }
      lines.push(...body);
    }
    lines.push('})();');
    spans.set(filename, { offset, count });
    return [{ text: lines.join('\n') + '\n', filename: 'joined.js' }];
  },
  postprocess(messages, filename) {
    const { offset, count } = spans.get(filename);
    return messages
      .flat()
      .filter((m) => m.line > offset && m.line <= offset + count)
      .map((m) => ({ ...m, line: m.line - offset, endLine: m.endLine ? m.endLine - offset : m.endLine }));
  },
  supportsAutofix: false,
};

export default [
  { ignores: ['dist/**', 'node_modules/**', '**/pdf*.js', '**/mammoth*'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    plugins: { compat },
    rules: { 'compat/compat': 'error' },
  },
  {
    // The page side of the shell bridge, injected into both windows.
    files: ['src/framework/bridge.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser, __shellBoot: 'readonly' } },
    plugins: { compat },
    rules: { 'compat/compat': 'error' },
  },
  {
    files: ['web/public/document-import-worker.js'],
    languageOptions: { globals: { ...globals.worker } },
  },
  {
    files: ['web/public/audio-capture.js'],
    languageOptions: {
      sourceType: 'module',
      globals: { AudioWorkletProcessor: 'readonly', registerProcessor: 'readonly', sampleRate: 'readonly', currentTime: 'readonly', currentFrame: 'readonly' },
    },
  },
  {
    files: ['web/index/*.js', 'web/overlay/*.js', 'web/desktop/*.js'],
    plugins: { local: { processors: { fragments } } },
    processor: 'local/fragments',
  },
  {
    // Inside the joined closure every shared declaration looks unused to the fragment that makes it,
    // and a name that a fragment still to come will declare is reported as a warning, not an error.
    files: ['**/*_joined.js'],
    rules: { 'no-unused-vars': 'off', 'no-undef': 'warn' },
    // Put in front of the page script by the build (tools/build-web.mjs).
    languageOptions: { globals: { BUILD_SETTINGS: 'readonly', READER_CSS: 'readonly' } },
  },
];
