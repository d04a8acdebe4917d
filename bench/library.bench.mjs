// Library benchmark in the workspace page (headless Chromium, or the program's web view with
// --program):
// - a library of 200, 1000 and 2000 scripts of 340 words: one mutation as the user makes it
//   (pinning a script: the partition written and the list rendered again), the partition write alone
//   and the rendering alone;
// - search as you type in 5000 scripts (of 100 words, so that the library also fits a browser's
//   local storage): a keystroke in the filter field (the list rendered again and laid out) and the
//   time until every matching row is in the list;
// - with --large (in the program only): 10,000 scripts of 1000 words saved (one script changed,
//   the partition written and handed to the shell), opened (the page loaded again until the list
//   shows them) and searched.
// Goals: a mutation at 1000 scripts within 100 ms; search at 5000 scripts p90 ≤ 16 ms and worst
// ≤ 100 ms until the rows show; 10,000 scripts of 1000 words save, open and search.
// Run: node bench/library.bench.mjs [rounds] [--program [PATH]] [--large] [--ref DIR]
// --ref measures a reference build after this one (another checkout with dist/ and build/scrollvane built).
/* global window, document, performance, process, console, setTimeout, Event */
import { openWorkspace, referenceTree } from './workspace.mjs';
import { fillLibrary } from './library-fill.mjs';

const argv = process.argv.slice(2);
const programAt = argv.indexOf('--program');
const IN_PROGRAM = programAt >= 0;
const PROGRAM = IN_PROGRAM && argv[programAt + 1] && !argv[programAt + 1].startsWith('--') && Number.isNaN(Number(argv[programAt + 1]))
  ? argv.splice(programAt + 1, 1)[0] : undefined;
const LARGE = argv.includes('--large');
const REF = referenceTree(argv);
if (REF) argv.splice(argv.indexOf('--ref'), 2);
const ROUNDS = Number(argv.find((a) => !a.startsWith('--'))) || 15;
const SIZES = [200, 1000, 2000];
const WORDS = 340;
const SEARCH_SIZE = 5000;
const SEARCH_WORDS = 100;
const LARGE_SIZE = 10000;
const LARGE_WORDS = 1000;
const QUERIES = ['t', 'ta', 'tal', 'talk', 'talk 1', 'talk 19', 'talk 199', 'talk 1999', 'x', ''];

async function measure(rounds) {
  const L = window.__KV_TEST__.library;
  const flush = (window.__KV_DESKTOP__ && window.__KV_DESKTOP__.flushStorage) || (() => true);
  const list = document.getElementById('scriptList');
  const time = (fn) => {
    const a = performance.now();
    fn();
    list.getBoundingClientRect();
    flush();
    return performance.now() - a;
  };
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  const out = { mutation: [], write: [], render: [] };
  for (let r = 0; r < rounds; r++) {
    const item = L.state().library[(r * 37) % L.state().library.length];
    out.mutation.push(time(() => L.togglePin(item)));
    item.localUpdated = Date.now() + r;
    out.write.push(time(() => L.persistGuest()));
    out.render.push(time(() => L.renderLibrary()));
    await nextTask();
  }
  return out;
}

async function search(rounds, queries) {
  const L = window.__KV_TEST__.library;
  const list = document.getElementById('scriptList');
  const filter = document.getElementById('libFilter');
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  const out = { keystroke: [], 'all shown': [] };
  // Every matching row is in the list, or (a list that holds only the rows near its visible part)
  // the rows in sight are and the list's height stands for all of them. What is in sight is the
  // list's own box, or the window's part of it when the page scrolls around a list of full height.
  const allShown = (want) => {
    const rows = list.querySelectorAll('.lib-row');
    if (rows.length === want) return true;
    if (rows.length < 2) return false;
    const pitch = rows[1].offsetTop - rows[0].offsetTop;
    const box = list.getBoundingClientRect();
    const sight = Math.max(0, Math.min(list.clientHeight, window.innerHeight - Math.max(0, box.top)));
    return rows.length >= Math.min(want, Math.ceil(sight / pitch)) && Math.abs(list.scrollHeight - want * pitch) < pitch;
  };
  for (let r = 0; r < rounds; r++) {
    for (const q of queries) {
      const want = L.state().library.filter((i) => !q || i.name.toLowerCase().includes(q) || i.folder.toLowerCase().includes(q)).length;
      const a = performance.now();
      filter.value = q;
      filter.dispatchEvent(new Event('input', { bubbles: true }));
      list.getBoundingClientRect();
      out.keystroke.push(performance.now() - a);
      // Rows that follow in later tasks come as they would between two keystrokes.
      while (!allShown(want)) await nextTask();
      list.getBoundingClientRect();
      out['all shown'].push(performance.now() - a);
    }
  }
  filter.value = '';
  filter.dispatchEvent(new Event('input', { bubbles: true }));
  return out;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
}

const fmt = (x) => x.toFixed(1).padStart(7);
const line = (n, stored, name, xs, goal = '') => {
  const s = stats(xs);
  console.log(`${String(n).padStart(7)}  ${String(stored).padStart(17)}  ${name.padEnd(10)} ${String(s.n).padStart(5)} ${fmt(s.median)} ${fmt(s.p90)} ${fmt(s.max)}  ${goal}`);
  return s;
};
const verdict = (ok) => (ok ? 'met' : 'MISSED');

console.log(IN_PROGRAM ? `in the program (Qt WebEngine)${PROGRAM ? ': ' + PROGRAM : ''}` : 'in headless Chromium');
for (const tree of [null, ...(REF ? [REF] : [])]) {
  console.log(tree ? `reference build: ${tree}` : 'this build');
  await measureBuild(tree);
}

async function measureBuild(tree) {
  const h = await openWorkspace(IN_PROGRAM, tree ? { tree } : { program: PROGRAM });
  try {
    console.log('scripts  characters stored  measure        n  median     p90     max   (ms)');
    for (const n of SIZES) {
      const filled = await h.page.evaluate(fillLibrary, n, WORDS);
      if (filled.listed !== n) throw new Error(`only ${filled.listed} of ${n} scripts were stored`);
      const got = await h.page.evaluate(measure, ROUNDS);
      for (const [name, xs] of Object.entries(got)) {
        const s = stats(xs);
        line(n, filled.stored, name, xs, name === 'mutation' && n === 1000 ? `goal ≤ 100 ms: ${verdict(s.median <= 100)}` : '');
      }
    }
    {
      const filled = await h.page.evaluate(fillLibrary, SEARCH_SIZE, SEARCH_WORDS);
      if (filled.listed !== SEARCH_SIZE) throw new Error(`only ${filled.listed} of ${SEARCH_SIZE} scripts were stored`);
      const got = await h.page.evaluate(search, ROUNDS, QUERIES);
      const k = stats(got.keystroke);
      line(SEARCH_SIZE, filled.stored, 'keystroke', got.keystroke, `goal p90 ≤ 16 ms: ${verdict(k.p90 <= 16)}`);
      const shown = stats(got['all shown']);
      line(SEARCH_SIZE, filled.stored, 'all shown', got['all shown'],
        `goal p90 ≤ 16 ms: ${verdict(shown.p90 <= 16)}, worst ≤ 100 ms: ${verdict(shown.max <= 100)}`);
    }
    if (LARGE && IN_PROGRAM) {
      const filled = await h.page.evaluate(fillLibrary, LARGE_SIZE, LARGE_WORDS).catch((e) => ({ error: String(e.message || e) }));
      if (filled.error || filled.listed !== LARGE_SIZE) {
        console.log(`${LARGE_SIZE}  ${LARGE_WORDS} words each: could not be saved (${filled.error || filled.listed + ' listed'}); goal: MISSED`);
      } else {
        const save = await h.page.evaluate(measure, 3);
        line(LARGE_SIZE, filled.stored, 'save', save.write, 'goal: saves');
        const opens = [];
        for (let r = 0; r < 3; r++) {
          const a = Date.now();
          await h.page.reload({ waitUntil: 'load' });
          await h.page.waitForFunction((n) => window.__KV_TEST__ && window.__KV_TEST__.library.state().library.length === n
            && document.querySelectorAll('#scriptList .lib-row').length > 0, { timeout: 120000 }, LARGE_SIZE);
          opens.push(Date.now() - a);
        }
        line(LARGE_SIZE, filled.stored, 'open', opens, 'goal: opens (page load until the list shows)');
        const got = await h.page.evaluate(search, 2, QUERIES);
        line(LARGE_SIZE, filled.stored, 'keystroke', got.keystroke, 'goal: searches');
        line(LARGE_SIZE, filled.stored, 'all shown', got['all shown']);
      }
    }
  } finally {
    await h.close();
  }
}
