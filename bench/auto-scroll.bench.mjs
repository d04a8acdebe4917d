// Automatic scrolling benchmark: in the program's web view (its own Xvfb; build the program first)
// Auto scrolls a long script in the reader at 10, 60 and 300 px/s for a measured minute each, and the
// achieved speed is compared with the set one; then a timed read with a 60 s target is timed from Go to
// its end.
// Run: node bench/auto-scroll.bench.mjs [seconds] [--chromium] [--pop-out]
// --chromium runs in headless Chromium instead; --pop-out reads in the prompter window (its display
// refresh drives the scroll) instead of the inline reader.
/* global window, document, performance, process, console, setTimeout, Event */
import { openWorkspace } from './workspace.mjs';

const IN_CHROMIUM = process.argv.includes('--chromium');
const POP_OUT = process.argv.includes('--pop-out');
const MEASURE_MS = (Number(process.argv.slice(2).find((a) => !a.startsWith('--'))) || 60) * 1000;
const WARMUP_MS = 2000;
// After a jump the reader re-anchors and restyles the words it passed (a long frame with a long
// script); the clock starts after that.
const SETTLE_MS = 1500;
const SPEEDS = [10, 60, 300];
const TARGET_SECS = 60;
const TIMED_SPEED = 150; // px/s: the distance left is set so that the target needs this speed
const WORDS = 9000;

function makeScript(n) {
  const vocab = 'river lantern morning quiet harbour signal paper window garden thunder copper meadow'.split(' ');
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 11 === 10 ? '.' : ''));
    if (i % 80 === 79) out.push('\n\n');
  }
  return out.join(' ');
}


// Auto at `speed` from the top: the offset moved per second over the measured time.
function achievedSpeed(page, speed) {
  return page.evaluate((s, warm, measure, settle) => new Promise((resolve) => {
    const area = window.__KV_TEST__.readerDoc().getElementById('scrollArea');
    const ctl = document.getElementById('speedCtl');
    ctl.value = String(s);
    ctl.dispatchEvent(new Event('input'));
    area.scrollTop = 0;
    setTimeout(() => document.getElementById('goBtn').click(), settle);
    setTimeout(() => {
      const a = { top: area.scrollTop, t: performance.now() };
      setTimeout(() => {
        const b = { top: area.scrollTop, t: performance.now() };
        const running = window.__KV_TEST__.transport().running;
        document.getElementById('goBtn').click();
        resolve({ px: b.top - a.top, secs: (b.t - a.t) / 1000, running, range: area.scrollHeight - area.clientHeight });
      }, measure);
    }, settle + warm);
  }), speed, WARMUP_MS, MEASURE_MS, SETTLE_MS);
}

// A timed read of `secs` with the distance left set for `speed`: seconds from Go to its end.
function timedRead(page, secs, speed) {
  return page.evaluate((target, s, settle) => new Promise((resolve) => {
    const t = window.__KV_TEST__;
    const area = t.readerDoc().getElementById('scrollArea');
    document.getElementById('timedMin').value = String(Math.floor(target / 60));
    document.getElementById('timedSec').value = String(target % 60);
    document.getElementById('timedSec').dispatchEvent(new Event('input'));
    if (document.getElementById('timedBtn').getAttribute('aria-checked') !== 'true') document.getElementById('timedBtn').click();
    area.scrollTop = area.scrollHeight - area.clientHeight - target * s;
    setTimeout(() => {
      const t0 = performance.now();
      document.getElementById('goBtn').click();
      const used = t.transport().autoSpeed;
      const poll = () => {
        if (t.transport().running) window.requestAnimationFrame(poll);
        else resolve({ secs: (performance.now() - t0) / 1000, speed: used });
      };
      window.requestAnimationFrame(poll);
    }, settle);
  }), secs, speed, SETTLE_MS);
}

console.log(`${IN_CHROMIUM ? 'in headless Chromium' : 'in the program (Qt WebEngine)'}, ${POP_OUT ? 'prompter window' : 'inline reader'}`);
const h = await openWorkspace(!IN_CHROMIUM);
try {
  const page = h.page;
  if (!(await page.evaluate((text, p) => window.__KV_TEST__.openScript(text, p), makeScript(WORDS), POP_OUT))) {
    throw new Error('the reader did not open');
  }
  await page.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
  console.log(`\n speed  measured      moved   achieved   error`);
  for (const speed of SPEEDS) {
    const r = await achievedSpeed(page, speed);
    if (!r.running) throw new Error(`the script (${r.range} px) ended before the measurement at ${speed} px/s`);
    const got = r.px / r.secs;
    const err = ((got - speed) / speed) * 100;
    console.log(`${String(speed).padStart(6)} ${r.secs.toFixed(2).padStart(8)} s ${String(r.px).padStart(7)} px ${got.toFixed(2).padStart(8)} ${err.toFixed(2).padStart(6)} %`);
  }
  const timed = await timedRead(page, TARGET_SECS, TIMED_SPEED);
  console.log(`\ntimed read: target ${TARGET_SECS} s at ${timed.speed} px/s took ${timed.secs.toFixed(2)} s (off by ${(timed.secs - TARGET_SECS).toFixed(2)} s)`);
} finally {
  await h.close();
}
