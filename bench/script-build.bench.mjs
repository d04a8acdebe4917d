// Script build benchmark: builds plain-text scripts of 5,000, 25,000 and 50,000 words into a reader
// and a preview in headless Chromium, and reports build time and retained JS heap per size.
// Run: node bench/script-build.bench.mjs
/* global window, document, performance, console, process */
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { benchScript } from './workspace.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const FILES = ['tests/web/fixtures/page-state-stub.js', 'web/index/words/normalise.js',
  'web/index/words/equality.js', 'web/index/words/readable-text.js', 'web/index/words/script-build.js'];
const SIZES = [5000, 25000, 50000];
const RUNS = 3;

const PAGE = `<!doctype html><meta charset="utf-8"><body>
<span id="scriptName"></span><div id="preview" style="height:300px;overflow:auto"><div id="previewText"></div></div>
<iframe id="readerFrame" srcdoc="<div id=scrollArea style='height:300px;overflow:auto'><div id=scriptText></div></div>"></iframe>
</body>`;

const VOCAB = ('the a and of to in we our you it is that this for on with as at by from be have not are was will can ' +
  'today story people camera moment Paris London iPhone business together remember every future simple ' +
  'don\'t it\'s we\'ll they\'re well-known 2026 $9.99 15% 3:30pm 1st 1990s COVID-19 R&D — "Hello," (pause) ' +
  'thank welcome question answer minute project budget million revenue customer quality').split(' ');

// Sentences, paragraphs of about 60 tokens, a stage direction of three tokens every 100 or so.
const script = (n) => benchScript(n, { vocab: VOCAB, direction: '(look at camera)' });

function pageScript() {
  const code = FILES.map((f) => fs.readFileSync(path.join(root, f), 'utf8')).join('\n;\n');
  // The cue-point seam runs once the documents and the word model are complete, just before the build
  // scrolls both documents to the top (which lays them out): it splits the build time in two.
  const seam = 'function computeCues() { window.__modelDoneAt = performance.now(); }';
  return `(function () {\n'use strict';\n${code}\n;${seam}\nwindow.__sb = { buildScript, stubSet, stubState };\n})();`;
}

async function heapUsed(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  return (await page.metrics()).JSHeapUsedSize;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run',
      `--user-data-dir=${profile}`],
  });
  try {
    const page = await browser.newPage();
    const cdp = await page.createCDPSession();
    await page.setContent(PAGE, { waitUntil: 'load' });
    await page.addScriptTag({ content: pageScript() });
    await page.evaluate(() => {
      const rdoc = document.getElementById('readerFrame').contentDocument;
      window.__sb.stubSet({ pdoc: rdoc, scriptEl: rdoc.getElementById('scriptText'), scrollEl: rdoc.getElementById('scrollArea') });
    });
    // warm-up build (not measured)
    await page.evaluate((t) => window.__sb.buildScript({ name: 'warm', text: t }), script(5000));
    const rows = [];
    for (const n of SIZES) {
      const text = script(n);
      const times = [];
      const models = [];
      const heaps = [];
      let model = null;
      for (let r = 0; r < RUNS; r++) {
        await page.evaluate(() => window.__sb.buildScript({ name: 'empty', text: '' }));
        const h0 = await heapUsed(page, cdp);
        const res = await page.evaluate((t) => {
          const t0 = performance.now();
          window.__sb.buildScript({ name: 'bench', text: t });
          const t1 = performance.now();
          const s = window.__sb.stubState();
          return { ms: t1 - t0, model: window.__modelDoneAt - t0, words: s.words.length, spoken: s.matcherIdx.length };
        }, text);
        heaps.push((await heapUsed(page, cdp)) - h0);
        times.push(res.ms);
        models.push(res.model);
        model = res;
      }
      rows.push({ n, ms: median(times), model: median(models), heap: median(heaps), words: model.words, spoken: model.spoken });
    }
    console.log('median of 3 builds; "model+DOM" = until the documents and the word model are complete,');
    console.log('"total" also includes the scroll to the top, which lays out both documents.');
    console.log('tokens   words   spoken   model+DOM ms   total ms   us/token (total)   retained JS heap MB   bytes/token');
    for (const r of rows) {
      console.log([String(r.n).padStart(6), String(r.words).padStart(7), String(r.spoken).padStart(8),
        r.model.toFixed(1).padStart(14), r.ms.toFixed(1).padStart(10), (1000 * r.ms / r.n).toFixed(2).padStart(18),
        (r.heap / 1048576).toFixed(1).padStart(21), String(Math.round(r.heap / r.n)).padStart(13)].join(' '));
    }
    const [a, , c] = rows;
    console.log(`50k/5k ratios (linear: 10): model+DOM ${(c.model / a.model).toFixed(1)}, total ${(c.ms / a.ms).toFixed(1)}, ` +
      `heap ${(c.heap / a.heap).toFixed(1)}`);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
