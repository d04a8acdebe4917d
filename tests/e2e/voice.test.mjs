// Speech input pieces in the real program's web view (Chromium 102): the desktop layer's media
// wrappers are in place, and the capture worklet loads from the program's own origin and delivers
// its blocks with the acknowledgement protocol. A tone from the web view stands in for the
// microphone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { enableDevHook, startApp } from './harness.mjs';

let app;
let main;
before(async () => {
  app = await startApp();
  main = await app.page('main');
});
after(async () => {
  if (app) await app.kill();
});

function diagnostics() {
  const file = path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'diagnostics.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

test('the media wrappers are installed before the page script', async () => {
  const got = await main.evaluate(() => ({
    getUserMedia: /\[native code\]/.test(Function.prototype.toString.call(navigator.mediaDevices.getUserMedia)),
    audioContext: /\[native code\]/.test(Function.prototype.toString.call(window.AudioContext)),
    same: window.AudioContext === window.webkitAudioContext,
  }));
  assert.deepEqual(got, { getUserMedia: false, audioContext: false, same: true });
});

test('the capture worklet delivers 2048-sample blocks one at a time, acknowledged', async () => {
  const got = await main.evaluate(async () => {
    const ctx = new AudioContext();
    await ctx.audioWorklet.addModule('/audio-capture.js?v=2');
    const node = new AudioWorkletNode(ctx, 'kv-capture', {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      processorOptions: { boundedBacklog: true },
    });
    const tone = ctx.createOscillator();
    tone.connect(node);
    tone.start();
    const records = [];
    await new Promise((resolve) => {
      node.port.onmessage = (e) => {
        const { samples, capturedAt, dropped } = e.data;
        let peak = 0;
        for (const v of samples) peak = Math.max(peak, Math.abs(v));
        records.push({ n: samples.length, capturedAt, dropped, peak, type: samples.constructor.name });
        node.port.postMessage('ack');
        if (records.length === 6) resolve();
      };
    });
    tone.stop();
    await ctx.close();
    return { instance: ctx instanceof AudioContext, rate: ctx.sampleRate, records };
  });
  assert.equal(got.instance, true);
  assert.equal(got.records.length, 6);
  for (const r of got.records) {
    assert.deepEqual([r.n, r.type, r.dropped], [2048, 'Float32Array', 0]);
    assert.ok(r.peak > 0.5, 'the tone came through');
  }
  const steps = got.records.slice(1).map((r, i) => r.capturedAt - got.records[i].capturedAt);
  for (const s of steps) assert.ok(Math.abs(s - 2048 / got.rate) < 128 / got.rate + 1e-9, `one block apart: ${s}`);

  // The construction reached the native diagnostics log.
  const until = Date.now() + 5000;
  let events = [];
  while (Date.now() < until) {
    events = diagnostics().filter((e) => JSON.stringify(e).includes('audio.context'));
    if (events.length) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(events.length >= 1, 'audio.context reported');
  assert.match(JSON.stringify(events[0]), new RegExp(`"rate":${got.rate}`));
});

test('Listen without any microphone says that none was found, not that access was refused', async () => {
  const version = /const VOICE_NOTICE_VERSION = '([^']+)'/.exec(
    fs.readFileSync(new URL('../../web/index/voice/engine-choice.js', import.meta.url), 'utf8'))[1];
  const bare = await startApp({ env: { PULSE_SERVER: 'unix:/nonexistent/pulse' } });
  try {
    const page = await bare.page('main');
    await page.evaluate((v) => {
      localStorage.setItem('sv_voice_notice', JSON.stringify(v));
      localStorage.setItem('kv_settings', JSON.stringify({ engine: 'browser' }));
    }, version);
    await enableDevHook(page, 'startVoice');
    await page.evaluate(() => window.__KV_TEST__.startVoice());
    const got = await page.evaluate(() => ({
      label: document.getElementById('micLabel').textContent,
      note: document.getElementById('note').textContent,
      warning: document.getElementById('note').classList.contains('bad'),
      go: document.getElementById('goBtn').textContent,
    }));
    assert.deepEqual(got, {
      label: 'no microphone',
      note: 'No microphone was found. Connect one, then press Listen again, or use Auto or Manual mode.',
      warning: true,
      go: 'Listen',
    });
  } finally {
    await bare.kill();
  }
});
