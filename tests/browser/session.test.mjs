// Reading sessions in the built page (headless Chromium) with the stand-in shell: Auto scrolls the
// popped-out reader on the prompter's clock and ends, loops, keeps a nudge; keep-awake follows the
// transport through set_keep_awake.
/* global window, document */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';
import { installPageClock } from './fake-clock.mjs';
import { WAIT_MS } from '../started.mjs';

// Polled on animation frames: the page's timers run on a virtual clock once a session is open.
const WAIT = { timeout: WAIT_MS, polling: 'raf' };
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
  // From here the page's timers, Date and performance.now() run on a virtual clock.
  await installPageClock(page, { performance: true });
  return page;
}

const transport = (page) => page.evaluate(() => window.__KV_TEST__.transport());
const go = (page) => page.evaluate(() => document.getElementById('goBtn').click());
const keepAwake = (page) => page.evaluate(() => window.__calls('set_keep_awake').map((a) => a.on));
// Moves the page's clock on, running the timers due meanwhile.
const later = (page, ms) => page.evaluate((t) => window.__clock.tickAsync(t), ms);

// The prompter window's frames, 60 a second on the virtual clock (Auto scrolls on them): each
// moves the clock one frame on and ticks the reader. Runs `count` frames, or with `untilStopped`
// until the session ends (at most `count`); answers the number run.
const FRAME_MS = 1000 / 60;
const frames = (page, count, untilStopped = false) =>
  page.evaluate(async (n, stop, ms) => {
    let i = 0;
    for (; i < n && !(stop && !window.__KV_TEST__.transport().running); i++) {
      await window.__clock.tickAsync(ms);
      window.__deliver('kv:overlay-tick', 0);
    }
    return i;
  }, count, untilStopped, FRAME_MS);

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
    await go(page);
    const started = await transport(page);
    assert.deepEqual([started.running, started.go, started.autoSpeed], [true, 'Pause', speed]);
    // Auto takes its first time stamp from the first frame after the start (a frame of the page's
    // own may have come first, at the same time): from then on each frame moves it 1/60 s on.
    await page.evaluate(() => window.__deliver('kv:overlay-tick', 0));
    // It ends once it is within 2 px of the end; twice that time stands for never.
    const expected = (started.max - 2 - from) / speed;
    const took = (await frames(page, Math.ceil(2 * expected * 60) + 60, true)) / 60;
    const end = await transport(page);
    assert.deepEqual([end.running, end.go, end.top >= end.max - 2], [false, 'Play', true], `${speed} px/s`);
    assert.ok(Math.abs(took - expected) <= 2 / 60, `${speed} px/s ended after ${took.toFixed(3)} s (expected ${expected.toFixed(3)} s)`);
    assert.deepEqual(await keepAwake(page), [true, false], 'held while it scrolled');
    await page.close();
  }
});

test('with loop on the end jumps back to the first word and the session goes on', async () => {
  const page = await openSession({ speed: 300, loop: true });
  await nearEnd(page, 60);
  await go(page);
  // Frame by frame: the frame after the jump shows the top and the first word.
  const seen = await page.evaluate(async (ms) => {
    const t = window.__KV_TEST__;
    let prev = t.transport().top;
    for (let i = 0; i < 120; i++) {
      await window.__clock.tickAsync(ms);
      window.__deliver('kv:overlay-tick', 0);
      const now = t.transport();
      if (now.top < prev - 100) return { top: now.top, idx: t.state().idx, running: now.running };
      prev = now.top;
    }
    return null;
  }, FRAME_MS);
  assert.ok(seen, 'the jump came within two seconds of 60 px at 300 px/s');
  assert.deepEqual([seen.idx, seen.running, seen.top < 30], [0, true, true]);
  await frames(page, 18);
  const after = await transport(page);
  assert.equal(after.running, true);
  assert.ok(after.top > seen.top, 'and scrolls on from the top');
  await page.close();
});

test('a nudge during Auto stays', async () => {
  const page = await openSession({ speed: 10 });
  await go(page);
  await frames(page, 30);
  const before = await transport(page);
  assert.ok(before.top > 0, 'Auto moved');
  const screen = await page.evaluate(() => window.__KV_TEST__.readerDoc().defaultView.innerHeight);
  await page.evaluate(() => window.__KV_TEST__.nudge(1));
  // The nudge is the browser's smooth scroll, on its own clock: wait until it has landed.
  const landed = before.top + 0.8 * screen - 2;
  await page.waitForFunction((t) => window.__KV_TEST__.transport().top >= t, WAIT, landed);
  // Past the nudge's pause Auto goes on from there.
  await frames(page, 90);
  const after = await transport(page);
  assert.equal(after.running, true);
  assert.ok(after.top >= landed, `from ${before.top} to ${after.top} (a screen is ${screen})`);
  await page.close();
});

test('a session runs no endless animation in the workspace', async () => {
  const page = await openSession({ cueSecs: 0 });
  await go(page);
  const state = await page.evaluate(() => ({
    listening: document.getElementById('micState').classList.contains('listening'),
    endless: document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity)
      .map((a) => a.effect.target && (a.effect.target.id || a.effect.target.className)),
  }));
  // Each frame of an animation is drawn again in full by a window without a GPU, on the thread that
  // also answers the page's storage writes and opens its sockets.
  assert.deepEqual(state, { listening: true, endless: [] });
  await page.close();
});

// The desktop layer judges a start 50 ms after Go's click.
const SETTLE = 50;

test('keep-awake follows the transport', async () => {
  const cases = [
    {
      name: 'Go, then Pause',
      settings: { cueSecs: 0 },
      run: async (page) => {
        await go(page);
        await later(page, SETTLE);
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
      run: async (page) => {
        await go(page);
        await later(page, 20);
        await go(page);
      },
      want: [],
    },
    {
      name: 'a countdown cancelled at 1.5 s',
      settings: { cueSecs: 3 },
      run: async (page) => {
        await go(page);
        await later(page, SETTLE);
        assert.deepEqual(await keepAwake(page), [true], 'on 50 ms after the click');
        await later(page, 1450);
        await go(page);
      },
      want: [true, false],
    },
    {
      name: 'the prompter window closed during a session',
      settings: { cueSecs: 0 },
      run: async (page) => {
        await go(page);
        await later(page, SETTLE);
        await page.evaluate(() => window.__deliver('kv:overlay-close', null));
      },
      want: [true, false],
    },
  ];
  for (const c of cases) {
    const page = await openSession(c.settings);
    await c.run(page);
    // Nothing turns it on again later: past the longest countdown (3 s) and the settling.
    await later(page, 3000 + 2 * SETTLE);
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
  await later(page, SETTLE);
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
  await later(page, SETTLE);
  assert.deepEqual(await keepAwake(page), [true]);
  await page.evaluate(() => document.getElementById('backBtn').click());
  assert.deepEqual(await keepAwake(page), [true, false]);
  // In the library now: Go (the menu, the keyboard) starts nothing and opens no microphone.
  await go(page);
  await later(page, 2 * SETTLE);
  assert.deepEqual(await keepAwake(page), [true, false]);
  assert.equal((await transport(page)).running, false);
  await page.close();
});
