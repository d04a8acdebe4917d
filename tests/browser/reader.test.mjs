// The reader window, cue points and the motion engine in the built page (headless Chromium):
// scripts are opened through the developer hook and words handed to the matcher through `advance`.
/* global window, document, localStorage, getComputedStyle, performance */ // code run inside the page by page.evaluate
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const WAIT = { timeout: 8000, polling: 'raf' };
const LEAD = 3;

let h;
const pageErrors = [];

before(async () => {
  h = await startHarness();
});

after(async () => {
  if (h) await h.close();
});

// A plain script of n words from a small vocabulary, deterministic, with sentences and paragraphs.
function plainScript(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden',
    'thunder', 'copper', 'meadow', 'silver', 'orbit', 'candle', 'forest', 'market', 'ladder', 'violet', 'anchor'];
  let seed = 7;
  const out = [];
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    let w = vocab[seed % vocab.length];
    if (i % 9 === 8) w += '.';
    out.push(w);
    if (i % 45 === 44) out.push('\n\n');
  }
  return out.join(' ');
}

async function openReader(source, popOut = false) {
  const page = await h.openPage('/index.html?kv_dev=1');
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const ok = await page.evaluate((s, p) => window.__KV_TEST__.openScript(s, p), source, popOut);
  assert.equal(ok, true, 'the reader opened');
  return page;
}

const motion = (page) => page.evaluate(() => window.__KV_TEST__.motion());
const state = (page) => page.evaluate(() => window.__KV_TEST__.state());

// Hands words from..from+count-1 of the script to the matcher, one delivery each, in one task.
function feed(page, from, count) {
  return page.evaluate((a, n) => {
    const t = window.__KV_TEST__;
    for (let i = a; i < a + n; i++) t.advance([t.normAt(i)]);
    return t.state().idx;
  }, from, count);
}

// Waits until the reading position has reached its target (within 0.005 words, under half a pixel
// of glide between two lines) and the current word sits on the line.
function settle(page) {
  return page.waitForFunction((lead) => {
    const t = window.__KV_TEST__;
    const m = t.motion();
    const target = Math.min(m.idx + lead, t.state().count - 1);
    return m.wordTop !== null && Math.abs(m.pos - target) < 0.005 && Math.abs(m.wordTop - m.line) <= 1;
  }, WAIT, LEAD);
}

// Where the current word's reader span really is, measured by the layout engine.
function currentSpanTop(page) {
  return page.evaluate(() => {
    const doc = window.__KV_TEST__.readerDoc();
    const cur = doc.querySelectorAll('#scriptText .current');
    return { count: cur.length, idx: cur.length ? Number(cur[0].getAttribute('data-i')) : null,
      top: cur.length ? cur[0].getBoundingClientRect().top : null };
  });
}

test('the reader document: title, elements in order, the inline frame and the controls around it', async () => {
  const page = await openReader(plainScript(60));
  const shape = await page.evaluate(() => {
    const doc = window.__KV_TEST__.readerDoc();
    const frame = document.getElementById('readerFrame');
    return {
      title: doc.title,
      body: [...doc.body.children].map((e) => e.tagName.toLowerCase() + '#' + e.id),
      video: ['autoplay', 'muted', 'playsInline'].map((k) => doc.getElementById('camFeed')[k]),
      inScroll: doc.getElementById('scriptText').parentNode.id,
      frameIn: frame.parentNode.id,
      frameTitle: frame.title,
      allow: frame.getAttribute('allow'),
      inline: document.getElementById('previewWrap').classList.contains('inline-reader'),
      detached: document.getElementById('controlView').classList.contains('detached-reader'),
      reopen: document.getElementById('reopenBtn').textContent,
      cd: getComputedStyle(doc.getElementById('cd')).display,
      rec: getComputedStyle(doc.getElementById('recDot')).display,
      mode: doc.compatMode,
    };
  });
  assert.deepEqual(shape, {
    title: 'Scrollvane \u2014 On Air',
    body: ['video#camFeed', 'div#recDot', 'div#scrollArea', 'div#eyeline', 'div#cd'],
    rec: 'none',
    video: [true, true, true],
    inScroll: 'scrollArea',
    frameIn: 'previewWrap',
    frameTitle: 'Teleprompter',
    allow: 'microphone; camera; autoplay; fullscreen',
    inline: true,
    detached: false,
    reopen: 'Pop out',
    cd: 'none',
    mode: 'CSS1Compat',
  });
  const recParts = await page.evaluate(() => [...window.__KV_TEST__.readerDoc().getElementById('recDot').children]
    .map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + ':' + e.textContent));
  assert.deepEqual(recParts, ['i:', 'span#recTime:00:00']);
  await page.close();
});

test('words handed to the matcher glide the current word onto the reading line', async () => {
  const page = await openReader(plainScript(900));
  await settle(page);
  let next = 0;
  for (const burst of [1, 4, 25, 60]) {
    const idx = await feed(page, next, burst);
    next += burst;
    assert.equal(idx, next, `burst of ${burst}: the matcher took every word`);
    await settle(page);
    const span = await currentSpanTop(page);
    const m = await motion(page);
    assert.equal(span.count, 1, 'one current word');
    assert.equal(span.idx, next);
    // Scroll positions are whole pixels: the last pixel of the glide may still be under way.
    assert.ok(Math.abs(span.top - m.line) <= 1.5, `burst of ${burst}: word top ${span.top} on the line ${m.line}`);
  }
  assert.equal(await page.evaluate(() => document.getElementById('progressPct').textContent),
    Math.round((100 * next) / 900) + '%');
  await page.close();
});

test('a burst of words is a glide over many frames, never a jump', async () => {
  const page = await openReader(plainScript(900));
  await settle(page);
  const r = await page.evaluate(() => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    const win = t.readerDoc().defaultView;
    for (let i = 0; i < 60; i++) t.advance([t.normAt(i)]);
    const start = t.motion().pos;
    // [time stamp, reading position] after the follower's step of each frame
    const frames = [];
    const tick = (ts) => {
      const m = t.motion();
      frames.push([ts, m.pos]);
      if (Math.abs(m.pos - (m.idx + 3)) < 0.02 || frames.length > 2000) resolve({ frames, start, end: m.pos });
      else win.requestAnimationFrame(tick);
    };
    win.requestAnimationFrame(tick);
  }));
  assert.equal(r.start, 3, 'the reading position starts lead words ahead of word 0');
  assert.ok(Math.abs(r.end - 63) < 0.02, 'it reaches the new target');
  assert.ok(r.frames.length >= 10, `took ${r.frames.length} frames`);
  assert.ok(r.frames[0][1] - r.start <= 1.1 * 15, 'the first frame moves at most 1.1 x 15 words');
  for (let k = 1; k < r.frames.length; k++) {
    const s = Math.min(Math.max(r.frames[k][0] - r.frames[k - 1][0], 0), 250) / (1000 / 60);
    const step = r.frames[k][1] - r.frames[k - 1][1];
    assert.ok(step >= 0 && step <= 1.1 * s + 1e-9, `frame ${k}: ${step} words in ${s} reference frames`);
  }
  await page.close();
});

const GESTURES = [
  {
    name: 'wheel',
    async act(page) {
      await page.mouse.move(640, 420);
      await page.mouse.wheel({ deltaY: 640 });
    },
  },
  {
    name: 'pointer drag',
    async act(page) {
      // A drag is told from the follower's own scrolling only once the follower has been still for
      // longer than its own scroll events are ignored (250 ms): wait for that, frame by frame.
      await page.evaluate(() => new Promise((resolve) => {
        const doc = window.__KV_TEST__.readerDoc();
        const area = doc.getElementById('scrollArea');
        let top = area.scrollTop;
        let since = performance.now();
        const frame = () => {
          if (area.scrollTop !== top) {
            top = area.scrollTop;
            since = performance.now();
          }
          if (performance.now() - since > 300) resolve();
          else doc.defaultView.requestAnimationFrame(frame);
        };
        doc.defaultView.requestAnimationFrame(frame);
      }));
      await page.mouse.move(640, 420);
      await page.mouse.down();
      await page.evaluate(() => {
        window.__KV_TEST__.readerDoc().getElementById('scrollArea').scrollTop += 640;
      });
      await page.mouse.up();
    },
  },
];

for (const g of GESTURES) {
  test(`a ${g.name} scroll pauses the follower and the word at the eyeline becomes current`, async () => {
    const page = await openReader(plainScript(900));
    await feed(page, 0, 30);
    await settle(page);
    const before = await motion(page);
    await g.act(page);
    await page.waitForFunction((i) => window.__KV_TEST__.motion().idx !== i, WAIT, before.idx);
    await settle(page);
    const after = await motion(page);
    assert.ok(after.idx > before.idx + 10, `re-anchored ahead: ${before.idx} -> ${after.idx}`);
    assert.ok(Math.abs(after.top - (before.top + 640)) < 90,
      `the view stays where the user scrolled it (${before.top} + 640 vs ${after.top})`);
    const state1 = await state(page);
    assert.equal(state1.spoken, after.idx, 'the highlight moved with the chosen word');
    // The next words the speaker reads continue from the re-anchored word.
    const idx = await feed(page, after.idx, 3);
    assert.equal(idx, after.idx + 3);
    await settle(page);
    await page.close();
  });
}

test('the follower\'s own scrolling never re-anchors', async () => {
  const page = await openReader(plainScript(900));
  const r = await page.evaluate(() => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    const doc = t.readerDoc();
    let scrolls = 0;
    doc.getElementById('scrollArea').addEventListener('scroll', () => { scrolls++; });
    for (let i = 0; i < 80; i++) t.advance([t.normAt(i)]);
    // Count reader frames (the engine's own clock) well past the re-anchor debounce after the glide.
    let quiet = 0;
    let last = -1;
    const tick = () => {
      quiet = scrolls === last ? quiet + 1 : 0;
      last = scrolls;
      if (quiet >= 45) resolve({ scrolls, idx: t.motion().idx });
      else doc.defaultView.requestAnimationFrame(tick);
    };
    doc.defaultView.requestAnimationFrame(tick);
  }));
  assert.ok(r.scrolls > 10, `the follower scrolled (${r.scrolls} scroll events)`);
  assert.equal(r.idx, 80);
  await page.close();
});

test('a slow frame after the follower\'s scroll does not re-anchor to another word', async () => {
  const page = await openReader(plainScript(900));
  await settle(page);
  const r = await page.evaluate(() => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    const doc = t.readerDoc();
    const win = doc.defaultView;
    // A word that starts a line far below: the eyeline probes hit other words of its line.
    let w = 500;
    while (doc.querySelector(`[data-i="${w}"]`).offsetTop === doc.querySelector(`[data-i="${w - 1}"]`).offsetTop) w++;
    doc.querySelector(`[data-i="${w}"]`).click();
    // The follower scrolls in the next frame; this callback, run after it, makes that frame take 400 ms.
    win.requestAnimationFrame(() => {
      const until = performance.now() + 400;
      while (performance.now() < until) { /* a slow frame */ }
    });
    let frames = 0;
    const tick = () => {
      if (++frames >= 45) resolve({ w, idx: t.motion().idx });
      else win.requestAnimationFrame(tick);
    };
    win.requestAnimationFrame(tick);
  }));
  assert.equal(r.idx, r.w);
  await page.close();
});

test('clicking a word in voice mode makes it current; the follower puts it on the line', async () => {
  const page = await openReader(plainScript(900));
  await settle(page);
  await page.evaluate(() => window.__KV_TEST__.readerDoc().querySelector('[data-i="140"]').click());
  assert.equal((await motion(page)).idx, 140);
  await settle(page);
  const span = await currentSpanTop(page);
  assert.equal(span.idx, 140);
  await page.close();
});

const HEADING = 'A & B <here> section title that runs on for much longer than forty-eight characters';
const RICH = [
  '<h1>Opening remarks</h1><p>one two three four five six</p>',
  '<h2>A &amp; B &lt;here&gt; section title that runs on for much longer than forty-eight characters</h2>',
  '<p>alpha beta gamma delta</p><p>more plain text here</p>',
  '<h3>  Close \n  of   day </h3><p>tail words here and there</p>',
  '<h4>Appendix</h4><p>x ray zulu</p>',
].join('');

test('cue points: one per heading at its first word, labels cut to 48 characters, shown as plain text', async () => {
  const page = await openReader({ name: 'Cues', rich: RICH });
  const r = await page.evaluate(() => {
    const t = window.__KV_TEST__;
    const doc = t.readerDoc();
    const firsts = [...doc.querySelectorAll('#scriptText p')]
      .filter((p) => /blk-h[123]/.test(p.className))
      .map((p) => Number(p.querySelector('[data-i]').getAttribute('data-i')));
    const sel = document.getElementById('cueSel');
    return {
      cues: t.cue().cues,
      firsts,
      options: [...sel.options].map((o) => [o.value, o.textContent]),
      hidden: document.getElementById('cueWrap').hidden,
    };
  });
  const label2 = Array.from(HEADING).slice(0, 48).join('');
  assert.equal(label2.length, 48);
  assert.deepEqual(r.cues.map((c) => c.index), r.firsts);
  assert.equal(r.cues[0].index, 0);
  assert.equal(r.cues[1].index, 8);
  assert.deepEqual(r.cues.map((c) => c.label), ['Opening remarks', label2, 'Close of day', 'Appendix']);
  assert.deepEqual(r.options, [['', 'Jump to\u2026'], ...r.cues.map((c, n) => [String(c.index), `${n + 1}. ${c.label}`])]);
  assert.equal(r.hidden, false);
  await page.close();
});

test('cue jumps go strictly before or after the current word', async () => {
  const page = await openReader({ name: 'Cues', rich: RICH });
  const { cues, count } = await page.evaluate(() => ({
    cues: window.__KV_TEST__.cue().cues.map((c) => c.index),
    count: window.__KV_TEST__.state().count,
  }));
  const [c1, c2, c3, c4] = cues;
  const last = count - 1;
  const CASES = [
    { from: c1, dir: 1, to: c2 },
    { from: c1, dir: -1, to: c1, why: 'no earlier heading: stays put' },
    { from: c2, dir: -1, to: c1 },
    { from: c2, dir: 1, to: c3 },
    { from: c2 + 1, dir: -1, to: c2, why: 'a heading one word back is a section' },
    { from: c2 - 1, dir: 1, to: c2, why: 'a heading one word ahead is a section' },
    { from: c4, dir: 1, to: c4, why: 'no later heading: stays put' },
    { from: last, dir: -1, to: c4 },
  ];
  for (const c of CASES) {
    await page.evaluate((i) => window.__KV_TEST__.readerDoc().querySelector(`[data-i="${i}"]`).click(), c.from);
    assert.equal((await motion(page)).idx, c.from);
    const idx = await page.evaluate((d) => window.__KV_TEST__.cue(d).idx, c.dir);
    assert.equal(idx, c.to, `from ${c.from} dir ${c.dir}${c.why ? ': ' + c.why : ''}`);
    await settle(page);
  }
  await page.close();
});

test('a script without headings has no cues: the picker stays hidden and jumps do nothing', async () => {
  const page = await openReader(plainScript(120));
  await page.evaluate(() => window.__KV_TEST__.readerDoc().querySelector('[data-i="50"]').click());
  const r = await page.evaluate(() => ({
    next: window.__KV_TEST__.cue(1),
    prev: window.__KV_TEST__.cue(-1),
    hidden: document.getElementById('cueWrap').hidden,
  }));
  assert.deepEqual(r, { next: { idx: 50, cues: [] }, prev: { idx: 50, cues: [] }, hidden: true });
  await page.close();
});

// Every reader operation reachable from the page, run against a reader that is gone.
function afterClose(page) {
  return page.evaluate(() => {
    const t = window.__KV_TEST__;
    return {
      advance: t.advance([t.normAt(20), t.normAt(21), t.normAt(22)]) || null,
      next: t.cue(1).idx,
      prev: t.cue(-1).idx,
      motion: t.motion(),
      state: t.state().idx,
    };
  });
}

test('a reader removed from the page: every reader operation is a no-op', async () => {
  const page = await openReader({ name: 'Cues', rich: RICH });
  await feed(page, 0, 10);
  await settle(page);
  await page.evaluate(() => document.getElementById('readerFrame').remove());
  const r = await afterClose(page);
  assert.deepEqual(r, {
    advance: null, next: 10, prev: 10, state: 10,
    motion: { top: null, idx: 10, pos: r.motion.pos, wordTop: null, line: null, running: false, mode: 'voice' },
  });
  assert.deepEqual(pageErrors, []);
  await page.close();
});

test('pop-out: default size, remembered geometry, preview sync and scrubbing, closed by its own window', async () => {
  const page = await h.openPage('/index.html?kv_dev=1');
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const opened = await page.evaluate((s) => {
    localStorage.setItem('kv_wingeom', JSON.stringify({ x: 5, y: 5, width: 200, height: 150 }));
    window.__opens = [];
    const real = window.open;
    window.open = function (...args) {
      window.__opens.push(args);
      return real.apply(this, args);
    };
    return window.__KV_TEST__.openScript(s, true);
  }, { name: 'Cues', rich: RICH + '<p>' + plainScript(700) + '</p>' });
  assert.equal(opened, true);
  const shape = await page.evaluate(() => ({
    opens: window.__opens,
    frame: !!document.getElementById('readerFrame'),
    inline: document.getElementById('previewWrap').classList.contains('inline-reader'),
    detached: document.getElementById('controlView').classList.contains('detached-reader'),
    reopen: document.getElementById('reopenBtn').textContent,
    title: window.__KV_TEST__.readerDoc().title,
  }));
  assert.deepEqual(shape, {
    opens: [['', 'scrollvanePrompter', 'width=1000,height=650,menubar=no,toolbar=no,location=no']],
    frame: false, inline: false, detached: true, reopen: 'Read here', title: 'Scrollvane \u2014 On Air',
  });

  await feed(page, 0, 40);
  await settle(page);
  // The preview follows the reader to the same fraction of its length.
  await page.waitForFunction(() => {
    const pv = document.getElementById('preview');
    const rd = window.__KV_TEST__.readerDoc().getElementById('scrollArea');
    const f = rd.scrollTop / (rd.scrollHeight - rd.clientHeight);
    return f > 0 && Math.abs(pv.scrollTop / (pv.scrollHeight - pv.clientHeight) - f) < 0.01;
  }, WAIT);
  // Scrubbing the preview moves the reader to the same fraction and re-anchors there.
  await page.mouse.move(640, 420);
  await page.mouse.down();
  await page.evaluate(() => {
    const pv = document.getElementById('preview');
    pv.scrollTop = 0.6 * (pv.scrollHeight - pv.clientHeight);
  });
  await page.mouse.up();
  await page.waitForFunction(() => window.__KV_TEST__.motion().idx > 300, WAIT);
  const frac = await page.evaluate(() => {
    const rd = window.__KV_TEST__.readerDoc().getElementById('scrollArea');
    return rd.scrollTop / (rd.scrollHeight - rd.clientHeight);
  });
  assert.ok(Math.abs(frac - 0.6) < 0.03, `reader at ${frac}`);

  // Geometry: a resize stores the outer box; a minimised window does not overwrite it.
  const geoms = await page.evaluate(() => {
    const win = window.__KV_TEST__.readerDoc().defaultView;
    const fake = (w, hgt) => {
      for (const [k, v] of [['outerWidth', w], ['outerHeight', hgt], ['screenX', 31], ['screenY', 17]]) {
        Object.defineProperty(win, k, { value: v, configurable: true });
      }
      win.dispatchEvent(new win.Event('resize'));
      return JSON.parse(localStorage.getItem('kv_wingeom'));
    };
    return [fake(812, 604), fake(100, 604), fake(812, 119)];
  });
  const box = { x: 31, y: 17, width: 812, height: 604 };
  assert.deepEqual(geoms, [box, box, box]);

  const idx = (await motion(page)).idx;
  await page.evaluate(() => window.__KV_TEST__.readerDoc().defaultView.close());
  await page.waitForFunction(() => window.__KV_TEST__.motion().top === null, WAIT);
  const r = await afterClose(page);
  assert.deepEqual([r.advance, r.next, r.prev, r.state], [null, idx, idx, idx]);
  assert.deepEqual(pageErrors, []);
  await page.close();
});

test('pop-out with a remembered box opens there and is placed there again', async () => {
  const page = await h.openPage('/index.html?kv_dev=1');
  const calls = await page.evaluate((s) => {
    localStorage.setItem('kv_wingeom', JSON.stringify({ x: 40, y: 30, width: 700, height: 500 }));
    const calls = [];
    const real = window.open;
    window.open = function (...args) {
      calls.push(['open', ...args]);
      const w = real.apply(this, args);
      const move = w.moveTo.bind(w);
      const size = w.resizeTo.bind(w);
      w.moveTo = (x, y) => { calls.push(['moveTo', x, y]); move(x, y); };
      w.resizeTo = (x, y) => { calls.push(['resizeTo', x, y]); size(x, y); };
      return w;
    };
    window.__calls = calls;
    return window.__KV_TEST__.openScript(s, true) && calls;
  }, plainScript(50));
  assert.deepEqual(calls[0], ['open', '', 'scrollvanePrompter', 'width=700,height=500,left=40,top=30,menubar=no,toolbar=no,location=no']);
  await page.waitForFunction(() => window.__calls.length >= 7, WAIT);
  assert.deepEqual((await page.evaluate(() => window.__calls)).slice(1),
    [['moveTo', 40, 30], ['resizeTo', 700, 500], ['moveTo', 40, 30], ['resizeTo', 700, 500], ['moveTo', 40, 30], ['resizeTo', 700, 500]]);
  await page.close();
});

test('a blocked pop-up leaves the reader closed with the message', async () => {
  const page = await h.openPage('/index.html?kv_dev=1');
  const r = await page.evaluate(() => {
    window.open = () => null;
    const ok = window.__KV_TEST__.openScript('one two three', true);
    const note = document.getElementById('note');
    return { ok, text: note.textContent, bad: note.classList.contains('bad'), motion: window.__KV_TEST__.motion().top,
      active: document.getElementById('controlView').classList.contains('active') };
  });
  assert.deepEqual(r, {
    ok: false,
    text: 'The prompter window could not open. Try again, or read in this window.',
    bad: true,
    motion: null,
    active: false,
  });
  await page.close();
});
