// The page session log (ring bound, debounced save, session snapshots) and the desktop layer's
// diagnostics section (start-up reports, WebSocket counting, launch-flag probes), in headless Chromium.
// Page timers are replaced by a manual clock, so nothing here waits for real time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closureCode, startCalls } from '../web/fragments.mjs';
import { manualClock } from '../web/fixtures/manual-clock.mjs';
import { WAIT_MS } from '../started.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const read = (rel) => fs.readFileSync(path.join(root, rel), 'utf8');

const PAGE_FILES = ['web/index/page/elements.js', 'web/index/page/store.js', 'web/index/voice/state.js',
  'web/index/session/state.js', 'web/index/diagnostics/session-log.js'];
const PAGE_EXPORTS = `window.__sl = {
  diagEvent, diagReport, saveDiagLog,
  get log() { return diagLog; },
  setProStats(v) { proStats = v; },
  setRunning(v) { running = v; },
};`;
// The engines' bindings (declared by the speech input state); `engines: true` lets the test set them.
const ENGINE_STAND_INS = `window.__engines = {
  set({ graph = false, live = false, rec = false, sr = null } = {}) {
    waNode = graph ? {} : null;
    dgLive = live;
    recognition = rec ? {} : null;
    srStats = sr;
  },
};`;
const DESKTOP_FILES = ['web/desktop/core.js', 'web/desktop/diagnostics.js'];
const HTML = '<!doctype html><meta charset="utf-8"><body><span id="micLabel">Fake Default Audio Input</span>' +
  '<span id="micState"></span><div id="note"></div></body>';

// The page's timers on a manual clock: window.__clock.tick(ms) runs every timer due within ms.
function installClock(makeClock) {
  const clock = makeClock(0);
  window.setTimeout = clock.setTimeout;
  window.setInterval = clock.setInterval;
  window.clearTimeout = window.clearInterval = clock.clearTimeout;
  window.__clock = clock;
}
const INSTALL_CLOCK = `(${installClock})(${manualClock})`;

// The shell's bridge as the desktop layer sees it: records each call and answers from a table.
function installBridge(launchArgs) {
  window.__calls = [];
  window.__answers = { launch_args: launchArgs, overlay_bounds: { x: 10, y: 20, visible: true, focused: true } };
  window.__SHELL_INTERNALS__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      if (window.__refuse && window.__refuse.includes(cmd)) return Promise.reject('refused');
      return Promise.resolve(cmd in window.__answers ? window.__answers[cmd] : null);
    },
  };
}

// A stand-in for the web view's WebSocket: no network, events fired by the test.
function installFakeSocket() {
  class FakeSocket extends EventTarget {
    constructor(url, protocols) {
      super();
      this.url = url;
      this.givenArgs = arguments.length;
      this.protocols = protocols;
      this.sentFrames = [];
      window.__sockets.push(this);
    }
    send(data) {
      this.sentFrames.push(data);
    }
  }
  window.__sockets = [];
  window.WebSocket = FakeSocket;
  window.__FakeSocket = FakeSocket;
}

let server;
let origin;
let browser;
let profile;

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(HTML);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-session-log-'));
  browser = await puppeteer.launch({
    executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run',
      `--user-data-dir=${profile}`],
  });
});

after(async () => {
  await browser?.close().catch(() => {});
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(profile, { recursive: true, force: true });
});

function closure(files, tail = '') {
  const code = closureCode(files.map(read).concat(files === DESKTOP_FILES ? startCalls(files) : '', tail));
  return `(function () {\n'use strict';\n${code}\n})();`;
}

// A fresh page holding the session-log fragments; `stored` is the raw kv_diag_log text before load.
async function sessionPage({ stored = null, engines = false } = {}) {
  const page = await browser.newPage();
  await page.goto(origin + '/session', { waitUntil: 'load' });
  await page.evaluate((raw) => {
    localStorage.clear();
    if (raw !== null) localStorage.setItem('kv_diag_log', raw);
  }, stored);
  await page.evaluate(INSTALL_CLOCK);
  await page.addScriptTag({ content: closure(PAGE_FILES, PAGE_EXPORTS + (engines ? ENGINE_STAND_INS : '')) });
  return page;
}

// A fresh page running the desktop layer's core and diagnostics section over a recording bridge.
async function desktopPage({ launchArgs = [], fakeSocket = true, clock = true } = {}) {
  const page = await browser.newPage();
  await page.goto(origin + '/desktop', { waitUntil: 'load' });
  if (clock) await page.evaluate(INSTALL_CLOCK);
  await page.evaluate(installBridge, launchArgs);
  if (fakeSocket) await page.evaluate(installFakeSocket);
  await page.addScriptTag({ content: closure(DESKTOP_FILES) });
  return page;
}

const diagCalls = (page, event) =>
  page.evaluate(
    (name) => window.__calls.filter((c) => c.cmd === 'diag_event' && (!name || c.args.event === name)).map((c) => c.args),
    event,
  );

test('the ring keeps the last 400 entries and the stored copy follows within 500 ms of quiet', async () => {
  const page = await sessionPage();
  await page.evaluate(() => {
    for (let i = 0; i < 450; i += 1) window.__sl.diagEvent('e' + i, i % 2 ? { i } : undefined);
  });
  const ring = await page.evaluate(() => window.__sl.log);
  assert.equal(ring.length, 400);
  assert.equal(ring[0].kind, 'e50');
  assert.equal(ring[399].kind, 'e449');
  assert.deepEqual(ring[399].d, { i: 449 });
  assert.equal('d' in ring[398], false, 'no detail, no d member');
  assert.equal(typeof ring[0].t, 'number');

  const stored = () => page.evaluate(() => localStorage.getItem('kv_diag_log'));
  await page.evaluate(() => window.__clock.tick(499));
  assert.equal(await stored(), null, 'not saved before 500 ms');
  await page.evaluate(() => window.__sl.diagEvent('late'));
  await page.evaluate(() => window.__clock.tick(499));
  assert.equal(await stored(), null, 'a new event restarts the wait');
  await page.evaluate(() => window.__clock.tick(1));
  const saved = JSON.parse(await stored());
  assert.equal(saved.length, 400);
  assert.deepEqual(saved, await page.evaluate(() => window.__sl.log));
  assert.equal(saved[399].kind, 'late');
  await page.close();
});

test('a stored log that is not a list loads as an empty ring; a list is kept', async () => {
  const cases = [
    ['{"kind":"x"}', 0],
    ['"text"', 0],
    ['not json', 0],
    ['[{"t":1,"kind":"kept"}]', 1],
  ];
  for (const [raw, length] of cases) {
    const page = await sessionPage({ stored: raw });
    assert.equal(await page.evaluate(() => window.__sl.log.length), length, raw);
    await page.close();
  }
});

test('sessions: one snapshot timer however often a session starts; the end saves at once', async () => {
  const page = await sessionPage();
  await page.evaluate(() => {
    window.dispatchEvent(new Event('kv-session-start'));
    window.dispatchEvent(new Event('kv-session-start'));
  });
  assert.deepEqual(await page.evaluate(() => window.__clock.delays().filter((ms) => ms === 30000)), [30000]);
  await page.evaluate(() => {
    window.__sl.setProStats({ engine: 'orvalyn', closes: [{}, {}], reconnectAttempts: 3, relayReconnecting: 1, denied: [] });
    window.__clock.tick(60000);
  });
  const snapshots = await page.evaluate(() => window.__sl.log.filter((e) => e.kind === 'snapshot').map((e) => e.d));
  assert.equal(snapshots.length, 2);
  assert.deepEqual(snapshots[0], {
    label: 'Fake Default Audio Input',
    sr: null,
    pro: { e: 'orvalyn', c: 2, ra: 3, rr: 1, d: 0 },
  });

  await page.evaluate(() => window.dispatchEvent(new Event('kv-session-end')));
  const kinds = await page.evaluate(() => window.__sl.log.map((e) => [e.kind, e.d === undefined ? null : e.d]));
  assert.deepEqual(kinds[0], ['session-start', 'basic']);
  assert.deepEqual(kinds.at(-1), ['session-end', 'Fake Default Audio Input']);
  assert.deepEqual(await page.evaluate(() => window.__clock.delays()), [], 'no snapshot timer, no pending save');
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('kv_diag_log')));
  assert.equal(saved.at(-1).kind, 'session-end', 'saved without waiting');
  await page.close();
});

test('the report lists the engine, the counters and the last 80 entries', async () => {
  const page = await sessionPage();
  // The page's time stands still while it writes the report: the ages are exact on any machine.
  const report = await page.evaluate(() => {
    const now = Date.now();
    Date.now = () => now;
    for (let i = 0; i < 90; i += 1) window.__sl.diagEvent('k' + i, i === 89 ? { a: 1 } : 'text ' + i);
    window.__sl.setProStats({
      engine: 'orvalyn', startedAt: now - 65000, opens: 2, rotations: 1, relayReconnecting: 0, relayReconnected: 0,
      reconnectAttempts: 1, reconnected: 1, results: 40, confirmedUpdates: 30, heldUpdates: 2, correctedRetries: 0,
      lastResultAt: now - 2000, lastProgressAt: 0,
      closes: [{ at: Date.UTC(2024, 0, 1, 10, 0, 5), code: 1006, reason: '', clean: false, live: true }],
      denied: [{ at: Date.UTC(2024, 0, 1, 10, 1, 0), code: 4001, reason: 'quota' }],
    });
    return window.__sl.diagReport();
  });
  const lines = report.split('\n');
  assert.match(lines[0], /^Scrollvane \? diagnostics · \d{4}-\d\d-\d\dT/);
  assert.equal(lines[1], 'engine none · running false · label "Fake Default Audio Input"');
  assert.match(lines[2], /^PRO \(orvalyn\): up 65s · opens 2 · closes 1 · rotations 1 · /);
  assert.match(lines[2], / · last transcript 2s · last progress none$/);
  assert.equal(lines[3], '  close 10:00:05 code 1006 LIVE');
  assert.equal(lines[4], '  denied 10:01:00 code 4001 "quota"');
  assert.equal(lines[5], 'LOG (last 80 of 90):');
  assert.equal(lines.length, 6 + 80);
  assert.match(lines[6], /^ {2}\d\d:\d\d:\d\d k10 text 10$/);
  assert.match(lines.at(-1), /^ {2}\d\d:\d\d:\d\d k89 \{"a":1\}$/);
  await page.close();
});

test('the engine in use names the session start and heads the report', async () => {
  const cases = [
    [{}, 'basic', 'none'],
    [{ rec: true }, 'basic', 'basic'],
    [{ graph: true, rec: true }, 'other', 'other'],
    [{ graph: true, live: true }, 'pro', 'orvalyn-pro'],
  ];
  const page = await sessionPage({ engines: true });
  for (const [engines, startDetail, reportEngine] of cases) {
    const seen = await page.evaluate((e) => {
      window.__engines.set(e);
      window.dispatchEvent(new Event('kv-session-start'));
      return { start: window.__sl.log.at(-1), line: window.__sl.diagReport().split('\n')[1] };
    }, engines);
    assert.equal(seen.start.kind, 'session-start');
    assert.equal(seen.start.d, startDetail, JSON.stringify(engines));
    assert.equal(seen.line, `engine ${reportEngine} · running false · label "Fake Default Audio Input"`);
  }
  await page.close();
});

test('the Basic engine counters reach the snapshot and the report in their order', async () => {
  const page = await sessionPage({ engines: true });
  const cases = [
    [
      { results: 5, ends: 3, autoRestarts: 2, restarts: 1, lastRestart: 'watchdog', watchdogFired: 1, onAirWhileDead: 1,
        dead: Date.UTC(2024, 0, 1, 9, 8, 7), errors: { network: 6 }, unknown: ['bad-grammar', 'x'], networkRun: 6 },
      ' · results 5 · ends 3 · auto-restarts 2 · forced restarts 1 (last: watchdog) · watchdog 1 · on-air-while-dead 1' +
        ' · dead 09:08:07 · errors {"network":6} · unknown bad-grammar,x',
      { r: 5, e: 3, rs: 1, wd: 1, nr: 6 },
    ],
    [
      { results: 0, ends: 0, autoRestarts: 0, restarts: 0, lastRestart: '', watchdogFired: 0, onAirWhileDead: 0, dead: 0,
        errors: {}, unknown: [], networkRun: 0 },
      ' · results 0 · ends 0 · auto-restarts 0 · forced restarts 0 · watchdog 0 · on-air-while-dead 0 · dead no · errors {}',
      { r: 0, e: 0, rs: 0, wd: 0, nr: 0 },
    ],
  ];
  for (const [sr, items, snapshot] of cases) {
    const seen = await page.evaluate((stats) => {
      const now = Date.now();
      Date.now = () => now;
      window.__engines.set({ rec: true, sr: { ...stats, startedAt: now - 12000 } });
      window.dispatchEvent(new Event('kv-session-start'));
      window.__clock.tick(30000);
      return { snapshot: window.__sl.log.at(-1), report: window.__sl.diagReport().split('\n') };
    }, sr);
    assert.equal(seen.snapshot.kind, 'snapshot');
    assert.deepEqual(seen.snapshot.d.sr, snapshot);
    assert.match(seen.report[2], /^BASIC: up 12s · /);
    assert.equal(seen.report[2].replace(/^BASIC: up \d+s/, ''), items);
    assert.match(seen.report[3], /^LOG \(last 80 of \d+\):$/, 'no cloud line without cloud counters');
  }
  await page.close();
});

test('the report keeps the last 12 closes and the last 5 denials, each in full', async () => {
  const page = await sessionPage();
  const lines = await page.evaluate(() => {
    const at = (s) => Date.UTC(2024, 0, 1, 10, 0, s);
    const closes = [];
    for (let i = 0; i < 14; i += 1) closes.push({ at: at(i), code: 4000 + i, reason: '', clean: false, live: false });
    closes[13] = { at: at(13), code: 1000, reason: 'bye', clean: true, live: true };
    const denied = [];
    for (let i = 0; i < 7; i += 1) denied.push({ at: at(30 + i), code: 4100 + i, reason: 'r' + i });
    window.__sl.setProStats({ engine: '', startedAt: Date.now(), closes, denied });
    return window.__sl.diagReport().split('\n');
  });
  assert.match(lines[2], /^PRO \(deepgram\): up \d+s · opens \S+ · closes 14 · /);
  assert.match(lines[2], / · denied 7 · /);
  const closeLines = lines.filter((l) => l.startsWith('  close '));
  assert.equal(closeLines.length, 12);
  assert.equal(closeLines[0], '  close 10:00:02 code 4002 (stopped/rotated)');
  assert.equal(closeLines[11], '  close 10:00:13 code 1000 "bye" clean LIVE');
  const deniedLines = lines.filter((l) => l.startsWith('  denied '));
  assert.deepEqual(deniedLines, [2, 3, 4, 5, 6].map((i) => `  denied 10:00:${30 + i} code ${4100 + i} "r${i}"`));
  assert.equal(lines.indexOf(deniedLines[4]) + 1, lines.indexOf('LOG (last 80 of 0):'));
  await page.close();
});

test('a content-policy violation is reported by its effective directive, else the violated one, else unknown', async () => {
  const cases = [
    ['img-src', 'script-src', 'img-src'],
    ['', 'style-src-elem', 'style-src-elem'],
    ['', '', 'unknown'],
  ];
  const page = await desktopPage();
  const kinds = await page.evaluate((list) => {
    for (const [effectiveDirective, violatedDirective] of list) {
      document.dispatchEvent(new SecurityPolicyViolationEvent('securitypolicyviolation', {
        effectiveDirective, violatedDirective, blockedURI: 'https://blocked.example/', originalPolicy: '',
        disposition: 'enforce', statusCode: 200,
      }));
    }
    window.SV_OPEN_CAMERA_SETTINGS = () => {};
    window.__clock.tick(1000);
    return window.__calls.filter((c) => c.cmd === 'diag_event').map((c) => c.args);
  }, cases);
  assert.deepEqual(kinds.filter((c) => c.event === 'csp.violation').map((c) => c.fields.kind), cases.map((c) => c[2]));
  assert.deepEqual(kinds.filter((c) => c.event === 'page').at(-1).fields, { phase: 'ready', ok: true, count: 3 });
  await page.close();
});

test('start-up reports: speech, page origin, content-policy violations and the ready line', async () => {
  const page = await desktopPage();
  const speech = await page.evaluate(() => ({
    speech: typeof SpeechRecognition === 'function',
    webkitSpeech: typeof webkitSpeechRecognition === 'function',
  }));
  assert.deepEqual(await diagCalls(page, 'speech.api'), [{ event: 'speech.api', fields: speech }]);
  assert.deepEqual(await diagCalls(page, 'page'), [
    { event: 'page', fields: { origin, secure: true, media: true } },
  ]);
  await page.evaluate(() => {
    for (let i = 0; i < 12; i += 1) {
      document.dispatchEvent(new SecurityPolicyViolationEvent('securitypolicyviolation', {
        effectiveDirective: i === 0 ? 'script-src-elem-and-a-very-long-directive-name-x' : 'img-src',
        violatedDirective: 'img-src', blockedURI: 'https://blocked.example/secret', originalPolicy: '',
        disposition: 'enforce', statusCode: 200,
      }));
    }
    window.__clock.tick(1000);
  });
  const csp = await diagCalls(page, 'csp.violation');
  assert.equal(csp.length, 10, 'at most 10 reports');
  assert.deepEqual(csp[0].fields, { kind: 'script-src-elem-and-a-very-long-directiv' });
  assert.deepEqual((await diagCalls(page, 'page'))[1].fields, { phase: 'ready', ok: false, count: 12 });
  assert.ok(!JSON.stringify(await diagCalls(page)).includes('blocked.example'));
  assert.equal(await page.evaluate(() => window.__KV_DESKTOP__.diag === undefined), false);
  await page.close();
});

test('diag never throws and leaves no unhandled rejection', async () => {
  const page = await desktopPage();
  const threw = await page.evaluate(() => {
    window.__refuse = ['diag_event'];
    try {
      window.__KV_DESKTOP__.diag('page', { phase: 'x' });
      window.__KV_DESKTOP__.diag('page');
      return false;
    } catch (_) {
      return true;
    }
  });
  assert.equal(threw, false);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  const logs = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'kv_log'));
  assert.deepEqual(logs, []);
  assert.deepEqual((await diagCalls(page)).at(-1), { event: 'page', fields: {} });
  await page.close();
});

test('the socket wrapper counts frames and bytes, reports the host only, and goes quiet when counts stop', async () => {
  const page = await desktopPage();
  const seen = await page.evaluate(() => {
    const ws = new WebSocket('wss://relay.example:8443/v1/listen?t=SECRET-TOKEN&keyterm=Hello', ['scrollvane.v1', 'sv-token.SECRET-TOKEN']);
    const plain = new WebSocket('wss://relay.example/v1/listen');
    const bad = new WebSocket('/relative/path');
    window.__clock.tick(4000);
    ws.send('abc');
    ws.send(new ArrayBuffer(2048));
    ws.send(new Uint8Array(10));
    ws.dispatchEvent(new MessageEvent('message', { data: '{}' }));
    return {
      instance: ws instanceof WebSocket,
      constants: [WebSocket.CONNECTING, WebSocket.OPEN, WebSocket.CLOSING, WebSocket.CLOSED],
      args: [ws.givenArgs, plain.givenArgs, bad.givenArgs],
      forwarded: ws.sentFrames.length,
    };
  });
  assert.deepEqual(seen, { instance: true, constants: [0, 1, 2, 3], args: [2, 1, 1], forwarded: 3 });
  assert.deepEqual((await diagCalls(page, 'voice.socket')).map((c) => c.fields), [
    { phase: 'opening', host: 'relay.example:8443' },
    { phase: 'opening', host: 'relay.example' },
    { phase: 'opening', host: 'invalid' },
  ]);
  assert.deepEqual(await diagCalls(page, 'voice.frames'), [], 'nothing before the first frame');

  await page.evaluate(() => window.__clock.tick(4000));
  assert.deepEqual((await diagCalls(page, 'voice.frames')).map((c) => c.fields), [
    { sent: 3, kb: 2, recv: 1, ok: true },
  ]);
  await page.evaluate(() => window.__clock.tick(12000));
  assert.equal((await diagCalls(page, 'voice.frames')).length, 1, 'no report while the counts stand still');

  await page.evaluate(() => {
    const ws = window.__sockets[0];
    ws.send(new Uint8Array(1024));
    ws.dispatchEvent(new Event('error'));
    ws.dispatchEvent(new CloseEvent('close', { code: 1006, reason: 'server text' }));
    window.__clock.tick(4000);
  });
  assert.deepEqual((await diagCalls(page, 'voice.frames')).at(-1).fields, { sent: 4, kb: 3, recv: 1, ok: false });
  assert.deepEqual((await diagCalls(page, 'voice.socket')).slice(3).map((c) => c.fields), [
    { phase: 'error', host: 'relay.example:8443' },
    { phase: 'closed', host: 'relay.example:8443', code: 1006 },
  ]);
  const everything = JSON.stringify(await page.evaluate(() => window.__calls));
  for (const secret of ['SECRET', 'keyterm', 'Hello', '/v1/listen', 'server text']) {
    assert.ok(!everything.includes(secret), secret);
  }
  await page.close();
});

test('the real WebSocket is wrapped: a refused connection reports opening, error and its close code', async () => {
  const page = await desktopPage({ fakeSocket: false, clock: false });
  await page.evaluate(() => {
    window.__ws = new WebSocket('ws://127.0.0.1:9/socket?t=SECRET');
  });
  await page.waitForFunction(() => window.__calls.some((c) => c.args && c.args.fields && c.args.fields.phase === 'closed'), {
    polling: 20,
    timeout: WAIT_MS,
  });
  const phases = (await diagCalls(page, 'voice.socket')).map((c) => c.fields);
  assert.deepEqual(phases, [
    { phase: 'opening', host: '127.0.0.1:9' },
    { phase: 'error', host: '127.0.0.1:9' },
    { phase: 'closed', host: '127.0.0.1:9', code: 1006 },
  ]);
  assert.equal(await page.evaluate(() => window.__ws instanceof WebSocket && WebSocket.OPEN === 1), true);
  await page.close();
});

test('no probe line goes out without a launch-flag probe', async () => {
  const quiet = await desktopPage({ launchArgs: ['--onboarding'] });
  await quiet.evaluate(() => window.__clock.tick(20000));
  assert.deepEqual(await quiet.evaluate(() => window.__calls.filter((c) => c.cmd === 'kv_diag')), []);
  await quiet.close();
});

test('the content-policy probe records what ran and the violations counted', async () => {
  const page = await desktopPage({ launchArgs: ['--csp-probe'] });
  await page.evaluate(() => {
    window.__clock.tick(3000);
    document.dispatchEvent(new SecurityPolicyViolationEvent('securitypolicyviolation', {
      effectiveDirective: 'script-src-attr', violatedDirective: 'script-src-attr', blockedURI: 'inline',
      originalPolicy: '', disposition: 'enforce', statusCode: 200,
    }));
  });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  await page.evaluate(() => window.__clock.tick(1500));
  const lines = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'kv_diag').map((c) => c.args.msg));
  assert.equal(lines.length, 1);
  assert.match(lines[0], /^\[csp-probe\] executed=[012] violations=\d+$/);
  assert.ok(Number(lines[0].split('violations=')[1]) >= 1);
  assert.equal(await page.evaluate(() => document.querySelector('a[href^="javascript:"]')), null, 'markup removed');
  await page.close();
});

test('the focus probe shows, records, hides and shows the prompter again', async () => {
  const page = await desktopPage({ launchArgs: ['--focus-probe'] });
  const flush = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  await page.evaluate(() => window.__clock.tick(0));
  await flush();
  await page.evaluate(() => window.__clock.tick(10000));
  await flush();
  const calls = await page.evaluate(() =>
    window.__calls.filter((c) => c.cmd.startsWith('overlay_') || c.cmd === 'kv_diag').map((c) => c.cmd + ' ' + JSON.stringify(c.args)),
  );
  assert.deepEqual(calls, [
    'overlay_show {"focus":true}',
    'overlay_bounds {}',
    'kv_diag {"msg":"[focusprobe] shown visible=true focused=true x=10 y=20"}',
    'overlay_hide {}',
    'kv_diag {"msg":"[focusprobe] hidden; bring another application forward within 10 s"}',
    'overlay_show {"focus":true}',
    'overlay_bounds {}',
    'kv_diag {"msg":"[focusprobe] shown again visible=true focused=true x=10 y=20"}',
  ]);
  await page.close();
});
