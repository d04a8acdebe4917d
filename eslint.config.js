// Lint of the web front end's sources (`npx eslint web`), for the program's web view: Chromium 102
// (browserslist "chrome 102" in package.json drives the compat rule).
//
// The fragments of web/index, web/overlay and web/desktop run as one closure per page, joined in the
// order tools/web-layout.mjs lists, so they share their top-level names. Each fragment is therefore
// linted inside the joined closure of its page, and only the messages on its own lines are kept.
import fs from 'node:fs';
import path from 'node:path';
import { fragmentPaths, pageOf } from './tools/web-layout.mjs';
import js from '@eslint/js';
import compat from 'eslint-plugin-compat';
import globals from 'globals';

const spans = new Map();

const fragments = {
  meta: { name: 'fragments' },
  preprocess(text, filename) {
    const lines = ['(function () {', "'use strict';"];
    let offset = 0;
    let count = 0;
    for (const file of fragmentPaths(pageOf(filename).page, 'script')) {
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
    // The page side of the shell bridge, injected into both windows, and of the local speech
    // recogniser, injected after it in its closure.
    files: ['src/framework/bridge.js', 'src/framework/speech/speech.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, __shellBoot: 'readonly', __shellPrivate: 'readonly' },
    },
    plugins: { compat },
    rules: { 'compat/compat': 'error' },
  },
  {
    // The web service's own pages (src/service/pages/), for phones' and computers' browsers.
    files: ['src/service/pages/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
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
    files: ['web/index/**/*.js', 'web/overlay/*.js', 'web/desktop/*.js'],
    // The joined text is linted as a file of its own below the fragment's path; it is not a fragment.
    ignores: ['**/*_joined.js'],
    plugins: { local: { processors: { fragments } } },
    processor: 'local/fragments',
  },
  {
    // Inside the joined closure every shared declaration looks unused to the fragment that makes it.
    // A name no fragment of the page declares, or a shared name declared twice, is an error: either
    // would stop the whole page when it runs.
    files: ['**/*_joined.js'],
    rules: { 'no-unused-vars': 'off', 'no-undef': 'error', 'no-redeclare': 'error', 'no-shadow-restricted-names': 'error' },
    // Put in front of the page script by the build (tools/build-web.mjs).
    languageOptions: { globals: { BUILD_SETTINGS: 'readonly', READER_CSS: 'readonly' } },
  },
];
