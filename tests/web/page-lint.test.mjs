// The page lint checks each fragment inside its page's joined closure: a name that no fragment
// declares, or a shared name declared a second time, fails it (either would stop the page at run
// time), while names declared by other fragments of the same page are known.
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

test('fragments as they are pass the lint', async () => {
  for (const rel of ['web/index/reader/cues.js', 'web/desktop/shadow-viewport.js', 'web/overlay/boot.js']) {
    assert.deepEqual(await lintWith(rel, ''), [], rel);
  }
});

test('an undefined name and a redeclared shared name are errors', async () => {
  const cases = [
    ['web/index/reader/cues.js', '\nfunction probeLint() { return noFragmentDeclaresThis + 1; }\n', /no-undef: 'noFragmentDeclaresThis' is not defined/],
    // `currentIdx` belongs to the script build; `computeCues` to this very fragment's page.
    ['web/index/reader/cues.js', '\nlet currentIdx = 0;\n', /Identifier 'currentIdx' has already been declared/],
    ['web/index/session/state.js', '\nfunction computeCues() {}\n', /no-redeclare: 'computeCues' is already defined/],
    ['web/desktop/diagnostics.js', '\nconst invoke = null;\n', /Identifier 'invoke' has already been declared/],
  ];
  for (const [rel, extra, expected] of cases) {
    const errors = await lintWith(rel, extra);
    assert.ok(errors.some((e) => expected.test(e)), `${rel}: ${errors.join(' | ') || 'no error'}`);
  }
});
