// Voice following offline, end to end: the real program on a private PulseAudio microphone, a script
// of about 200 words with names and numbers opened in the reader, the voice notice accepted, voice
// started through the developer hook, and espeak-ng reading the script aloud sentence by sentence.
// The reader must follow to the script's last line.
/* global window, document, localStorage */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { enableDevHook, startApp } from './harness.mjs';
import { readerSentences, startMicrophone } from './microphone.mjs';

const WAIT = { timeout: 20000 };
const SCRIPT = fs.readFileSync(new URL('./fixtures/lighthouse-evening.txt', import.meta.url), 'utf8');

// The index of the first word on the reader's last line.
function firstOfLastLine() {
  const spans = [...window.__KV_TEST__.readerDoc().querySelectorAll('[data-i]')];
  const top = (el) => el.getBoundingClientRect().top;
  const last = top(spans[spans.length - 1]);
  const first = spans.find((el) => Math.abs(top(el) - last) < 2);
  return Number(first.getAttribute('data-i'));
}

let mic;
let app;
let main;
before(async () => {
  mic = await startMicrophone();
  app = await startApp({ env: { PULSE_SERVER: mic.server } });
  main = await app.page('main');
  await enableDevHook(main, 'startVoice');
  // Every result the recogniser hands the page, for the failure message.
  await main.evaluate(() => {
    window.__heard = [];
    const proto = window.SpeechRecognition.prototype;
    const dispatch = proto.dispatchEvent;
    proto.dispatchEvent = function (e) {
      if (e.type === 'result') {
        const last = e.results[e.results.length - 1];
        window.__heard.push((last.isFinal ? 'final: ' : 'interim: ') + last[0].transcript);
      }
      return dispatch.call(this, e);
    };
  });
});
after(async () => {
  if (app) await app.kill();
  if (mic) await mic.close();
});

test('a script read aloud into the microphone is followed to its last line', async () => {
  assert.equal(await main.evaluate((text) => window.__KV_TEST__.openScript(text, false), SCRIPT), true);
  const { count } = await main.evaluate(() => window.__KV_TEST__.state());
  const lastLine = await main.evaluate(firstOfLastLine);
  assert.ok(lastLine > count - 20 && lastLine < count, `the last line starts at word ${lastLine} of ${count}`);

  // Listen: the notice comes first; Basic is chosen in it and accepted.
  const starting = main.evaluate(() => window.__KV_TEST__.startVoice().then(() => 'started'));
  await main.waitForFunction(() => document.getElementById('voiceNotice').open, WAIT);
  await main.select('#voiceNoticeEngine', 'browser');
  await main.click('#voiceNoticeAccept');
  assert.equal(await starting, 'started');
  await main.waitForFunction(() => (window.__KV_TEST__.srStats() || {}).audioStarts > 0, WAIT);
  assert.equal(await main.evaluate(() => document.getElementById('engineBadge').textContent), 'Browser');

  const trace = [];
  for (const sentence of readerSentences(SCRIPT)) {
    await mic.say(sentence);
    trace.push([sentence.slice(0, 24), (await main.evaluate(() => window.__KV_TEST__.state())).idx]);
  }
  try {
    await main.waitForFunction((from) => window.__KV_TEST__.state().idx >= from, WAIT, lastLine);
  } catch {
    const heard = await main.evaluate(() => window.__heard.filter((h) => h.startsWith('final')));
    const state = await main.evaluate(() => window.__KV_TEST__.state());
    assert.fail(`the reader stopped at word ${state.idx} of ${count} (${state.raw}).\n` +
      `word index after each sentence: ${JSON.stringify(trace)}\nheard:\n${heard.join('\n')}`);
  }
  await main.evaluate(() => window.__KV_TEST__.stopVoice());
  assert.equal(await main.evaluate(() => document.getElementById('micLabel').textContent), 'standby');
});
