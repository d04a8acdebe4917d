// Reader follow benchmark: opens a 50,000-word script in the inline reader of the built page (headless
// Chromium), hands the matcher one word every 333 ms (3 words per second) and times the follower loop
// on the reader's animation frames: the callback's own time (layout reads and the scroll write
// included) and the interval between frames (everything the page did in that frame).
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
    const stamps = [];
    const feeds = [];
    let recording = false;
    // Every frame request of the reader window goes through this timer (the follower is its one user).
    win.requestAnimationFrame = (cb) => realRaf.call(win, (ts) => {
      const a = performance.now();
      cb(ts);
      if (recording) {
        calls.push(performance.now() - a);
        stamps.push(ts);
      }
    });
    let next = start;
    const feeder = setInterval(() => {
      const a = performance.now();
      t.advance([t.normAt(next)]);
      if (recording) feeds.push(performance.now() - a);
      next++;
    }, every);
    setTimeout(() => {
      recording = true;
      const idx0 = t.motion().idx;
      setTimeout(() => {
        recording = false;
        clearInterval(feeder);
        win.requestAnimationFrame = realRaf;
        const gaps = [];
        for (let i = 1; i < stamps.length; i++) gaps.push(stamps[i] - stamps[i - 1]);
        resolve({ calls, gaps, feeds, from: idx0, to: t.motion().idx, late: gaps.map((g, i) => [i, Math.round(stamps[i] - stamps[0]), g]).filter((x) => x[2] > 25) });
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
    console.log(`frame interval     ${String(g.n).padStart(8)} ${fmt(g.median)} ${fmt(g.p99)} ${fmt(g.max)}  ${g.over}`);
    if (process.env.KV_BENCH_LATE) console.log('late frames [index, ms into the run, interval]:', JSON.stringify(result.late));
    console.log(`matcher delivery   ${String(f.n).padStart(8)} ${fmt(f.median)} ${fmt(f.p99)} ${fmt(f.max)}  ${f.over}`);
  }
  if (!IN_PROGRAM) await page.close();
} finally {
  await h.close();
}
