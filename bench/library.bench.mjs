// Library benchmark: a library of 200, 1000 and 2000 scripts of 340 words each in the workspace page
// (headless Chromium, or the program's web view with --program). It times one mutation as the user
// makes it (pinning a script: the partition written to local storage and the list rendered again),
// the partition write alone and the rendering alone, and at 2000 scripts a keystroke in the filter
// field (the list rendered again and laid out), with the time until every matching row is shown.
// Goals: a mutation at 1000 scripts within 100 ms, a keystroke within 50 ms.
// Run: node bench/library.bench.mjs [rounds] [--program]
/* global window, document, performance, process, console, setTimeout, Event */
import { openWorkspace } from './workspace.mjs';
import { fillLibrary } from './library-fill.mjs';

const IN_PROGRAM = process.argv.includes('--program');
const ROUNDS = Number(process.argv.slice(2).find((a) => !a.startsWith('--'))) || 15;
const SIZES = [200, 1000, 2000];
const WORDS = 340;
const QUERIES = ['t', 'ta', 'tal', 'talk', 'talk 1', 'talk 19', 'talk 199', 'talk 1999', 'x', ''];

async function measure(rounds, queries) {
  const L = window.__KV_TEST__.library;
  const list = document.getElementById('scriptList');
  const filter = document.getElementById('libFilter');
  const time = (fn) => {
    const a = performance.now();
    fn();
    list.getBoundingClientRect();
    return performance.now() - a;
  };
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  const out = { mutation: [], write: [], render: [], keystroke: [], 'all shown': [] };
  for (let r = 0; r < rounds; r++) {
    const item = L.state().library[(r * 37) % L.state().library.length];
    out.mutation.push(time(() => L.togglePin(item)));
    out.write.push(time(() => L.persistGuest()));
    out.render.push(time(() => L.renderLibrary()));
    await nextTask();
  }
  if (queries) {
    for (let r = 0; r < rounds; r++) {
      for (const q of queries) {
        const want = L.state().library.filter((i) => !q || i.name.toLowerCase().includes(q) || i.folder.toLowerCase().includes(q)).length;
        const a = performance.now();
        out.keystroke.push(time(() => {
          filter.value = q;
          filter.dispatchEvent(new Event('input', { bubbles: true }));
        }));
        // Rows beyond the first batch follow in later tasks, as they would between two keystrokes.
        while (list.childElementCount !== want) await nextTask();
        out['all shown'].push(performance.now() - a);
      }
    }
  }
  return out;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
}

const fmt = (x) => x.toFixed(1).padStart(7);
console.log(IN_PROGRAM ? 'in the program (Qt WebEngine)' : 'in headless Chromium');
const h = await openWorkspace(IN_PROGRAM);
try {
  console.log('scripts  characters stored  measure        n  median     p95     max   (ms)');
  for (const n of SIZES) {
    const filled = await h.page.evaluate(fillLibrary, n, WORDS);
    if (filled.listed !== n) throw new Error(`only ${filled.listed} of ${n} scripts were stored`);
    const got = await h.page.evaluate(measure, ROUNDS, n === SIZES[SIZES.length - 1] ? QUERIES : null);
    for (const [name, xs] of Object.entries(got)) {
      if (!xs.length) continue;
      const s = stats(xs);
      console.log(`${String(n).padStart(7)}  ${String(filled.stored).padStart(17)}  ${name.padEnd(10)} ${String(s.n).padStart(5)} ${fmt(s.median)} ${fmt(s.p95)} ${fmt(s.max)}`);
    }
  }
} finally {
  await h.close();
}
