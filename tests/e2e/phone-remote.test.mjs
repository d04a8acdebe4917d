// The phone remote in the real program against the local web service stand-in: the workspace pairs
// (with its device key), shows the phone's link on the built-in origin and polls; the test plays the
// phone: `play` in Auto scrolls the open reader, `pause` stops it, End deletes the pairing. The
// engine's page processes run with background timers unthrottled, so a minimised workspace still
// polls every second.
/* global window, document, localStorage */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { E2E_DEVICE_KEY, enableDevHook, readerFrames, startApp, until } from './harness.mjs';
import { startFakeService, DEFAULT_ACCOUNT as ACCT } from '../fake-service/service.mjs';

const WAIT = { timeout: 15000 };
const BUILT_IN = 'https://app.scrollvane.example';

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
    link: `${BUILT_IN}/remote#room=${pairing.id}&key=SV-${pairing.controller}`,
    shown: true,
    status: 'Pairing is active. Keep this device open. Allow the microphone here before starting it remotely.',
    page: `${BUILT_IN}/remote`,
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
