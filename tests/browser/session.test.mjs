// Reading sessions in the built page (headless Chromium) with the stand-in shell: Auto scrolls the
// popped-out reader on the prompter's clock and ends, loops, keeps a nudge; keep-awake follows the
// transport through set_keep_awake.
/* global window, document */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const WAIT = { timeout: 10000, polling: 50 };
const BOUNDS = { x: 0, y: 0, width: 1000, height: 650, inner_width: 1000, inner_height: 650, visible: true, decorated: false, focused: false };

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : ''));
  return out.join(' ');
}

async function openSession(settings, { words = 600, popOut = true } = {}) {
  const page = await h.openPage('/index.html', { beforeLoad: (p) => p.evaluateOnNewDocument(installFakeShell, BOUNDS, settings) });
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_DESKTOP__, WAIT);
  assert.equal(await page.evaluate((t, p) => window.__KV_TEST__.openScript(t, p), script(words), popOut), true);
  await page.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
  return page;
}

const transport = (page) => page.evaluate(() => window.__KV_TEST__.transport());
const go = (page) => page.evaluate(() => document.getElementById('goBtn').click());
const keepAwake = (page) => page.evaluate(() => window.__calls('set_keep_awake').map((a) => a.on));
const sleep = (page, ms) => page.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);

// Puts the reader `before` pixels short of its end.
const nearEnd = (page, before) =>
  page.evaluate((b) => {
    const area = window.__KV_TEST__.readerDoc().getElementById('scrollArea');
    area.scrollTop = area.scrollHeight - area.clientHeight - b;
    return area.scrollTop;
  }, before);

test('Auto at 10 and 300 px/s moves and ends at the end of the script', async () => {
  for (const { speed, before } of [{ speed: 10, before: 25 }, { speed: 300, before: 600 }]) {
    const page = await openSession({ speed, cueSecs: 0 });
    const from = await nearEnd(page, before);
    const t0 = Date.now();
    await go(page);
    const started = await transport(page);
    assert.deepEqual([started.running, started.go, started.autoSpeed], [true, 'Pause', speed]);
    await page.waitForFunction((f) => window.__KV_TEST__.transport().top > f, WAIT, from);
    await page.waitForFunction(() => !window.__KV_TEST__.transport().running, { timeout: 15000, polling: 50 });
    const took = (Date.now() - t0) / 1000;
    const end = await transport(page);
    assert.deepEqual([end.go, end.top >= end.max - 2], ['Play', true], `${speed} px/s`);
    const expected = (before - 2) / speed;
    assert.ok(took > expected * 0.8 && took < expected + 1.5, `${speed} px/s ended after ${took} s (expected about ${expected.toFixed(2)} s)`);
    assert.deepEqual(await keepAwake(page), [true, false], 'held while it scrolled');
    await page.close();
  }
});

test('with loop on the end jumps back to the first word and the session goes on', async () => {
  const page = await openSession({ speed: 300, loop: true });
  await nearEnd(page, 60);
  await go(page);
  // Watched frame by frame: the frame after the jump shows the top and the first word.
  const seen = await page.evaluate(() => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    let prev = t.transport().top;
    const look = () => {
      const now = t.transport();
      if (now.top < prev - 100) resolve({ top: now.top, idx: t.state().idx, running: now.running });
      else {
        prev = now.top;
        window.requestAnimationFrame(look);
      }
    };
    window.requestAnimationFrame(look);
  }));
  assert.deepEqual([seen.idx, seen.running, seen.top < 30], [0, true, true]);
  await sleep(page, 300);
  assert.equal((await transport(page)).running, true);
  await page.close();
});

test('a nudge during Auto stays', async () => {
  const page = await openSession({ speed: 10 });
  await go(page);
  await page.waitForFunction(() => window.__KV_TEST__.transport().top > 0, WAIT);
  const before = await transport(page);
  const screen = await page.evaluate(() => window.__KV_TEST__.readerDoc().defaultView.innerHeight);
  await page.evaluate(() => window.__KV_TEST__.nudge(1));
  await sleep(page, 1500);
  const after = await transport(page);
  assert.equal(after.running, true);
  assert.ok(after.top >= before.top + 0.8 * screen - 2, `from ${before.top} to ${after.top} (a screen is ${screen})`);
  await page.close();
});

test('keep-awake follows the transport', async () => {
  const cases = [
    {
      name: 'Go, then Pause',
      settings: { cueSecs: 0 },
      run: async (page) => {
        await go(page);
        await sleep(page, 120);
        await go(page);
      },
      want: [true, false],
    },
    {
      name: 'two clicks within 50 ms, no countdown',
      settings: { cueSecs: 0 },
      run: (page) => page.evaluate(() => {
        const b = document.getElementById('goBtn');
        b.click();
        b.click();
      }),
      want: [true, false],
    },
    {
      name: 'two clicks within 50 ms with a countdown',
      settings: { cueSecs: 3 },
      run: (page) => page.evaluate(() => new Promise((resolve) => {
        const b = document.getElementById('goBtn');
        b.click();
        setTimeout(() => {
          b.click();
          resolve();
        }, 20);
      })),
      want: [],
    },
    {
      name: 'a countdown cancelled at 1.5 s',
      settings: { cueSecs: 3 },
      run: async (page) => {
        await go(page);
        await sleep(page, 120);
        assert.deepEqual(await keepAwake(page), [true], 'on 50 ms after the click');
        await sleep(page, 1400);
        await go(page);
      },
      want: [true, false],
    },
    {
      name: 'the prompter window closed during a session',
      settings: { cueSecs: 0 },
      run: async (page) => {
        await go(page);
        await sleep(page, 120);
        await page.evaluate(() => window.__deliver('kv:overlay-close', null));
      },
      want: [true, false],
    },
  ];
  for (const c of cases) {
    const page = await openSession(c.settings);
    await c.run(page);
    // Nothing turns it on again later.
    await sleep(page, 3500);
    assert.deepEqual(await keepAwake(page), c.want, c.name);
    await page.close();
  }
});

test('keep-awake: Back refused while recording keeps it on; Back after the recording turns it off', async () => {
  const page = await openSession({ cueSecs: 0 });
  await page.evaluate(() => {
    window.__phase = 'recording';
    window.__KV_TEST__.hooks.recordingPhase = () => window.__phase;
  });
  await go(page);
  await sleep(page, 120);
  await page.evaluate(() => document.getElementById('backBtn').click());
  const refused = await page.evaluate(() => ({
    note: document.getElementById('note').textContent,
    inReader: document.getElementById('controlView').classList.contains('active'),
    running: window.__KV_TEST__.transport().running,
  }));
  assert.deepEqual(refused, { note: 'Stop and save your recording before leaving the reader.', inReader: true, running: true });
  assert.deepEqual(await keepAwake(page), [true]);
  await page.evaluate(() => {
    window.__phase = 'idle';
    document.getElementById('backBtn').click();
  });
  assert.deepEqual(await keepAwake(page), [true, false]);
  assert.equal(await page.evaluate(() => document.getElementById('libraryView').hidden), false);
  await page.close();
});

test('Go in the inline reader holds keep-awake too; a start without a reader does nothing', async () => {
  const page = await openSession({ cueSecs: 0 }, { popOut: false });
  await go(page);
  await sleep(page, 120);
  assert.deepEqual(await keepAwake(page), [true]);
  await page.evaluate(() => document.getElementById('backBtn').click());
  assert.deepEqual(await keepAwake(page), [true, false]);
  // In the library now: Go (the menu, the keyboard) starts nothing and opens no microphone.
  await go(page);
  await sleep(page, 200);
  assert.deepEqual(await keepAwake(page), [true, false]);
  assert.equal((await transport(page)).running, false);
  await page.close();
});
