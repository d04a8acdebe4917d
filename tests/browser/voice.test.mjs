// Speech input in headless Chromium with a WAV file as the microphone: numbered microphone requests,
// the saved device and its fallback, the capture worklet on a page that is blocked, the compatibility
// path; and the desktop layer's media wrappers over a recording bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { closureCode, startCalls } from '../web/fragments.mjs';
import { CHROMIUM } from './harness.mjs';
import { program } from '../programs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const read = (rel) => fs.readFileSync(path.join(root, rel), 'utf8');

const PAGE_FILES = ['page/elements.js', 'page/hooks.js', 'page/store.js', 'page/settings.js', 'words/normalise.js', 'voice/state.js',
  'voice/mic.js', 'voice/capture.js', 'voice/basic-engine.js', 'voice/engine-choice.js', 'voice/cloud-keyterms.js', 'voice/cloud-transcript.js',
  'voice/cloud-engine.js', 'voice/cloud-resilience.js', 'session/state.js',
  'diagnostics/session-log.js'].map((f) => 'web/index/' + f);
// Reads and writes any binding of the page's closure by name.
const PAGE_PROBE = `window.__v = {
  get: (name) => eval(name),
  set: (name, value) => eval(name + ' = value'),
  acquireMic, releaseMic, populateMics, startAudioCapture, stopWhisper,
};`;
const DESKTOP_FILES = ['core.js', 'diagnostics.js', 'user-media.js', 'audio-context.js'].map((f) => 'web/desktop/' + f);
const HTML = '<!doctype html><meta charset="utf-8"><body><select id="micSel"><option value="">System default</option></select>' +
  '<span id="micState"></span><span id="micLabel">standby</span><span id="engineBadge"></span><button id="goBtn">Listen</button>' +
  '<p id="note"></p></body>';
const BUSY = 'Voice tracking skipped delayed audio because this device is busy. Keep reading to resync, or click your current word.';

let server;
let origin;
let browser;
let temp;

function closure(files, tail = '') {
  const code = closureCode(files.map(read).concat(files === DESKTOP_FILES ? startCalls(files) : '', tail));
  return `(function () {\n'use strict';\n${code}\n})();`;
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'sv-voice-'));
  // The microphone: a steady tone, long enough never to run out during a test.
  const wav = path.join(temp, 'mic.wav');
  execFileSync(program('sox'), ['-n', '-r', '48000', '-c', '1', '-b', '16', wav, 'synth', '60', 'sine', '440', 'vol', '0.5']);
  const worklet = read('web/public/audio-capture.js');
  server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    if (pathname === '/audio-capture.js') {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' });
      res.end(worklet);
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(HTML);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run',
      `--user-data-dir=${path.join(temp, 'profile')}`, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`, '--autoplay-policy=no-user-gesture-required'],
  });
});

after(async () => {
  await browser?.close().catch(() => {});
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(temp, { recursive: true, force: true });
});

// A page with the speech input fragments; every stream the web view hands out is kept in __streams.
async function voicePage({ settings } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(origin + '/voice', { waitUntil: 'load' });
  await page.evaluate((saved) => {
    localStorage.clear();
    if (saved) localStorage.setItem('kv_settings', JSON.stringify(saved));
    window.__streams = [];
    const media = navigator.mediaDevices;
    const ask = media.getUserMedia.bind(media);
    media.getUserMedia = async (constraints) => {
      const stream = await ask(constraints);
      window.__streams.push(stream);
      return stream;
    };
  }, settings || null);
  await page.addScriptTag({ content: closure(PAGE_FILES, PAGE_PROBE) });
  return page;
}

const trackStates = (page) => page.evaluate(() => window.__streams.map((s) => s.getAudioTracks()[0].readyState));

test('a newer request supersedes a pending one; a release stops the late stream', async () => {
  const page = await voicePage();
  const got = await page.evaluate(async () => {
    const first = window.__v.acquireMic().then(() => 'resolved', (e) => e.name + ': ' + e.message);
    const second = window.__v.acquireMic();
    const [a, b] = [await first, await second];
    return { a, secondIsMic: b === window.__v.get('micStream'), label: micLabel.textContent };
  });
  assert.deepEqual(got, { a: 'AbortError: microphone request superseded', secondIsMic: true, label: 'standby' });
  assert.deepEqual(await trackStates(page), ['ended', 'live'], 'only the second stream stays live');

  const released = await page.evaluate(async () => {
    const late = window.__v.acquireMic().then(() => 'resolved', (e) => e.name);
    window.__v.releaseMic();
    return { late: await late, mic: window.__v.get('micStream') };
  });
  assert.deepEqual(released, { late: 'AbortError', mic: null });
  assert.deepEqual(await trackStates(page), ['ended', 'ended', 'ended'], 'the stream granted after the release is stopped at once');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a saved microphone that is gone falls back to the system default; one that is there is used', async () => {
  const gone = await voicePage({ settings: { micId: 'unplugged-device' } });
  const fallback = await gone.evaluate(async () => {
    const stream = await window.__v.acquireMic();
    return {
      live: stream.getAudioTracks()[0].readyState,
      note: note.textContent,
      bad: note.classList.contains('bad'),
      options: [...micSel.options].map((o) => o.textContent),
      value: micSel.value,
      asked: window.__streams.length,
    };
  });
  assert.equal(fallback.live, 'live');
  assert.equal(fallback.note, 'The saved microphone is not available — using the system default.');
  assert.equal(fallback.bad, true);
  assert.equal(fallback.options[0], 'System default');
  assert.ok(fallback.options.some((t) => /Fake Audio Input/.test(t)), fallback.options.join(', '));
  assert.equal(fallback.value, '', 'the list shows the system default');
  await gone.close();

  const probe = await voicePage();
  const deviceId = await probe.evaluate(async () => {
    await window.__v.acquireMic();
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.find((d) => d.kind === 'audioinput' && /Fake Audio Input 1/.test(d.label)).deviceId;
  });
  await probe.close();
  const there = await voicePage({ settings: { micId: deviceId } });
  const used = await there.evaluate(async () => {
    const stream = await window.__v.acquireMic();
    return { device: stream.getAudioTracks()[0].getSettings().deviceId, note: note.textContent, value: micSel.value };
  });
  assert.deepEqual(used, { device: deviceId, note: '', value: deviceId });
  await there.close();
});

test('the worklet on a blocked page: the backlog is bounded, drops are counted, stale audio is skipped', async () => {
  const page = await voicePage();
  const started = await page.evaluate(async () => {
    await window.__v.acquireMic();
    window.__frames = [];
    window.__records = [];
    const ok = await window.__v.startAudioCapture((samples, ms) => window.__frames.push({ n: samples.length, ms }));
    const node = window.__v.get('waNode');
    const ctx = window.__v.get('waCtx');
    // Watch each record on its way into the page's handler.
    const handle = node.port.onmessage;
    node.port.onmessage = (e) => {
      const before = window.__frames.length;
      const age = ctx.currentTime - e.data.capturedAt;
      handle(e);
      window.__records.push({ dropped: e.data.dropped, age, delivered: window.__frames.length > before, n: e.data.samples.length });
    };
    return { ok, worklet: node instanceof AudioWorkletNode, zero: window.__v.get('waZero'), rate: ctx.sampleRate };
  });
  assert.deepEqual([started.ok, started.worklet, started.zero], [true, true, null]);
  await page.waitForFunction(() => window.__records.length >= 5);

  // Block the page for one second, then let it go.
  const blocked = await page.evaluate(() => {
    const from = window.__records.length;
    const end = performance.now() + 1000;
    while (performance.now() < end) {
      /* a busy page */
    }
    return { from, at: window.__v.get('waCtx').currentTime };
  });
  await page.waitForFunction((from) => window.__records.slice(from).some((r) => r.dropped === 0 && r.delivered && r.age < 0.3) &&
    window.__records.length > from + 8, {}, blocked.from);
  const result = await page.evaluate((from) => ({ records: window.__records.slice(from), note: note.textContent }), blocked.from);
  const afterBlock = result.records;
  const stale = afterBlock.filter((r) => r.age > 0.3);
  assert.ok(stale.length >= 1 && stale.length <= 7, `one in flight and at most six waiting were stale: ${stale.length}`);
  assert.ok(stale.every((r) => !r.delivered), 'stale audio never reaches the engine');
  const dropped = afterBlock.reduce((sum, r) => sum + r.dropped, 0);
  // About 23 blocks of 2048 samples pass in a second at 48 kHz; all but about seven were dropped.
  assert.ok(dropped >= 10, `dropped blocks counted: ${dropped}`);
  assert.ok(afterBlock.filter((r) => r.dropped > 0).length === 1, 'the count travels on the next record only');
  assert.ok(afterBlock.filter((r) => r.age <= 0.3).every((r) => r.delivered && r.n === 2048), 'fresh audio flows again');
  assert.equal(result.note, BUSY);

  // A second stall within ten seconds does not repeat the notice.
  const again = await page.evaluate(async () => {
    note.textContent = 'quiet';
    const from = window.__records.length;
    const end = performance.now() + 600;
    while (performance.now() < end) {
      /* busy again */
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    return from;
  });
  await page.waitForFunction((from) => window.__records.slice(from).some((r) => r.dropped > 0), {}, again);
  assert.equal(await page.evaluate(() => note.textContent), 'quiet');

  const frame = await page.evaluate(() => window.__frames[0]);
  assert.equal(frame.n, 2048);
  assert.ok(Math.abs(frame.ms - (2048 / started.rate) * 1000) < 1e-9);

  // The cloud engine's stop takes the graph down and announces the end of the session.
  const stopped = await page.evaluate(async () => {
    const ctx = window.__v.get('waCtx');
    let ended = 0;
    window.addEventListener('kv-session-end', () => (ended += 1));
    window.__v.stopWhisper();
    await new Promise((resolve) => setTimeout(resolve, 50));
    return { ended, handles: ['waCtx', 'waSource', 'waNode', 'waZero'].map((n) => window.__v.get(n)), state: ctx.state };
  });
  assert.deepEqual(stopped, { ended: 1, handles: [null, null, null, null], state: 'closed' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the compatibility path delivers blocks of 2048 when the worklet cannot load', async () => {
  const page = await voicePage();
  const got = await page.evaluate(async () => {
    await window.__v.acquireMic();
    window.AudioWorkletNode = undefined;
    window.__frames = [];
    const ok = await window.__v.startAudioCapture((samples, ms) => window.__frames.push({ n: samples.length, ms }));
    return { ok, node: window.__v.get('waNode') instanceof ScriptProcessorNode, zero: window.__v.get('waZero').gain.value };
  });
  assert.deepEqual(got, { ok: true, node: true, zero: 0 });
  await page.waitForFunction(() => window.__frames.length >= 3);
  const frame = await page.evaluate(() => window.__frames[0]);
  assert.equal(frame.n, 2048);
  await page.close();
});

test('a voice stop while the worklet module loads leaves nothing behind', async () => {
  const page = await voicePage();
  const got = await page.evaluate(async () => {
    await window.__v.acquireMic();
    const contexts = [];
    const Real = window.AudioContext;
    window.AudioContext = function AudioContext() {
      const ctx = new Real();
      contexts.push(ctx);
      const load = ctx.audioWorklet.addModule.bind(ctx.audioWorklet);
      // The stop comes while the module is being fetched.
      ctx.audioWorklet.addModule = (url) => {
        const loading = load(url);
        window.__v.set('voiceGen', window.__v.get('voiceGen') + 1);
        return loading;
      };
      return ctx;
    };
    const gen = window.__v.get('voiceGen');
    const ok = await window.__v.startAudioCapture(() => {}, gen);
    await new Promise((resolve) => setTimeout(resolve, 50));
    return { ok, handles: ['waCtx', 'waSource', 'waNode', 'waZero'].map((n) => window.__v.get(n)), state: contexts[0].state };
  });
  assert.deepEqual(got, { ok: false, handles: [null, null, null, null], state: 'closed' });
  await page.close();
});

// ---- The desktop layer's wrappers ----

// The shell's bridge as the desktop layer sees it: records each call, answers from a table.
function installBridge() {
  window.__calls = [];
  window.__answers = { launch_args: [] };
  window.__SHELL_INTERNALS__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      if (window.__refuse && window.__refuse.includes(cmd)) return Promise.reject('refused');
      return Promise.resolve(cmd in window.__answers ? window.__answers[cmd] : null);
    },
  };
}

async function desktopPage(before, arg) {
  const page = await browser.newPage();
  await page.goto(origin + '/desktop', { waitUntil: 'load' });
  await page.evaluate(installBridge);
  if (before) await page.evaluate(before, arg);
  await page.addScriptTag({ content: closure(DESKTOP_FILES) });
  return page;
}

test('desktop getUserMedia asks the system first, kind by kind', async () => {
  const MIC_OFF = 'Microphone access is off for Scrollvane. Turn it on in System Settings › Privacy & Security › Microphone.';
  const CAM_OFF = 'Camera access is off for Scrollvane. Turn it on in System Settings › Privacy & Security › Camera.';
  const cases = [
    { name: 'audio granted', constraints: { audio: true }, answers: { audio: true }, asked: ['audio'], opened: true },
    { name: 'audio refused', constraints: { audio: { deviceId: 'x' } }, answers: { audio: false }, asked: ['audio'], error: MIC_OFF },
    { name: 'the question fails: the web view decides', constraints: { audio: true }, refuse: true, asked: ['audio'], opened: true },
    { name: 'both, video refused', constraints: { audio: true, video: true }, answers: { audio: true, video: false },
      asked: ['audio', 'video'], error: CAM_OFF },
    { name: 'both, audio refused: video not asked', constraints: { audio: true, video: true }, answers: { audio: false, video: true },
      asked: ['audio'], error: MIC_OFF },
    { name: 'neither kind', constraints: {}, asked: [], opened: 'web view' },
  ];
  for (const c of cases) {
    const page = await desktopPage();
    const got = await page.evaluate(async (cc) => {
      window.__answers.request_media_permission = null;
      if (cc.refuse) window.__refuse = ['request_media_permission'];
      const bridge = window.__SHELL_INTERNALS__;
      const invoke = bridge.invoke;
      bridge.invoke = (cmd, args) => {
        if (cmd === 'request_media_permission' && cc.answers) {
          window.__calls.push({ cmd, args });
          return Promise.resolve(cc.answers[args.kind]);
        }
        return invoke(cmd, args);
      };
      try {
        const stream = await navigator.mediaDevices.getUserMedia(cc.constraints);
        stream.getTracks().forEach((t) => t.stop());
        return { opened: true, tracks: stream.getTracks().length };
      } catch (e) {
        return { name: e.name, message: e.message };
      } finally {
        window.__asked = window.__calls.filter((x) => x.cmd === 'request_media_permission').map((x) => x.args.kind);
      }
    }, c);
    assert.deepEqual(await page.evaluate(() => window.__asked), c.asked, c.name);
    if (c.error) assert.deepEqual(got, { name: 'NotAllowedError', message: c.error }, c.name);
    else if (c.opened === 'web view') assert.equal(got.name, 'TypeError', `${c.name}: the web view's own answer`);
    else assert.ok(got.opened && got.tracks >= 1, `${c.name}: ${JSON.stringify(got)}`);
    await page.close();
  }
});

test('desktop AudioContext: reported, resumed when suspended, instance checks hold', async () => {
  const page = await desktopPage();
  const real = await page.evaluate(async () => {
    const ctx = new AudioContext({ sampleRate: 22050 });
    const prefixed = new window.webkitAudioContext();
    const got = { instance: ctx instanceof AudioContext && prefixed instanceof AudioContext, rate: ctx.sampleRate, state: ctx.state };
    await ctx.close();
    await prefixed.close();
    return got;
  });
  assert.deepEqual(real, { instance: true, rate: 22050, state: 'running' });
  const reported = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'diag_event').map((c) => c.args));
  assert.deepEqual(reported.filter((r) => r.event === 'audio.context'), [
    { event: 'audio.context', fields: { state: 'running', rate: 22050 } },
    { event: 'audio.context', fields: { state: 'running', rate: reported.filter((r) => r.event === 'audio.context')[1].fields.rate } },
  ]);
  assert.equal(reported.filter((r) => r.event === 'audio.resume').length, 0, 'a running context is not resumed');
  await page.close();

  // Contexts that start suspended (a start several awaits after the click).
  for (const outcome of ['resumes', 'refuses']) {
    const suspended = await desktopPage((how) => {
      window.AudioContext = class FakeContext {
        constructor(options) {
          this.options = options;
          this.state = 'suspended';
          this.sampleRate = 48000;
          window.__made = this;
        }
        resume() {
          if (how === 'refuses') return Promise.reject(Object.assign(new Error('no'), { name: 'NotAllowedError' }));
          this.state = 'running';
          return Promise.resolve();
        }
      };
      window.webkitAudioContext = undefined;
    }, outcome);
    await suspended.evaluate(async () => {
      const ctx = new AudioContext();
      window.__same = ctx === window.__made && ctx.options === undefined && ctx instanceof AudioContext;
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const events = await suspended.evaluate(() => window.__calls.filter((c) => c.cmd === 'diag_event' && /^audio\./.test(c.args.event)).map((c) => c.args));
    assert.equal(await suspended.evaluate(() => window.__same), true);
    assert.deepEqual(events, [
      { event: 'audio.context', fields: { state: 'suspended', rate: 48000 } },
      outcome === 'resumes'
        ? { event: 'audio.resume', fields: { ok: true, state: 'running' } }
        : { event: 'audio.resume', fields: { ok: false, errorName: 'NotAllowedError' } },
    ], outcome);
    await suspended.close();
  }
});
