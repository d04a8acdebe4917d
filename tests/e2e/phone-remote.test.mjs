// The phone remote in the real program against the local web service stand-in: the workspace pairs
// (with its device key), shows the phone's link on the web service's origin (a build without a
// web-service origin of its own links to the service the program uses) and polls; the test plays the
// phone: `play` in Auto scrolls the open reader, `pause` stops it, End deletes the pairing. The
// engine's page processes run with background timers unthrottled, so a minimised workspace still
// polls every second. Then against the real web service (build/scrollvane-service), with headless
// Chromium as the phone on the service's own page: its Play and Pause play and pause the reader.
/* global window, document, localStorage */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { E2E_DEVICE_KEY, enableDevHook, programPath, readerFrames, startApp, startBus, until, WAIT_MS } from './harness.mjs';
import { startKeyring } from './keyring.mjs';
import { startService } from './real-service.mjs';
import { startFakeService, DEFAULT_ACCOUNT as ACCT } from '../fake-service/service.mjs';
import { CHROMIUM } from '../browser/harness.mjs';
import { buildSettings } from '../../tools/build-web.mjs';

// The web-service origin the program was built with: its build folder's setting, else the default.
function builtApiBase() {
  const cache = path.join(path.dirname(programPath), 'CMakeCache.txt');
  const line = fs.existsSync(cache) ? /^SV_API_BASE:STRING=(.*)$/m.exec(fs.readFileSync(cache, 'utf8')) : null;
  return (line ? line[1] : buildSettings().apiBase).replace(/\/+$/, '');
}
const BUILD_API_BASE = builtApiBase();

const WAIT = { timeout: WAIT_MS };
// The build's web-service origin, or the service this program uses when the build names none.
const origin = () => BUILD_API_BASE || svc.base;

let svc;
let app;
let main;


function script(n) {
  const vocab = ['river', 'lantern', 'morning', 'quiet', 'harbour', 'signal', 'paper', 'window', 'garden', 'thunder'];
  return Array.from({ length: n }, (_, i) => vocab[(i * 7 + 3) % vocab.length] + (i % 9 === 8 ? '.' : '')).join(' ');
}

const transport = () => main.evaluate(() => window.__KV_TEST__.transport());

before(async () => {
  svc = await startFakeService();
  svc.keys.set(E2E_DEVICE_KEY, ACCT);
  app = await startApp({ env: { KV_API_BASE: svc.base } });
  main = await app.page('main');
  await main.evaluate(() => localStorage.setItem('kv_settings', JSON.stringify({ cueSecs: 0, speed: 200 })));
  await enableDevHook(main, 'openScript');
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, false), script(900)), true);
  await main.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
});

after(async () => {
  if (app) await app.kill();
  if (svc) await svc.close();
});

test('a paired phone plays and pauses the reader in Auto', async () => {
  await main.evaluate(() => document.getElementById('pairRemoteBtn').click());
  const pairing = await until(() => svc.remote.pairings.find((p) => p.statuses.length > 0), 'the first status');
  assert.equal(pairing.account, ACCT, 'created with the device key');
  assert.deepEqual(pairing.statuses[0], { at: pairing.statuses[0].at, active: true, running: false, mode: 'auto', progress: 0 });
  // The tick writes the status line after it has fetched the commands too, which the service sees
  // after the status.
  const statusLine = () => main.evaluate(() => document.getElementById('remotePairStatus').textContent);
  await until(statusLine, 'the first tick to end');
  const pane = await main.evaluate(() => ({
    link: document.getElementById('remotePairLink').value,
    shown: !document.getElementById('remotePairDetails').hidden,
    status: document.getElementById('remotePairStatus').textContent,
    page: document.getElementById('remoteControllerLink').href,
  }));
  assert.deepEqual(pane, {
    link: `${origin()}/remote#room=${pairing.id}&key=SV-${pairing.controller}`,
    shown: true,
    status: 'Pairing is active. Keep this device open. Allow the microphone here before starting it remotely.',
    page: `${origin()}/remote`,
  });

  const top0 = (await transport()).top;
  svc.remote.queue(pairing.id, 'play');
  await main.waitForFunction((t) => {
    const s = window.__KV_TEST__.transport();
    return s.running && s.top > t + 20;
  }, WAIT, top0);
  await until(() => pairing.statuses.some((s) => s.running), 'a status that says running');

  svc.remote.queue(pairing.id, 'pause');
  await main.waitForFunction(() => !window.__KV_TEST__.transport().running, WAIT);
  const stopped = await transport();
  assert.equal(stopped.go, 'Play');
  // Auto scrolling moves the reader on every frame of its window: a run of frames shows it stopped.
  await readerFrames(main, 10);
  assert.equal((await transport()).top, stopped.top, 'the reader stays where it stopped');
  await until(() => !pairing.statuses.at(-1).running, 'a status that says stopped');

  await main.evaluate(() => document.getElementById('endRemoteBtn').click());
  await until(() => pairing.deleted, 'the End');
  assert.equal(await statusLine(), 'Pairing ended.');
});

// The command-line words of the program's descendant processes (the engine rewrites its processes'
// command lines as one text with spaces).
function descendants(root) {
  const parent = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => pid && pid !== '0' && pid !== '1' && (pid === String(root) || under(parent.get(pid)));
  return [...parent.keys()].filter((pid) => pid !== String(root) && under(pid)).map((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    } catch {
      return [];
    }
  });
}

test('the page processes keep background timers at their pace', () => {
  const renderers = descendants(app.child.pid).filter((argv) => argv.includes('--type=renderer'));
  assert.ok(renderers.length > 0, 'the engine runs page processes');
  for (const argv of renderers) assert.ok(argv.includes('--disable-background-timer-throttling'), argv.join(' '));
});

describe('against the real web service, with a phone', () => {
  let service;
  let bus;
  let keyring;
  let reader;
  let phone;
  let phoneDir;
  let page;

  before(async () => {
    service = await startService();
    const { key } = await service.signUp('remote@example.test', 'pw-Lanternfield-8812');
    bus = await startBus();
    keyring = await startKeyring(bus.address);
    keyring.store(key);
    reader = await startApp({ sessionBus: bus, keyring, env: { KV_API_BASE: service.base } });
    page = await reader.page('main');
    await page.evaluate(() => localStorage.setItem('kv_settings', JSON.stringify({ cueSecs: 0, speed: 200 })));
    await enableDevHook(page, 'openScript');
    assert.equal(await page.evaluate((t) => window.__KV_TEST__.openScript(t, false), script(900)), true);
    await page.evaluate(() => document.querySelector('#modeSeg [data-mode="auto"]').click());
    phoneDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-phone-'));
    phone = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run',
        `--user-data-dir=${phoneDir}`],
    });
  });

  after(async () => {
    if (phone) await phone.close().catch(() => {});
    if (reader) await reader.kill();
    if (keyring) await keyring.close();
    if (bus) await bus.close();
    if (service) await service.close();
    if (phoneDir) fs.rmSync(phoneDir, { recursive: true, force: true });
  });

  const running = () => page.evaluate(() => window.__KV_TEST__.transport().running);
  const phoneState = (p) => p.$eval('#state', (e) => e.textContent);

  test("the phone's page plays, pauses, nudges and restarts the reader and sees its state", async () => {
    await page.evaluate(() => document.getElementById('pairRemoteBtn').click());
    const link = await until(() => page.evaluate(() => document.getElementById('remotePairLink').value), 'the phone link');
    // The link is on the built-in origin; the phone opens the same page on this service.
    const { hash } = new URL(link);
    assert.match(hash, /^#room=[0-9a-f]{24}&key=SV-/);
    const p = await phone.newPage();
    await p.setViewport({ width: 390, height: 844, isMobile: true });
    await p.goto(`${service.base}/remote${hash}`, { waitUntil: 'load' });
    await p.waitForFunction(() => document.getElementById('state').textContent === 'Paused · auto-scroll', WAIT);

    const top0 = await page.evaluate(() => window.__KV_TEST__.transport().top);
    await p.click('#play');
    await page.waitForFunction((t) => {
      const s = window.__KV_TEST__.transport();
      return s.running && s.top > t + 20;
    }, WAIT, top0);
    await p.waitForFunction(() => document.getElementById('state').textContent === 'Reading · auto-scroll', WAIT);
    await p.waitForFunction(() => parseInt(document.getElementById('progress').textContent, 10) > 0, WAIT);

    await p.click('#pause');
    await page.waitForFunction(() => !window.__KV_TEST__.transport().running, WAIT);
    assert.equal(await running(), false);
    await p.waitForFunction(() => document.getElementById('state').textContent === 'Paused · auto-scroll', WAIT);

    // Down and Up nudge the paused reader; Restart takes it back to the top.
    const at = () => page.evaluate(() => window.__KV_TEST__.transport().top);
    const paused = await at();
    await p.click('#down');
    const down = await until(async () => ((await at()) > paused + 20 ? at() : null), 'a nudge down');
    await p.click('#up');
    await until(async () => (await at()) < down - 20, 'a nudge up');
    await p.click('#restart');
    await until(async () => (await at()) === 0, 'the reader back at the top');

    await page.evaluate(() => document.getElementById('endRemoteBtn').click());
    await p.waitForFunction(() => document.getElementById('play').disabled, WAIT);
    assert.equal(await phoneState(p), 'This pairing has ended.');
    assert.equal(await page.evaluate(() => document.getElementById('remotePairStatus').textContent), 'Pairing ended.');
  });
});
