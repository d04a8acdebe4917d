// Sync benchmark: the first sync of an account holding 1000 scripts of 340 words (rich text, in
// paragraphs) from the local web service stand-in, in the workspace page (headless Chromium, or the
// program's web view with --program, its requests through the native proxy). It times the sync from
// the account being shown until the pass has ended and the list is drawn, and the longest task on
// the page's main thread meanwhile (long-task entries, and the largest gap of a zero-delay timer chain).
// Goals: settled within 10 s, no task over 150 ms.
// Run: node bench/sync.bench.mjs [scripts] [--program]
/* global window, performance, PerformanceObserver, process, console, setTimeout */
import { startHarness } from '../tests/browser/harness.mjs';
import { startApp } from '../tests/e2e/harness.mjs';
import { startFakeService, DEFAULT_ACCOUNT } from '../tests/fake-service/service.mjs';

const IN_PROGRAM = process.argv.includes('--program');
const SCRIPTS = Number(process.argv.slice(2).find((a) => !a.startsWith('--'))) || 1000;
const WORDS = 340;

function richOf(i) {
  const vocab = 'the a and of to in we our you it is that this for on with as at by from be have today story people camera moment'.split(' ');
  const words = Array.from({ length: WORDS }, (_, k) => vocab[(i * 7 + k * 13) % vocab.length]);
  const paragraphs = [];
  for (let k = 0; k < words.length; k += 40) paragraphs.push(`<p>${words.slice(k, k + 40).join(' ')}</p>`);
  return paragraphs.join('');
}

async function open(svc) {
  if (!IN_PROGRAM) {
    const h = await startHarness({ apiBase: svc.base });
    return { page: await h.openPage('/index.html?kv_dev=1'), close: () => h.close() };
  }
  const app = await startApp({ env: { KV_API_BASE: svc.base } });
  const page = await app.page('main');
  await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.__KV_TEST__ && !!window.__KV_TEST__.libSync);
  return { page, close: () => app.kill() };
}

async function firstSync(account) {
  const L = window.__KV_TEST__.library;
  L.showPartition('', 'guest');
  for (const k of Object.keys(window.localStorage)) if (k !== 'kv_dev') window.localStorage.removeItem(k);
  L.bootLibrary();
  let longest = 0;
  let longTasks = 0;
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      longTasks++;
      longest = Math.max(longest, e.duration);
    }
  });
  observer.observe({ type: 'longtask' });
  // A chain of zero-delay timers: its largest gap bounds every task in between.
  let gap = 0;
  let ticking = true;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const t0 = performance.now();
  L.showPartition(account, 'account');
  await window.__KV_TEST__.libSync.idle();
  const settled = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 200));
  ticking = false;
  observer.disconnect();
  const acct = L.state().acct;
  return {
    settled, longest, longTasks, gap, scripts: acct.scripts.length, dirty: acct.scripts.filter((i) => i.dirty).length,
    stored: (window.localStorage.getItem('sv_lib:' + account) || '').length, rows: window.document.querySelectorAll('#scriptList li').length,
  };
}

const svc = await startFakeService();
for (let i = 0; i < SCRIPTS; i++) {
  svc.put(DEFAULT_ACCOUNT, { id: `bench-${i}`, name: `Talk ${i}`, body: JSON.stringify({ rich: richOf(i), text: null }), word_count: WORDS,
    folder: i % 3 ? `Folder ${i % 20}` : '' });
}
console.log(IN_PROGRAM ? 'in the program (Qt WebEngine, through the native proxy)' : 'in headless Chromium (through the test server)');
const h = await open(svc);
try {
  const got = await h.page.evaluate(firstSync, DEFAULT_ACCOUNT);
  if (got.scripts !== SCRIPTS || got.dirty) throw new Error(`synced ${got.scripts} of ${SCRIPTS}, ${got.dirty} left dirty`);
  const pulls = svc.log.filter((r) => r.method === 'GET').length;
  console.log(`${SCRIPTS} scripts of ${WORDS} words, ${pulls} pages, ${got.stored} characters stored, ${got.rows} rows drawn`);
  console.log(`settled in ${got.settled.toFixed(0)} ms (goal 10000)`);
  console.log(`longest task ${got.longTasks ? got.longest.toFixed(0) + ' ms' : 'under 50 ms'} (${got.longTasks} over 50 ms); ` +
    `largest timer gap ${got.gap.toFixed(0)} ms (goal: no task over 150 ms)`);
} finally {
  await h.close();
  await svc.close();
}
