// Cloud voice end to end: the real program on the test microphone streams to the local relay
// stand-in (found through the developer relay field and SCROLLVANE_TEST_RELAY_ORIGIN) with tokens from
// the local web service (KV_API_BASE); the relay answers with a transcript timeline, drops the stream
// once mid-way (the words said until another stream listens are lost), and the reader still reaches
// the end. No token reaches standard output or the diagnostics file.
/* global window, document, localStorage */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WAIT_MS, enableDevHook, startApp } from './harness.mjs';
import { startMicrophone, readerSentences } from './microphone.mjs';
import { startFakeService } from '../fake-service/service.mjs';
import { startFakeRelay } from '../fake-relay/relay.mjs';

const FOX = JSON.parse(fs.readFileSync(new URL('../fixtures/relay/fox.json', import.meta.url), 'utf8'));
const NOTICE_VERSION = /const VOICE_NOTICE_VERSION = '([^']+)'/.exec(
  fs.readFileSync(new URL('../../web/index/voice/engine-choice.js', import.meta.url), 'utf8'))[1];
const WAIT = { timeout: WAIT_MS };
// The relay pauses after the third sentence's final (24 words), and the next sentence (8 events, 8
// words) is said while no stream listens.
const DROP_AT = 24;
const LOST = 8;

let svc;
let relay;
let mic;
let app;
before(async () => {
  svc = await startFakeService();
  relay = await startFakeRelay({ isLiveToken: (t) => svc.voice.isLive(t), timeline: FOX.events });
  mic = await startMicrophone();
  app = await startApp({ env: { PULSE_SERVER: mic.server, KV_API_BASE: svc.base, SCROLLVANE_TEST_RELAY_ORIGIN: relay.origin } });
});
after(async () => {
  if (app) await app.kill();
  if (mic) await mic.close();
  if (relay) await relay.close();
  if (svc) await svc.close();
});

test('the microphone streams to the relay, its transcripts move the reader to the end across one drop', async () => {
  const main = await app.page('main');
  await main.evaluate((v) => localStorage.setItem('sv_voice_notice', JSON.stringify(v)), NOTICE_VERSION);
  await enableDevHook(main, 'startVoice');
  await main.evaluate((url) => {
    const field = document.getElementById('deepgramUrl');
    field.value = url;
    field.dispatchEvent(new Event('input'));
  }, relay.url);
  assert.equal(await main.evaluate((t) => window.__KV_TEST__.openScript(t, false), FOX.script), true);
  const { count } = await main.evaluate(() => window.__KV_TEST__.state());
  relay.holdAt(DROP_AT);

  const consoleLines = [];
  main.on('console', (m) => consoleLines.push(m.text()));
  await main.evaluate(() => window.__KV_TEST__.startVoice());
  // On air on the cloud engine; a start that fell back names why in the status line.
  const onAir = () => main.evaluate(() => ['micLabel', 'note'].map((id) => document.getElementById(id).textContent));
  assert.deepEqual(await onAir(), ['on air · cloud', '']);
  const first = relay.connections[0];
  assert.equal(first.configFirst, true);
  assert.ok(first.config.keyterms.includes('Silver Meadow'));
  const reading = (async () => {
    for (const sentence of readerSentences(FOX.script)) await mic.say(sentence);
  })();
  reading.catch(() => {}); // a failed test closes the microphone under it

  // Near half-way the speaker pauses and the relay drops the stream: a new socket with a fresh token
  // takes over, and what was said meanwhile is lost.
  const heard = FOX.events.slice(0, DROP_AT).filter((e) => e.final).reduce((n, e) => n + e.words.length, 0);
  await main.waitForFunction((n) => window.__KV_TEST__.state().spoken >= n, WAIT, heard);
  // Every block of the capture is one frame of 16 kHz 16-bit audio: about 32,000 bytes a second of
  // audio, whatever the machine's speed (a busy page skips stale blocks, it never sends them late).
  const line = consoleLines.find((l) => l.startsWith('[voice] capture'));
  const [, hz, block, bytes] = /^\[voice\] capture (\d+) Hz, block (\d+) samples -> \d+ samples, (\d+) bytes$/.exec(line).map(Number);
  assert.equal(first.bytes, first.frames * bytes, 'every frame one block');
  const rate = (bytes * hz) / block;
  assert.ok(rate > 31900 && rate < 32100, `about 32,000 bytes of speech a second (${Math.round(rate)})`);
  relay.dropLive(1011, 'relay restarted');
  relay.skip(LOST);
  relay.holdAt(null);
  await main.waitForFunction(() => document.getElementById('micLabel').textContent === 'on air · orvalyn pro', WAIT);
  assert.equal(relay.connections.length, 2);
  assert.notEqual(relay.connections[1].token, first.token, 'a fresh token');
  assert.deepEqual(svc.voice.minted, [first.token, relay.connections[1].token]);

  await main.waitForFunction((n) => window.__KV_TEST__.state().spoken >= n, WAIT, count);
  await reading;
  const stats = await main.evaluate(() => window.__KV_TEST__.proStats());
  assert.equal(stats.reconnected, 1);
  await main.evaluate(() => window.__KV_TEST__.stopVoice());
  await main.evaluate(() => window.__KV_TEST__.flushDiagnostics && window.__KV_TEST__.flushDiagnostics());

  const diagFile = path.join(app.dataDir, 'net.glassorchard.desktop', 'logs', 'diagnostics.jsonl');
  const diag = fs.existsSync(diagFile) ? fs.readFileSync(diagFile, 'utf8') : '';
  const out = app.stdout.join('\n') + app.stderr;
  for (const token of svc.voice.minted) {
    assert.ok(!out.includes(token), 'no token on standard output');
    assert.ok(!diag.includes(token), 'no token in diagnostics.jsonl');
  }
});
