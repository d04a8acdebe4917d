// Settings apply benchmark: drags the text size, then the letter spacing, for 2 s at 60 inputs a
// second (an input event on the slider, as a drag sends them) on scripts of 5,000 and 50,000 words,
// with the reader inline and popped out. Per run: the time of one input event's handling (the
// binding, applySettings and the save: a forced layout shows here as tens of milliseconds), the
// workspace's frames a second and frame intervals, and the layouts per frame of the page (and of
// the prompter window in the program).
// Run: node bench/settings-apply.bench.mjs [--program] [--ref DIR] [--words N] [--inline]
// --ref runs a reference build after this one (another checkout with dist/ and build/scrollvane
// built, such as main before a change); --words and --inline keep to one script size and the inline reader.
// With --program it runs in the real program (its web view, under its own Xvfb); build it first.
/* global window, document, performance, process, console, Event, setTimeout */
import { benchScript, openWorkspace, optionValue, referenceTree } from './workspace.mjs';

const argv = process.argv.slice(2);
const IN_PROGRAM = argv.includes('--program');
const REF = referenceTree(argv);
const INLINE_ONLY = argv.includes('--inline');
const WORDS = optionValue(argv, '--words');
const SIZES = WORDS !== null ? [Number(WORDS)] : [5000, 50000];
const DRAG_MS = 2000;
const RATE = 60;
const DRAGS = [
  { ctl: 'fsCtl', from: 40, to: 90, step: 0.5 },
  { ctl: 'letterSpace', from: 0, to: 6, step: 0.1 },
];

const VOCAB = ('the a and of to in we our you it is that this for on with as at by from be have not are was will can ' +
  'today story people camera moment Paris London business together remember every future simple well-known').split(' ');

// Sends the drag's inputs at RATE a second for DRAG_MS and records the handling time of each and
// the workspace's frame stamps.
function drag(page, d) {
  return page.evaluate((spec, ms, rate) => new Promise((resolve) => {
    const ctl = document.getElementById(spec.ctl);
    const handling = [];
    const stamps = [];
    let done = false;
    const frame = (ts) => {
      stamps.push(ts);
      if (!done) window.requestAnimationFrame(frame);
    };
    window.requestAnimationFrame(frame);
    const total = Math.round((ms / 1000) * rate);
    let i = 0;
    const t0 = performance.now();
    const tick = () => {
      const steps = Math.round((spec.to - spec.from) / spec.step);
      const k = i % (2 * steps);
      const v = spec.from + spec.step * (k <= steps ? k : 2 * steps - k);
      ctl.value = String(v);
      const a = performance.now();
      ctl.dispatchEvent(new Event('input', { bubbles: true }));
      handling.push(performance.now() - a);
      i++;
      if (i < total) setTimeout(tick, Math.max(0, t0 + (i * 1000) / rate - performance.now()));
      else window.requestAnimationFrame(() => window.requestAnimationFrame(() => {
        done = true;
        resolve({ handling, stamps, ms: performance.now() - t0 });
      }));
    };
    tick();
  }), d, DRAG_MS, RATE);
}

async function layoutCount(page) {
  if (!page) return 0;
  const m = await page.metrics();
  return m.LayoutCount;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
}

const f1 = (x) => x.toFixed(1).padStart(6);

console.log(IN_PROGRAM ? 'in the program (Qt WebEngine)' : 'in headless Chromium');
console.log('goal (5,000 words, text size): frames/s at least headless Chromium\'s on the same page; input handling at most 1 ms');
for (const tree of [null, ...(REF ? [REF] : [])]) {
  console.log(tree ? `reference build: ${tree}` : 'this build');
  console.log('words   reader   control      input handling ms (median p90 max)  frames/s  interval ms (median max)  layouts/frame (page, prompter)');
  await runBuild(tree);
}

async function runBuild(tree) {
const h = await openWorkspace(IN_PROGRAM, { tree });
try {
  const page = h.page;
  for (const n of SIZES) {
    const text = benchScript(n, { vocab: VOCAB, seed: 4242 });
    for (const popped of INLINE_ONLY ? [false] : [false, true]) {
      try {
        await runReader(h, page, n, text, popped);
      } catch (e) {
        console.log(`${String(n).padStart(5)}   ${popped ? 'popped' : 'inline'}   failed: ${e.message.split('\n')[0]}`);
      }
    }
  }
} finally {
  await h.close();
}
}

async function runReader(h, page, n, text, popped) {
  {
    {
      const opened = await page.evaluate((t, p) => window.__KV_TEST__.openScript(t, p), text, popped);
      if (!opened) throw new Error('the reader did not open');
      const overlay = popped ? await h.overlay() : null;
      await new Promise((r) => setTimeout(r, 1500));
      for (const d of DRAGS) {
        const l0 = await layoutCount(page);
        const o0 = await layoutCount(overlay);
        const r = await drag(page, d);
        const l1 = await layoutCount(page);
        const o1 = await layoutCount(overlay);
        const hs = stats(r.handling);
        const gaps = r.stamps.slice(1).map((t, i) => t - r.stamps[i]);
        const gs = stats(gaps);
        const frames = r.stamps.length;
        const fps = (frames * 1000) / r.ms;
        const perFrame = `${((l1 - l0) / frames).toFixed(2)}${overlay ? ', ' + ((o1 - o0) / frames).toFixed(2) : ''}`;
        console.log(`${String(n).padStart(5)}   ${popped ? 'popped' : 'inline'}   ${d.ctl.padEnd(12)} ${f1(hs.median)} ${f1(hs.p90)} ${f1(hs.max)}              ${f1(fps)}    ${f1(gs.median)} ${f1(gs.max)}            ${perFrame}`);
      }
    }
  }
}
