// The prompter window's page (overlay.html) in headless Chromium with a stand-in shell interface:
// messages from the workspace are delivered to its listeners, and what it sends is recorded.
/* global window, document, requestAnimationFrame, getComputedStyle, RTCPeerConnection, Date */
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build, readerStylesheet } from '../../tools/build-web.mjs';
import { FAKE_TIMERS_SCRIPT, installPageClock } from './fake-clock.mjs';
import { startHarness } from './harness.mjs';
import { WAIT_MS } from '../started.mjs';

const WAIT = { timeout: WAIT_MS, polling: 'raf' };
const BOUNDS = { x: 40, y: 30, width: 1002, height: 680, inner_width: 1000, inner_height: 650, visible: true, decorated: true, focused: false };

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

function installFakeShell(bounds) {
  const fake = { sent: [], listeners: {}, invokes: [], bounds, onSend: null, holding: null, held: [] };
  window.__fake = fake;
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        fake.invokes.push({ cmd, args });
        return Promise.resolve(cmd === 'overlay_bounds' ? { ...fake.bounds } : null);
      },
    },
    event: {
      emitTo(label, event, payload) {
        fake.sent.push({ label, event, payload });
        if (fake.onSend) fake.onSend(event, payload);
        // An event being held stays unanswered until window.__release(), as with a busy shell.
        if (fake.holding === event) return new Promise((resolve) => fake.held.push(resolve));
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
  window.__release = () => fake.held.splice(0).forEach((resolve) => resolve());
  window.__nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
  window.__sent = (event) => fake.sent.filter((m) => m.event === event);
}

// `clock`: the page's timers and Date run on a virtual clock from before its own script
// (window.__clock, @sinonjs/fake-timers).
async function openPrompter({ shell = true, viewport, clock = false } = {}) {
  const page = await h.openPage('/overlay.html', {
    viewport,
    beforeLoad: async (p) => {
      if (clock) {
        await p.evaluateOnNewDocument(FAKE_TIMERS_SCRIPT);
        await p.evaluateOnNewDocument(() => {
          window.__clock = window.__FakeTimers.install({ now: Date.now(), toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
        });
      }
      if (shell) await p.evaluateOnNewDocument(installFakeShell, BOUNDS);
    },
  });
  if (shell) await page.waitForFunction(() => window.__sent('kv:cam-need').length === 1, WAIT);
  return page;
}

// n word spans; every tenth token is a mark with no spoken form (a word span without an index).
// With `run`, the spans of each paragraph are grouped in runs of that many (as the reader builds them).
function scriptHtml(n, { paras = 1, run = 0 } = {}) {
  const out = [];
  let i = 0;
  for (let p = 0; p < paras; p++) {
    const spans = [];
    for (let k = 0; k < n; k++) {
      if (k % 10 === 5) spans.push('<span class="w">—</span>');
      spans.push(`<span class="w" data-i="${i}">word${i}</span>`);
      i++;
    }
    if (!run) {
      out.push(`<p>${spans.join(' ')}</p>`);
      continue;
    }
    const runs = [];
    for (let k = 0; k < spans.length; k += run) runs.push(`<span class="wr">${spans.slice(k, k + run).join(' ')}</span>`);
    out.push(`<p>${runs.join(' ')}</p>`);
  }
  return out.join('');
}

// How each span shows: spoken by its own class or, for a word, by its run shown read.
const classesOf = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('#scriptText .w')).map((el) => ({
      i: el.getAttribute('data-i'),
      spoken: el.classList.contains('spoken') || (el.hasAttribute('data-i') && !!el.closest('.hl-read')),
      current: el.classList.contains('current'),
      own: el.classList.contains('spoken') || el.classList.contains('current'),
      live: !!el.closest('.hl-live'),
    })));

test('both pages carry the one reader stylesheet word for word', () => {
  const reader = readerStylesheet().replace(/\s+$/, '');
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-dist-'));
  build(dist);
  const overlay = fs.readFileSync(path.join(dist, 'overlay.html'), 'utf8');
  assert.ok(overlay.includes('<style>\n' + reader), 'the prompter page starts its style with the reader stylesheet');
  const index = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  assert.ok(index.includes('const READER_CSS = ' + JSON.stringify(readerStylesheet()) + ';'));
});

test('without the shell interface the page only shows that it waits', async () => {
  const page = await openPrompter({ shell: false });
  const got = await page.evaluate(() => ({
    idle: document.getElementById('kv-idle').textContent,
    shown: getComputedStyle(document.getElementById('kv-idle')).display,
    title: document.title,
  }));
  assert.deepEqual(got, { idle: 'Waiting for script…', shown: 'flex', title: 'Scrollvane — On Air' });
  await page.close();
});

describe('idle and live', () => {
  test('idle: no ticks, one geometry report with the page viewport, a camera request', async () => {
    const page = await openPrompter({ viewport: { width: 900, height: 600 } });
    await page.waitForFunction(() => window.__sent('kv:overlay-geom').length === 1, WAIT);
    for (let k = 0; k < 5; k++) await page.evaluate(() => window.__nextFrame());
    const got = await page.evaluate(() => ({
      ticks: window.__sent('kv:overlay-tick').length,
      geom: window.__sent('kv:overlay-geom')[0],
      idle: getComputedStyle(document.getElementById('kv-idle')).display,
      body: document.body.className,
    }));
    assert.equal(got.ticks, 0);
    assert.deepEqual(got.geom, {
      label: 'main',
      event: 'kv:overlay-geom',
      payload: { ...BOUNDS, inner_width: 900, inner_height: 600 },
    });
    assert.equal(got.idle, 'flex');
    assert.equal(got.body, 'kv-nocam');
    await page.close();
  });

  test('the first document makes the page live: idle text hidden, a tick on every frame', async () => {
    const page = await openPrompter();
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(12));
    const before = await page.evaluate(() => window.__sent('kv:overlay-tick').length);
    for (let k = 0; k < 4; k++) await page.evaluate(() => window.__nextFrame());
    const got = await page.evaluate(() => ({
      ticks: window.__sent('kv:overlay-tick'),
      idle: getComputedStyle(document.getElementById('kv-idle')).display,
      spans: document.querySelectorAll('#scriptText .w[data-i]').length,
    }));
    assert.ok(got.ticks.length - before >= 4, `ticks on every frame (${got.ticks.length - before})`);
    assert.deepEqual(got.ticks[0], { label: 'main', event: 'kv:overlay-tick', payload: 0 });
    assert.equal(got.idle, 'none');
    assert.equal(got.spans, 12);
    await page.close();
  });

  test('one tick on its way at a time: the next waits for the shell to take it, or for 1 s', async () => {
    const page = await openPrompter();
    await installPageClock(page);
    await page.evaluate(() => (window.__fake.holding = 'kv:overlay-tick'));
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(12));
    await page.waitForFunction(() => window.__sent('kv:overlay-tick').length === 1, WAIT);
    const ticks = () => page.evaluate(() => window.__sent('kv:overlay-tick').length);
    for (let k = 0; k < 5; k++) await page.evaluate(() => window.__nextFrame());
    assert.equal(await ticks(), 1, 'no tick while the first is unanswered');
    await page.evaluate(() => window.__release());
    await page.waitForFunction(() => window.__sent('kv:overlay-tick').length === 2, WAIT);
    for (let k = 0; k < 5; k++) await page.evaluate(() => window.__nextFrame());
    assert.equal(await ticks(), 2);
    await page.evaluate(() => window.__clock.tick(999));
    for (let k = 0; k < 3; k++) await page.evaluate(() => window.__nextFrame());
    assert.equal(await ticks(), 2, 'still held 999 ms on');
    await page.evaluate(() => window.__clock.tick(1));
    await page.waitForFunction(() => window.__sent('kv:overlay-tick').length === 3, WAIT);
    await page.close();
  });

  test('frames are asked for only while the page ticks or eases: told to stop, it rests once landed', async () => {
    const page = await openPrompter();
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(60, { paras: 20 }));
    const got = await page.evaluate(async () => {
      const original = window.requestAnimationFrame.bind(window);
      let asked = 0;
      window.requestAnimationFrame = (cb) => {
        asked += 1;
        return original(cb);
      };
      // Frames the page asked for during the next n frames, and the ticks it sent.
      const frames = async (n) => {
        asked = 0;
        const ticks = window.__sent('kv:overlay-tick').length;
        for (let k = 0; k < n; k++) await new Promise((r) => original(r));
        return { asked, ticks: window.__sent('kv:overlay-tick').length - ticks };
      };
      const ticking = await frames(5);
      window.__deliver('kv:clock', { run: false });
      window.__deliver('kv:frame', { top: 100 });
      const easing = await frames(3);
      // Easing closes 35 % of the gap a frame: 100 px are under the dead band within 15 frames, so
      // a page still asking after 300 never rests.
      let rest = null;
      for (let k = 0; k < 30 && (rest = await frames(10)).asked; k++);
      const landed = document.getElementById('scrollArea').scrollTop;
      window.__deliver('kv:clock', { run: true });
      const again = await frames(5);
      return { ticking, easing, rest, landed, again };
    });
    assert.ok(got.ticking.asked >= 5 && got.ticking.ticks >= 5, JSON.stringify(got.ticking));
    assert.deepEqual([got.easing.asked >= 3, got.easing.ticks], [true, 0]);
    assert.deepEqual(got.rest, { asked: 0, ticks: 0 });
    assert.ok(Math.abs(got.landed - 100) <= 1, `landed at ${got.landed}`);
    assert.ok(got.again.asked >= 5 && got.again.ticks >= 5, JSON.stringify(got.again));
    await page.close();
  });

  test('a resize sends one geometry report whose inner size is the page viewport', async () => {
    const page = await openPrompter({ viewport: { width: 1000, height: 650 } });
    await page.waitForFunction(() => window.__sent('kv:overlay-geom').length === 1, WAIT);
    await page.setViewport({ width: 700, height: 420 });
    await page.waitForFunction(() => window.__sent('kv:overlay-geom').length === 2, WAIT);
    // One more read of the bounds (the shell says the window moved), which must not repeat an
    // unchanged report.
    const reads = await page.evaluate(() => window.__fake.invokes.filter((c) => c.cmd === 'overlay_bounds').length);
    await page.evaluate(() => window.__deliver('kv:overlay-moved', null));
    await page.waitForFunction(
      (n) => window.__fake.invokes.filter((c) => c.cmd === 'overlay_bounds').length > n, WAIT, reads);
    await page.evaluate(() => window.__nextFrame());
    const geoms = await page.evaluate(() => window.__sent('kv:overlay-geom').map((m) => m.payload));
    assert.equal(geoms.length, 2);
    assert.equal(geoms[1].inner_width, 700);
    assert.equal(geoms[1].inner_height, 420);
    assert.equal(geoms[1].width, BOUNDS.width);
    await page.close();
  });
});

test('the window\'s moves are read when the shell tells them, a burst with at most one more read; no timer asks', async () => {
  const page = await openPrompter({ clock: true });
  await page.waitForFunction(() => window.__sent('kv:overlay-geom').length === 1, WAIT);
  const reads = () => page.evaluate(() => window.__fake.invokes.filter((c) => c.cmd === 'overlay_bounds').length);
  const first = await reads();
  await page.evaluate(() => window.__clock.tick(60000));
  assert.equal(await reads(), first, 'a minute without a move: nothing asked');
  assert.equal(await page.evaluate(() => window.__clock.countTimers()), 0);
  await page.evaluate(() => {
    window.__fake.bounds = { ...window.__fake.bounds, x: 300, y: 200 };
    for (let k = 0; k < 10; k++) window.__deliver('kv:overlay-moved', null);
  });
  await page.waitForFunction(() => window.__sent('kv:overlay-geom').length === 2, WAIT);
  await page.waitForFunction((n) => window.__fake.invokes.filter((c) => c.cmd === 'overlay_bounds').length === n + 2, WAIT, first);
  for (let k = 0; k < 3; k++) await page.evaluate(() => window.__nextFrame());
  assert.equal(await reads(), first + 2, 'ten notices, two reads');
  const geoms = await page.evaluate(() => window.__sent('kv:overlay-geom').map((m) => m.payload));
  assert.deepEqual([geoms.length, geoms[1].x, geoms[1].y], [2, 300, 200]);
  await page.close();
});

describe('highlight', () => {
  let page;
  before(async () => {
    page = await openPrompter();
  });
  after(async () => page && page.close());

  const cases = [
    { name: 'idx 0: first word current', idx: 0, current: ['0'], spoken: 0 },
    { name: 'idx 7: seven spoken, the mark before it neither', idx: 7, current: ['7'], spoken: 7 },
    { name: 'back to idx 3', idx: 3, current: ['3'], spoken: 3 },
    { name: 'finished (idx = word count): all spoken, none current', idx: 30, current: [], spoken: 30 },
  ];
  test('a new document paints in full; later frames paint the reader’s state', async () => {
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(30));
    for (const c of cases) {
      await page.evaluate((idx) => window.__deliver('kv:frame', { idx }), c.idx);
      const spans = await classesOf(page);
      assert.deepEqual(spans.filter((s) => s.current).map((s) => s.i), c.current, c.name);
      assert.equal(spans.filter((s) => s.spoken).length, c.spoken, c.name);
      assert.ok(spans.filter((s) => s.i === null).every((s) => !s.spoken && !s.current), `${c.name}: marks stay plain`);
      assert.ok(spans.filter((s) => s.spoken).every((s) => Number(s.i) < c.idx), c.name);
    }
  });

  test('jumps forwards and backwards across runs and paragraphs show every word right', async () => {
    // three paragraphs of 40 words in runs of 16 spans (marks included): 120 words
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(40, { paras: 3, run: 16 }));
    const jumps = [
      { name: 'first word', idx: 0 },
      { name: 'inside the first run', idx: 5 },
      { name: 'forward across runs and a paragraph', idx: 70 },
      { name: 'back across runs and a paragraph', idx: 2 },
      { name: 'forward to the last word', idx: 119 },
      { name: 'finished', idx: 120 },
      { name: 'back from the end', idx: 60 },
      { name: 'one step back into the run before', idx: 59 },
      { name: 'back to the start', idx: 0 },
    ];
    for (const c of jumps) {
      await page.evaluate((idx) => window.__deliver('kv:frame', { idx }), c.idx);
      const spans = await classesOf(page);
      const words = spans.filter((s) => s.i !== null);
      const want = words.map((s) => (Number(s.i) < c.idx ? 's' : Number(s.i) === c.idx ? 'C' : '.')).join('');
      assert.equal(words.map((s) => (s.current ? 'C' : s.spoken ? 's' : '.')).join(''), want, c.name);
      assert.ok(spans.filter((s) => s.i === null).every((s) => !s.spoken && !s.current), `${c.name}: marks stay plain`);
      assert.ok(spans.filter((s) => s.own).every((s) => s.live), `${c.name}: only the live run's words carry own classes`);
    }
  });

  test('a far jump sets the runs near both ends at once, the rest once the page is idle, and every word ends right', async () => {
    // 60 paragraphs of 80 words in runs of 16 spans (marks included): 4800 words, 360 runs
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(80, { paras: 60, run: 16 }));
    await page.evaluate(() => window.__deliver('kv:frame', { idx: 0 }));
    for (const idx of [4500, 300]) {
      const changed = await page.evaluate((to) => {
        const records = [];
        const mo = new window.MutationObserver((list) => records.push(...list));
        mo.observe(document.getElementById('scriptText'), { attributes: true, attributeFilter: ['class'], subtree: true });
        window.__deliver('kv:frame', { idx: to });
        records.push(...mo.takeRecords());
        mo.disconnect();
        return new Set(records.filter((r) => r.target.classList.contains('wr')).map((r) => r.target)).size;
      }, idx);
      // the runs within 8 of the old and of the new live run, whatever the distance between them
      assert.ok(changed <= 2 * 17, `jump to ${idx}: ${changed} runs changed at once`);
      await page.waitForFunction((to) => [...document.querySelectorAll('#scriptText .wr')].every((run) => {
        const ids = [...run.querySelectorAll('[data-i]')].map((el) => Number(el.getAttribute('data-i')));
        const live = ids.includes(to);
        return live === run.classList.contains('hl-live') && (!live && ids[0] < to) === run.classList.contains('hl-read');
      }), WAIT, idx);
      const spans = await classesOf(page);
      const words = spans.filter((s) => s.i !== null);
      const want = words.map((s) => (Number(s.i) < idx ? 's' : Number(s.i) === idx ? 'C' : '.')).join('');
      assert.equal(words.map((s) => (s.current ? 'C' : s.spoken ? 's' : '.')).join(''), want, `jump to ${idx}`);
    }
  });

  test('the same index twice paints once; a step paints only around the two indices', async () => {
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(30));
    await page.evaluate(() => window.__deliver('kv:frame', { idx: 7 }));
    const got = await page.evaluate(() => {
      const records = [];
      const mo = new window.MutationObserver((list) => records.push(...list));
      mo.observe(document.getElementById('scriptText'), { attributes: true, subtree: true });
      window.__deliver('kv:frame', { idx: 7 });
      const twice = records.length + mo.takeRecords().length;
      // A stray mark far from both indices shows whether the step repaints everything.
      document.querySelector('[data-i="20"]').classList.add('current');
      mo.takeRecords();
      window.__deliver('kv:frame', { idx: 9 });
      return { twice, stray: document.querySelector('[data-i="20"]').classList.contains('current') };
    });
    assert.equal(got.twice, 0);
    assert.equal(got.stray, true);
  });

  test('a new document repaints everything at the next frame message', async () => {
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(30));
    await page.evaluate(() => window.__deliver('kv:frame', { idx: 4 }));
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(30));
    await page.evaluate(() => window.__deliver('kv:frame', { idx: 4 }));
    const spans = await classesOf(page);
    assert.deepEqual(spans.filter((s) => s.current).map((s) => s.i), ['4']);
    assert.equal(spans.filter((s) => s.spoken).length, 4);
  });

  test('members that are not numbers are ignored', async () => {
    await page.evaluate(() => window.__deliver('kv:frame', { idx: 5 }));
    await page.evaluate(() => window.__deliver('kv:frame', { idx: '9', top: 'x' }));
    const spans = await classesOf(page);
    assert.deepEqual(spans.filter((s) => s.current).map((s) => s.i), ['5']);
  });
});

describe('style and countdown', () => {
  test('style: root properties, classes, eyeline colour; own classes survive', async () => {
    const page = await openPrompter();
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(5));
    const rows = [
      { style: { rootCss: '--fs: 60px; --pbg: #102030;', bodyClass: 'mirror', scriptClass: 'caps', eyeCol: '#ff0000' },
        want: { root: '60px', body: 'mirror kv-live kv-nocam', script: 'caps', eye: '#ff0000' } },
      { style: { rootCss: '', bodyClass: '', scriptClass: '', eyeCol: '' },
        want: { root: '', body: ' kv-live kv-nocam', script: '', eye: '#ff0000' } },
      { style: {}, want: { root: '', body: ' kv-live kv-nocam', script: '', eye: '#ff0000' } },
      { style: { recTime: '02:31' }, want: { root: '', body: ' kv-live kv-nocam', script: '', eye: '#ff0000', time: '02:31' } },
    ];
    for (const r of rows) {
      const got = await page.evaluate((s) => {
        window.__deliver('kv:style', s);
        return {
          root: document.documentElement.style.getPropertyValue('--fs').trim(),
          body: document.body.className,
          script: document.getElementById('scriptText').className,
          eye: document.getElementById('eyeline').style.getPropertyValue('--eyecol'),
          time: document.getElementById('recTime').textContent,
        };
      }, r.style);
      assert.deepEqual(got, { time: '00:00', ...r.want }, JSON.stringify(r.style));
    }
    await page.close();
  });

  test('countdown shows and hides', async () => {
    const page = await openPrompter();
    const rows = [
      [{ show: true, text: '3' }, { text: '3', display: 'flex' }],
      [{ show: false, text: '' }, { text: '', display: 'none' }],
      [{ show: true }, { text: '', display: 'flex' }],
    ];
    for (const [msg, want] of rows) {
      const got = await page.evaluate((m) => {
        window.__deliver('kv:cd', m);
        const cd = document.getElementById('cd');
        return { text: cd.textContent, display: getComputedStyle(cd).display };
      }, msg);
      assert.deepEqual(got, want);
    }
    await page.close();
  });
});

describe('scrolling', () => {
  let page;
  before(async () => {
    page = await openPrompter({ viewport: { width: 800, height: 500 } });
    await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(60, { paras: 20 }));
  });
  after(async () => page && page.close());

  // Delivers a frame message and returns the offset after each of the next `frames` frames.
  const stepTo = (top, frames) =>
    page.evaluate(async (t, n) => {
      window.__deliver('kv:frame', { top: t });
      const area = document.getElementById('scrollArea');
      const out = [];
      for (let k = 0; k < n; k++) {
        await window.__nextFrame();
        out.push(area.scrollTop);
      }
      return out;
    }, top, frames);

  test('a far target jumps at once; a near one closes 35 % of the gap per frame', async () => {
    const [jumped] = await stepTo(500, 1);
    assert.ok(Math.abs(jumped - 500) < 1, `jumped to ${jumped}`);
    const eased = await stepTo(600, 3);
    const want = [535, 557.75, 572.5875];
    eased.forEach((v, k) => assert.ok(Math.abs(v - want[k]) < 1.01, `frame ${k}: ${v} vs ${want[k]}`));
    // The engine keeps whole-pixel offsets, so the last sub-pixel steps may leave up to 1 px.
    await page.waitForFunction(() => Math.abs(document.getElementById('scrollArea').scrollTop - 600) <= 1, WAIT);
    assert.equal(await page.evaluate(() => window.__sent('kv:overlay-scroll').length), 0, 'own easing is never reported');
  });

  test('a gesture is forwarded, holds the easing for 500 ms, and its scrolls are reported', async () => {
    await page.evaluate(() => {
      const area = document.getElementById('scrollArea');
      area.dispatchEvent(new window.WheelEvent('wheel', { deltaY: 100, bubbles: true }));
      area.scrollTop = 900;
      window.__deliver('kv:frame', { top: 650 });
    });
    await page.waitForFunction(() => window.__sent('kv:overlay-scroll').length === 1, WAIT);
    const held = await page.evaluate(async () => {
      await window.__nextFrame();
      await window.__nextFrame();
      return {
        top: document.getElementById('scrollArea').scrollTop,
        wheel: window.__sent('kv:overlay-wheel').map((m) => m.payload),
        scroll: window.__sent('kv:overlay-scroll').map((m) => m.payload),
      };
    });
    assert.equal(held.top, 900, 'no easing while a person scrolls');
    assert.deepEqual(held.wheel, [{}]);
    assert.deepEqual(held.scroll, [{ top: 900 }]);
    // After the hold the page eases back to the target and reports none of it.
    await page.waitForFunction(() => Math.abs(document.getElementById('scrollArea').scrollTop - 650) <= 1, WAIT);
    assert.equal(await page.evaluate(() => window.__sent('kv:overlay-scroll').length), 1);
  });

  test('pointer-down and touch-move count as gestures too', async () => {
    const got = await page.evaluate(() => {
      const area = document.getElementById('scrollArea');
      const n = window.__sent('kv:overlay-wheel').length;
      area.dispatchEvent(new window.PointerEvent('pointerdown', { bubbles: true }));
      area.dispatchEvent(new window.Event('touchmove', { bubbles: true }));
      return window.__sent('kv:overlay-wheel').length - n;
    });
    assert.equal(got, 2);
  });

  test('every key press is forwarded and not suppressed, with whether it is a held key\'s repeat', async () => {
    await page.keyboard.press('PageDown');
    await page.keyboard.press('r');
    await page.keyboard.down('Space');
    await page.keyboard.down('Space');
    await page.keyboard.up('Space');
    const got = await page.evaluate(() => window.__sent('kv:overlay-key').map((m) => m.payload));
    assert.deepEqual(got, [
      { key: 'PageDown', code: 'PageDown', repeat: false },
      { key: 'r', code: 'KeyR', repeat: false },
      { key: ' ', code: 'Space', repeat: false },
      { key: ' ', code: 'Space', repeat: true },
    ]);
    // A release and a press at once is the X server's key repeat that was not recognised as one; a
    // press a hand's pace (40 ms) after the release is a fresh press. The events carry their times, so
    // that the machine's speed between two lines of the test does not count.
    const pairs = await page.evaluate(() => {
      const key = (type, timeStamp) => {
        const e = new window.KeyboardEvent(type, { key: ' ', code: 'Space', bubbles: true });
        Object.defineProperty(e, 'timeStamp', { value: timeStamp });
        document.dispatchEvent(e);
      };
      const sent = () => window.__sent('kv:overlay-key').map((m) => m.payload);
      const n = sent().length;
      const t = window.performance.now();
      key('keyup', t);
      key('keydown', t);
      key('keyup', t + 100);
      key('keydown', t + 140);
      key('keyup', t + 300);
      key('keydown', t + 340);
      return sent().slice(n);
    });
    assert.deepEqual(pairs, [
      { key: ' ', code: 'Space', repeat: true },
      { key: ' ', code: 'Space', repeat: false },
      { key: ' ', code: 'Space', repeat: false },
    ]);
  });
});

test('camera: a loopback offer plays behind the script; cam-off hides it at once', async () => {
  const page = await openPrompter();
  await page.evaluate(async () => {
    window.__deliver('kv:doc', { html: '<p><span class="w" data-i="0">hi</span></p>' });
    window.__deliver('kv:style', { bodyClass: 'cam' });
    // A synthetic camera: a canvas stream offered the way the workspace offers its camera.
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const ctx = canvas.getContext('2d');
    let n = 0;
    window.__paint = window.setInterval(() => {
      ctx.fillStyle = n++ % 2 ? '#3a6' : '#a36';
      ctx.fillRect(0, 0, 320, 240);
    }, 40);
    const stream = canvas.captureStream(25);
    const pc = new RTCPeerConnection();
    window.__offerPC = pc;
    for (const t of stream.getVideoTracks()) pc.addTrack(t, stream);
    pc.onicecandidate = (e) => e.candidate && window.__deliver('kv:cam-ice', e.candidate.toJSON());
    window.__fake.onSend = (event, payload) => {
      if (event === 'kv:cam-answer') pc.setRemoteDescription(payload);
      if (event === 'kv:cam-ice-back') pc.addIceCandidate(payload).catch(() => {});
    };
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    window.__deliver('kv:cam-offer', { type: offer.type, sdp: offer.sdp });
    // Until frames play the picture stays hidden.
    window.__hiddenAtOffer = getComputedStyle(document.getElementById('camFeed')).display;
  });
  await page.waitForFunction(() => !document.body.classList.contains('kv-nocam'), WAIT);
  const playing = await page.evaluate(() => ({
    hiddenAtOffer: window.__hiddenAtOffer,
    display: getComputedStyle(document.getElementById('camFeed')).display,
    answers: window.__sent('kv:cam-answer').length,
    diag: window.__fake.invokes.filter((c) => c.cmd === 'diag_event').map((c) => c.args.fields.phase),
  }));
  assert.equal(playing.hiddenAtOffer, 'none');
  assert.equal(playing.display, 'block');
  assert.equal(playing.answers, 1);
  assert.ok(playing.diag.includes('answer-sent') && playing.diag.includes('playing'), playing.diag.join(','));
  const off = await page.evaluate(() => {
    window.__deliver('kv:cam-off', {});
    const cam = document.getElementById('camFeed');
    return { display: getComputedStyle(cam).display, src: cam.srcObject, body: document.body.className };
  });
  assert.deepEqual(off, { display: 'none', src: null, body: 'cam kv-live kv-nocam' });
  await page.evaluate(() => {
    window.clearInterval(window.__paint);
    window.__offerPC.close();
  });
  await page.close();
});

test('self-test ping is answered with the page state', async () => {
  const page = await openPrompter({ viewport: { width: 640, height: 480 } });
  await page.evaluate((html) => window.__deliver('kv:doc', { html }), scriptHtml(8));
  await page.evaluate(() => window.__deliver('kv:selftest-ping', { n: 1 }));
  const pong = await page.evaluate(() => window.__sent('kv:selftest-pong')[0].payload);
  assert.deepEqual(pong.got, { n: 1 });
  assert.equal(pong.scriptSpans, 9);
  assert.equal(pong.inner, '640x480');
  assert.equal(pong.camTrack, 'no-stream');
  assert.equal(pong.camDisplay, 'none');
  assert.equal(pong.bodyClass, ' kv-live kv-nocam');
  assert.equal(pong.fontSize, '52px');
  await page.close();
});
