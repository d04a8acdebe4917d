// Idle benchmark: CPU of the program's whole process tree (the program, every web engine process,
// the camera runtime and whatever they start, also children that start and end inside the window)
// while nothing happens, in each state a user leaves the program in: the workspace shown, a script
// open in the inline reader, the camera dialog open, the reader popped out, the workspace minimised.
// Two builds run side by side, each on a display of its own, stepped through the states together
// and measured over the same seconds. Goal: at most 1 % of one core in every state.
//
// CPU is counted from /proc: utime + stime + cutime + cstime of every process of the tree at the
// start and at the end of the window (a child that ended inside it is in its parent's cutime);
// processes started are the tree's new pids, sampled every 50 ms.
//
// Run: node bench/idle.bench.mjs [seconds per state, default 60] [--ref=<other build's program>]
//        [--follow]   (also: CPU and prompter ticks while a popped-out reader follows 3 words/s)
// SCROLLVANE_BIN picks the build measured (default build/scrollvane).
/* global window, document, process, console, setTimeout */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { programPath, startApp, startDisplay } from '../tests/e2e/harness.mjs';
import { program } from '../tests/programs.mjs';

const args = process.argv.slice(2);
const SECONDS = Number(args.find((a) => !a.startsWith('--'))) || 60;
const REF = (args.find((a) => a.startsWith('--ref=')) || '').slice('--ref='.length);
const FOLLOW = args.includes('--follow');
const WARMUP_MS = 8000;
const SAMPLE_MS = 50;
const GOAL_PERCENT = 1;
const TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// pid -> {ppid, ticks: own and reaped children's user + system time} for every process.
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' '); // fields from the state on
      const ticks = Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
      table.set(Number(name), { ppid: Number(f[1]), ticks });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// pid -> ticks of `root` and all its descendants.
function tree(root) {
  const table = processTable();
  const children = new Map();
  for (const [pid, p] of table) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  const out = new Map();
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    const p = table.get(pid);
    if (!p) continue;
    out.set(pid, p.ticks);
    queue.push(...(children.get(pid) || []));
  }
  return out;
}

// Measures several trees over the same `seconds`: percent of one core and processes started.
async function measure(roots, seconds) {
  const start = roots.map((r) => tree(r));
  const seen = start.map((t) => new Set(t.keys()));
  const t0 = process.hrtime.bigint();
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    await sleep(SAMPLE_MS);
    roots.forEach((r, k) => {
      for (const pid of tree(r).keys()) seen[k].add(pid);
    });
  }
  const end = roots.map((r) => tree(r));
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  return roots.map((_, k) => {
    let ticks = 0;
    for (const [pid, t] of end[k]) ticks += t - (start[k].get(pid) || 0);
    // A process gone since the start: its whole time is in its parent's reaped-children time now.
    for (const [pid, t] of start[k]) if (!end[k].has(pid)) ticks -= t;
    return {
      percent: (100 * ticks) / TICKS_PER_S / elapsed,
      started: seen[k].size - start[k].size,
      processes: end[k].size,
    };
  });
}

const VOCAB = 'river lantern morning quiet harbour signal paper window garden thunder people camera moment story'.split(' ');
const script = (n) => Array.from({ length: n }, (_, i) => VOCAB[(i * 7 + 3) % VOCAB.length] + (i % 9 === 8 ? '.' : '')).join(' ');

// A data folder with one USB camera kept by the camera runtime (unplugged), and a folder of USB
// device nodes with one device for a runtime that reads them.
function dataFolder() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-idle-'));
  const cams = path.join(data, 'net.glassorchard.desktop', 'lensferry');
  fs.mkdirSync(cams, { recursive: true });
  fs.writeFileSync(path.join(cams, 'cameras.json'), JSON.stringify([{ id: 'gphoto2-bench', model: 'Canon EOS 80D', port: 'usb:001,004' }]));
  const usb = path.join(data, 'usb', '001');
  fs.mkdirSync(usb, { recursive: true });
  fs.writeFileSync(path.join(usb, '001'), '');
  return { data, usb: path.dirname(usb) };
}

async function startBuild(name, binary) {
  const display = await startDisplay({ windowManager: true });
  const { data, usb } = dataFolder();
  // The program's own web service, as a user runs it (a dead service address would add its retry
  // countdown, a line drawn again every second).
  const app = await startApp({ program: binary, display: display.display, dataDir: data, env: { LENSFERRY_USB_DEVICES: usb, KV_API_BASE: undefined } });
  const main = await app.page('main');
  await main.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
  await main.waitForFunction(() => !!window.__KV_TEST__ && !!window.__SHELL__);
  const xdotool = (a) => execFileSync(program('xdotool'), a, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: 15000 }).trim();
  return {
    name, binary, app, main, xdotool,
    async close() {
      await app.kill();
      await display.close();
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

// Each state is reached from the one before it.
const STATES = [
  { name: 'workspace shown', enter: async () => {} },
  {
    name: 'camera dialog open',
    enter: async (b) => {
      await b.main.evaluate(() => window.SV_OPEN_CAMERA_SETTINGS());
      await b.main.waitForFunction(() => document.getElementById('cameraSettings').open);
    },
  },
  {
    name: 'script open in the inline reader',
    enter: async (b) => {
      await b.main.evaluate(() => document.getElementById('cameraSettingsClose').click());
      if (!(await b.main.evaluate((text) => window.__KV_TEST__.openScript(text, false), script(3000)))) throw new Error('no reader');
    },
  },
  {
    name: 'reader popped out',
    enter: async (b) => {
      if (!(await b.main.evaluate((text) => window.__KV_TEST__.openScript(text, true), script(3000)))) throw new Error('no pop-out');
    },
  },
  {
    name: 'minimised (reader popped out)',
    enter: async (b) => {
      b.window = b.xdotool(['search', '--onlyvisible', '--name', '^Scrollvane$']).split('\n')[0];
      b.xdotool(['windowminimize', '--sync', b.window]);
    },
  },
];

// Following at 3 words a second in the popped-out reader: CPU and the prompter's ticks a second.
async function follow(builds, seconds) {
  for (const b of builds) {
    b.xdotool(['windowactivate', '--sync', b.window]);
    await b.main.evaluate(() => {
      window.__ticks = 0;
      window.__SHELL__.event.listen('kv:overlay-tick', () => (window.__ticks += 1));
      let i = 0;
      window.__feed = window.setInterval(() => window.__KV_TEST__.advance([window.__KV_TEST__.normAt(i++)]), 333);
    });
  }
  await sleep(2000);
  const before = await Promise.all(builds.map((b) => b.main.evaluate(() => window.__ticks)));
  const cpu = await measure(builds.map((b) => b.app.child.pid), seconds);
  const after = await Promise.all(builds.map((b) => b.main.evaluate(() => window.__ticks)));
  return cpu.map((c, k) => ({ ...c, ticksPerSecond: (after[k] - before[k]) / seconds }));
}

const targets = [['this build', programPath]];
if (REF) targets.unshift(['reference', REF]);
const builds = [];
try {
  for (const [name, binary] of targets) builds.push(await startBuild(name, binary));
  for (const b of builds) console.log(`${b.name}: ${b.binary}`);
  console.log(`idle CPU over ${SECONDS} s per state, whole process tree (goal ≤ ${GOAL_PERCENT} % of one core)`);
  for (const state of STATES) {
    for (const b of builds) await state.enter(b);
    await sleep(WARMUP_MS);
    const got = await measure(builds.map((b) => b.app.child.pid), SECONDS);
    const cells = got.map(
      (g, k) => `${builds[k].name} ${g.percent.toFixed(2)} % (${g.started} processes started, ${g.processes} running)`,
    );
    const ok = got.at(-1).percent <= GOAL_PERCENT ? 'meets' : 'misses';
    console.log(`${state.name.padEnd(34)} ${cells.join(' | ')}  goal ≤ ${GOAL_PERCENT} %: ${ok}`);
  }
  if (FOLLOW) {
    const got = await follow(builds, Math.min(SECONDS, 15));
    const cells = got.map((g, k) => `${builds[k].name} ${g.percent.toFixed(1)} %, ${g.ticksPerSecond.toFixed(1)} ticks/s`);
    console.log(`${'popped out, following 3 words/s'.padEnd(34)} ${cells.join(' | ')}  (no idle goal)`);
  }
} finally {
  for (const b of builds) await b.close();
}
