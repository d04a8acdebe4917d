// The game controller in the real program under a window manager: with the workspace window
// minimised (no frames, no controller data there) and the reader popped out, the prompter window's
// page reads the controller, and its A starts Auto scrolling in the workspace.
/* global window, document, navigator, localStorage */ // code run inside the pages by page.evaluate
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { enableDevHook, startApp, startDisplay } from './harness.mjs';
import { program } from '../programs.mjs';

const WAIT = { timeout: 15000 };

// Waits until fn(arg) is true in the page, asking from here: puppeteer's own wait does not come
// back from a minimised page.
async function until(page, fn, arg) {
  const end = Date.now() + WAIT.timeout;
  while (!(await page.evaluate(fn, arg))) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let display;
let app;

before(async () => {
  display = await startDisplay({ windowManager: true });
  app = await startApp({ display: display.display });
});

after(async () => {
  if (app) await app.kill();
  if (display) await display.close();
});

function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : ''));
  return out.join(' ');
}

function xdotool(args) {
  return execFileSync(program('xdotool'), args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: 15000 }).trim();
}

// A stand-in controller list in the prompter page: window.__press(buttons) sets what is held.
function stubController() {
  window.__padReads = 0;
  window.__pads = [null, null, null, null];
  Object.defineProperty(navigator, 'getGamepads', {
    configurable: true,
    value: () => {
      window.__padReads += 1;
      return window.__pads.slice();
    },
  });
  window.__press = (buttons) => {
    const pad = { id: 'Stand-in pad', connected: true, buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: buttons.includes(i), value: buttons.includes(i) ? 1 : 0 })) };
    window.__pads = [pad, null, null, null];
  };
}

test('minimised workspace, popped-out reader: A in the prompter window starts Auto scrolling', async () => {
  const main = await app.page('main');
  const overlay = await app.page('overlay');
  await main.evaluate(() => localStorage.setItem('kv_settings', JSON.stringify({ gamepad: true, cueSecs: 0, speed: 120 })));
  await enableDevHook(main, 'openScript');
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, true), script(800)), true);
  await main.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
  await overlay.waitForFunction(() => document.body.classList.contains('kv-live'), WAIT);
  await overlay.evaluate(stubController);

  const mainWindow = xdotool(['search', '--onlyvisible', '--name', '^Scrollvane$']).split('\n')[0];
  xdotool(['windowminimize', '--sync', mainWindow]);
  await until(main, () => document.visibilityState === 'hidden');
  await overlay.waitForFunction(() => window.__padReads > 0, WAIT);

  await overlay.evaluate(() => window.__press([0]));
  await until(main, () => window.__KV_TEST__.transport().running);
  const from = await main.evaluate(() => window.__KV_TEST__.transport().top);
  await until(main, (f) => window.__KV_TEST__.transport().top > f + 60, from);
  await overlay.waitForFunction(() => document.getElementById('scrollArea').scrollTop > 60, WAIT);
  assert.equal(await main.evaluate(() => document.getElementById('goBtn').textContent), 'Pause');

  // Back on screen, the workspace reads the controller again and the prompter page stops.
  xdotool(['windowactivate', '--sync', mainWindow]);
  await main.waitForFunction(() => document.visibilityState === 'visible', WAIT);
  await overlay.evaluate(() => window.__press([]));
  const reads = await overlay.evaluate(() => new Promise((r) => setTimeout(() => r(window.__padReads), 300)));
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await overlay.evaluate(() => window.__padReads), reads);
  assert.equal((await main.evaluate(() => window.__KV_TEST__.transport())).running, true);
});
