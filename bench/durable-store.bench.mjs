// Durable storage benchmark, in the program: a library write (the guest partition of 200, 1000 and
// 2000 scripts of 340 words, one script changed) with the storage journal and without it. It times
// the page's main thread: the write alone (the partition serialised, stored and, with the journal,
// synced to disk before the write returns) and a mutation as the user makes it (pinning a script:
// the write and the list rendered again).
// Goals: the journal adds at most half again to the main-thread time; a write at 1000 scripts stays
// under 100 ms.
// Run: node bench/durable-store.bench.mjs [rounds]   (build the program first)
/* global window, document, performance, process, console, setTimeout */
import { startApp } from '../tests/e2e/harness.mjs';
import { fillLibrary } from './library-fill.mjs';

const ROUNDS = Number(process.argv[2]) || 15;
const SIZES = [200, 1000, 2000];
const WORDS = 340;

async function measure(rounds) {
  const L = window.__KV_TEST__.library;
  const list = document.getElementById('scriptList');
  const time = (fn) => {
    const a = performance.now();
    const ok = fn();
    list.getBoundingClientRect();
    if (ok === false) throw new Error('a write was refused');
    return performance.now() - a;
  };
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  const out = { write: [], mutation: [] };
  for (let r = 0; r < rounds; r++) {
    const library = L.state().library;
    const item = library[(r * 37) % library.length];
    // An unchanged partition is not written again: change one script first.
    item.localUpdated = Date.now() + r;
    out.write.push(time(() => L.persistGuest()));
    out.mutation.push(time(() => L.togglePin(item)));
    await nextTask();
  }
  return out;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
}

async function run(journal) {
  const app = await startApp({ env: journal ? {} : { SCROLLVANE_TEST_NO_JOURNAL: '1' } });
  try {
    const page = await app.page('main');
    await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
    await page.waitForFunction(() => !!window.__KV_TEST__);
    const active = await page.evaluate(() => typeof window.__SHELL_INTERNALS__.journal === 'function');
    if (active !== journal) throw new Error(`the journal is ${active ? 'on' : 'off'} where it should not be`);
    const rows = {};
    for (const n of SIZES) {
      const filled = await page.evaluate(fillLibrary, n, WORDS);
      if (filled.listed !== n) throw new Error(`only ${filled.listed} of ${n} scripts were stored`);
      rows[n] = { stored: filled.stored, ...(await page.evaluate(measure, ROUNDS)) };
    }
    return rows;
  } finally {
    await app.kill();
  }
}

const fmt = (x) => x.toFixed(1).padStart(7);
const without = await run(false);
const withJournal = await run(true);
console.log('scripts  characters  measure    journal     n  median     p95     max   (ms)   median ratio');
for (const n of SIZES) {
  for (const name of ['write', 'mutation']) {
    const base = stats(without[n][name]);
    const durable = stats(withJournal[n][name]);
    for (const [label, s] of [['off', base], ['on', durable]]) {
      const ratio = label === 'on' ? `   ${(durable.median / base.median).toFixed(2)}x` : '';
      console.log(`${String(n).padStart(7)}  ${String(without[n].stored).padStart(10)}  ${name.padEnd(9)}  ${label.padEnd(7)} ${String(s.n).padStart(5)} ${fmt(s.median)} ${fmt(s.p95)} ${fmt(s.max)}${ratio}`);
    }
  }
}
