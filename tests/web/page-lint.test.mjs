// The page lint reads the pages' scripts as modules: a name that is neither imported, declared nor
// a browser global fails it, and so do a declaration or an import that nothing uses and a name
// declared twice (an error when the page loads).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const eslint = new ESLint({ cwd: root });

async function lintWith(rel, extra) {
  const file = path.join(root, rel);
  const text = fs.readFileSync(file, 'utf8') + extra;
  const [result] = await eslint.lintText(text, { filePath: file });
  return result.messages.filter((m) => m.severity === 2).map((m) => m.ruleId ? `${m.ruleId}: ${m.message}` : m.message);
}

test('modules as they are pass the lint', async () => {
  for (const rel of ['web/index/reader/cues.js', 'web/desktop/shadow-viewport.js', 'web/overlay/boot.js']) {
    assert.deepEqual(await lintWith(rel, ''), [], rel);
  }
});

test('an undefined name, an unused one and a name declared twice are errors', async () => {
  const cases = [
    ['web/index/reader/cues.js', '\nexport function probeLint() { return noModuleDeclaresThis + 1; }\n', /no-undef: 'noModuleDeclaresThis' is not defined/],
    // Declared and neither used nor exported; imported and never used.
    ['web/index/reader/cues.js', '\nfunction probeLint() {}\n', /no-unused-vars: 'probeLint' is defined but never used/],
    ['web/desktop/diagnostics.js', "\nimport { plainText } from './core.js';\n", /no-unused-vars: 'plainText' is defined but never used/],
    // `currentIdx` is imported from the script build; `invoke` from the desktop core.
    ['web/index/reader/cues.js', '\nlet currentIdx = 0;\n', /Identifier 'currentIdx' has already been declared/],
    ['web/desktop/diagnostics.js', '\nconst invoke = null;\n', /Identifier 'invoke' has already been declared/],
  ];
  for (const [rel, extra, expected] of cases) {
    const errors = await lintWith(rel, extra);
    assert.ok(errors.some((e) => expected.test(e)), `${rel}: ${errors.join(' | ') || 'no error'}`);
  }
});
