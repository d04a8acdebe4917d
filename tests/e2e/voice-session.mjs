// The workspace on the test microphone, for voice sessions driven through the developer hook: the
// real program with PULSE_SERVER set, the hook switched on, and a record of every event the
// recogniser hands the page, in `window.__speechLog`:
//   {at: ms since the epoch, type, list: [[transcript, final], ...] for results, spoken: the reader's
//    spoken-word count right after the page handled a result, error: an error's code}
//
//   const ws = await startVoiceWorkspace();
//   await ws.main.evaluate((t) => window.__KV_TEST__.openScript(t), text);
//   await startBasicVoice(ws.main);
//   await ws.mic.say('Good evening.');
//   await ws.close();
/* global window, document */ // code run inside the page by page.evaluate
import { enableDevHook, startApp } from './harness.mjs';
import { startMicrophone } from './microphone.mjs';
import { WAIT_MS } from '../started.mjs';

const WAIT = { timeout: WAIT_MS, polling: 100 };

function recordSpeechEvents() {
  window.__speechLog = [];
  const proto = window.SpeechRecognition.prototype;
  const dispatch = proto.dispatchEvent;
  proto.dispatchEvent = function (e) {
    const at = Date.now();
    const done = dispatch.call(this, e);
    if (e.type === 'result') {
      const list = Array.from(e.results, (r) => [r[0].transcript, r.isFinal]);
      window.__speechLog.push({ at, type: 'result', list, spoken: window.__KV_TEST__.state().spoken });
    } else if (e.type === 'error') {
      window.__speechLog.push({ at, type: e.type, error: e.error });
    } else {
      window.__speechLog.push({ at, type: e.type });
    }
    return done;
  };
}

// `program`: another copy of the program to start (a benchmark's reference).
export async function startVoiceWorkspace({ program } = {}) {
  const mic = await startMicrophone();
  let app = null;
  try {
    app = await startApp({ env: { PULSE_SERVER: mic.server }, ...(program ? { program } : {}) });
    const main = await app.page('main');
    await enableDevHook(main, 'startVoice');
    await main.evaluate(recordSpeechEvents);
    return {
      mic,
      app,
      main,
      async close() {
        await app.kill();
        await mic.close();
      },
    };
  } catch (e) {
    if (app) await app.kill();
    await mic.close();
    throw e;
  }
}

// Starts voice as Listen does; the first time the notice opens, Basic is chosen in it and accepted.
// Resolves once the recogniser hears the microphone.
export async function startBasicVoice(main) {
  const starting = main.evaluate(() => window.__KV_TEST__.startVoice().then(() => 'started'));
  const notice = main.waitForFunction(() => document.getElementById('voiceNotice').open, WAIT).then(
    () => 'notice',
    () => 'no notice',
  );
  if ((await Promise.race([starting, notice])) === 'notice') {
    await main.select('#voiceNoticeEngine', 'browser');
    await main.click('#voiceNoticeAccept');
  }
  await starting;
  await main.waitForFunction(() => (window.__KV_TEST__.srStats() || {}).audioStarts > 0, WAIT);
}
