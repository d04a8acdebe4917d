// Start-up with a storage journal that holds a hand-made record far larger than page storage can
// hold (100 MB), beside a start with an ordinary journal. It times the start (spawn to the workspace
// page's controls) and reads the peak memory of the program and of its largest web-engine process.
// Goal: the oversized record is left out quickly: the start takes at most 1 s and 50 MB more than the
// ordinary one (it once took 87 s and 1 GB).
// Run: node bench/journal-start.bench.mjs [megabytes]   (build the program first; SCROLLVANE_BIN picks
// another build for a side-by-side figure)
/* global document, process, console, setTimeout */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../tests/e2e/harness.mjs';
import { STORAGE_DIR } from '../tests/e2e/storage-seed.mjs';
import { program } from '../tests/programs.mjs';

const MEGABYTES = Number(process.argv[2]) || 100;
const START_LIMIT_MS = 300000;

// One "set" record of the journal, its BLAKE2b-128 made by b2sum (the seed's own BLAKE2b is far too
// slow for 100 MB).
function record(seq, key, value) {
  const k = Buffer.from(key, 'utf8');
  const head = Buffer.alloc(21);
  head.write('SVJ1', 0, 'latin1');
  head.writeBigUInt64LE(BigInt(seq), 4);
  head.writeUInt8(1, 12);
  head.writeUInt32LE(k.length, 13);
  head.writeUInt32LE(value.length, 17);
  const body = Buffer.concat([head, k, value]);
  const sum = execFileSync(program('b2sum'), ['-l', '128'], { input: body, maxBuffer: 1 << 20 }).toString().slice(0, 32);
  return Buffer.concat([body, Buffer.from(sum, 'hex')]);
}

function dataFolder(big) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-bench-journal-'));
  const dir = path.join(data, STORAGE_DIR);
  fs.mkdirSync(dir, { recursive: true });
  const records = [record(1, 'kv_onboarding', Buffer.from(JSON.stringify({ step: 7, done: true, version: '' })))];
  if (big) records.push(record(2, 'kv_library', Buffer.alloc(MEGABYTES << 20, 'x')));
  records.push(record(big ? 3 : 2, 'kv_bench_after', Buffer.from('kept')));
  fs.writeFileSync(path.join(dir, 'storage.journal'), Buffer.concat(records));
  return data;
}

// kB of the peak resident memory of a process, and of its descendants.
function peakKb(pid) {
  try {
    return Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
function descendants(pid) {
  let out = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const kids = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
      for (const k of kids) out = out.concat([Number(k)], descendants(Number(k)));
    }
  } catch {
    // gone
  }
  return out;
}

async function start(big) {
  const data = dataFolder(big);
  const began = Date.now();
  const app = await startApp({ dataDir: data });
  try {
    let main = null;
    while (!main && Date.now() - began < START_LIMIT_MS) {
      for (const p of await app.browser.pages()) if (URL.canParse(p.url()) && new URL(p.url()).pathname === '/index.html') main = p;
      if (!main) await new Promise((r) => setTimeout(r, 100));
    }
    if (!main) throw new Error('no workspace page');
    await main.waitForFunction(() => !!document.getElementById('kv-top'), { timeout: START_LIMIT_MS, polling: 100 });
    const ms = Date.now() - began;
    const after = await main.evaluate(() => localStorage.getItem('kv_bench_after'));
    const engine = Math.max(0, ...descendants(app.child.pid).map(peakKb));
    const left = app.stderr.split('\n').filter((l) => l.startsWith('Storage journal: '));
    return { ms, program: peakKb(app.child.pid), engine, after, left };
  } finally {
    await app.kill();
    fs.rmSync(data, { recursive: true, force: true });
  }
}

const ordinary = await start(false);
const oversized = await start(true);
const mb = (kb) => (kb / 1024).toFixed(0).padStart(6);
console.log(`journal                 start (ms)  program peak (MB)  engine peak (MB)   record after it replayed`);
for (const [name, r] of [['ordinary', ordinary], [`${MEGABYTES} MB record`, oversized]]) {
  console.log(`${name.padEnd(22)} ${String(r.ms).padStart(11)}  ${mb(r.program).padStart(17)}  ${mb(r.engine).padStart(16)}   ${r.after === 'kept'}`);
}
for (const l of oversized.left) console.log(l);
const extraMs = oversized.ms - ordinary.ms;
const extraMb = (oversized.program - ordinary.program) / 1024;
console.log(`goal: at most 1000 ms and 50 MB more than the ordinary start; here ${extraMs} ms and ${extraMb.toFixed(0)} MB more`);
