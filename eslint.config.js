// Lint of the web front end's sources (`npx eslint web`), for the program's web view: Chromium 102
// (browserslist "chrome 102" in package.json drives the compat rule).
//
// The pages' scripts (web/index, web/overlay, web/desktop, and web/reader, which both readers
// share) are ES modules: each imports what it uses, so a name that is neither imported, declared nor
// a browser global is an error, and so is a declaration or import that nothing uses.
import js from '@eslint/js';
import compat from 'eslint-plugin-compat';
import globals from 'globals';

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
    files: ['web/index/**/*.js', 'web/overlay/*.js', 'web/desktop/*.js', 'web/reader/*.js'],
    languageOptions: { sourceType: 'module' },
    rules: {
      'no-undef': 'error',
      // `_` names a parameter or a caught error that is left unused on purpose.
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' }],
    },
  },
  {
    // Put in front of the workspace page's bundle by the build (tools/build-web.mjs).
    files: ['web/index/**/*.js'],
    languageOptions: { globals: { BUILD_SETTINGS: 'readonly', READER_CSS: 'readonly' } },
  },
];
