// Web-service benchmark: the program's own service (build/scrollvane-service) on loopback.
//
// 1. Pulls and saves against 1,000 and 100,000 scripts of 340 words (rich text, as the sync
//    benchmark's) in one account, 50 concurrent clients each with its own kept-alive connection:
//    requests per second and p50/p99 latency of a save (an edit on the revision the client holds, of
//    a script no other client edits) and of a 100-row page (the sync's pull at a random cursor).
//    The clients run on 5 worker threads (10 each), so that the measuring side is not one thread.
//    Goal: p99 under 20 ms for both at 100,000 scripts.
// 2. The first sync of 1,000 scripts into a new data folder through the program (its web view, the
//    native proxy), against this service and against the tests' stand-in.
//    Goal: no slower than against the stand-in.
// The service CPU time per request is printed too: unlike latency, it hardly depends on how busy
// the machine is.
// Run: node bench/service.bench.mjs [--sizes=1000,100000] [--requests=5000] [--clients=50] [--no-program]
/* global window, process, console */
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { startService } from '../tests/e2e/real-service.mjs';
import { E2E_DEVICE_KEY, startApp, startBus } from '../tests/e2e/harness.mjs';
import { startKeyring } from '../tests/e2e/keyring.mjs';
import { startFakeService, DEFAULT_ACCOUNT } from '../tests/fake-service/service.mjs';

const arg = (name, fallback) => {
  const hit = process.argv.find((a) => a.startsWith(`--${name}=`));
  return hit ? hit.slice(name.length + 3) : fallback;
};
const SIZES = arg('sizes', '1000,100000').split(',').map(Number);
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

// One request on a kept-alive agent; resolves { status, text, ms }. A kept-alive connection that the
// service closed as idle just as the request went out is tried once more on a new one (the service
// had read nothing), as browsers and libcurl do.
async function request(agent, port, method, path, key, body) {
  const t0 = performance.now();
  try {
    return await requestOnce(agent, port, method, path, key, body, t0);
  } catch (e) {
    if (!e.reused) throw e;
    return requestOnce(agent, port, method, path, key, body, t0);
  }
}

function requestOnce(agent, port, method, path, key, body, t0) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({ agent, host: '127.0.0.1', port, method, path, headers: {
      authorization: `Bearer ${key}`,
      ...(data ? { 'content-type': 'application/json', 'content-length': data.length } : {}),
    } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString(), ms: performance.now() - t0 }));
    });
    req.on('error', (e) => reject(Object.assign(e, { reused: req.reusedSocket })));
    req.end(data);
  });
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
const WORKERS = 5;
const idOf = (i) => `bench-${String(i).padStart(7, '0')}`;

// Inside a worker: `clients` clients, each with its own kept-alive connection, share `count` requests
// of one kind; posts back the latency of each.
async function workerMain({ port, key, op, clients, first, count, size, lastCursor }) {
  const agents = clients.map(() => new http.Agent({ keepAlive: true, maxSockets: 1 }));
  const revisions = new Map();
  const times = [];
  let next = 0;
  const one = {
    // Fill: script i for n = i, from `first` on.
    fill: async (agent, c, n) => {
      const i = first + n;
      const r = await request(agent, port, 'POST', '/api/scripts', key, {
        id: idOf(i), name: `Talk ${i}`, body: bodyOf(i), words: WORDS, folder: i % 3 ? `Folder ${i % 20}` : '', pinned: false, base_revision: 0,
      });
      if (r.status !== 200) throw new Error(`fill: ${r.status} ${r.text}`);
      return r.ms;
    },
    // Client c edits only the scripts i with i % CLIENTS === c, on the revision it holds.
    save: async (agent, c, n) => {
      const count = Math.floor((size - 1 - c) / CLIENTS) + 1;
      const i = c + CLIENTS * (n % count);
      const base = revisions.get(i) || 1;
      const r = await request(agent, port, 'POST', '/api/scripts', key, {
        id: idOf(i), name: `Talk ${i}`, body: bodyOf(i + n + 1), words: WORDS, folder: '', pinned: false, base_revision: base,
      });
      if (r.status !== 200) throw new Error(`save: ${r.status} ${r.text}`);
      revisions.set(i, base + 1);
      return r.ms;
    },
    // A 100-row page from a random cursor, as a device that is behind.
    pull: async (agent) => {
      const since = Math.floor(Math.random() * Math.max(1, lastCursor - 100));
      const r = await request(agent, port, 'GET', `/api/scripts?full=1&limit=100&since=${since}`, key);
      if (r.status !== 200 || !r.text.includes('"has_more":true')) throw new Error(`pull: ${r.status}`);
      return r.ms;
    },
  }[op];
  const perClient = new Map(clients.map((c) => [c, 0]));
  const t0 = performance.now();
  await Promise.all(clients.map(async (c, k) => {
    for (let n = next++; n < count; n = next++) {
      times.push(await one(agents[k], c, op === 'save' ? perClient.get(c) : n));
      perClient.set(c, perClient.get(c) + 1);
    }
  }));
  const seconds = (performance.now() - t0) / 1000;
  for (const a of agents) a.destroy();
  parentPort.postMessage({ times, seconds });
}

// The CPU time the service's process has used so far, in ms (user and system).
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

// `count` requests of one kind from CLIENTS clients on WORKERS threads.
async function phase(label, op, base) {
  const cpu0 = cpuMs(base.pid);
  const per = CLIENTS / WORKERS;
  const results = await Promise.all(Array.from({ length: WORKERS }, (_, w) => new Promise((resolve, reject) => {
    const share = Math.floor(base.count / WORKERS) + (w < base.count % WORKERS ? 1 : 0);
    const first = base.first + w * Math.floor(base.count / WORKERS) + Math.min(w, base.count % WORKERS);
    const clients = Array.from({ length: per }, (_, k) => w * per + k);
    const worker = new Worker(new URL(import.meta.url), { workerData: { ...base, op, clients, count: share, first }, argv: process.argv.slice(2) });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  const times = results.flatMap((r) => r.times).sort((a, b) => a - b);
  const seconds = Math.max(...results.map((r) => r.seconds));
  const cpu = (cpuMs(base.pid) - cpu0) / times.length;
  return { label, rps: times.length / seconds, p50: pct(times, 50), p99: pct(times, 99), seconds, cpu };
}

async function serviceFigures(size) {
  const svc = await startService();
  try {
    const { key } = await svc.signUp('bench@example.test', 'a long bench password');
    const base = { port: svc.port, key, size, first: 0, pid: svc.child.pid };
    const fill = await phase('fill', 'fill', { ...base, count: size });
    const last = await svc.call('GET', `/api/scripts?since=${size - 1}`, { key });
    const lastCursor = last.json.cursor;
    const saves = await phase('save', 'save', { ...base, count: REQUESTS, lastCursor });
    const pulls = await phase('100-row page', 'pull', { ...base, count: REQUESTS, lastCursor });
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
  const acct = L.state().acct;
  return { settled, scripts: acct ? acct.scripts.length : 0, dirty: acct ? acct.scripts.filter((i) => i.dirty).length : 0 };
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
    return got.settled;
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
      await request(agent, svc.port, 'POST', '/api/scripts', key, { ...row, words: WORDS, pinned: false, base_revision: 0 });
    }
    agent.destroy();
    const real = [];
    const fake = [];
    for (let round = 0; round < 3; round++) {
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

if (!isMainThread) {
  await workerMain(workerData);
} else {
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
    console.log('\nfirst sync of 1,000 scripts into a new data folder, in the program (median of 3)');
    console.log(`  against the stand-in:          ${ms(median(fake))}   (${fake.map((v) => v.toFixed(0)).join(', ')})`);
    console.log(`  against scrollvane-service:    ${ms(median(real))}   (${real.map((v) => v.toFixed(0)).join(', ')})` +
      `   (goal: no slower than the stand-in) ${median(real) <= median(fake) * 1.05 ? 'met' : 'NOT met'}`);
  }
}
