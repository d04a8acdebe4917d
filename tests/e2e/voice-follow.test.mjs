// Voice following offline, end to end: the real program on a private PulseAudio microphone, a script
// of about 200 words with names and numbers opened in the reader, the voice notice accepted, voice
// started through the developer hook, and espeak-ng reading the script aloud sentence by sentence.
// The reader must follow to the script's last line. And the recogniser's recorded results of the
// end of a reading, replayed into the page, bring the reader to the last word.
/* global window, document, localStorage, Event */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { readerSentences } from './microphone.mjs';
import { until } from './harness.mjs';
import { WAIT_MS } from '../started.mjs';
import { startBasicVoice, startVoiceWorkspace } from './voice-session.mjs';

const SCRIPT = fs.readFileSync(new URL('./fixtures/lighthouse-evening.txt', import.meta.url), 'utf8');
// A recorded reading's last paragraph: every result event of its run (the run's whole result list,
// [transcript, final] per result), from the recogniser of the program. After an ad-lib, the last
// sentence's interim results end "but bird the", and its final result revises that last word to
// "bird it gives back".
const ENDING = JSON.parse(fs.readFileSync(new URL('./fixtures/river-ending-results.json', import.meta.url), 'utf8'));
// The notice version the page keeps once the notice is accepted.
const NOTICE_VERSION = /const VOICE_NOTICE_VERSION = '([^']+)'/.exec(
  fs.readFileSync(new URL('../../web/index/voice/engine-choice.js', import.meta.url), 'utf8'))[1];

// The index of the first word on the reader's last line.
function firstOfLastLine() {
  const spans = [...window.__KV_TEST__.readerDoc().querySelectorAll('[data-i]')];
  const top = (el) => el.getBoundingClientRect().top;
  const last = top(spans[spans.length - 1]);
  const first = spans.find((el) => Math.abs(top(el) - last) < 2);
  return Number(first.getAttribute('data-i'));
}

// Whether, among the speech events from number `from` on, a run ended, the next one started (the
// page starts it only after that end) and reported that it heard no speech.
function silentRunSince(from) {
  const log = window.__speechLog.slice(from);
  const end = log.findIndex((e) => e.type === 'end');
  const start = log.findIndex((e, i) => i > end && e.type === 'start');
  return end >= 0 && start >= 0 && log.some((e, i) => i > start && e.error === 'no-speech');
}

// Keeps the page's recogniser in window.__recogniser when it starts.
function keepRecogniser() {
  const proto = window.SpeechRecognition.prototype;
  const start = proto.start;
  proto.start = function () {
    window.__recogniser = this;
    return start.call(this);
  };
}

// Hands the page's recogniser one result event per entry, as the local recogniser does.
function replayResults(entries) {
  const rec = window.__recogniser;
  for (const list of entries) {
    const results = list.map(([transcript, isFinal]) =>
      Object.assign([{ transcript, confidence: 0 }], { isFinal }));
    const event = new Event('result');
    Object.defineProperty(event, 'results', { value: results });
    Object.defineProperty(event, 'resultIndex', { value: 0 });
    rec.dispatchEvent(event);
  }
  return window.__KV_TEST__.state();
}

let ws;
before(async () => {
  ws = await startVoiceWorkspace();
  await ws.main.evaluate(keepRecogniser);
});
after(async () => {
  if (ws) await ws.close();
});

test('a script read aloud into the microphone is followed to its last line', async () => {
  const { main, mic } = ws;
  assert.equal(await main.evaluate((text) => window.__KV_TEST__.openScript(text, false), SCRIPT), true);
  const { count } = await main.evaluate(() => window.__KV_TEST__.state());
  const lastLine = await main.evaluate(firstOfLastLine);
  assert.ok(lastLine > count - 20 && lastLine < count, `the last line starts at word ${lastLine} of ${count}`);

  // Listen: the notice comes first; Basic is chosen in it and accepted.
  await startBasicVoice(main);
  assert.deepEqual(await main.evaluate(() => ({
    notice: JSON.parse(localStorage.getItem('sv_voice_notice')),
    badge: document.getElementById('engineBadge').textContent,
  })), { notice: NOTICE_VERSION, badge: 'Basic (on this computer)' });

  const trace = [];
  for (const sentence of readerSentences(SCRIPT)) {
    await mic.say(sentence);
    trace.push([sentence.slice(0, 24), (await main.evaluate(() => window.__KV_TEST__.state())).idx]);
  }
  // Everything said has been heard once a run that the page started after the reading reports no
  // speech: a busy machine makes that come later, never sooner.
  const said = await main.evaluate(() => window.__speechLog.length);
  await until(() => main.evaluate(silentRunSince, said), 'a run with no speech after the reading', WAIT_MS);
  if ((await main.evaluate(() => window.__KV_TEST__.state())).idx < lastLine) {
    const heard = await main.evaluate(() =>
      window.__speechLog.filter((e) => e.type === 'result' && e.list.length && e.list[e.list.length - 1][1])
        .map((e) => e.list[e.list.length - 1][0]));
    const state = await main.evaluate(() => window.__KV_TEST__.state());
    assert.fail(`the reader stopped at word ${state.idx} of ${count} (${state.raw}).\n` +
      `word index after each sentence: ${JSON.stringify(trace)}\nheard:\n${heard.join('\n')}`);
  }
  await main.evaluate(() => window.__KV_TEST__.stopVoice());
  assert.equal(await main.evaluate(() => document.getElementById('micLabel').textContent), 'standby');
});

test('a final result that revises its interim words brings the reader to the last word', async () => {
  const { main } = ws;
  assert.equal(await main.evaluate((text) => window.__KV_TEST__.openScript(text, false), ENDING.script), true);
  await startBasicVoice(main);
  // All in one turn of the page: no event of the live recogniser comes between them.
  const state = await main.evaluate(replayResults, ENDING.results);
  assert.deepEqual([state.spoken, state.idx], [state.count, state.count - 1], `the reader stopped at ${state.raw}`);
  await main.evaluate(() => window.__KV_TEST__.stopVoice());
});
