// The game controller in the built pages (headless Chromium) with the stand-in shell and a stubbed
// navigator.getGamepads: presses act once on their edge, the switch costs no frame while off, the
// status names the first controller, and with the workspace hidden the prompter page reads for it.
/* global window, document, navigator, Event */ // code run inside the pages by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { WAIT_MS } from '../started.mjs';
import { installFakeShell } from './fake-shell.mjs';

const WAIT = { timeout: WAIT_MS, polling: 50 };
const BOUNDS = { x: 0, y: 0, width: 1000, height: 650, inner_width: 1000, inner_height: 650, visible: true, decorated: false, focused: false };
const NONE_TEXT = 'No controller detected \u2014 press a button on it to wake it up.';
const A = 0;
const X = 2;
const LB = 4;
const RB = 5;
const UP = 12;
const DOWN = 13;

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

// Before any page script: the controller list is window.__pads; requestAnimationFrame and
// getGamepads are counted; __frames(n) waits n frames without being counted; the visibility can be
// set with __setVisibility.
function installPadStub() {
  if (window.top !== window) return;
  window.__pads = [null, null, null, null];
  window.__padReads = 0;
  window.__rafCalls = 0;
  Object.defineProperty(navigator, 'getGamepads', {
    configurable: true,
    value: () => {
      window.__padReads += 1;
      return window.__pads.slice();
    },
  });
  const raf = window.requestAnimationFrame.bind(window);
  window.__pollFrames = 0; // requests for the controller poll (by the callback's name)
  window.requestAnimationFrame = (cb) => {
    window.__rafCalls += 1;
    if (cb && cb.name === 'pollPad') window.__pollFrames += 1;
    return raf(cb);
  };
  window.__frames = (n) =>
    new Promise((resolve) => {
      let k = 0;
      const step = () => (++k >= n ? resolve() : raf(step));
      raf(step);
    });
  window.__pad = (id, pressed = []) => ({
    id,
    connected: true,
    buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: pressed.includes(i), value: pressed.includes(i) ? 1 : 0 })),
  });
  window.__press = (pressed, id = 'Test pad') => {
    window.__pads = [window.__pad(id, pressed), null, null, null];
  };
  // The controller events the page listens to on the window (listening makes the engine poll).
  const listening = new Set();
  const add = window.addEventListener.bind(window);
  const remove = window.removeEventListener.bind(window);
  window.addEventListener = (type, fn, o) => {
    if (/^gamepad/.test(type)) listening.add(type + ':' + fn.name);
    return add(type, fn, o);
  };
  window.removeEventListener = (type, fn, o) => {
    if (/^gamepad/.test(type)) listening.delete(type + ':' + fn.name);
    return remove(type, fn, o);
  };
  window.__padListeners = () => [...listening].sort();
  let visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  window.__setVisibility = (v) => {
    visibility = v;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : ''));
  return out.join(' ');
}

async function openWorkspace(settings, errors = []) {
  const page = await h.openPage('/index.html', {
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => errors.push(String(e)));
      await p.evaluateOnNewDocument(installFakeShell, BOUNDS, settings);
      await p.evaluateOnNewDocument(installPadStub);
    },
  });
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_DESKTOP__, WAIT);
  await page.evaluate(() => {
    window.__goClicks = 0;
    document.getElementById('goBtn').addEventListener('click', () => (window.__goClicks += 1));
  });
  return page;
}

async function openReader(page, source, popOut) {
  assert.equal(await page.evaluate((s, p) => window.__KV_TEST__.openScript(s, p), source, popOut), true);
  await page.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
}

const frames = (page, n) => page.evaluate((k) => window.__frames(k), n);
const press = (page, buttons, id) => page.evaluate((b, i) => window.__press(b, i), buttons, id);
const goState = (page) =>
  page.evaluate(() => ({ clicks: window.__goClicks, running: window.__KV_TEST__.transport().running }));
const status = (page) => page.evaluate(() => document.getElementById('padStatus').textContent);

test('A held for two seconds starts once; pressed again it pauses; A and X together play once', async () => {
  const page = await openWorkspace({ gamepad: true, cueSecs: 0, speed: 10 });
  await openReader(page, script(400), false);
  await press(page, [A]);
  await frames(page, 120);
  assert.deepEqual(await goState(page), { clicks: 1, running: true });
  await press(page, []);
  await frames(page, 3);
  await press(page, [A]);
  await frames(page, 10);
  assert.deepEqual(await goState(page), { clicks: 2, running: false });
  await press(page, []);
  await frames(page, 3);
  await press(page, [A, X]);
  await frames(page, 30);
  assert.deepEqual(await goState(page), { clicks: 3, running: true });
  await page.close();
});

test('with the switch off no frame is requested and no controller is read; on again, a held button acts', async () => {
  const off = await openWorkspace({ gamepad: false });
  await press(off, [A]);
  await frames(off, 30);
  assert.deepEqual(await off.evaluate(() => [window.__rafCalls, window.__padReads, window.__goClicks]), [0, 0, 0]);
  assert.deepEqual(await off.evaluate(() => window.__padListeners()), [], 'no controller events listened to');
  await off.evaluate(() => document.getElementById('padBtn').click());
  assert.deepEqual(await off.evaluate(() => window.__padListeners()).then((l) => l.length), 2, 'switched on: listens');
  await off.evaluate(() => document.getElementById('padBtn').click());
  assert.deepEqual(await off.evaluate(() => window.__padListeners()), [], 'switched off again: listens no more');
  await off.close();

  const page = await openWorkspace({ gamepad: true, cueSecs: 0 });
  await openReader(page, script(200), false);
  await frames(page, 10);
  assert.ok(await page.evaluate(() => window.__pollFrames > 0), 'polls while on');
  await page.evaluate(() => document.getElementById('padBtn').click());
  await frames(page, 3);
  await page.evaluate(() => {
    window.__pollFrames = 0;
    window.__padReads = 0;
  });
  await press(page, [A]);
  await frames(page, 30);
  // The open reader requests frames of its own: only the poll's are counted here.
  assert.deepEqual(await page.evaluate(() => [window.__pollFrames, window.__padReads]), [0, 0]);
  assert.equal(await status(page), '');
  await page.evaluate(() => document.getElementById('padBtn').click());
  await frames(page, 5);
  assert.deepEqual(await goState(page), { clicks: 1, running: true }, 'the button held while off acts at the first poll');
  assert.equal(await status(page), 'Connected: Test pad');
  await page.close();
});

test('the status names the first controller, cut to 40 characters, and follows connections', async () => {
  const page = await openWorkspace({ gamepad: true });
  assert.equal(await status(page), NONE_TEXT);
  const long = 'Sixty Character Controller Name '.padEnd(60, 'x');
  assert.equal(long.length, 60);
  const CASES = [
    { pads: [null, { id: long }], want: 'Connected: ' + long.slice(0, 40) },
    { pads: [{ id: '' }, { id: 'second' }], want: 'Connected: controller' },
    { pads: [null, null, { id: 'third slot' }, { id: 'fourth' }], want: 'Connected: third slot' },
    { pads: [null, null, null, null], want: NONE_TEXT, event: 'gamepaddisconnected' },
  ];
  for (const c of CASES) {
    const got = await page.evaluate((pads, ev) => {
      window.__pads = pads.map((p) => (p ? window.__pad(p.id) : null));
      window.dispatchEvent(new Event(ev));
      return document.getElementById('padStatus').textContent;
    }, c.pads, c.event || 'gamepadconnected');
    assert.equal(got, c.want);
  }
  await page.close();
});

test('only the first of two controllers acts', async () => {
  const page = await openWorkspace({ gamepad: true, cueSecs: 0 });
  await openReader(page, script(200), false);
  await page.evaluate(() => {
    window.__pads = [null, window.__pad('first'), window.__pad('second', [0]), null];
  });
  await frames(page, 10);
  assert.deepEqual(await goState(page), { clicks: 0, running: false });
  await page.evaluate(() => {
    window.__pads = [null, window.__pad('first', [0]), window.__pad('second'), null];
  });
  await frames(page, 10);
  assert.deepEqual(await goState(page), { clicks: 1, running: true });
  await page.close();
});

test('the d-pad and shoulders do nothing without a reader, and nudge and jump cues in one', async () => {
  const errors = [];
  const page = await openWorkspace({ gamepad: true }, errors);
  for (const b of [UP, DOWN, LB, RB]) {
    await press(page, [b]);
    await frames(page, 3);
    await press(page, []);
    await frames(page, 3);
  }
  assert.deepEqual(errors, []);
  assert.equal(await page.evaluate(() => document.getElementById('libraryView').hidden), false);

  const rich = ['<h1>Opening</h1>', `<p>${script(300)}</p>`, '<h2>Second part</h2>', `<p>${script(300)}</p>`].join('');
  await openReader(page, { name: 'Cues', rich }, false);
  const cues = await page.evaluate(() => window.__KV_TEST__.cue().cues.map((c) => c.index));
  assert.equal(cues.length, 2);
  const top = () => page.evaluate(() => window.__KV_TEST__.transport().top);
  const tap = async (b) => {
    await press(page, [b]);
    await frames(page, 3);
    await press(page, []);
    await frames(page, 3);
  };
  await tap(DOWN);
  await page.waitForFunction(() => window.__KV_TEST__.transport().top > 100, WAIT);
  const down = await top();
  await tap(UP);
  await page.waitForFunction((t) => window.__KV_TEST__.transport().top < t - 100, WAIT, down);
  await tap(RB);
  assert.equal(await page.evaluate(() => window.__KV_TEST__.state().idx), cues[1]);
  await tap(LB);
  assert.equal(await page.evaluate(() => window.__KV_TEST__.state().idx), cues[0]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('hidden with the reader popped out, the workspace hands the controller to the prompter page and acts on its presses', async () => {
  const page = await openWorkspace({ gamepad: true, cueSecs: 0, speed: 10 });
  await openReader(page, script(400), true);
  const told = () => page.evaluate(() => window.__sent('kv:pad').map((p) => p.read));
  const deliverPlay = () => page.evaluate(() => window.__deliver('kv:overlay-pad', { action: 'play' }));

  await deliverPlay();
  assert.deepEqual(await goState(page), { clicks: 0, running: false }, 'ignored while this page reads');
  await page.evaluate(() => window.__setVisibility('hidden'));
  assert.deepEqual(await told(), [true]);
  await page.evaluate(() => (window.__padReads = 0));
  await press(page, [A]);
  await frames(page, 10);
  assert.equal(await page.evaluate(() => window.__padReads), 0, 'not read here while hidden');
  assert.deepEqual(await goState(page), { clicks: 0, running: false });
  await deliverPlay();
  assert.deepEqual(await goState(page), { clicks: 1, running: true });
  await page.evaluate(() => window.__deliver('kv:overlay-pad', { action: 'toString' }));

  await page.evaluate(() => window.__setVisibility('visible'));
  assert.deepEqual(await told(), [true, false]);
  await frames(page, 10);
  assert.deepEqual(await goState(page), { clicks: 1, running: true }, 'A still held from before: no second press');
  await deliverPlay();
  assert.deepEqual(await goState(page), { clicks: 1, running: true }, 'ignored once this page reads again');
  await page.close();

  const inline = await openWorkspace({ gamepad: true });
  await openReader(inline, script(100), false);
  await inline.evaluate(() => window.__setVisibility('hidden'));
  assert.deepEqual(await inline.evaluate(() => window.__sent('kv:pad').map((p) => p.read)), [false]);
  await inline.close();
});

// ---- the prompter window's page

function installOverlayShell() {
  const fake = { sent: [], listeners: {} };
  window.__SHELL__ = {
    core: { invoke: (cmd) => Promise.resolve(cmd === 'overlay_bounds' ? { x: 0, y: 0, width: 1000, height: 650 } : null) },
    event: {
      emitTo(label, event, payload) {
        fake.sent.push({ label, event, payload });
        return Promise.resolve();
      },
      listen(event, handler) {
        (fake.listeners[event] = fake.listeners[event] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
    window: { close() {} },
  };
  window.__deliver = (event, payload) => (fake.listeners[event] || []).forEach((fn) => fn({ event, payload }));
  window.__padSent = () => fake.sent.filter((m) => m.event === 'kv:overlay-pad').map((m) => [m.label, m.payload.action]);
}

test('the prompter page reads the controller only while asked to, and sends each press to main once', async () => {
  const page = await h.openPage('/overlay.html', {
    beforeLoad: async (p) => {
      await p.evaluateOnNewDocument(installOverlayShell);
      await p.evaluateOnNewDocument(installPadStub);
    },
  });
  await page.waitForFunction(() => document.readyState === 'complete', WAIT);
  await press(page, [A]);
  await frames(page, 10);
  assert.deepEqual(await page.evaluate(() => [window.__padReads, window.__pollFrames]), [0, 0], 'not read before main asks');

  await page.evaluate(() => window.__deliver('kv:pad', { read: true }));
  await frames(page, 10);
  assert.deepEqual(await page.evaluate(() => window.__padSent()), [], 'A held at the hand-over was main\u2019s');
  for (const [buttons, n] of [[[], 3], [[A, X], 60], [[], 3], [[DOWN], 3], [[DOWN, RB], 3], [[UP, LB], 3]]) {
    await press(page, buttons);
    await frames(page, n);
  }
  assert.deepEqual(await page.evaluate(() => window.__padSent()), [
    ['main', 'play'], ['main', 'down'], ['main', 'next'], ['main', 'up'], ['main', 'prev'],
  ]);

  await page.evaluate(() => window.__deliver('kv:pad', { read: false }));
  await frames(page, 2);
  await page.evaluate(() => {
    window.__pollFrames = 0;
    window.__padReads = 0;
  });
  await press(page, []);
  await frames(page, 3);
  await press(page, [A]);
  await frames(page, 10);
  assert.deepEqual(await page.evaluate(() => [window.__padReads, window.__pollFrames]), [0, 0], 'not read once main reads again');
  assert.equal((await page.evaluate(() => window.__padSent())).length, 5);

  // Asked again with no controller there: the press that wakes one acts.
  await page.evaluate(() => {
    window.__pads = [null, null, null, null];
    window.__deliver('kv:pad', { read: true });
  });
  await frames(page, 3);
  await press(page, [A]);
  await frames(page, 3);
  assert.deepEqual((await page.evaluate(() => window.__padSent())).slice(5), [['main', 'play']]);
  await page.close();
});
