// Reading sessions in the real program with keep-awake against mock system services: a screen saver
// on the program's private session bus and login1 on a private system bus (python-dbusmock). A
// popped-out Auto session counts down in both windows, scrolls and holds one cookie and one idle
// inhibitor; Pause, closing the prompter window, reloading the workspace and a killed program each
// give them back.
/* global window, document, localStorage, MutationObserver */ // code run inside the pages
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp, startBus, startDisplay, WAIT_MS } from './harness.mjs';
import { program } from '../programs.mjs';
import { startProcess } from '../started.mjs';

const WAIT = { timeout: WAIT_MS };
const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'dbus');
const PYTHON = '/usr/bin/python3';
const IDLE_INHIBITOR = ['idle', 'Scrollvane', 'Scrollvane session in progress', 'block'];

let display;
let sessionBus;
let systemBus;
let logind;
let screenSaver;
let app;
let main;
let overlay;

function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : ''));
  return out.join(' ');
}

function busEnv() {
  return { ...process.env, DBUS_SESSION_BUS_ADDRESS: sessionBus.address, DBUS_SYSTEM_BUS_ADDRESS: systemBus.address };
}

function startMock(template, bus, env) {
  return startProcess(program('python3', PYTHON), ['-m', 'dbusmock', bus, '--template', template], { env, stdio: 'ignore' });
}

// What the mock services hold now; null while they are not up.
function held() {
  return new Promise((resolve) => {
    execFile(program('python3', PYTHON), [path.join(fixtures, 'keep-awake-state.py')], { env: busEnv() }, (err, out) => {
      resolve(err ? null : JSON.parse(out));
    });
  });
}

async function heldBecomes(want, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  let got = null;
  while (Date.now() < until) {
    got = await held();
    if (got && JSON.stringify(got) === JSON.stringify(want)) return got;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(got, want);
  return got;
}

const HOLDING = { cookies: 1, inhibitors: [IDLE_INHIBITOR] };
const NOTHING = { cookies: 0, inhibitors: [] };

async function openReader(popOut = true) {
  await main.waitForFunction(() => window.__KV_TEST__ && window.__KV_TEST__.openScript, WAIT);
  assert.equal(await main.evaluate((t, p) => window.__KV_TEST__.openScript(t, p), script(900), popOut), true);
  await main.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
  if (!popOut) return;
  overlay = await app.page('overlay');
  await overlay.waitForFunction(() => document.body.classList.contains('kv-live') && document.querySelectorAll('#scriptText .w').length > 0, WAIT);
}

const go = () => main.evaluate(() => document.getElementById('goBtn').click());

before(async () => {
  display = await startDisplay({ windowManager: true });
  // Buses of the test's own, so that they outlive the program.
  sessionBus = await startBus();
  systemBus = await startBus();
  app = await startApp({ display: display.display, sessionBus, env: { DBUS_SYSTEM_BUS_ADDRESS: systemBus.address } });
  logind = startMock('logind', '--system', busEnv());
  screenSaver = startMock(path.join(fixtures, 'screensaver.py'), '--session', busEnv());
  await heldBecomes(NOTHING);
  main = await app.page('main');
  await main.evaluate(() => {
    localStorage.setItem('kv_dev', 'true');
    localStorage.setItem('kv_settings', JSON.stringify({ cueSecs: 3, speed: 120 }));
  });
  await main.reload({ waitUntil: 'load' });
  await openReader();
});

after(async () => {
  if (app) await app.kill();
  for (const p of [screenSaver, logind]) if (p && p.exitCode === null) p.kill('SIGKILL');
  for (const bus of [sessionBus, systemBus]) if (bus) await bus.close();
  if (display) await display.close();
});

test('Auto with a 3 s countdown, popped out: 3, 2, 1 in both windows, the text scrolls, both requests held; Pause releases both', async () => {
  const watch = () => {
    window.__counts = [];
    const cd = window.__KV_TEST__ ? window.__KV_TEST__.readerDoc().getElementById('cd') : document.getElementById('cd');
    const look = () => {
      const text = cd.style.display === 'flex' ? cd.textContent : '';
      if (window.__counts[window.__counts.length - 1] !== text) window.__counts.push(text);
    };
    new MutationObserver(look).observe(cd, { attributes: true, childList: true, characterData: true, subtree: true });
  };
  await main.evaluate(watch);
  await overlay.evaluate(watch);
  const top0 = await overlay.evaluate(() => document.getElementById('scrollArea').scrollTop);
  await go();
  await main.waitForFunction(() => window.__KV_TEST__.transport().running, WAIT);
  await overlay.waitForFunction((t) => document.getElementById('scrollArea').scrollTop > t + 20, WAIT, top0);
  assert.deepEqual(await main.evaluate(() => window.__counts), ['3', '2', '1', '']);
  assert.deepEqual(await overlay.evaluate(() => window.__counts), ['3', '2', '1', '']);
  await heldBecomes(HOLDING);

  await go(); // Pause
  assert.equal(await main.evaluate(() => window.__KV_TEST__.transport().go), 'Play');
  await heldBecomes(NOTHING);
});

test('Go, then closing the prompter window: released', async () => {
  await go();
  await heldBecomes(HOLDING);
  const env = { ...process.env, DISPLAY: display.display };
  const ids = execFileSync(program('xdotool'), ['search', '--onlyvisible', '--name', 'On Air'], { env, encoding: 'utf8' }).trim().split('\n');
  execFileSync(program('xdotool'), ['windowactivate', '--sync', ids[ids.length - 1]], { env });
  execFileSync(program('xdotool'), ['key', 'alt+F4'], { env });
  await heldBecomes(NOTHING);
  await main.evaluate(() => document.getElementById('goBtn').click()); // stops what was left of the session
});

test('Go, then reloading the workspace page: released', async () => {
  // Inline, where the page itself sends nothing as it goes (as after a crash of its renderer).
  await openReader(false);
  await go();
  await heldBecomes(HOLDING);
  await main.reload({ waitUntil: 'load' });
  await heldBecomes(NOTHING);
});

test('Go, then the program killed: released', async () => {
  await openReader();
  await go();
  await heldBecomes(HOLDING);
  await app.kill();
  assert.equal(app.child.signalCode, 'SIGKILL');
  // Its bus connection and its descriptor went with it.
  await heldBecomes(NOTHING);
});
