// The program's own web service: with no outside service configured (no KV_API_BASE), the program
// starts the service beside it, the sign-in page reaches it, and it ends with the program, however
// the program ends. Run against the real service (build/scrollvane-service) when it is built, and
// against the stand-in that keeps to its command line (tests/fake-service/standin-service.mjs), which
// alone can be told never to become ready.
/* global window, document */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { programPath, startApp, startBus, until } from './harness.mjs';
import { startKeyring } from './keyring.mjs';
import { WAIT_MS } from '../started.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const STANDIN = path.join(here, '..', 'fake-service', 'standin-service.mjs');
const REAL = path.join(path.dirname(programPath), 'scrollvane-service');
const NOT_STARTED = "Scrollvane's built-in service did not start, so signing in is not possible. Quit Scrollvane and open it again to retry.";
const READY = /^\[service\] ready at (http:\/\/127\.0\.0\.1:\d+) \(pid (\d+)\)$/;

// The services to run against: the real one once it is built, and the stand-in.
const SERVICES = [
  { name: 'the real service', env: {}, skip: fs.existsSync(REAL) ? false : `${REAL} is not built` },
  { name: 'the stand-in', env: { SCROLLVANE_TEST_SERVICE: STANDIN }, skip: false },
];

// A start with no outside web service and no stored sign-in.
function startOwn(env = {}) {
  return startApp({ env: { KV_API_BASE: undefined, ...env }, keyring: null });
}

async function ready(app) {
  const line = await app.line((l) => READY.test(l), WAIT_MS);
  const [, base, pid] = READY.exec(line);
  return { base, pid: Number(pid) };
}

// Gone, or a zombie that nobody has reaped yet.
function gone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch {
    return true;
  }
}

function standinEvents(app) {
  const file = path.join(app.dataDir, 'net.glassorchard.desktop', 'service', 'standin-events.jsonl');
  return fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
}

for (const svc of SERVICES) {
  test(`with no KV_API_BASE the program starts ${svc.name} and a new user signs up through the sign-in page`, { skip: svc.skip }, async () => {
    const app = await startOwn(svc.env);
    try {
      const main = await app.page('main');
      const { base } = await ready(app);
      assert.equal(await main.evaluate(() => window.__KV_DESKTOP__.invoke('api_base_url')), base);
      await main.waitForSelector('#kv-a-swap');
      await main.click('#kv-a-swap');
      await main.waitForSelector('#kv-a-consent');
      const email = `new-${process.pid}@example.test`;
      await main.$eval('#kv-a-email', (e, v) => { e.value = v; }, email);
      await main.$eval('#kv-a-pass', (e) => { e.value = 'a long and quiet harbour 42'; });
      await main.click('#kv-a-consent');
      await main.click('#kv-a-go');
      await main.waitForFunction((m) => {
        const box = document.getElementById('kv-auth');
        const user = window.__KV_DESKTOP__.user;
        return box && box.hidden && user && user.email === m;
      }, { timeout: 20000 }, email);
      assert.equal(await main.evaluate(() => window.__KV_DESKTOP__.signedIn), true);
      assert.equal(await main.$eval('#remoteControllerLink', (e) => e.getAttribute('href')), `${base}/remote`);
    } finally {
      await app.stop();
    }
  });

  test(`${svc.name} ends with the program: a normal end, SIGTERM, SIGKILL`, { skip: svc.skip }, async () => {
    const ends = {
      normal: (app) => app.stop(),
      SIGTERM: async (app) => {
        app.child.kill('SIGTERM');
        await app.exited;
        return app.stop();
      },
      SIGKILL: (app) => app.kill(),
    };
    for (const [how, end] of Object.entries(ends)) {
      const app = await startOwn(svc.env);
      let pid;
      try {
        await app.page('main');
        ({ pid } = await ready(app));
        assert.equal(gone(pid), false, how);
      } finally {
        await end(app);
      }
      await until(() => gone(pid), `the service to end after ${how}`);
      if (how !== 'SIGKILL') {
        assert.equal((await app.exited).code, 0, how);
        assert.ok(app.stdout.includes('[service] stopped (exit code 0)'), `${how}: ${app.stdout.join('\n')}`);
      }
      if (svc.env.SCROLLVANE_TEST_SERVICE) {
        // It left on its own, at the end of its input or on SIGTERM: nothing had to kill it.
        const left = standinEvents(app).filter((e) => e.pid === pid && (e.event === 'eof' || e.event === 'signal'));
        assert.ok(left.length > 0, how);
        if (how === 'SIGKILL') assert.equal(left[0].event, 'eof', how);
      }
    }
  });
}

// What a new user does on a fresh machine: sign up, write a script, close the program, open it again.
test('a new user signs up, writes a script, and finds it after a restart, with the program\'s own service', { skip: SERVICES[0].skip }, async () => {
  const bus = await startBus();
  const keyring = await startKeyring(bus.address);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-own-'));
  const start = () => startApp({ env: { KV_API_BASE: undefined }, sessionBus: bus, keyring, dataDir });
  const names = (main) => main.evaluate(() => [...document.querySelectorAll('#scriptList li .lib-row-name')].map((n) => n.textContent));
  try {
    let app = await start();
    try {
      const main = await app.page('main');
      await main.waitForSelector('#kv-a-swap', { visible: true, timeout: WAIT_MS });
      await main.click('#kv-a-swap');
      await main.waitForSelector('#kv-a-consent', { visible: true, timeout: WAIT_MS });
      await main.type('#kv-a-email', `first-${process.pid}@example.test`);
      await main.type('#kv-a-pass', 'a long and quiet harbour 42');
      await main.click('#kv-a-consent');
      await main.click('#kv-a-go');
      await main.waitForFunction(() => window.__KV_DESKTOP__.user && document.getElementById('kv-auth').hidden, { timeout: WAIT_MS });
      await main.click('#newBtn');
      await main.waitForFunction(() => document.activeElement && document.activeElement.id === 'edArea', { timeout: WAIT_MS });
      await main.type('#edName', 'Harbour night');
      await main.click('#edArea');
      await main.keyboard.type('Good evening and welcome to the harbour');
      await main.click('#edSave');
      await until(async () => (await names(main)).includes('Harbour night'), 'the script in the library');
    } finally {
      await app.stop();
    }
    app = await start();
    try {
      const main = await app.page('main');
      await main.waitForFunction(() => window.__KV_DESKTOP__.user && document.getElementById('kv-auth').hidden, { timeout: WAIT_MS });
      await until(async () => (await names(main)).includes('Harbour night'), 'the script after the restart');
    } finally {
      await app.stop();
    }
  } finally {
    await keyring.close();
    await bus.close();
  }
});

test('a service that never becomes ready puts the sentence on the sign-in page after the 5 s bound', async () => {
  const app = await startOwn({ SCROLLVANE_TEST_SERVICE: STANDIN, SV_STANDIN_FAULT: 'never-ready' });
  try {
    const main = await app.page('main');
    await main.waitForFunction((t) => {
      const m = document.getElementById('kv-a-msg');
      return m && m.textContent === t;
    }, { timeout: 30000 }, NOT_STARTED);
    await app.line((l) => l === '[service] did not start: it did not announce its address within 5000 ms');
    const [launch, ...more] = standinEvents(app).filter((e) => e.event === 'launch');
    assert.deepEqual(more, [], 'a start that failed is not repeated');
    await until(() => gone(launch.pid), 'the stand-in to be ended');
    await main.$eval('#kv-a-email', (e) => { e.value = 'a@b.test'; });
    await main.$eval('#kv-a-pass', (e) => { e.value = 'secret'; });
    await main.$eval('#kv-a-msg', (e) => { e.textContent = ''; });
    await main.click('#kv-a-go');
    await main.waitForFunction((t) => document.getElementById('kv-a-msg').textContent === t, { timeout: WAIT_MS }, NOT_STARTED);
  } finally {
    await app.stop();
  }
});
