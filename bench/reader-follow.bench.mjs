// Reader follow benchmark: opens a 50,000-word script in the inline reader of the built page (headless
// Chromium), hands the matcher one word every 333 ms (3 words per second) and times the follower loop
// on the reader's animation frames: the callback's own time (layout reads and the scroll write
// included) and the interval between frames (everything the page did in that frame). The follower
// rests once the reading position has arrived and wakes at the next word: only the interval after a
// frame that asked for the next one is a frame interval; the others are rests, counted apart.
// It runs twice: from the first word and from word 40,000.
// Run: node bench/reader-follow.bench.mjs [seconds] [--program]
// With --program it runs in the real program (its web view, under its own Xvfb) instead of headless
// Chromium; build the program first.
/* global window, performance, process, console, setInterval, setTimeout, clearInterval */
import { benchScript, openWorkspace } from './workspace.mjs';

const WORDS = 50000;
const WARMUP_MS = 2000;
const IN_PROGRAM = process.argv.includes('--program');
const MEASURE_MS = (Number(process.argv.slice(2).find((a) => !a.startsWith('--'))) || 20) * 1000;
const WORD_MS = 1000 / 3;
const FRAME_BUDGET = 1000 / 60;
const STARTS = [0, 40000];

// `over`: values above the budget; for frame intervals the limit is 1.5 frames, since the display
// clock's own jitter puts half of all intervals a hair above 16.67 ms.
function stats(xs, limit = FRAME_BUDGET) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p99: at(0.99), max: s[s.length - 1], over: s.filter((x) => x > limit).length };
}

// Follows for MEASURE_MS after a warm-up, feeding the script's words from `from` at 3 per second.
function followFor(page, from) {
  return page.evaluate((start, warm, measure, every) => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    const win = t.readerDoc().defaultView;
    const realRaf = win.requestAnimationFrame;
    const calls = [];
    const gaps = [];
    const late = [];
    const feeds = [];
    let rests = 0;
    let recording = false;
    let recordFrom = 0;
    let inFrame = false;
    let asked = false;
    let chained = null; // time stamp of the last frame that asked for the next one
    // Every frame request of the reader window goes through this timer (the follower is its one user).
    win.requestAnimationFrame = (cb) => {
      if (inFrame) asked = true;
      return realRaf.call(win, (ts) => {
        const a = performance.now();
        inFrame = true;
        asked = false;
        cb(ts);
        inFrame = false;
        if (recording) {
          calls.push(performance.now() - a);
          if (chained !== null) {
            gaps.push(ts - chained);
            if (ts - chained > 25) late.push([gaps.length - 1, Math.round(ts - recordFrom), ts - chained]);
          } else {
            rests += 1;
          }
        }
        chained = asked ? ts : null;
      });
    };
    let next = start;
    const feeder = setInterval(() => {
      const a = performance.now();
      t.advance([t.normAt(next)]);
      if (recording) feeds.push(performance.now() - a);
      next++;
    }, every);
    setTimeout(() => {
      recording = true;
      recordFrom = performance.now();
      const idx0 = t.motion().idx;
      setTimeout(() => {
        recording = false;
        clearInterval(feeder);
        win.requestAnimationFrame = realRaf;
        resolve({ calls, gaps, feeds, rests, from: idx0, to: t.motion().idx, late });
      }, measure);
    }, warm);
  }), from, WARMUP_MS, MEASURE_MS, WORD_MS);
}

const fmt = (x) => x.toFixed(2).padStart(7);

console.log(IN_PROGRAM ? 'in the program (Qt WebEngine)' : 'in headless Chromium');
const h = await openWorkspace(IN_PROGRAM);
try {
  const page = h.page;
  const t0 = Date.now();
  const opened = await page.evaluate((text) => window.__KV_TEST__.openScript(text), benchScript(WORDS));
  if (!opened) throw new Error('the reader did not open');
  console.log(`script of ${WORDS} words opened in ${Date.now() - t0} ms (build included)`);

  for (const from of STARTS) {
    await page.evaluate((i) => window.__KV_TEST__.readerDoc().querySelector(`[data-i="${i}"]`).click(), from);
    const result = await followFor(page, from);
    const c = stats(result.calls);
    const g = stats(result.gaps, 1.5 * FRAME_BUDGET);
    const f = stats(result.feeds);
    console.log(`\nfrom word ${from}: followed ${result.to - result.from} words in ${MEASURE_MS / 1000} s, current word ${result.to}`);
    console.log('                     frames  median     p99     max  over budget (16.7 ms; intervals 25 ms)');
    console.log(`follower callback  ${String(c.n).padStart(8)} ${fmt(c.median)} ${fmt(c.p99)} ${fmt(c.max)}  ${c.over}`);
    console.log(`frame interval     ${String(g.n).padStart(8)} ${fmt(g.median)} ${fmt(g.p99)} ${fmt(g.max)}  ${g.over} (goal 0; ${result.rests} rests between words apart)`);
    if (process.env.KV_BENCH_LATE) console.log('late frames [index, ms into the run, interval]:', JSON.stringify(result.late));
    console.log(`matcher delivery   ${String(f.n).padStart(8)} ${fmt(f.median)} ${fmt(f.p99)} ${fmt(f.max)}  ${f.over}`);
  }
  if (!IN_PROGRAM) await page.close();
} finally {
  await h.close();
}
