// Streamed save benchmark, in the program (its own Xvfb and window manager; build the program first):
// 256 chunks of 1 MiB go through the desktop layer's KV_STREAM_SAVE to a file that "Save As" names,
// one after the other as a take sends them. Reports the rate (a 6 Mbit/s take needs 0.75 MB/s; the
// aim is at least 20), the workspace page's longest gap between animation frames meanwhile (aim:
// at most 50 ms) and how much the resident memory of the program and its web processes grew (aim:
// under 16 MiB).
// Run: node bench/record-stream.bench.mjs [chunks]
/* global window, performance, process, console, Blob, requestAnimationFrame, setTimeout */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, startDisplay } from '../tests/e2e/harness.mjs';
import { program } from '../tests/programs.mjs';

const CHUNKS = Number(process.argv[2]) || 256;
const CHUNK_BYTES = 1 << 20;

// Resident memory of a process and all its descendants, in bytes.
function treeRss(pid) {
  const children = (p) => {
    try {
      return fs
        .readFileSync(`/proc/${p}/task/${p}/children`, 'utf8')
        .trim()
        .split(/\s+/)
        .filter(Boolean)
        .map(Number);
    } catch {
      return [];
    }
  };
  let total = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // gone meanwhile
    }
    todo.push(...children(p));
  }
  return total;
}

const display = await startDisplay({ windowManager: true });
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-home-'));
fs.mkdirSync(path.join(home, 'Videos'));
const app = await startApp({ display: display.display, env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
try {
  const page = await app.page('main');
  const env = { ...process.env, DISPLAY: display.display };
  await page.evaluate(() => {
    setTimeout(() => {
      window.__begun = window.KV_STREAM_SAVE.begin('bench.webm');
    }, 0);
  });
  const win = execFileSync(program('xdotool'), ['search', '--sync', '--onlyvisible', '--name', '^Save As$'], { env, encoding: 'utf8', timeout: 20000 })
    .trim()
    .split('\n')[0];
  execFileSync(program('xdotool'), ['windowactivate', '--sync', win], { env });
  execFileSync(program('xdotool'), ['key', 'Return'], { env });
  const target = await page.evaluate(() => window.__begun);
  // Warm the channel with one chunk, then measure.
  await page.evaluate((size) => window.KV_STREAM_SAVE.chunk(new Blob([new Uint8Array(size)])), CHUNK_BYTES);
  const rssBefore = treeRss(app.child.pid);
  const result = await page.evaluate(
    async (count, size) => {
      let last = performance.now();
      let longest = 0;
      let measuring = true;
      const frame = (t) => {
        longest = Math.max(longest, t - last);
        last = t;
        if (measuring) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const bytes = new Uint8Array(size);
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        bytes[0] = i & 255;
        await window.KV_STREAM_SAVE.chunk(new Blob([bytes]));
      }
      const seconds = (performance.now() - start) / 1000;
      measuring = false;
      const path = await window.KV_STREAM_SAVE.end();
      return { seconds, longest, path };
    },
    CHUNKS,
    CHUNK_BYTES,
  );
  const rssAfter = treeRss(app.child.pid);
  // Chunks are Blobs: the web engine holds their bytes until the page's garbage collector drops them.
  const cdp = await page.createCDPSession();
  await cdp.send('HeapProfiler.collectGarbage');
  await new Promise((r) => setTimeout(r, 3000));
  const rssSettled = treeRss(app.child.pid);
  const size = fs.statSync(target).size;
  const mb = (CHUNKS * CHUNK_BYTES) / 1e6;
  console.log(`file: ${result.path} (${size} bytes, expected ${(CHUNKS + 1) * CHUNK_BYTES})`);
  console.log(`rate: ${(mb / result.seconds).toFixed(1)} MB/s (${CHUNKS} chunks of 1 MiB in ${result.seconds.toFixed(2)} s; aim >= 20)`);
  console.log(`longest frame gap: ${result.longest.toFixed(1)} ms (aim <= 50)`);
  console.log(`resident memory growth: ${((rssAfter - rssBefore) / 1048576).toFixed(1)} MiB at the end, ${((rssSettled - rssBefore) / 1048576).toFixed(1)} MiB after a garbage collection (aim < 16)`);
  fs.rmSync(home, { recursive: true, force: true });
} finally {
  await app.kill();
  await display.close();
}
