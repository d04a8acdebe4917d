// Durable storage benchmark, in the program: a library save (the guest partition of 1, 100 and 1000
// scripts of 340 words, one script changed) with the storage journal and without it, in program runs
// that alternate off and on. It times the page's main thread for the save as the page pays for it:
// the partition serialised and stored and, with the journal, its flush to the shell (one append and
// one sync for the frame); and a mutation as the user makes it (pinning a script: the save, its
// flush and the list rendered again).
// Goals: the journal adds at most half again at every size; a pin at 1000 scripts within 30 ms.
// Run: node bench/durable-store.bench.mjs [rounds] [--pairs N] [--program PATH]
//   --program: another build of the program (for example the one before a change), measured the
//   same way; a build without the frame's flush pays for the journal inside the save itself.
/* global window, document, performance, process, console, setTimeout */
import { startApp } from '../tests/e2e/harness.mjs';
import { fillLibrary } from './library-fill.mjs';

const argv = process.argv.slice(2);
const option = (name) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv.splice(at, 2)[1] : undefined;
};
const PROGRAM = option('--program');
const PAIRS = Number(option('--pairs')) || 2;
const ROUNDS = Number(argv[0]) || 15;
const SIZES = [1, 100, 1000];
const WORDS = 340;
const GOAL_RATIO = 1.5;
const GOAL_PIN_MS = 30;

async function measure(rounds) {
  const L = window.__KV_TEST__.library;
  const flush = window.__KV_DESKTOP__.flushStorage || (() => true);
  const list = document.getElementById('scriptList');
  const time = (fn) => {
    const a = performance.now();
    const ok = fn();
    list.getBoundingClientRect();
    if (ok === false || flush() === false) throw new Error('a write was refused');
    return performance.now() - a;
  };
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  const out = { save: [], pin: [] };
  for (let r = 0; r < rounds; r++) {
    const library = L.state().library;
    const item = library[(r * 37) % library.length];
    // An unchanged partition is not written again: change one script first.
    item.localUpdated = Date.now() + r;
    out.save.push(time(() => L.persistGuest()));
    out.pin.push(time(() => L.togglePin(item)));
    await nextTask();
  }
  return out;
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function run(journal) {
  const app = await startApp({ program: PROGRAM, env: journal ? {} : { SCROLLVANE_TEST_NO_JOURNAL: '1' } });
  try {
    const page = await app.page('main');
    await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
    await page.waitForFunction(() => !!window.__KV_TEST__);
    const active = await page.evaluate(() => !!window.__SHELL_INTERNALS__.journal);
    if (active !== journal) throw new Error(`the journal is ${active ? 'on' : 'off'} where it should not be`);
    const rows = {};
    for (const n of SIZES) {
      const filled = await page.evaluate(fillLibrary, n, WORDS);
      if (filled.listed !== n) throw new Error(`only ${filled.listed} of ${n} scripts were stored`);
      rows[n] = await page.evaluate(measure, ROUNDS);
    }
    return rows;
  } finally {
    await app.kill();
  }
}

// Off and on alternate, so that a change in the machine's load falls on both alike.
const samples = { off: {}, on: {} };
for (let pair = 0; pair < PAIRS; pair++) {
  for (const journal of [false, true]) {
    const rows = await run(journal);
    const into = samples[journal ? 'on' : 'off'];
    for (const n of SIZES) {
      into[n] = into[n] || { save: [], pin: [] };
      for (const m of ['save', 'pin']) into[n][m].push(...rows[n][m]);
    }
  }
}

console.log(PROGRAM ? `program: ${PROGRAM}` : 'program: this build');
console.log(`${PAIRS} off/on pairs of runs, ${ROUNDS} rounds each; medians in ms`);
console.log('scripts  measure   off      on      ratio   goal');
const fmt = (x) => x.toFixed(2).padStart(7);
for (const n of SIZES) {
  for (const m of ['save', 'pin']) {
    const off = median(samples.off[n][m]);
    const on = median(samples.on[n][m]);
    const ratio = on / off;
    let goal = `ratio ≤ ${GOAL_RATIO}x ${ratio <= GOAL_RATIO ? 'met' : 'MISSED'}`;
    if (m === 'pin' && n === 1000) goal += `; pin ≤ ${GOAL_PIN_MS} ms ${on <= GOAL_PIN_MS ? 'met' : 'MISSED'}`;
    console.log(`${String(n).padStart(7)}  ${m.padEnd(7)} ${fmt(off)} ${fmt(on)}   ${ratio.toFixed(2).padStart(5)}x  ${goal}`);
  }
}
