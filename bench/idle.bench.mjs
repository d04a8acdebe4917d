// Idle benchmark: CPU of the program's processes (the program and every web engine process under it)
// with `main` shown and nothing happening, in a normal start without the debugging port; then, in a
// test start, the prompter window's tick rate and the CPU while a popped-out reader follows.
// Target: idle at most 1 % of one core.
// Run: node bench/idle.bench.mjs [idle seconds, default 60] [--follow-seconds=N, default 15]
// SCROLLVANE_BIN picks another build of the program.
/* global window, process, console */
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { programPath, startApp, startDisplay } from '../tests/e2e/harness.mjs';

const IDLE_S = Number(process.argv.slice(2).find((a) => !a.startsWith('--'))) || 60;
const FOLLOW_S = Number((process.argv.find((a) => a.startsWith('--follow-seconds=')) || '').split('=')[1]) || 15;
const WARMUP_MS = 10000;
const TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// pid -> {ppid, ticks (user + system)} for every process.
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' '); // fields from the state on
      table.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// CPU ticks of `root` and all its descendants, by pid.
function treeTicks(root) {
  const table = processTable();
  const out = new Map();
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    const p = table.get(pid);
    if (!p) continue;
    out.set(pid, p.ticks);
    for (const [child, c] of table) if (c.ppid === pid) queue.push(child);
  }
  return out;
}

// Percent of one core used by the tree over `seconds`, and the number of processes in it.
async function cpuOver(root, seconds) {
  const start = treeTicks(root);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const end = treeTicks(root);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  let ticks = 0;
  for (const [pid, t] of end) ticks += t - (start.get(pid) || 0);
  return { percent: (100 * ticks) / TICKS_PER_S / elapsed, processes: end.size };
}

async function idle() {
  const display = await startDisplay();
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-idle-'));
  const env = { ...process.env, DISPLAY: display.display, XDG_DATA_HOME: data, QTWEBENGINE_DISABLE_SANDBOX: '1' };
  env.QTWEBENGINE_CHROMIUM_FLAGS = '--disable-gpu';
  delete env.SCROLLVANE_TEST_DEBUG_PORT;
  const child = spawn(programPath, [], { env, stdio: 'ignore' });
  try {
    const log = path.join(data, 'net.glassorchard.desktop', 'logs', 'diagnostics.jsonl');
    const until = Date.now() + 60000;
    while (!fs.existsSync(log) && Date.now() < until) await sleep(100);
    if (!fs.existsSync(log)) throw new Error('the program did not start');
    await sleep(WARMUP_MS);
    return await cpuOver(child.pid, IDLE_S);
  } finally {
    child.kill('SIGKILL');
    await display.close();
  }
}

const VOCAB = 'river lantern morning quiet harbour signal paper window garden thunder people camera moment story'.split(' ');
const script = (n) => Array.from({ length: n }, (_, i) => VOCAB[(i * 7 + 3) % VOCAB.length] + (i % 9 === 8 ? '.' : '')).join(' ');

async function follow() {
  const app = await startApp();
  try {
    const main = await app.page('main');
    await main.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
    await main.waitForFunction(() => !!window.__KV_TEST__ && !!window.__SHELL__);
    if (!(await main.evaluate((text) => window.__KV_TEST__.openScript(text, true), script(3000)))) {
      throw new Error('the reader did not pop out');
    }
    await main.evaluate(() => {
      window.__ticks = 0;
      return window.__SHELL__.event.listen('kv:overlay-tick', () => (window.__ticks += 1));
    });
    await main.evaluate(() => {
      let i = 0;
      window.__feed = window.setInterval(() => window.__KV_TEST__.advance([window.__KV_TEST__.normAt(i++)]), 333);
    });
    await sleep(2000);
    const before = await main.evaluate(() => window.__ticks);
    const cpu = await cpuOver(app.child.pid, FOLLOW_S);
    const after = await main.evaluate(() => window.__ticks);
    const spoken = await main.evaluate(() => window.__KV_TEST__.state().idx);
    return { ...cpu, ticksPerSecond: (after - before) / FOLLOW_S, spoken };
  } finally {
    await app.kill();
  }
}

console.log(`program: ${programPath}`);
const quiet = await idle();
console.log(`idle, main shown, ${IDLE_S} s: ${quiet.percent.toFixed(2)} % of one core (${quiet.processes} processes)`);
const busy = await follow();
console.log(
  `popped out and following, ${FOLLOW_S} s: ${busy.ticksPerSecond.toFixed(1)} prompter ticks a second, ` +
    `${busy.percent.toFixed(1)} % of one core (${busy.processes} processes), at word ${busy.spoken}`,
);
