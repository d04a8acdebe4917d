// Pure parts of the reader: the follower's easing and clamps, the pop-out's window features, cue
// labels and cue targets, the progress figure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './fixtures/page-globals.mjs';
import { displayPos, frameScale, glideFraction, nextReadPos, readerProgressPct, readStep } from '../../web/index/reader/motion.js';
import { loadWordModel } from '../../web/index/words/script-build.js';
import { clearFollowerFinish, markFollowerFinished } from '../../web/index/matcher/follower-evidence.js';
import { readerWindowFeatures } from '../../web/index/reader/window.js';
import { cueLabel, cueTarget, cuesOf } from '../../web/index/reader/cues.js';


const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const PACE = 2.8 / 60;

test('one frame of the reading position: pace plus a share of the gap, never past the target', () => {
  const CASES = [
    // gap, k, pace, s, expected step
    { gap: 10, k: 0.15, pace: PACE, s: 1, step: 10 * 0.0525 + PACE, why: 'catching up at glide 2, 60 Hz' },
    { gap: 10, k: 0.09, pace: PACE, s: 1, step: 10 * 0.0315 + PACE, why: 'glide 1' },
    { gap: 0.05, k: 0.15, pace: 0.5, s: 1, step: 0.05, why: 'pace would overshoot: capped at the gap' },
    { gap: 0.01, k: 0.15, pace: PACE, s: 1, step: 0.01 * 0.15, why: 'at the ease-only limit: plain easing' },
    { gap: -2, k: 0.15, pace: PACE, s: 1, step: -0.3, why: 'past the target: eases back' },
    { gap: -2, k: 0.15, pace: PACE, s: 2, step: -2 * (1 - 0.85 * 0.85), why: 'easing back at 30 Hz' },
    { gap: 100, k: 0.24, pace: PACE, s: 1, step: 1.1, why: 'clamped to 1.1 words a frame' },
    { gap: -100, k: 0.24, pace: PACE, s: 1, step: -1.1, why: 'clamped both ways' },
    { gap: 100, k: 0.15, pace: PACE, s: 15, step: 16.5, why: 'a background second: at most 1.1 x 15 words' },
    { gap: 5, k: 0.15, pace: PACE, s: 0, step: 0, why: 'no time passed: no move' },
  ];
  for (const c of CASES) {
    assert.ok(close(readStep(c.gap, c.k, c.pace, c.s), c.step), `${c.why}: ${readStep(c.gap, c.k, c.pace, c.s)} vs ${c.step}`);
  }
});

test('frame scale: the first frame is one reference frame; intervals clamp to 0..250 ms', () => {
  const CASES = [[null, 500, 1], [0, 1000 / 60, 1], [0, 1000 / 30, 2], [0, 1000 / 120, 0.5], [0, 1000, 15], [0, 250, 15],
    [100, 90, 0]];
  for (const [prev, ts, s] of CASES) assert.ok(close(frameScale(prev, ts), s), `${prev} -> ${ts}`);
});

test('the glide table gives the easing fraction; an unknown level uses 0.15', () => {
  assert.deepEqual([1, 2, 3, 0, 7, '2', undefined].map(glideFraction), [0.09, 0.15, 0.24, 0.15, 0.15, 0.15, 0.15]);
});

// Runs the reading position for `ms` at a display of `hz`, toward word `cur`.
function run(hz, ms, { pos = 3, cur = 20, lead = 3, last = 999, k = 0.15, wps = 2.8 } = {}) {
  const dt = 1000 / hz;
  let prev = null;
  let p = pos;
  for (let n = 0; n * dt <= ms + 1e-6; n++) {
    const t = n * dt;
    const s = frameScale(prev, t);
    prev = t;
    p = nextReadPos({ pos: p, cur, lead, last, k, wps, s });
  }
  return p;
}

test('30, 60 and 120 Hz displays cover the same distance in the same time', () => {
  // Gaps the clamp does not cut, for times that do not reach the target.
  for (const [cur, k, ms] of [[17, 0.15, 500], [12, 0.09, 1000], [12, 0.24, 500]]) {
    const at60 = run(60, ms, { cur, k });
    assert.ok(close(run(30, ms, { cur, k }), at60, 1e-9), `30 Hz, target ${cur}`);
    assert.ok(close(run(120, ms, { cur, k }), at60, 1e-9), `120 Hz, target ${cur}`);
    assert.ok(at60 > 4 && at60 < cur + 3 - 1e-6, `moved ${at60}, not up to the target`);
  }
});

test('near the end the reading position stops at the last word; the display stops lead words before it', () => {
  const last = 40;
  const pos = run(60, 5000, { pos: 30, cur: 39, lead: 3, last });
  assert.ok(close(pos, last, 1e-3), `reading position ${pos}`);
  assert.ok(close(displayPos(pos, 39, 3, last, true), last - 3, 1e-3));
  assert.equal(nextReadPos({ pos: last, cur: last, lead: 8, last, k: 0.15, wps: 2.8, s: 1 }), last);
});

test('display position: eased and clamped with smooth follow, the matched word without it', () => {
  const CASES = [
    [10.4, 9, 3, 100, true, 7.4],
    [1.5, 0, 3, 100, true, 0],
    [100, 99, 0, 50, true, 50],
    [10.4, 9, 3, 100, false, 9],
    [0, 42, 3, 100, false, 42],
  ];
  for (const [pos, cur, lead, last, smooth, want] of CASES) {
    assert.ok(close(displayPos(pos, cur, lead, last, smooth), want), `${pos}/${cur}/${smooth}`);
  }
});

test('progress: the share of words before the current one; 100 when finished, 0 without words', () => {
  const CASES = [
    { words: 0, cur: 0, finished: false, pct: 0 },
    { words: 200, cur: 0, finished: false, pct: 0 },
    { words: 200, cur: 50, finished: false, pct: 25 },
    { words: 3, cur: 1, finished: false, pct: 33 },
    { words: 3, cur: 2, finished: false, pct: 67 },
    { words: 3, cur: 2, finished: true, pct: 100 },
  ];
  for (const c of CASES) {
    loadWordModel(null, new Array(c.words).fill({}), c.cur);
    if (c.finished) markFollowerFinished();
    else clearFollowerFinish();
    assert.equal(readerProgressPct(), c.pct, JSON.stringify(c));
  }
});

test('pop-out features: the remembered box when above 200 x 150, else 1000 x 650', () => {
  const TAIL = ',menubar=no,toolbar=no,location=no';
  const CASES = [
    [null, 'width=1000,height=650'],
    [{ x: 10, y: 20, width: 200, height: 400 }, 'width=1000,height=650'],
    [{ x: 10, y: 20, width: 400, height: 150 }, 'width=1000,height=650'],
    [{ x: 10, y: 20, width: 201, height: 151 }, 'width=201,height=151,left=10,top=20'],
    [{ x: -1600, y: 40, width: 1280, height: 720 }, 'width=1280,height=720,left=-1600,top=40'],
    ['garbage', 'width=1000,height=650'],
  ];
  for (const [geom, want] of CASES) assert.equal(readerWindowFeatures(geom), want + TAIL, JSON.stringify(geom));
});

test('cue labels: trimmed, white space runs as one space, cut to 48 characters', () => {
  const long = 'Chapter one: in which a very long heading keeps on going well past the cut';
  const CASES = [
    ['  Opening \n\t remarks  ', 'Opening remarks'],
    ['A & B <here>', 'A & B <here>'],
    [long, long.slice(0, 48)],
    ['x'.repeat(47) + '\u{1F600}tail', 'x'.repeat(47) + '\u{1F600}'],
    ['', ''],
  ];
  for (const [text, want] of CASES) assert.equal(cueLabel(text), want);
  assert.equal(Array.from(cueLabel(long)).length, 48);
});

test('cue targets: strictly after going forward, strictly before going back, none at the ends', () => {
  const list = [{ index: 0 }, { index: 8 }, { index: 9 }, { index: 30 }];
  const CASES = [
    [0, 1, 8], [0, -1, null], [8, -1, 0], [8, 1, 9], [9, -1, 8], [7, 1, 8], [10, -1, 9], [30, 1, null],
    [31, -1, 30], [45, 1, null],
  ];
  for (const [idx, dir, want] of CASES) {
    const t = cueTarget(list, idx, dir);
    assert.equal(t ? t.index : null, want, `from ${idx} dir ${dir}`);
  }
  assert.equal(cueTarget([], 5, 1), null);
});

test('cue list: the first word of each heading paragraph (levels 1 to 3 classes only)', () => {
  const para = (cls, text) => ({ classList: { contains: (c) => cls.split(' ').includes(c) }, textContent: text });
  const h1 = para('blk-h1', 'Title  words ');
  const p = para('', 'body');
  const h3 = para('blk-h3 blk-li', 'Listed heading');
  const q = para('blk-quote', 'quoted');
  const h2 = para('blk-h2', 'Next');
  const layout = [h1, h1, p, p, h3, q, h2, h2, h2, p];
  const words = layout.map((pv) => ({ els: [{}, { parentNode: pv }] }));
  assert.deepEqual(cuesOf(words).map((c) => [c.index, c.label, c.para === layout[c.index]]),
    [[0, 'Title words', true], [4, 'Listed heading', true], [6, 'Next', true]]);
  assert.deepEqual(cuesOf([]), []);
});
