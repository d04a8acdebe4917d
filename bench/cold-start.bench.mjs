// Cold start benchmark: from the start of the process to the workspace page's first paint, in the
// program and in Chromium showing the same built page (dist/, served on 127.0.0.1) in a window of
// the same size on the same display. Runs alternate between the two, so that a change in the
// machine's load falls on both alike; each start is a new process with a new data folder or profile.
// The start is the process's own start time (/proc), the paint the page's "first-paint" entry, both
// on the system clock.
// Goal: the program's median at most 0.8x Chromium's.
// Run: node bench/cold-start.bench.mjs [pairs, default 5] [--program PATH]   (build the program first)
/* global window, performance, process, console, URL */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { build } from '../tools/build-web.mjs';
import { CHROMIUM } from '../tests/browser/harness.mjs';
import { startApp, startDisplay, until } from '../tests/e2e/harness.mjs';
import { processes, startProcess, stopProcess } from '../tests/started.mjs';

const argv = process.argv.slice(2);
const option = (name) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv.splice(at, 2)[1] : undefined;
};
const PROGRAM = option('--program');
const PAIRS = Number(argv[0]) || 5;
const GOAL_RATIO = 0.8;
const TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
const BOOT_MS = Number(/^btime (\d+)$/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

// The wall-clock time (ms since the epoch) a process started, to the kernel's tick.
function startedAt(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return BOOT_MS + (ticks * 1000) / TICKS_PER_S;
}

// The page's first paint on the system clock, once it has one, and the start of its navigation.
async function firstPaint(page) {
  await page.waitForFunction(() => performance.getEntriesByName('first-paint').length > 0, { polling: 50, timeout: 60000 });
  return page.evaluate(() => ({
    navigation: performance.timeOrigin,
    paint: performance.timeOrigin + performance.getEntriesByName('first-paint')[0].startTime,
  }));
}

// Process start to first paint, split where the page's navigation starts.
function split(painted, started) {
  return { ms: painted.paint - started, before: painted.navigation - started, page: painted.paint - painted.navigation };
}

function serve(root) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    let file = path.join(root, path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(root, 'index.html');
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function programStart(display) {
  const app = await startApp({ program: PROGRAM, display });
  try {
    const pid = app.child.pid;
    const page = await app.page('main');
    const size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
    return { ...split(await firstPaint(page), startedAt(pid)), size };
  } finally {
    await app.kill();
  }
}

async function chromiumStart(display, url, size) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-cold-'));
  const child = startProcess(
    CHROMIUM,
    [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run', '--no-default-browser-check',
      '--remote-debugging-port=0', `--user-data-dir=${profile}`, `--window-size=${size[0]},${size[1]}`, `--app=${url}`,
    ],
    // A process group of its own: its helpers are ended with it.
    { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'], detached: true },
  );
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  try {
    const endpoint = await until(() => /DevTools listening on (ws:\S+)/.exec(stderr)?.[1], 'the DevTools address', 60000);
    const browser = await puppeteer.connect({ browserWSEndpoint: endpoint, defaultViewport: null });
    let page = null;
    await until(async () => (page = (await browser.pages()).find((p) => p.url().startsWith(url))), 'the page', 60000);
    const got = split(await firstPaint(page), startedAt(child.pid));
    browser.disconnect();
    return got;
  } finally {
    await stopProcess(child);
    // Its helpers may still be writing the profile after the browser ended: the profile is removed
    // once none is left.
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // the whole group has ended
    }
    await until(() => processes((p) => p.pgid === child.pid).length === 0, "the browser's helpers to end", 60000);
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-cold-dist-'));
const server = await serve(build(path.join(temp, 'dist')));
const url = `http://127.0.0.1:${server.address().port}/index.html`;
const display = await startDisplay({ windowManager: true });
const program = [];
const chromium = [];
try {
  for (let pair = 0; pair < PAIRS; pair++) {
    const p = await programStart(display.display);
    program.push(p);
    chromium.push(await chromiumStart(display.display, url, p.size));
    const c = chromium.at(-1);
    console.log(`pair ${pair + 1}: program ${p.ms.toFixed(0)} ms (${p.before.toFixed(0)} to the page's navigation + ${p.page.toFixed(0)} page), ` +
      `Chromium ${c.ms.toFixed(0)} ms (${c.before.toFixed(0)} + ${c.page.toFixed(0)}) (${p.size.join('×')})`);
  }
} finally {
  await display.close();
  server.close();
  fs.rmSync(temp, { recursive: true, force: true });
}
const of = (runs, part) => median(runs.map((r) => r[part]));
const ratio = of(program, 'ms') / of(chromium, 'ms');
console.log(PROGRAM ? `program: ${PROGRAM}` : 'program: this build');
console.log(`process start to first paint, median of ${PAIRS}: program ${of(program, 'ms').toFixed(0)} ms, Chromium ${of(chromium, 'ms').toFixed(0)} ms`);
console.log(`  to the page's navigation: program ${of(program, 'before').toFixed(0)} ms, Chromium ${of(chromium, 'before').toFixed(0)} ms; ` +
  `navigation to first paint: program ${of(program, 'page').toFixed(0)} ms, Chromium ${of(chromium, 'page').toFixed(0)} ms`);
console.log(`ratio ${ratio.toFixed(2)}x (goal ≤ ${GOAL_RATIO}x: ${ratio <= GOAL_RATIO ? 'met' : 'MISSED'})`);
