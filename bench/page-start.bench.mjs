// Page start: the size of the built pages (index.html, overlay.html, desktop.js) and the cold start of
// the workspace page, from navigation to the end of DOMContentLoaded (its inline script has run) and
// to the load event, each run in a new tab without the HTTP cache. Two builds of dist/ side by side in one
// headless Chromium, their runs taken in turn. Goal: sizes and start within 5 % of the reference.
// With --program, the program's own start instead: spawn to the workspace page's load event, in the
// program's web view, for this build and the reference tree's build/scrollvane.
//
// Run: node bench/page-start.bench.mjs --ref <other checkout, dist/ built> [runs, default 20] [--program]
/* global performance, process, console */
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../tests/browser/harness.mjs';
import { startApp } from '../tests/e2e/harness.mjs';
import { referenceTree } from './workspace.mjs';

const here = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const REF = referenceTree(args);
const RUNS = Number(args.find((a, i) => /^\d+$/.test(a) && args[i - 1] !== '--ref')) || 20;
const PROGRAM = args.includes('--program');
const GOAL = 0.05;
if (!REF) throw new Error('name the reference checkout: --ref DIR');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const verdict = (mine, ref) => {
  const change = ref ? (mine - ref) / ref : 0;
  return `${(change * 100).toFixed(1)} % (${change <= GOAL ? 'within' : 'OVER'} the goal of +${GOAL * 100} %)`;
};

function sizes(dist) {
  const out = {};
  for (const name of ['index.html', 'overlay.html', 'desktop.js']) out[name] = fs.statSync(path.join(dist, name)).size;
  return out;
}

async function pageStarts(dist) {
  const h = await startHarness({ dist });
  return {
    async once() {
      const page = await h.browser.newPage();
      await page.setCacheEnabled(false);
      await page.goto(h.origin + '/index.html', { waitUntil: 'load' });
      const t = await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        return { ready: nav.domContentLoadedEventEnd, load: nav.loadEventEnd };
      });
      await page.close();
      return t;
    },
    close: () => h.close(),
  };
}

async function programStart(binary) {
  const t0 = performance.now();
  const app = await startApp({ program: binary });
  try {
    const page = await app.page('main');
    await page.waitForFunction(() => document.readyState === 'complete' && !!document.getElementById('goBtn'));
    return { ready: performance.now() - t0, load: performance.now() - t0 };
  } finally {
    await app.kill();
  }
}

const mineDist = path.join(here, 'dist');
const refDist = path.join(REF, 'dist');
const mineSizes = sizes(mineDist);
const refSizes = sizes(refDist);
for (const name of Object.keys(mineSizes)) {
  console.log(`${name}: ${mineSizes[name]} bytes, reference ${refSizes[name]}: ${verdict(mineSizes[name], refSizes[name])}`);
}

const runs = { mine: [], ref: [] };
if (PROGRAM) {
  for (let i = 0; i < RUNS; i++) {
    runs.ref.push(await programStart(path.join(REF, 'build', 'scrollvane')));
    runs.mine.push(await programStart(path.join(here, 'build', 'scrollvane')));
  }
} else {
  const mine = await pageStarts(mineDist);
  const ref = await pageStarts(refDist);
  try {
    await mine.once();
    await ref.once();
    for (let i = 0; i < RUNS; i++) {
      runs.ref.push(await ref.once());
      runs.mine.push(await mine.once());
    }
  } finally {
    await mine.close();
    await ref.close();
  }
}
for (const key of ['ready', 'load']) {
  const m = median(runs.mine.map((r) => r[key]));
  const r = median(runs.ref.map((r) => r[key]));
  const what = PROGRAM ? 'program start to the workspace' : key === 'ready' ? 'cold start to DOMContentLoaded' : 'cold start to load';
  if (PROGRAM && key === 'load') break;
  console.log(`${what}: median ${m.toFixed(1)} ms, reference ${r.toFixed(1)} ms over ${RUNS} runs each: ${verdict(m, r)}`);
}
