// Web-service benchmark: the program's own service (build/scrollvane-service) on loopback.
//
// 1. Pulls and saves against 1,000 and 100,000 scripts of 340 words (rich text, as the sync
//    benchmark's) in one account, 50 concurrent clients each with its own kept-alive connection:
//    requests per second and p50/p99 latency of a save (an edit on the revision the client holds, of
//    a script no other client edits) and of a 100-row page (the sync's pull at a random cursor).
//    The clients are threads of build/service-load (bench/service-load.cpp): Node's own HTTP client
//    takes longer over a 190 KB page than the service does.
//    Goal: p99 under 20 ms for both at 100,000 scripts.
// 2. The first sync of 1,000 scripts into a new data folder through the program (its web view, the
//    native proxy), against this service and against the tests' stand-in.
//    Goal: no slower than against the stand-in.
// The service CPU time per request is printed too: unlike latency, it hardly depends on how busy
// the machine is.
// Run: node bench/service.bench.mjs [--sizes=1000,100000] [--requests=5000] [--clients=50] [--no-program]
// (--sizes= with nothing: the first sync only)
/* global window, process, console */
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService } from '../tests/e2e/real-service.mjs';
import { E2E_DEVICE_KEY, startApp, startBus } from '../tests/e2e/harness.mjs';
import { startKeyring } from '../tests/e2e/keyring.mjs';
import { startFakeService, DEFAULT_ACCOUNT } from '../tests/fake-service/service.mjs';

const arg = (name, fallback) => {
  const hit = process.argv.find((a) => a.startsWith(`--${name}=`));
  return hit ? hit.slice(name.length + 3) : fallback;
};
const SIZES = arg('sizes', '1000,100000').split(',').filter(Boolean).map(Number);
const REQUESTS = Number(arg('requests', 5000));
const CLIENTS = Number(arg('clients', 50));
const WORDS = 340;
const GOAL_P99_MS = 20;

function richOf(i) {
  const vocab = 'the a and of to in we our you it is that this for on with as at by from be have today story people camera moment'.split(' ');
  const words = Array.from({ length: WORDS }, (_, k) => vocab[(i * 7 + k * 13) % vocab.length]);
  const paragraphs = [];
  for (let k = 0; k < words.length; k += 40) paragraphs.push(`<p>${words.slice(k, k + 40).join(' ')}</p>`);
  return paragraphs.join('');
}
const bodyOf = (i) => JSON.stringify({ rich: richOf(i), text: null });

// One request on a kept-alive agent (filling the program's account); resolves { status, text }. A
// kept-alive connection that the service closed as idle just as the request went out is tried once
// more on a new one (the service had read nothing), as browsers and libcurl do.
async function request(agent, port, method, route, key, body) {
  try {
    return await requestOnce(agent, port, method, route, key, body);
  } catch (e) {
    if (!e.reused) throw e;
    return requestOnce(agent, port, method, route, key, body);
  }
}

function requestOnce(agent, port, method, route, key, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({ agent, host: '127.0.0.1', port, method, path: route, headers: {
      authorization: `Bearer ${key}`,
      ...(data ? { 'content-type': 'application/json', 'content-length': data.length } : {}),
    } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', (e) => reject(Object.assign(e, { reused: req.reusedSocket })));
    if (data) req.end(data);
    else req.end();
  });
}

const loadTool = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'build', 'service-load');

// The CPU time the service's process has used so far, in ms (user and system).
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

// `count` requests of one kind from CLIENTS clients (build/service-load, threads in C++).
function phase(label, op, { port, key, size, pid, count, lastCursor = size }) {
  const cpu0 = cpuMs(pid);
  const out = execFileSync(loadTool, [port, key, op, CLIENTS, count, size, lastCursor].map(String), { encoding: 'utf8', maxBuffer: 1 << 20 });
  const got = JSON.parse(out.trim().split('\n').pop());
  return { label, ...got, cpu: (cpuMs(pid) - cpu0) / count };
}

async function serviceFigures(size) {
  const svc = await startService();
  try {
    const { key } = await svc.signUp('bench@example.test', 'a long bench password');
    const base = { port: svc.port, key, size, pid: svc.child.pid };
    const fill = phase('fill', 'fill', { ...base, count: size });
    const last = await svc.call('GET', `/api/scripts?since=${size - 1}`, { key });
    const lastCursor = last.json.cursor;
    const saves = phase('save', 'save', { ...base, count: REQUESTS, lastCursor });
    const pulls = phase('100-row page', 'pull', { ...base, count: REQUESTS, lastCursor });
    return { size, fillSeconds: fill.seconds, rows: [saves, pulls] };
  } finally {
    await svc.close();
  }
}

// The first sync of the account's scripts into a new data folder, in the program: from the account
// being shown until all its scripts are in the library and the sync is idle.
async function firstSync(account, expected) {
  const L = window.__KV_TEST__.library;
  L.showPartition('', 'guest');
  for (const k of Object.keys(window.localStorage)) if (k !== 'kv_dev') window.localStorage.removeItem(k);
  L.bootLibrary();
  // The time the page waits for the service's answers (the proxy's fetch), apart from its own work.
  let waiting = 0;
  const fetch0 = window.fetch;
  window.fetch = async (...a) => {
    const f0 = window.performance.now();
    try {
      const res = await fetch0(...a);
      await res.clone().text();
      return res;
    } finally {
      waiting += window.performance.now() - f0;
    }
  };
  const t0 = window.performance.now();
  L.showPartition(account, 'account');
  for (;;) {
    await window.__KV_TEST__.libSync.idle();
    const acct = L.state().acct;
    if (acct && acct.key === account && acct.scripts.length >= expected) break;
    await new Promise((r) => window.setTimeout(r, 10));
    if (window.performance.now() - t0 > 120000) break;
  }
  const settled = window.performance.now() - t0;
  window.fetch = fetch0;
  const acct = L.state().acct;
  return { settled, waiting, scripts: acct ? acct.scripts.length : 0, dirty: acct ? acct.scripts.filter((i) => i.dirty).length : 0 };
}

async function syncInProgram({ base, account, keyring = undefined, sessionBus = null }) {
  const app = await startApp({ env: { KV_API_BASE: base }, keyring, sessionBus });
  try {
    const page = await app.page('main');
    await page.goto('scrollvane://localhost/index.html?kv_dev=1', { waitUntil: 'load' });
    await page.waitForFunction(() => !!window.__KV_TEST__ && !!window.__KV_TEST__.libSync);
    // Signed in and its account check done, before the library is emptied for the measurement.
    await page.waitForFunction((a) => {
      const s = window.__KV_TEST__.library.state();
      return s.libAuth === 'account' && s.acct && s.acct.key === a;
    }, { timeout: 30000 }, account).catch(async (e) => {
      const state = await page.evaluate(() => { const s = window.__KV_TEST__.library.state(); return JSON.stringify({ user: window.__KV_DESKTOP__.user, auth: s.libAuth, acct: s.acct && s.acct.key, msg: (document.getElementById('kv-a-msg') || {}).textContent }); });
      throw new Error(`not signed in to ${account}: ${state}: ${e.message}`);
    });
    await page.evaluate(() => window.__KV_TEST__.libSync.idle());
    const got = await page.evaluate(firstSync, account, 1000);
    if (got.scripts !== 1000 || got.dirty) throw new Error(`synced ${got.scripts} of 1000, ${got.dirty} left dirty`);
    return got;
  } finally {
    await app.kill();
  }
}

async function programFigures() {
  const standIn = await startFakeService();
  standIn.keys.set(E2E_DEVICE_KEY, DEFAULT_ACCOUNT); // the device key the harness keeps in the program's keyring
  const svc = await startService();
  const bus = await startBus();
  const keyring = await startKeyring(bus.address);
  try {
    const { key, accountKey } = await svc.signUp('sync@example.test', 'a long bench password');
    keyring.store(key);
    const agent = new http.Agent({ keepAlive: true });
    for (let i = 0; i < 1000; i++) {
      const row = { id: `bench-${String(i).padStart(7, '0')}`, name: `Talk ${i}`, body: bodyOf(i), word_count: WORDS, folder: i % 3 ? `Folder ${i % 20}` : '' };
      standIn.put(DEFAULT_ACCOUNT, row);
      const r = await request(agent, svc.port, 'POST', '/api/scripts', key, { ...row, words: WORDS, pinned: false, base_revision: 0 });
      if (r.status !== 200) throw new Error(`fill: ${r.status} ${r.text}`);
    }
    agent.destroy();
    const real = [];
    const fake = [];
    for (let round = 0; round < 5; round++) {
      fake.push(await syncInProgram({ base: standIn.base, account: DEFAULT_ACCOUNT }));
      real.push(await syncInProgram({ base: svc.base, account: accountKey, keyring, sessionBus: bus }));
    }
    return { real, fake };
  } finally {
    await keyring.close();
    await bus.close();
    await svc.close();
    await standIn.close();
  }
}

const ms = (v) => `${v.toFixed(1)} ms`;
const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');
console.log(`scrollvane-service on loopback, ${CLIENTS} concurrent clients, ${REQUESTS} requests per figure, scripts of ${WORDS} words`);
console.log(`machine: ${os.cpus().length} cores, load average ${load()} (figures from a loaded machine are slower)`);
for (const size of SIZES) {
  const f = await serviceFigures(size);
  console.log(`\n${size.toLocaleString('en')} scripts (filled through the service in ${f.fillSeconds.toFixed(1)} s)`);
  for (const r of f.rows) {
    const goal = size >= 100000 ? `  (goal: p99 under ${GOAL_P99_MS} ms) ${r.p99 < GOAL_P99_MS ? 'met' : 'NOT met'}` : '';
    console.log(`  ${r.label.padEnd(13)} ${r.rps.toFixed(0).padStart(6)} requests/s   p50 ${ms(r.p50).padStart(9)}   p99 ${ms(r.p99).padStart(9)}` +
      `   service CPU ${r.cpu.toFixed(2)} ms/request${goal}`);
  }
}
console.log(`load average now ${load()}`);
if (!process.argv.includes('--no-program')) {
  const { real, fake } = await programFigures();
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const line = (runs) => `${ms(median(runs.map((r) => r.settled))).padStart(10)} (${runs.map((r) => r.settled.toFixed(0)).join(', ')}); ` +
    `waiting for the service ${ms(median(runs.map((r) => r.waiting)))}`;
  console.log('\nfirst sync of 1,000 scripts into a new data folder, in the program (median of 5)');
  console.log(`  against the stand-in:        ${line(fake)}`);
  console.log(`  against scrollvane-service:  ${line(real)}`);
  const [r, f] = [median(real.map((x) => x.settled)), median(fake.map((x) => x.settled))];
  console.log(`  (goal: no slower than the stand-in) ${r <= f * 1.05 ? 'met' : 'NOT met'}`);
}
