// The workspace page with the developer hook, for the benchmarks: in headless Chromium, or with
// `inProgram` in the program's own main window (under its own Xvfb; build the program first).
// `referenceTree(argv)` reads `--ref DIR` from a benchmark's arguments.
// `overlay()` gives the prompter window's page in the program (null in headless Chromium).
/* global window */
import path from 'node:path';
import { startHarness } from '../tests/browser/harness.mjs';
import { startApp } from '../tests/e2e/harness.mjs';

// `tree`: another checkout's folder (its dist/ and build/scrollvane built), for a side-by-side
// reference such as main's build before a change; `program`: another build of the program only.
export async function openWorkspace(inProgram, { tree = null, program = null } = {}) {
  if (!inProgram) {
    const h = await startHarness(tree ? { dist: path.join(tree, 'dist') } : {});
    return { page: await h.openPage('/index.html?kv_dev=1'), close: () => h.close(), overlay: async () => null };
  }
  const binary = tree ? path.join(tree, 'build', 'scrollvane') : program;
  const app = await startApp(binary ? { program: binary } : {});
  const page = await app.page('main');
  await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.__KV_TEST__);
  return { page, close: () => app.kill(), overlay: () => app.page('overlay') };
}

export function referenceTree(argv) {
  const at = argv.indexOf('--ref');
  return at >= 0 && argv[at + 1] ? path.resolve(argv[at + 1]) : null;
}
