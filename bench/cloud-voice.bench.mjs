// Cloud voice: main-thread cost in headless Chromium of
//   - one captured block (2048 samples at 44100 Hz: resample, convert, Base64, send on an open socket),
//   - one "Results" message of 300 tokens whose consumed prefix was revised (the real matcher),
//   - the keyterms for the reading position on a 50,000-word script.
// The page fragments run in the page the way the build joins them (one closure), with the test
// stand-ins for the page state they read. Run: node bench/cloud-voice.bench.mjs
/* global window */
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { WebSocketServer } from 'ws';
import { CHROMIUM } from '../tests/browser/harness.mjs';
import { FOLLOWER_FILES } from '../tests/web/fixtures/matcher-follower.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
const FILES = FOLLOWER_FILES.concat([
  'index/voice/capture.js',
  'index/voice/cloud-keyterms.js',
  'index/voice/cloud-transcript.js',
  '../tests/web/fixtures/cloud-transcript-host.js',
]);
const EXPORTS = ['fixtureScript', 'fixtureSetCurrent', 'downsampleTo16k', 'floatToInt16', 'buildContextVocab', 'newTranscriptState', 'handleCloudResult', 'setActive'];
// b64FromInt16 as the engine has it (the engine fragment needs the whole page around it).
const ENCODE = fs.readFileSync(path.join(web, 'index/voice/cloud-engine.js'), 'utf8').match(/function b64FromInt16[\s\S]*?\n}\n/)[0];

function pageScript() {
  const body = FILES.map((f) => fs.readFileSync(path.join(web, f), 'utf8')).join('\n;\n');
  const tail = `
    function plainTextOf(item) { return item.text; }
    function setActive(text) { activeScript = { text }; }
    ${ENCODE}
    const followerHost = { now: () => performance.now(), readerOpen: () => true, lastVisibleIdx: () => words.length - 1,
      showHighlight() {}, showChip() {}, hideChip() {}, diag() {}, setCurrent: (i) => fixtureSetCurrent(i), jumpToCurrent() {} };`;
  const api = EXPORTS.concat('b64FromInt16').map((n) => `${n}: ${n}`).join(', ');
  return `window.__bench = (function () { 'use strict';\n${body}\n;${tail}\nreturn { ${api} }; })();`;
}

function stats(list) {
  const s = list.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p99: at(0.99), max: s[s.length - 1] };
}

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-'));
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end('<!doctype html><title>bench</title>');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((r) => wss.once('listening', r));
wss.on('connection', (ws) => ws.on('message', () => {}));
const browser = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  // gc() before each timed message: the set-up's garbage is not the message's cost
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--js-flags=--expose-gc', `--user-data-dir=${temp}`],
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(pageScript());

  const block = await page.evaluate(async (port) => {
    const b = window.__bench;
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((r) => (ws.onopen = r));
    const samples = new Float32Array(2048).map((_, i) => Math.sin(i / 7) * 0.3);
    const times = [];
    for (let i = 0; i < 2000; i++) {
      const t0 = performance.now();
      const text = b.b64FromInt16(b.floatToInt16(b.downsampleTo16k(samples, 44100)));
      ws.send(text);
      times.push(performance.now() - t0);
      if (i % 50 === 0) await new Promise((r) => setTimeout(r, 0));
    }
    ws.close();
    return times;
  }, wss.address().port);

  const results = await page.evaluate(() => {
    const b = window.__bench;
    const vocab = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];
    const script = Array.from({ length: 2000 }, (_, i) => vocab[i % 12] + (Math.floor(i / 12) % 50)).join(' ');
    b.fixtureScript(script);
    const words = script.split(' ');
    const msg = (list, final) => ({
      type: 'Results', is_final: final,
      channel: { alternatives: [{ transcript: list.join(' '), confidence: 0.9,
        words: list.map((w, i) => ({ word: w, punctuated_word: w, start: i * 0.3, end: i * 0.3 + 0.25, confidence: 0.9 })) }] },
    });
    const times = [];
    // 50 rounds to warm the compiler up, then 500 measured
    for (let round = 0; round < 550; round++) {
      b.fixtureSetCurrent(0);
      const st = b.newTranscriptState();
      b.handleCloudResult(st, msg(words.slice(0, 300), false));
      const revised = ['so'].concat(words.slice(1, 300));
      const m = msg(revised, false);
      window.gc();
      const t0 = performance.now();
      b.handleCloudResult(st, m);
      if (round >= 50) times.push(performance.now() - t0);
    }
    return times;
  });

  const vocab = await page.evaluate(() => {
    const b = window.__bench;
    const names = ['Acme Robotics', 'Silver Meadow', 'NASA', 'Globex', 'iPhone', 'Lisbon', 'Amara Quist'];
    const filler = 'the harbour wakes slowly while photosynthesis boats return with their catch and we read on';
    const parts = [];
    let n = 0;
    for (let i = 0; n < 50000; i++) {
      const sentence = `${filler} near ${names[i % names.length]} number ${i}.`;
      parts.push(sentence);
      n += sentence.split(' ').length;
    }
    b.fixtureScript(parts.join(' '));
    b.setActive(parts.join(' '));
    b.fixtureSetCurrent(25000);
    const times = [];
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      b.buildContextVocab();
      times.push(performance.now() - t0);
    }
    return { times, words: n };
  });

  const rows = [
    ['one captured block (resample, convert, encode, send)', stats(block), 'median', 0.2],
    ['one 300-token Results with a revised prefix', stats(results), 'p99', 2],
    [`buildContextVocab, ${vocab.words} words`, stats(vocab.times), 'median', 50],
  ];
  console.log('measure | median ms | p99 ms | max ms | bound');
  for (const [name, s, key, bound] of rows) {
    const ok = s[key] <= bound;
    console.log(`${name} | ${s.median.toFixed(3)} | ${s.p99.toFixed(3)} | ${s.max.toFixed(3)} | ${key} <= ${bound} ms ${ok ? 'ok' : 'OVER'}`);
  }
} finally {
  await browser.close();
  wss.close();
  server.close();
  fs.rmSync(temp, { recursive: true, force: true });
}
