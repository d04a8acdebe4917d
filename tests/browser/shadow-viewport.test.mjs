// The workspace's side of the pop-out in headless Chromium, with a stand-in shell interface: the
// window.open stand-in over the off-screen frame, the mirror messages, the animation clock, input
// from the prompter window, the close path and the keep-above control.
/* global window, document, localStorage, getComputedStyle, Storage, Event, Date */
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { WAIT_MS } from '../started.mjs';
import { installFakeShell } from './fake-shell.mjs';
import { FAKE_TIMERS_SCRIPT, installPageClock } from './fake-clock.mjs';

const WAIT = { timeout: WAIT_MS, polling: 'raf' };
// A decorated window: the outer box is larger than the inner one by its frame.
const BOUNDS_X = 10;
const BOUNDS_Y = 20;
const BOUNDS = { x: 10, y: 20, width: 1010, height: 690, inner_width: 1000, inner_height: 650, visible: true, decorated: true, focused: false };

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

function words(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 8 === 7 ? '.' : ''));
  return out.join(' ');
}

// `clock`: the page's timers and Date run on a virtual clock from before the page's own script
// (window.__clock, @sinonjs/fake-timers).
async function openWorkspace({ popOut = true, text = words(40), also = null, clock = false } = {}) {
  const beforeLoad = async (p) => {
    if (clock) {
      await p.evaluateOnNewDocument(FAKE_TIMERS_SCRIPT);
      await p.evaluateOnNewDocument(() => {
        if (window.top !== window) return;
        window.__clock = window.__FakeTimers.install({ now: Date.now(), toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
      });
    }
    await p.evaluateOnNewDocument(installFakeShell, BOUNDS);
    if (also) await p.evaluateOnNewDocument(also);
  };
  const page = await h.openPage('/index.html', { beforeLoad });
  await page.waitForFunction(() => window.__KV_TEST__ && window.__KV_DESKTOP__, WAIT);
  if (text !== null) {
    const ok = await page.evaluate((t, p) => window.__KV_TEST__.openScript(t, p), text, popOut);
    assert.equal(ok, true);
  }
  return page;
}

// Hands words from..from+count-1 of the script to the matcher, one delivery each.
const feed = (page, from, count) =>
  page.evaluate((a, n) => {
    const t = window.__KV_TEST__;
    for (let i = a; i < a + n; i++) t.advance([t.normAt(i)]);
    return t.state();
  }, from, count);

test('another window name opens an ordinary window; the shell leaves a plain browser alone', async () => {
  const page = await openWorkspace({ text: null });
  const got = await page.evaluate(() => {
    const w = window.open('', 'elsewhere');
    const out = { url: w.document.URL, frame: !!document.getElementById('kv-shadow-viewport'), shows: window.__calls('overlay_show').length };
    w.close();
    return out;
  });
  assert.deepEqual(got, { url: 'about:blank', frame: false, shows: 0 });
  await page.close();
  const plain = await h.openPage('/index.html');
  assert.equal(await plain.evaluate(() => window.__KV_DESKTOP__ === undefined && !String(window.open).includes('PROMPTER')), true);
  await plain.close();
});

describe('popped out', () => {
  let page;
  before(async () => {
    page = await openWorkspace();
    await page.waitForFunction(() => window.__sent('kv:frame').length > 0, WAIT);
  });
  after(async () => page && page.close());

  test('the reader runs in the off-screen frame, sized to the prompter page and shown without focus', async () => {
    const got = await page.evaluate(() => {
      const f = document.getElementById('kv-shadow-viewport');
      const cs = getComputedStyle(f);
      return {
        style: [cs.position, cs.left, cs.opacity, cs.pointerEvents, cs.zIndex, cs.display, cs.visibility],
        hidden: f.getAttribute('aria-hidden'),
        size: [f.getAttribute('width'), f.getAttribute('height')],
        readerIn: window.__KV_TEST__.readerDoc() === f.contentDocument,
        show: window.__calls('overlay_show'),
        spans: f.contentDocument.querySelectorAll('#scriptText .w[data-i]').length,
      };
    });
    assert.deepEqual(got.style, ['fixed', '-30000px', '0', 'none', '-1', 'block', 'visible']);
    assert.equal(got.hidden, 'true');
    assert.deepEqual(got.size, ['1000', '650']);
    assert.equal(got.readerIn, true);
    assert.deepEqual(got.show, [{ focus: false }]);
    assert.equal(got.spans, 40);
  });

  test('the prompter gets the script once, then its style, then a whole frame', async () => {
    const got = await page.evaluate(() => ({
      order: window.__fake.sent
        .filter((m) => m.label === 'overlay' && m.event !== 'kv:clock')
        .map((m) => m.event)
        .filter((e, i, a) => a.indexOf(e) === i),
      docs: window.__sent('kv:doc').length,
      html: window.__sent('kv:doc')[0].html === window.__shadow().getElementById('scriptText').innerHTML,
      style: window.__sent('kv:style')[0],
      scriptClass: window.__shadow().getElementById('scriptText').className,
      rootCss: window.__shadow().documentElement.style.cssText,
      frame: window.__sent('kv:frame')[0],
    }));
    assert.deepEqual(got.order.slice(0, 3), ['kv:doc', 'kv:style', 'kv:frame']);
    assert.equal(got.html, true);
    assert.equal(got.style.scriptClass, got.scriptClass);
    assert.equal(got.style.rootCss, got.rootCss);
    assert.deepEqual(Object.keys(got.style), ['rootCss', 'bodyClass', 'scriptClass', 'eyeCol', 'camId', 'recTime']);
    assert.equal(got.frame.idx, 0);
    assert.equal(typeof got.frame.top, 'number');
  });

  test('frames are sent only when the scroll offset or the word changes', async () => {
    const quiet = await page.evaluate(async () => {
      const n = window.__sent('kv:frame').length;
      for (let k = 0; k < 5; k++) await new Promise((r) => window.requestAnimationFrame(r));
      return window.__sent('kv:frame').length - n;
    });
    assert.equal(quiet, 0);
    await feed(page, 0, 3);
    await page.waitForFunction(() => window.__sent('kv:frame').some((f) => f.idx === 3), WAIT);
  });

  test('a finished reading is mirrored as every word spoken and none current', async () => {
    const st = await feed(page, 3, 37);
    assert.equal(st.spoken, 40, 'the reader shows the script finished');
    await page.waitForFunction(() => {
      const f = window.__sent('kv:frame');
      return f[f.length - 1].idx === 40;
    }, WAIT);
    assert.equal(await page.evaluate(() => window.__shadow().querySelectorAll('#scriptText .current').length), 0);
  });

  test('the countdown is sent once per change', async () => {
    const got = await page.evaluate(async () => {
      const cd = window.__shadow().getElementById('cd');
      cd.style.display = 'flex';
      cd.textContent = '3';
      for (let k = 0; k < 4; k++) await new Promise((r) => window.requestAnimationFrame(r));
      cd.style.display = 'none';
      cd.textContent = '';
      for (let k = 0; k < 2; k++) await new Promise((r) => window.requestAnimationFrame(r));
      return window.__sent('kv:cd');
    });
    assert.deepEqual(got.slice(-2), [{ show: true, text: '3' }, { show: false, text: '' }]);
    assert.equal(got.filter((c) => c.text === '3').length, 1);
  });

  test('a style change of the reader is sent; word highlight changes are not', async () => {
    const got = await page.evaluate(async () => {
      const n = window.__sent('kv:style').length;
      window.__shadow().querySelector('.w[data-i="5"]').classList.add('spoken', 'x');
      await new Promise((r) => window.requestAnimationFrame(r));
      const afterWord = window.__sent('kv:style').length - n;
      window.__shadow().body.classList.add('mirror');
      await new Promise((r) => window.requestAnimationFrame(r));
      return { afterWord, last: window.__sent('kv:style').slice(-1)[0].bodyClass, total: window.__sent('kv:style').length - n };
    });
    assert.equal(got.afterWord, 0);
    assert.equal(got.total, 1);
    assert.match(got.last, /\bmirror\b/);
  });

  test("the take's clock in the reader rides the style message", async () => {
    const got = await page.evaluate(async () => {
      const n = window.__sent('kv:style').length;
      window.__shadow().getElementById('recTime').textContent = '01:07';
      await new Promise((r) => window.requestAnimationFrame(r));
      const sent = window.__sent('kv:style').slice(n);
      return sent.map((s) => s.recTime);
    });
    assert.deepEqual(got, ['01:07']);
  });

  const geomCases = [
    { name: 'a small report is raised to 200 × 150', inner: [150, 100], want: ['200', '150'] },
    { name: 'a fractional report is rounded', inner: [640.4, 360.6], want: ['640', '361'] },
    { name: 'the same size again changes nothing', inner: [640, 361], want: ['640', '361'] },
  ];
  for (const c of geomCases) {
    test(`geometry: ${c.name}; the reader then remembers the window's place and inner size`, async () => {
      const got = await page.evaluate(async (inner) => {
        localStorage.removeItem('kv_wingeom');
        const win = { x: 70, y: 80, width: 1234, height: 777, inner_width: 1220, inner_height: 740 };
        window.__fake.bounds = { ...win, visible: true, decorated: true, focused: false };
        window.__deliver('kv:overlay-geom', { ...win, inner_width: inner[0], inner_height: inner[1] });
        const f = document.getElementById('kv-shadow-viewport');
        const size = [f.getAttribute('width'), f.getAttribute('height')];
        while (!localStorage.getItem('kv_wingeom')) await new Promise((r) => window.requestAnimationFrame(r));
        return { size, saved: JSON.parse(localStorage.getItem('kv_wingeom')) };
      }, c.inner);
      assert.deepEqual(got.size, c.want);
      assert.deepEqual(got.saved, { x: 70, y: 80, width: 1220, height: 740 });
    });
  }

  test('scroll, wheel and keys from the prompter reach the reader', async () => {
    const got = await page.evaluate(() => {
      const doc = window.__shadow();
      const seen = [];
      doc.getElementById('scrollArea').addEventListener('wheel', (e) => seen.push('wheel:' + e.bubbles));
      doc.addEventListener('keydown', (e) => seen.push(`key:${e.key}/${e.code}/${e.cancelable}/${e.repeat}`));
      window.__deliver('kv:overlay-scroll', { top: 37 });
      window.__deliver('kv:overlay-scroll', { top: 'x' });
      window.__deliver('kv:overlay-wheel', {});
      window.__deliver('kv:overlay-key', { key: 'PageDown', code: 'PageDown' });
      window.__deliver('kv:overlay-key', { key: ' ', code: 'Space', repeat: true });
      return { top: doc.getElementById('scrollArea').scrollTop, seen };
    });
    assert.equal(got.top, 37);
    assert.deepEqual(got.seen, ['wheel:true', 'key:PageDown/PageDown/true/false', 'key: /Space/true/true']);
  });
});

describe('the window handle', () => {
  test('the box the handle reports is the one the native commands take back', async () => {
    const page = await openWorkspace({ text: null });
    await page.evaluate(async () => {
      window.__win = window.open('', 'scrollvanePrompter');
      while (!window.__calls('overlay_show').length) await new Promise((r) => window.requestAnimationFrame(r));
      await window.__SHELL__.core.invoke('noop');
    });
    // Shown: the window's place and its inner size, not its outer size with the frame.
    const shownBox = await page.evaluate(() => [window.__win.screenX, window.__win.screenY, window.__win.outerWidth, window.__win.outerHeight]);
    assert.deepEqual(shownBox, [BOUNDS_X, BOUNDS_Y, 1000, 650]);
    const rows = [
      [[812.5, 540], { width: 812.5, height: 540 }],
      [[1000, 650], { width: 1000, height: 650 }],
    ];
    for (const [[w, hgt], want] of rows) {
      const got = await page.evaluate((ww, hh) => {
        const win = window.__win;
        win.resizeTo(ww, hh);
        win.moveTo(5, 6);
        return {
          set: window.__calls('overlay_set_size').slice(-1)[0],
          moved: window.__calls('overlay_set_position').slice(-1)[0],
          box: [win.screenX, win.screenY, win.outerWidth, win.outerHeight],
        };
      }, w, hgt);
      assert.deepEqual(got.set, want);
      assert.deepEqual(got.moved, { x: 5, y: 6 });
      assert.deepEqual(got.box, [5, 6, w, hgt]);
    }
    await page.close();
  });

  test('one failing animation callback does not stop the others; ticks and the fallback both flush', async () => {
    const page = await openWorkspace({ text: null });
    const got = await page.evaluate(async () => {
      const errors = [];
      window.addEventListener('error', (e) => {
        errors.push(e.message);
        e.preventDefault();
      });
      const win = window.open('', 'scrollvanePrompter');
      const ran = [];
      win.requestAnimationFrame(() => {
        throw new Error('boom');
      });
      win.requestAnimationFrame((ts) => ran.push(typeof ts));
      const cancelled = win.requestAnimationFrame(() => ran.push('cancelled'));
      win.cancelAnimationFrame(cancelled);
      window.__deliver('kv:overlay-tick', 0);
      const byTick = ran.slice();
      // While ticks keep coming the page's own frames do not flush; without them they do.
      win.requestAnimationFrame(() => ran.push('later'));
      await new Promise((r) => window.requestAnimationFrame(r));
      const heldByTick = ran.includes('later');
      await new Promise((r) => win.requestAnimationFrame(r));
      return { byTick, heldByTick, ran, errors };
    });
    assert.deepEqual(got.byTick, ['number']);
    assert.equal(got.heldByTick, false);
    assert.deepEqual(got.ran, ['number', 'later']);
    // Reported as a page error (the engine mutes the text of errors from injected test code).
    assert.equal(got.errors.length, 1, got.errors.join());
    await page.close();
  });

  test('closing saves the place first, then reports closed, hides and stops the reader', async () => {
    const page = await openWorkspace();
    const got = await page.evaluate(() => {
      const win = window.open('', 'scrollvanePrompter');
      win.moveTo(333, 222);
      win.resizeTo(900, 600);
      window.__deliver('kv:overlay-close');
      return {
        saved: JSON.parse(localStorage.getItem('kv_wingeom')),
        closed: win.closed,
        hide: window.__calls('overlay_hide').length,
        motion: window.__KV_TEST__.motion().top,
        before: window.__KV_TEST__.state().idx,
        accepted: window.__KV_TEST__.advance(['river']),
        after: window.__KV_TEST__.state().idx,
      };
    });
    assert.deepEqual(got.saved, { x: 333, y: 222, width: 900, height: 600 });
    assert.equal(got.closed, true);
    assert.equal(got.hide, 1);
    assert.equal(got.motion, null);
    assert.equal(got.after, got.before);
    await page.close();
  });
});

test('one frame position on its way at a time: the latest follows when the shell takes it, or after 1 s', async () => {
  const page = await openWorkspace();
  await page.waitForFunction(() => window.__sent('kv:frame').length > 0, WAIT);
  await installPageClock(page);
  await page.evaluate(() => (window.__fake.holding = 'kv:frame'));
  const sentIdx = () => page.evaluate(() => window.__sent('kv:frame').map((f) => f.idx));
  // Moves the reader to word i and lets the mirror loop run.
  const readTo = async (i) => {
    await feed(page, i - 1, 1);
    await page.evaluate(async () => {
      for (let k = 0; k < 3; k++) await new Promise((r) => window.requestAnimationFrame(r));
    });
  };
  const sent = (await sentIdx()).length;
  await readTo(1);
  assert.deepEqual((await sentIdx()).slice(sent), [1]);
  await readTo(2);
  await readTo(3);
  assert.deepEqual((await sentIdx()).slice(sent), [1], 'nothing more while the first is unanswered');
  await page.evaluate(() => window.__release());
  await page.waitForFunction((n) => window.__sent('kv:frame').length === n, WAIT, sent + 2);
  assert.deepEqual((await sentIdx()).slice(sent), [1, 3], 'the latest position follows');
  await readTo(4);
  await page.evaluate(() => window.__clock.tick(999));
  await readTo(5);
  assert.deepEqual((await sentIdx()).slice(sent), [1, 3], 'still held 999 ms on');
  await page.evaluate(() => window.__clock.tick(1));
  await page.waitForFunction((n) => window.__sent('kv:frame').length === n, WAIT, sent + 3);
  assert.deepEqual((await sentIdx()).slice(sent), [1, 3, 5]);
  await page.close();
});

test('"Pop out" and "Read here" move the reader and keep the position', async () => {
  const page = await openWorkspace({ popOut: false });
  await feed(page, 0, 6);
  const steps = [
    { label: 'Read here', popped: true },
    { label: 'Pop out', popped: false },
    { label: 'Read here', popped: true },
  ];
  for (const s of steps) {
    const got = await page.evaluate(() => {
      document.getElementById('reopenBtn').click();
      const doc = window.__KV_TEST__.readerDoc();
      const shadow = document.getElementById('kv-shadow-viewport');
      return {
        label: document.getElementById('reopenBtn').textContent,
        popped: !!shadow && doc === shadow.contentDocument,
        inline: !!document.getElementById('readerFrame'),
        idx: window.__KV_TEST__.state().idx,
        current: doc.querySelector('#scriptText .current').getAttribute('data-i'),
      };
    });
    assert.deepEqual(got, { label: s.label, popped: s.popped, inline: !s.popped, idx: 6, current: '6' });
  }
  await page.close();
});

test('the camera picture is offered over a loopback connection and withdrawn', async () => {
  const page = await openWorkspace();
  await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 120;
    canvas.getContext('2d').fillRect(0, 0, 160, 120);
    window.__camStream = canvas.captureStream(5);
    window.__shadow().getElementById('camFeed').srcObject = window.__camStream;
  });
  await page.waitForFunction(() => window.__sent('kv:cam-offer').length === 1, WAIT);
  const offer = await page.evaluate(() => window.__sent('kv:cam-offer')[0]);
  assert.equal(offer.type, 'offer');
  assert.match(offer.sdp, /m=video/);
  assert.doesNotMatch(offer.sdp, /m=audio/);
  // A reloaded prompter page asks again and gets a fresh offer.
  await page.evaluate(() => window.__deliver('kv:cam-need', {}));
  await page.waitForFunction(() => window.__sent('kv:cam-offer').length === 2, WAIT);
  await page.evaluate(() => {
    window.__shadow().getElementById('camFeed').srcObject = null;
  });
  await page.waitForFunction(() => window.__sent('kv:cam-off').length === 1, WAIT);
  await page.close();
});

test('the desktop workspace at rest repeats no timer: shown, reading inline, popped out', async () => {
  const page = await openWorkspace({ text: null, clock: true });
  const repeating = () =>
    page.evaluate(() => [...(window.__clock.timers || new Map()).values()].filter((t) => t.interval).map((t) => `${t.func.name || '?'} every ${t.interval} ms`));
  await page.evaluate(() => window.__clock.tick(5000));
  assert.deepEqual(await repeating(), [], 'shown');
  for (const popOut of [false, true]) {
    assert.equal(await page.evaluate((t, p) => window.__KV_TEST__.openScript(t, p), words(40), popOut), true);
    await page.evaluate(() => window.__clock.tick(5000));
    assert.deepEqual(await repeating(), [], popOut ? 'popped out' : 'inline');
  }
  await page.close();
});

test('popped out at rest the workspace keeps no timer: the camera picture and the window\'s moves come as events', async () => {
  const page = await openWorkspace({ text: null });
  await installPageClock(page);
  assert.equal(await page.evaluate((t) => window.__KV_TEST__.openScript(t, true), words(40)), true);
  await page.waitForFunction(() => window.__sent('kv:frame').length > 0, WAIT);
  // Nothing that opening the reader started repeats.
  await page.evaluate(() => window.__clock.tick(1000));
  assert.deepEqual(
    await page.evaluate(() => [...(window.__clock.timers || new Map()).values()].filter((t) => t.interval).map((t) => `every ${t.interval} ms`)),
    [],
  );
  // The camera's picture, with the clock standing still.
  await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.getContext('2d').fillRect(0, 0, 10, 10);
    window.__shadow().getElementById('camFeed').srcObject = canvas.captureStream(5);
  });
  await page.waitForFunction(() => window.__sent('kv:cam-offer').length === 1, WAIT);
  await page.evaluate(() => {
    window.__shadow().getElementById('camFeed').srcObject = null;
  });
  await page.waitForFunction(() => window.__sent('kv:cam-off').length === 1, WAIT);
  // A move of the prompter window is remembered from its report; the same box again writes nothing.
  const saved = await page.evaluate(async () => {
    const win = { x: 300, y: 200, width: 1010, height: 690 };
    window.__fake.bounds = { ...win, inner_width: 1000, inner_height: 650, visible: true, decorated: true, focused: false };
    window.__deliver('kv:overlay-geom', { ...win, inner_width: 1000, inner_height: 650 });
    const moved = () => (JSON.parse(localStorage.getItem('kv_wingeom')) || {}).x === 300;
    while (!moved()) await new Promise((r) => window.requestAnimationFrame(r));
    const writes = [];
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === 'kv_wingeom') writes.push(v);
      return setItem.call(this, k, v);
    };
    window.__KV_TEST__.readerDoc().defaultView.dispatchEvent(new Event('resize'));
    Storage.prototype.setItem = setItem;
    return { box: JSON.parse(localStorage.getItem('kv_wingeom')), writes };
  });
  assert.deepEqual(saved, { box: { x: 300, y: 200, width: 1000, height: 650 }, writes: [] });
  await page.close();
});

test('"Keep above other windows" flips and asks the shell each time', async () => {
  const page = await openWorkspace({ text: null });
  await page.waitForFunction(() => !!document.getElementById('kv-top'), WAIT);
  const got = await page.evaluate(() => {
    const btn = document.getElementById('kv-top');
    const row = btn.closest('.set');
    const states = [];
    btn.click();
    states.push(btn.classList.contains('on'));
    btn.click();
    states.push(btn.classList.contains('on'));
    return {
      inPane: !!row && row.parentElement === document.querySelector('#pane-behavior .grid'),
      label: row.querySelector('label').firstChild.textContent.trim(),
      help: row.querySelector('.q').getAttribute('data-help'),
      text: btn.textContent,
      states,
      calls: window.__calls('overlay_set_always_on_top'),
      count: document.querySelectorAll('#kv-top').length,
    };
  });
  assert.deepEqual(got, {
    inPane: true,
    label: 'Prompter window',
    help: 'Keeps the prompter window above your other applications, so it stays visible over slides or a call. Desktop app only.',
    text: 'Keep above other windows',
    states: [true, false],
    calls: [{ onTop: true }, { onTop: false }],
    count: 1,
  });
  await page.close();
});

// Records the callbacks of the page's own animation-frame requests; __frames(n) waits n frames
// without being recorded and answers the names asked for since the last call.
function recordFrameRequests() {
  if (window.top !== window) return;
  const original = window.requestAnimationFrame.bind(window);
  let names = [];
  window.requestAnimationFrame = (cb) => {
    names.push(cb.name);
    return original(cb);
  };
  window.__frames = (n) =>
    new Promise((resolve) => {
      names = [];
      const step = () => (--n <= 0 ? resolve([...new Set(names)].sort()) : original(step));
      original(step);
    });
}

test('the page asks for animation frames only while a popped-out reader needs them', async () => {
  const page = await openWorkspace({ text: null, also: recordFrameRequests });
  const got = await page.evaluate(async (text) => {
    await window.__frames(2);
    const idle = await window.__frames(10);
    window.__KV_TEST__.openScript(text, true);
    while (!window.__sent('kv:frame').length) await window.__frames(1);
    const win = window.open('', 'scrollvanePrompter');
    const waited = new Promise((resolve) => win.requestAnimationFrame(resolve)); // no ticks: this page's frames serve it
    const poppedOut = await window.__frames(10);
    await waited;
    // Nothing moves any more: the loops rest from the frame after their last move. Easing closes at
    // least 15 % of any gap a frame, so a whole script's gap is under a thousandth of a word within
    // 300 frames: a page still asking after that never rests.
    const REST_BOUND = 30;
    let rest = [];
    for (let k = 0; k < REST_BOUND && (rest = await window.__frames(10)).length; k++);
    const clock = window.__sent('kv:clock').at(-1);
    const shown = window.__sent('kv:frame').length;
    window.__KV_TEST__.readerDoc().getElementById('scrollArea').scrollTop += 40;
    const moved = await window.__frames(10);
    const mirrored = window.__sent('kv:frame').length - shown;
    let restAgain = [];
    for (let k = 0; k < REST_BOUND && (restAgain = await window.__frames(10)).length; k++);
    window.__deliver('kv:overlay-close');
    await window.__frames(2);
    const closed = await window.__frames(10);
    return { idle, poppedOut, rest, clock, moved, mirrored, restAgain, closed };
  }, words(40));
  // Idle: ten frames without one request. Popped out, while the reader waits for a frame and no
  // tick comes: the stand-in clock. Then, with nothing moving, ten frames without one request and
  // the prompter told to stop ticking; a scroll of the reader runs the clock until it is mirrored,
  // and the page rests again. After the close no request either.
  assert.deepEqual(got.idle, []);
  assert.ok(got.poppedOut.includes('fallbackClock'), got.poppedOut.join());
  assert.deepEqual(got.rest, []);
  assert.deepEqual(got.clock, { run: false });
  assert.ok(got.moved.includes('fallbackClock'), got.moved.join());
  assert.equal(got.mirrored, 1);
  assert.deepEqual(got.restAgain, []);
  assert.deepEqual(got.closed, []);
  await page.close();
});
