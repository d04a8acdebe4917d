// The game controller in the real program under a window manager: with the workspace window
// minimised (no frames, no controller data there) and the reader popped out, the prompter window's
// page reads the controller, and its A starts Auto scrolling in the workspace.
/* global window, document, navigator, localStorage, requestAnimationFrame */ // code run inside the pages by page.evaluate
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { enableDevHook, startApp, startDisplay, until, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';

// Waits until fn(arg) is true in the page, asking from here: puppeteer's own wait polls on the
// page's animation frames, which a minimised page does not get. The bound is generous: under Xvfb
// the shell's thread draws both windows in software while the reader scrolls, and on a loaded
// machine a single answer may take many seconds.
function inPage(page, fn, arg) {
  return until(() => page.evaluate(fn, arg), String(fn), WAIT_MS);
}

// Waits for `count` animation frames of the page.
function frames(page, count) {
  return page.evaluate(
    (n) =>
      new Promise((resolve) => {
        let left = n;
        const frame = () => (--left <= 0 ? resolve() : requestAnimationFrame(frame));
        requestAnimationFrame(frame);
      }),
    count,
  );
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
  return execFileSync(program('xdotool'), args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: WAIT_MS }).trim();
}

// A stand-in controller list in the prompter page: window.__press(buttons) sets what is held;
// window.__padTold is what the workspace last told this page about reading the controller.
function stubController() {
  window.__padTold = null;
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
  // Heard after the page's own listener, which was there first.
  return window.__SHELL__.event.listen('kv:pad', (e) => (window.__padTold = e.payload)).then(() => true);
}

test('minimised workspace, popped-out reader: A in the prompter window starts Auto scrolling', async () => {
  const main = await app.page('main');
  const overlay = await app.page('overlay');
  await main.evaluate(() => localStorage.setItem('kv_settings', JSON.stringify({ gamepad: true, cueSecs: 0, speed: 120 })));
  await enableDevHook(main, 'openScript');
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, true), script(800)), true);
  await main.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
  await inPage(overlay, () => document.body.classList.contains('kv-live'));
  assert.equal(await overlay.evaluate(stubController), true);

  const mainWindow = xdotool(['search', '--onlyvisible', '--name', '^Scrollvane$']).split('\n')[0];
  xdotool(['windowminimize', '--sync', mainWindow]);
  await inPage(main, () => document.visibilityState === 'hidden');
  await inPage(overlay, () => window.__padReads > 0);

  await overlay.evaluate(() => window.__press([0]));
  await inPage(main, () => window.__KV_TEST__.transport().running);
  const from = await main.evaluate(() => window.__KV_TEST__.transport().top);
  await inPage(main, (f) => window.__KV_TEST__.transport().top > f + 60, from);
  await inPage(overlay, () => document.getElementById('scrollArea').scrollTop > 60);
  assert.equal(await main.evaluate(() => document.getElementById('goBtn').textContent), 'Pause');

  // Back on screen, the workspace reads the controller again and the prompter page stops: once it
  // has been told, its frames read the controller no more.
  xdotool(['windowactivate', '--sync', mainWindow]);
  await inPage(main, () => document.visibilityState === 'visible');
  await overlay.evaluate(() => window.__press([]));
  await inPage(overlay, () => !!window.__padTold && window.__padTold.read === false);
  const reads = await overlay.evaluate(() => window.__padReads);
  await frames(overlay, 10);
  assert.equal(await overlay.evaluate(() => window.__padReads), reads);
  assert.equal((await main.evaluate(() => window.__KV_TEST__.transport())).running, true);
});
