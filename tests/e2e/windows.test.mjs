// Window geometry across runs and the start-up placement of both windows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startApp } from './harness.mjs';

function dataWithState(state) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-e2e-win-'));
  const dir = path.join(data, 'net.glassorchard.desktop');
  fs.mkdirSync(dir, { recursive: true });
  if (state) fs.writeFileSync(path.join(dir, '.window-state.json'), JSON.stringify(state));
  return { data, file: path.join(dir, '.window-state.json') };
}

// The window's place and size as the page sees them (the page itself is shorter by the menu bar).
const geometry = (page) =>
  page.evaluate(() => ({ x: window.screenX, y: window.screenY, width: window.outerWidth, height: window.outerHeight }));

test('main comes back at its remembered size and place; the prompter window is not remembered', async () => {
  const remembered = { x: 300, y: 200, width: 1000, height: 700, maximized: false, visible: true, decorated: true, fullscreen: false };
  const { data, file } = dataWithState({ main: remembered });
  const app = await startApp({ dataDir: data });
  const main = await app.page('main');
  const got = await geometry(main);
  assert.deepEqual(got, { x: 300, y: 200, width: 1000, height: 700 });
  const view = await main.evaluate(() => [window.innerWidth, window.innerHeight]);
  assert.equal(view[0], 1000);
  assert.ok(view[1] > 600 && view[1] < 700, `the page below the menu bar is ${view[1]} px high`);
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(Object.keys(saved), ['main']);
  assert.deepEqual(saved.main, remembered);
});

test('main remembered on a monitor that is gone is pulled back; the prompter is sized for the monitor', async () => {
  const { data } = dataWithState({
    main: { x: 4000, y: 300, width: 1180, height: 900, maximized: false, visible: true, decorated: true, fullscreen: false },
  });
  const app = await startApp({ dataDir: data });
  try {
    const main = await app.page('main');
    const got = await geometry(main);
    assert.equal(got.x, 1920 - 160);
    assert.equal(got.y, 300);
    assert.equal(got.width, 1180);
    const bounds = await main.evaluate(() => window.__SHELL__.core.invoke('overlay_bounds'));
    // One 1920 x 1080 monitor: 78 % of its width, 52 % of its height, centred, 5 % from the top.
    assert.equal(bounds.inner_width, 1498);
    assert.equal(bounds.inner_height, 562);
    assert.equal(bounds.visible, false);
  } finally {
    await app.kill();
  }
});
