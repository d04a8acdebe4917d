// Voice following offline, end to end: the real program on a private PulseAudio microphone, a script
// of about 200 words with names and numbers opened in the reader, the voice notice accepted, voice
// started through the developer hook, and espeak-ng reading the script aloud sentence by sentence.
// The reader must follow to the script's last line.
/* global window, document, localStorage */ // code run inside the page by page.evaluate
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { readerSentences } from './microphone.mjs';
import { startBasicVoice, startVoiceWorkspace } from './voice-session.mjs';

const WAIT = { timeout: 20000 };
const SCRIPT = fs.readFileSync(new URL('./fixtures/lighthouse-evening.txt', import.meta.url), 'utf8');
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

let ws;
before(async () => {
  ws = await startVoiceWorkspace();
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
  try {
    await main.waitForFunction((from) => window.__KV_TEST__.state().idx >= from, WAIT, lastLine);
  } catch {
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
