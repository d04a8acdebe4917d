// The workspace page with the developer hook, for the benchmarks: in headless Chromium, or with
// `inProgram` in the program's own main window (under its own Xvfb; build the program first).
// `overlay()` gives the prompter window's page in the program (null in headless Chromium).
/* global window */
import { startHarness } from '../tests/browser/harness.mjs';
import { startApp } from '../tests/e2e/harness.mjs';

// `program`: another build of the program than this one's.
export async function openWorkspace(inProgram, program) {
  if (!inProgram) {
    const h = await startHarness();
    return { page: await h.openPage('/index.html?kv_dev=1'), close: () => h.close(), overlay: async () => null };
  }
  const app = await startApp(program ? { program } : {});
  const page = await app.page('main');
  await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.__KV_TEST__);
  return { page, close: () => app.kill(), overlay: () => app.page('overlay') };
}
